// The slave mode over real loopback TCP, in this process: clients on other
// threads, events handled on the test's main thread as the frame loop would.
#include "platform/events.h"
#include "platform/netkit.h"
#include "remote/slave.h"

#include "../platform/tcp_client.h"
#include "fixture.h"

#include <SDL/SDL.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using remotetest::Demo;

namespace {

const std::string PING_OK = "t::OK::60.000000::2::12.500000::";

class Slave : public Demo {
protected:
    int port = -1;

    void SetUp() override {
        Demo::SetUp();
        setenv("VORLANT_TEST_SLAVE_PORT", "0", 1);
        dkernel.slaveBind = "127.0.0.1";
        networkInit();
        port = netkit_listen_port();
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        networkClose();
        unsetenv("VORLANT_TEST_SLAVE_PORT");
        Demo::TearDown();
    }

    // Handles events on this thread, as the main loop does, while `client` runs.
    void serve(const std::function<void()>& client) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            client();
            done = true;
        });
        Uint32 start = SDL_GetTicks();
        while (!done && SDL_GetTicks() - start < 60000) {
            SDL_Event e;
            if (events_poll(&e)) handleNetworkEvent(&e);
            else SDL_Delay(1);
        }
        t.join();
    }
};

}  // namespace

TEST_F(Slave, OneRequestPerConnectionEndedByNulOrByTheEndOfData) {
    std::string withNul, withEnd, second;
    bool closedAfterFirst = false;
    serve([&] {
        withNul = tcp::request(port, std::string("t::command::ping") + '\0');

        int fd = tcp::connectTo(port);
        tcp::sendAll(fd, "t::command::ping");
        shutdown(fd, SHUT_WR);
        withEnd = tcp::readAll(fd, 5000);
        close(fd);

        // A second request on the same connection is never answered.
        fd = tcp::connectTo(port);
        tcp::sendAll(fd, std::string("t::command::ping") + '\0' + "u::command::ping" + '\0');
        second = tcp::readAll(fd, 5000, &closedAfterFirst);
        close(fd);
    });
    EXPECT_EQ(withNul, PING_OK);
    EXPECT_EQ(withEnd, PING_OK);
    EXPECT_EQ(second, PING_OK);
    EXPECT_TRUE(closedAfterFirst);
}

TEST_F(Slave, RequestSplitAcrossWritesIsCollected) {
    std::string got;
    serve([&] {
        int fd = tcp::connectTo(port);
        for (const char* piece : {"t::sec", "tion::tog", "gle::a", ",b"}) {
            tcp::sendAll(fd, piece);
            SDL_Delay(40);
        }
        tcp::sendAll(fd, "\0", 1);
        got = tcp::readAll(fd, 5000);
        close(fd);
    });
    EXPECT_EQ(got, PING_OK);
    EXPECT_EQ(find("a")->enabled, 0);
    EXPECT_EQ(find("b")->enabled, 0);
}

TEST_F(Slave, LongestRequestIsReadAndOneMoreIsRefused) {
    // The operation field pads the request to the length wanted.
    auto padded = [](size_t length) {
        std::string r = "t::command::";
        return r + std::string(length - r.size(), 'p');
    };
    std::string atLimit, overLimit, huge;
    serve([&] {
        atLimit = tcp::request(port, padded(4095) + '\0');
        overLimit = tcp::request(port, padded(4096) + '\0');
        huge = tcp::request(port, std::string(100 * 1024, 'h'));
    });
    std::string head = "t::NOK::60.000000::2::12.500000::";
    EXPECT_EQ(atLimit.substr(0, head.size() + 17), head + "Unknown command (");
    EXPECT_EQ(overLimit.substr(0, head.size() + 17), head + "Unknown message (");
    EXPECT_EQ(huge.substr(0, huge.find("::")), std::string(4095, 'h'));
    EXPECT_NE(huge.find("::NOK::"), std::string::npos);
}

TEST_F(Slave, SilentClientIsClosedUnanswered) {
    std::string got;
    bool closed = false;
    Uint32 took = 0;
    serve([&] {
        int fd = tcp::connectTo(port);
        Uint32 start = SDL_GetTicks();
        got = tcp::readAll(fd, NETKIT_CONNECTION_TIMEOUT_MS + 4000, &closed);
        took = SDL_GetTicks() - start;
        close(fd);
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(got, "");
    EXPECT_LT(took, (Uint32)NETKIT_CONNECTION_TIMEOUT_MS + 3000);
}

// Clients that vanish mid-request or send noise leave the engine answering.
TEST_F(Slave, BrokenClientsDoNotDisturbTheNext) {
    std::vector<std::string> afterEach;
    serve([&] {
        int fd = tcp::connectTo(port);
        tcp::sendAll(fd, "t::section::tog");
        close(fd);  // gone mid-request
        afterEach.push_back(tcp::request(port, std::string("t::command::ping") + '\0'));

        fd = tcp::connectTo(port);
        struct linger hard = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        tcp::sendAll(fd, "t::command::pi");
        close(fd);  // reset
        afterEach.push_back(tcp::request(port, std::string("t::command::ping") + '\0'));

        std::mt19937 random(1234);
        for (int i = 0; i < 50; i++) {
            std::string noise(1 + random() % 600, 0);
            for (char& c : noise) c = (char)random();
            fd = tcp::connectTo(port);
            tcp::sendAll(fd, noise);
            shutdown(fd, SHUT_WR);
            tcp::readAll(fd, 5000);
            close(fd);
        }
        afterEach.push_back(tcp::request(port, std::string("t::command::ping") + '\0'));
    });
    ASSERT_EQ(afterEach.size(), 3u);
    for (const std::string& r : afterEach) EXPECT_EQ(r, PING_OK);
    EXPECT_EQ(sectionCount(), 3);
}

// What the handler writes for the kit's events that carry no request, and
// for starting and closing, in the texts the tool's users read in the log.
TEST_F(Slave, KitEventsStartAndCloseAreTraced) {
    auto post = [](int kind, int socket, const char* text) {
        SDL_Event e;
        memset(&e, 0, sizeof e);
        e.type = SDL_USEREVENT;
        e.user.code = kind;
        e.user.data1 = (void*)(intptr_t)socket;
        e.user.data2 = (void*)text;
        EXPECT_TRUE(handleNetworkEvent(&e));
    };
    dkernel.slave = 1;  // traces go to standard output
    testing::internal::CaptureStdout();
    post(NETKIT_ERROR, 7, "boom");
    post(NETKIT_CLOSED, 8, nullptr);
    post(NETKIT_DATAGRAM, 9, nullptr);
    networkClose();
    networkInit();
    std::string out = testing::internal::GetCapturedStdout();
    dkernel.slave = 0;
    for (const char* line : {"Trace: Net2: Error: boom(7)\n", "NetKit event: kind 0 (error), socket 7",
                             "Trace: Net2: Close(8)\n", "Trace: Net2: Unknown Network Event\n",
                             "Trace: Network closed.\n", "Trace: Net2: SDLNet has been inited successfully\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
}

// With SDL's queue full the kit's thread waits to post; nothing it had to
// say is lost once the main thread drains the queue again.
TEST_F(Slave, RequestsSurviveAFullEventQueue) {
    SDL_Event filler;
    filler.type = SDL_USEREVENT;
    filler.user.code = 99;  // not a kit event kind: traced and dropped
    filler.user.data1 = filler.user.data2 = nullptr;
    int filled = 0;
    while (SDL_PeepEvents(&filler, 1, SDL_ADDEVENT, 0) == 1) filled++;
    ASSERT_GT(filled, 0);
    const int clients = 20;
    std::vector<std::string> replies(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; i++)
        threads.emplace_back([&, i] {
            replies[i] = tcp::request(port, "t" + std::to_string(i) + "::command::ping" + '\0', 20000);
        });
    SDL_Delay(300);  // the kit's thread now waits for room
    serve([&] {
        for (std::thread& t : threads) t.join();
    });
    for (int i = 0; i < clients; i++)
        EXPECT_EQ(replies[i], "t" + std::to_string(i) + "::OK::60.000000::2::12.500000::") << i;
}

namespace {

// A tool that starts the engine with `--slave-port-report TAG` learns the
// port from the engine's own output, once the engine listens there.
class PortReport : public Demo {
protected:
    std::string startWith(const std::vector<std::string>& options) {
        std::vector<std::string> args = {"vorlant", "demo"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int savedArgc = dkernel.argc;
        char** savedArgv = dkernel.argv;
        dkernel.argc = (int)args.size();
        dkernel.argv = argv.data();
        dkernel.slaveBind = "127.0.0.1";
        setenv("VORLANT_TEST_SLAVE_PORT", "0", 1);
        testing::internal::CaptureStdout();
        networkInit();
        std::string out = testing::internal::GetCapturedStdout();
        port = netkit_listen_port();
        networkClose();
        unsetenv("VORLANT_TEST_SLAVE_PORT");
        dkernel.argc = savedArgc;
        dkernel.argv = savedArgv;
        return out;
    }
    int port = -1;
};

TEST_F(PortReport, TheTaggedLineNamesThePortListenedOnAndNothingElseDoes) {
    struct Case {
        std::vector<std::string> options;
        std::string tag;  // empty: no port line expected
    } cases[] = {
        {{"--slave-port-report", "4f2a9c"}, "4f2a9c"},
        {{"--slave-port", "0", "--slave-port-report", "Tag01"}, "Tag01"},
        {{}, ""},
        {{"--slave-port-report", "a;b"}, ""},       // only letters and digits
        {{"--slave-port-report", "a b"}, ""},
        {{"--slave-port-report", ""}, ""},
        {{"--slave-port-report", std::string(65, 'a')}, ""},
    };
    for (const Case& c : cases) {
        std::string out = startWith(c.options);
        ASSERT_GT(port, 0);
        size_t at = out.find("vorlant: slave port ");
        if (c.tag.empty()) {
            EXPECT_EQ(at, std::string::npos) << out;
            continue;
        }
        EXPECT_NE(out.find("vorlant: slave port " + c.tag + " " + std::to_string(port) + "\n"), std::string::npos)
            << out;
        EXPECT_EQ(out.find("vorlant: slave port ", at + 1), std::string::npos) << "one line only";
    }
}

}  // namespace
