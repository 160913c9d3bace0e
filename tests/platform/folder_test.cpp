// Folders worked in through what was opened (platform/folder.h), the
// server's sockets (platform/listen.h), a child writing into a descriptor.
#include "platform/folder.h"
#include "platform/listen.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// A fresh folder under the temporary folder, removed with everything in it.
struct Scratch {
    // An empty result means the temporary folder could not be made; the destructor then removes
    // nothing.
    std::string dir = platform_make_temp_directory("vorlant-folder-test-");
    ~Scratch() {
        // Removal goes through the shell so that the whole tree a test leaves behind goes in one
        // step, including links, subfolders and files made inside folders opened by handle.
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Names are joined with '/', so a name such as "real/inner" gives a nested path under the
    // scratch folder.
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        FILE* f = platform_fopen(path(name).c_str(), "wb");
        // An ASSERT inside a void helper returns only from the helper; the failure is still fatal
        // for the test, but the caller's next line still runs.
        ASSERT_NE(f, nullptr) << platform_error();
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    std::string read(const std::string& name) const {
        std::string out;
        // A file that cannot be opened reads as empty text, so a comparison against the expected
        // content fails plainly instead of stopping the test.
        if (FILE* f = platform_fopen(path(name).c_str(), "rb")) {
            char b[256];
            size_t n;
            while ((n = fread(b, 1, sizeof b, f)) > 0) out.append(b, n);
            fclose(f);
        }
        return out;
    }
};

// Reads from the descriptor's current position until platform_fd_read returns zero or less; an
// error ends the text with whatever was collected so far.
std::string readAll(int fd) {
    std::string out;
    char b[256];
    long n;
    while ((n = platform_fd_read(fd, b, sizeof b)) > 0) out.append(b, (size_t)n);
    return out;
}

}  // namespace

// Each case opens a path relative to the scratch folder: the open must be refused when any step,
// the last included, is a link or "..", and with create set, missing steps are made one by one but
// never beneath a link.
TEST(PlatformFolders, OpeningFollowsNoLinkOnTheWay) {
    Scratch s;
    ASSERT_TRUE(platform_make_directory(s.path("real").c_str()));
    ASSERT_TRUE(platform_make_directory(s.path("real/inner").c_str()));
    ASSERT_TRUE(platform_make_directory(s.path("elsewhere").c_str()));
    // The relative target "elsewhere" makes real/link resolve to the sibling folder, so following
    // it would leave "real".
    ASSERT_TRUE(platform_make_link("elsewhere", s.path("real/link").c_str())) << platform_error();
    // "top" leads to "real", so "top/inner" reaches an existing folder only by passing through a
    // link on the way.
    ASSERT_TRUE(platform_make_link("real", s.path("top").c_str())) << platform_error();
    // For each case: the relative path, whether missing steps may be created, and whether a handle
    // is expected; the empty path opens the scratch folder itself.
    struct Case {
        std::string relative;
        bool create, opens;
    } cases[] = {
        {"", false, true},
        {"real", false, true},
        {"real//inner/", false, true},
        {"real/link", false, false},        // the last step is a link
        {"top/inner", false, false},        // a step on the way is one
        {"real/../elsewhere", false, false},
        {"real/missing", false, false},
        {"real/made/deeper", true, true},   // missing steps made on the way
        {"real/link/made", true, false},    // never made through a link
    };
    for (const Case& c : cases) {
        PlatformFolder* f = platform_folder_open(s.dir, c.relative, c.create);
        // Only whether a handle came back is compared with the case; platform_error explains an
        // unexpected outcome.
        EXPECT_EQ(f != nullptr, c.opens) << c.relative << ": " << platform_error();
        platform_folder_close(f);
    }
    // The create case must have left a real folder, and the refused "real/link/made" must not have
    // put "made" into the link's target.
    EXPECT_EQ(platform_file_kind(s.path("real/made/deeper").c_str()), PLATFORM_DIRECTORY);
    EXPECT_EQ(platform_file_kind(s.path("elsewhere/made").c_str()), PLATFORM_MISSING);
}

TEST(PlatformFolders, EntriesAreWorkedOnAsThemselvesNeverThroughLinks) {
    Scratch s;
    ASSERT_TRUE(platform_make_directory(s.path("work").c_str()));
    s.write("secret", "the user's own");
    // "planted" sits inside "work" and leads to "secret" one level up, the file that every step
    // below must leave untouched.
    ASSERT_TRUE(platform_make_link("../secret", s.path("work/planted").c_str())) << platform_error();
    PlatformFolder* f = platform_folder_open(s.dir, "work");
    ASSERT_NE(f, nullptr) << platform_error();

    // The kind is that of the entry itself, so the link reports PLATFORM_LINK and not the kind of
    // its target.
    EXPECT_EQ(platform_folder_entry_kind(f, "planted"), PLATFORM_LINK);
    EXPECT_EQ(platform_folder_entry_kind(f, "missing"), PLATFORM_MISSING);
    // Neither created over, nor read through.
    EXPECT_LT(platform_folder_create_file(f, "planted", 0600, false), 0);
    // Opening through the link is refused, so the target's bytes cannot be read via this folder.
    EXPECT_LT(platform_folder_open_file(f, "planted"), 0);
    // A name that is empty, the folder itself, its parent or a path with a separator is refused as
    // a single entry name.
    for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_LT(platform_folder_create_file(f, bad, 0600, false), 0) << bad;

    // A new file, then renamed over the link: the link goes, its target stays.
    int fd = platform_folder_create_file(f, "new.part", 0600, false);
    ASSERT_GE(fd, 0) << platform_error();
    ASSERT_TRUE(platform_write_fd(fd, "fresh", 5));
    // The content is synced and the descriptor closed before the rename, so the new name holds the
    // complete bytes once it replaces the link.
    EXPECT_TRUE(platform_fd_sync(fd));
    platform_close_fd(fd);
    // The rename replaces the link entry itself; "secret" is read afterwards to show that its
    // target was not written.
    ASSERT_TRUE(platform_folder_rename(f, "new.part", "planted")) << platform_error();
    EXPECT_EQ(platform_folder_entry_kind(f, "planted"), PLATFORM_FILE);
    EXPECT_EQ(s.read("secret"), "the user's own");
    fd = platform_folder_open_file(f, "planted");
    ASSERT_GE(fd, 0) << platform_error();
    EXPECT_EQ(readAll(fd), "fresh");
    char head[3] = {};
    // Reading at offset 2 takes bytes 2 to 4 of "fresh", which is "esh", regardless of the
    // position readAll has already moved to the end.
    EXPECT_EQ(platform_fd_read_at(fd, head, 3, 2), 3);
    EXPECT_EQ(std::string(head, 3), "esh");
    // The resolved path of the open descriptor must equal the resolved path of the entry, so the
    // handle is the new file in "work".
    EXPECT_EQ(platform_fd_real_path(fd), platform_real_path(s.path("work/planted")));
    platform_close_fd(fd);

    // A link removed is the link alone; removing what is missing is no failure.
    ASSERT_TRUE(platform_folder_link(f, "again", "../secret")) << platform_error();
    EXPECT_TRUE(platform_folder_remove(f, "again", false)) << platform_error();
    // The second removal finds nothing, and that still counts as success.
    EXPECT_TRUE(platform_folder_remove(f, "again", false));
    EXPECT_EQ(s.read("secret"), "the user's own");
    ASSERT_TRUE(platform_folder_make(f, "sub", true));
    EXPECT_EQ(platform_folder_entry_kind(f, "sub"), PLATFORM_DIRECTORY);
    // A child is opened from an already opened folder handle rather than from a path string.
    PlatformFolder* sub = platform_folder_open_in(f, "sub");
    EXPECT_NE(sub, nullptr) << platform_error();
    platform_folder_close(sub);
    // After this, "new.part", "again" and "sub" are all gone, which the listing below checks.
    EXPECT_TRUE(platform_folder_remove(f, "sub", true)) << platform_error();

    std::vector<std::string> names;
    ASSERT_TRUE(platform_folder_list(f, names));
    std::sort(names.begin(), names.end());
    // An expected list of one name also means that the listing leaves out "." and "..".
    EXPECT_EQ(names, std::vector<std::string>({"planted"}));
    EXPECT_TRUE(platform_folder_is_users(f));
    platform_folder_close(f);
}

TEST(PlatformFolders, TheLockKeepsASecondTakerWaiting) {
    Scratch s;
    PlatformFolder* first = platform_folder_open(s.dir, "");
    // A second, independent handle on the same folder, so that the lock is contended between
    // handles and not within one.
    PlatformFolder* second = platform_folder_open(s.dir, "");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(platform_folder_lock(first));
    std::atomic<bool> taken{false};
    // The thread blocks inside platform_folder_lock; taken is atomic because the main thread reads
    // it while the thread may be writing it.
    std::thread other([&] {
        platform_folder_lock(second);
        taken = true;
        platform_folder_unlock(second);
    });
    // After 100 ms the thread has had time to reach the lock. The check is timing based: a thread
    // that is slow to start would pass without proving that it waited.
    platform_sleep_ms(100);
    EXPECT_FALSE(taken) << "the second took the lock the first holds";
    platform_folder_unlock(first);
    // The join makes sure that the thread has set taken before it is checked.
    other.join();
    EXPECT_TRUE(taken);
    platform_folder_close(first);
    platform_folder_close(second);
}

TEST(PlatformFolders, AChildWritesIntoOurDescriptorAndWorksInTheOpenedFolder) {
    Scratch s;
    PlatformFolder* f = platform_folder_open(s.dir, "");
    ASSERT_NE(f, nullptr);
    int log = platform_folder_create_file(f, "log.txt", 0600, true);
    ASSERT_GE(log, 0) << platform_error();
    PlatformSpawn how;
    // The shell writes "out" to standard output, "err" to standard error, then its working
    // directory with links resolved, in that order.
    how.argv = {"sh", "-c", "echo out; echo err >&2; pwd -P"};
    how.directory = platform_folder_path(f);
    how.output = PLATFORM_STREAM_DESCRIPTOR;
    how.outputFd = log;
    // Standard error is merged into the given descriptor, so all three lines land in log.txt in
    // the order they were written.
    how.error = PLATFORM_STREAM_AS_OUTPUT;
    PlatformProcess* p = platform_spawn(how);
    ASSERT_NE(p, nullptr) << platform_error();
    EXPECT_TRUE(platform_process_wait(p, -1));
    EXPECT_TRUE(platform_process_succeeded(p));
    // A signal number of 0 means that the child ended by exiting, not by a signal.
    EXPECT_EQ(platform_process_signal(p), 0);
    platform_process_free(p);
    std::string written(256, '\0');
    // Reading at offset 0 does not depend on where the child's writes left the file position; a
    // result of zero or less leaves written empty.
    long n = platform_fd_read_at(log, &written[0], written.size(), 0);
    written.resize(n > 0 ? (size_t)n : 0);
    // pwd -P prints the resolved directory, so the expectation uses the real path of the scratch
    // folder, which can differ from s.dir when the temporary folder is reached through a link.
    EXPECT_EQ(written, "out\nerr\n" + platform_real_path(s.dir) + "\n");
    platform_close_fd(log);
    platform_folder_close(f);
}

TEST(PlatformListen, AddressesOfBothEndsAndAWakeFromAnotherThread) {
    ASSERT_TRUE(platform_socket_startup());
    std::string error;
    // Port 0 lets the system choose a free port; on failure, error receives the reason.
    PlatformSocket listener = platform_tcp_listen_at("127.0.0.1", 0, 8, error);
    ASSERT_NE(listener, PLATFORM_NO_SOCKET) << error;
    std::string ip;
    int port = 0;
    // The chosen port is read back from the listening socket.
    ASSERT_TRUE(platform_socket_local_address(listener, ip, port));
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_GT(port, 0);
    // A name that cannot be resolved fails before any socket is made, and error carries the exact
    // text checked next.
    EXPECT_EQ(platform_tcp_listen_at("no such host.invalid", 0, 8, error), PLATFORM_NO_SOCKET);
    EXPECT_EQ(error, "cannot resolve no such host.invalid");

    PlatformSocket client = platform_tcp_connect("127.0.0.1", port, 2000);
    ASSERT_NE(client, PLATFORM_NO_SOCKET) << platform_socket_error();
    PlatformPoll wait{listener, true, false, false, false};
    // The listener becomes readable when a connection is waiting, so the accept below does not
    // have to wait.
    ASSERT_EQ(platform_socket_poll(&wait, 1, 2000), 1);
    std::string peer, local;
    int peerPort = 0, localPort = 0;
    // Both ends' addresses are filled in: localPort must be the listener's port, while peerPort is
    // whatever port the client was given.
    PlatformSocket served = platform_tcp_accept_from(listener, peer, peerPort, local, localPort);
    ASSERT_NE(served, PLATFORM_NO_SOCKET);
    EXPECT_EQ(peer, "127.0.0.1");
    EXPECT_EQ(local, "127.0.0.1");
    EXPECT_EQ(localPort, port);
    EXPECT_GT(peerPort, 0);
    platform_socket_no_delay(served);

    // The wake object exposes a socket that turns readable once signalled, which lets another
    // thread end a poll.
    PlatformWake* wake = platform_wake_create(error);
    ASSERT_NE(wake, nullptr) << error;
    PlatformPoll item{platform_wake_socket(wake), true, false, false, false};
    // With a timeout of 0, the wake socket must not be readable before any signal.
    EXPECT_EQ(platform_socket_poll(&item, 1, 0), 0);
    // The thread is joined at once, so the signal has happened before the poll below.
    std::thread([wake] { platform_wake_signal(wake); }).join();
    EXPECT_EQ(platform_socket_poll(&item, 1, 2000), 1);
    EXPECT_TRUE(item.readable);
    // Draining consumes the pending signal; without it, every later poll on the wake socket would
    // return at once.
    platform_wake_drain(wake);
    EXPECT_EQ(platform_socket_poll(&item, 1, 0), 0) << "drained";
    platform_wake_free(wake);

    platform_socket_close(served);
    platform_socket_close(client);
    platform_socket_close(listener);
    platform_socket_cleanup();
}

TEST(PlatformRandom, BytesComeAndDiffer) {
    unsigned char a[16] = {}, b[16] = {};
    ASSERT_TRUE(platform_random_bytes(a, sizeof a));
    ASSERT_TRUE(platform_random_bytes(b, sizeof b));
    // Two separate draws of 16 bytes must differ; an equal pair would show the source returning
    // fixed bytes.
    EXPECT_NE(std::string((char*)a, 16), std::string((char*)b, 16));
}
