// The network kit over real loopback TCP: its thread posts, the test's main
// thread polls through the event layer, reads, sends and closes.
#include "platform/events.h"
#include "platform/netkit.h"
#include "tcp_client.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct KitEvent {
    int kind;
    int socket;
    std::string error;
};

class NetKit : public ::testing::Test {
protected:
    int port = -1;
    std::vector<KitEvent> seen;

    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(netkit_init(), 0) << netkit_error();
        ASSERT_EQ(netkit_listen("127.0.0.1", 0), 0) << netkit_error();
        port = netkit_listen_port();
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        netkit_quit();
        SDL_Quit();
    }

    // Polls for at most `ms`, recording the kit's events, until `done` is true
    // (checked after every event and while idle).
    bool pumpUntil(int ms, const std::function<bool()>& done, const std::function<void(const KitEvent&)>& each = nullptr) {
        Uint32 start = SDL_GetTicks();
        while (SDL_GetTicks() - start < (Uint32)ms) {
            SDL_Event e;
            if (events_poll(&e)) {
                if (!netkit_is_event(&e)) continue;
                KitEvent k = {netkit_event_kind(&e), netkit_event_socket(&e), netkit_event_error(&e)};
                seen.push_back(k);
                if (each) each(k);
            } else {
                SDL_Delay(1);
            }
            if (done()) return true;
        }
        return done();
    }

    int count(int kind) const {
        int n = 0;
        for (const KitEvent& k : seen) n += k.kind == kind;
        return n;
    }

    std::string readAllPending(int socket) {
        std::string out;
        char buffer[100];
        int n;
        while ((n = netkit_read(socket, buffer, sizeof buffer)) > 0) out.append(buffer, n);
        return out;
    }
};

}  // namespace

// The whole road of one connection: accept, data, the peer's end, a reply sent
// after it, and the client seeing the reply then the end.
TEST_F(NetKit, AcceptDataEndReply) {
    std::string clientGot;
    bool clientSawEnd = false;
    std::thread client([&] {
        int fd = tcp::connectTo(port);
        ASSERT_GE(fd, 0);
        tcp::sendAll(fd, "hello ");
        SDL_Delay(30);
        tcp::sendAll(fd, "world");
        shutdown(fd, SHUT_WR);
        clientGot = tcp::readAll(fd, 5000, &clientSawEnd);
        close(fd);
    });
    std::string received;
    int socket = -1;
    bool replied = false;
    pumpUntil(5000, [&] { return replied; }, [&](const KitEvent& k) {
        if (k.kind == NETKIT_ACCEPT) socket = k.socket;
        if (k.kind == NETKIT_DATA) received += readAllPending(k.socket);
        if (k.kind == NETKIT_CLOSED) {
            received += readAllPending(k.socket);
            EXPECT_EQ(netkit_send(k.socket, "reply", 5), 5);
            netkit_close(k.socket);
            replied = true;
        }
    });
    client.join();
    EXPECT_EQ(received, "hello world");
    EXPECT_EQ(count(NETKIT_ACCEPT), 1);
    EXPECT_GE(count(NETKIT_DATA), 1);
    EXPECT_EQ(count(NETKIT_CLOSED), 1);
    for (const KitEvent& k : seen) EXPECT_EQ(k.socket, socket);
    EXPECT_EQ(clientGot, "reply");
    EXPECT_TRUE(clientSawEnd);
    // The number is not reused: the old socket reads nothing and cannot send.
    char c;
    EXPECT_EQ(netkit_read(socket, &c, 1), 0);
    EXPECT_EQ(netkit_send(socket, "x", 1), -1);
    netkit_close(socket);
}

// Listening on the address given, not on every address.
TEST_F(NetKit, ListensOnlyOnTheAddressGiven) {
    std::ifstream f("/proc/net/tcp");
    ASSERT_TRUE(f.good());
    std::string line, local;
    char wanted[8];
    snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(f, line)) {
        char address[64], remote[64];
        int state;
        if (sscanf(line.c_str(), " %*d: %63s %63s %x", address, remote, &state) != 3) continue;
        if (state == 0x0A && std::string(address).find(wanted) != std::string::npos) local = address;
    }
    EXPECT_EQ(local, std::string("0100007F") + wanted);
}

// A reply sent while the client is still sending must reach it: closing with
// unread bytes would reset the connection.
TEST_F(NetKit, ReplyToAClientStillSendingIsNotLost) {
    std::string clientGot;
    bool sent = false;
    std::thread client([&] {
        int fd = tcp::connectTo(port);
        ASSERT_GE(fd, 0);
        std::string big(8 * 1024 * 1024, 'x');
        sent = tcp::sendAll(fd, big);
        clientGot = tcp::readAll(fd, 5000);
        close(fd);
    });
    bool replied = false;
    pumpUntil(5000, [&] { return replied; }, [&](const KitEvent& k) {
        if (k.kind == NETKIT_DATA && !replied) {
            char some[10];
            netkit_read(k.socket, some, sizeof some);
            netkit_send(k.socket, "early", 5);
            netkit_close(k.socket);
            replied = true;
        }
    });
    client.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(clientGot, "early");
}

// A client that never sends is timed out with an error event on its socket;
// closing it ends the client's connection.
TEST_F(NetKit, SilentClientTimesOut) {
    int fd = tcp::connectTo(port);
    ASSERT_GE(fd, 0);
    Uint32 start = SDL_GetTicks();
    KitEvent timeout = {-1, -1, ""};
    pumpUntil(NETKIT_CONNECTION_TIMEOUT_MS + 3000, [&] { return timeout.kind == NETKIT_ERROR; },
              [&](const KitEvent& k) {
                  if (k.kind == NETKIT_ERROR) timeout = k;
              });
    Uint32 waited = SDL_GetTicks() - start;
    ASSERT_EQ(timeout.kind, NETKIT_ERROR);
    EXPECT_EQ(timeout.error, "connection timed out");
    EXPECT_GE(waited, (Uint32)NETKIT_CONNECTION_TIMEOUT_MS - 100);
    netkit_close(timeout.socket);
    bool closed = false;
    tcp::readAll(fd, 2000, &closed);
    EXPECT_TRUE(closed);
    close(fd);
}

// At most NETKIT_MAX_CONNECTIONS are held, yet a full table never holds a new
// client back: it takes the place of the oldest connection that has sent
// nothing (a connection already sending keeps its place while an idle one is
// left), which ends with a "connection dropped" error on the dropped socket.
TEST_F(NetKit, AFullTableDropsTheOldestIdleConnectionForANewOne) {
    std::vector<int> held;
    int busy = tcp::connectTo(port);  // the oldest, and it is sending a request
    ASSERT_GE(busy, 0);
    ASSERT_TRUE(pumpUntil(2000, [&] { return count(NETKIT_ACCEPT) == 1; }));
    tcp::sendAll(busy, "half a requ");
    ASSERT_TRUE(pumpUntil(2000, [&] { return count(NETKIT_DATA) == 1; }));
    int busySocket = seen.back().socket;
    for (int i = 1; i < NETKIT_MAX_CONNECTIONS; i++) {
        int fd = tcp::connectTo(port);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
        // One at a time, so that the accept order is the connect order.
        ASSERT_TRUE(pumpUntil(2000, [&] { return count(NETKIT_ACCEPT) == i + 1; }));
    }
    int firstIdleSocket = seen[2].socket;
    EXPECT_EQ(netkit_open_count(), NETKIT_MAX_CONNECTIONS);

    const int extra = 5;
    std::vector<int> newcomers;
    for (int i = 0; i < extra; i++) newcomers.push_back(tcp::connectTo(port));
    ASSERT_TRUE(pumpUntil(2000, [&] { return count(NETKIT_ACCEPT) == NETKIT_MAX_CONNECTIONS + extra; }));
    EXPECT_EQ(netkit_open_count(), NETKIT_MAX_CONNECTIONS);
    std::vector<int> dropped;
    for (const KitEvent& k : seen)
        if (k.kind == NETKIT_ERROR && k.error == "connection dropped") dropped.push_back(k.socket);
    ASSERT_EQ(dropped.size(), (size_t)extra);
    EXPECT_EQ(dropped[0], firstIdleSocket);
    for (int socket : dropped) EXPECT_NE(socket, busySocket);

    // The dropped clients see their connection end; the busy one is still served.
    bool closed = false;
    tcp::readAll(held[0], 2000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(readAllPending(busySocket), "half a requ");
    EXPECT_EQ(netkit_send(busySocket, "ok", 2), 2);
    netkit_close(busySocket);
    EXPECT_EQ(tcp::readAll(busy, 2000), "ok");
    close(busy);
    for (int fd : held) close(fd);
    for (int fd : newcomers) close(fd);
}

TEST(NetKitOff, ListenWithoutInitFails) {
    EXPECT_EQ(netkit_listen("127.0.0.1", 0), -1);
    EXPECT_STRNE(netkit_error(), "");
    EXPECT_EQ(netkit_listen_port(), -1);
}
