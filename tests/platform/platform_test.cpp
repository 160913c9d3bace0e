// The POSIX side of the platform layer: path text, file kinds, listing,
// writing into pipes, free space, sockets, child processes and watching a folder tree.
#include "platform/disk.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/watch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A fresh folder under the temporary folder, removed with everything in it.
struct Scratch {
    // An empty result means the temporary folder could not be made; the first files test asserts
    // that it is not empty.
    std::string dir = platform_make_temp_directory("vorlant-platform-test-");
    ~Scratch() {
        // Shell removal takes the whole tree at once, including the link and the named pipe made
        // by the files test.
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        FILE* f = platform_fopen(path(name).c_str(), "wb");
        // The ASSERT ends only this helper on failure; the calling test continues past the write.
        ASSERT_NE(f, nullptr) << platform_error();
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
};

}  // namespace

// Backslashes become slashes and runs of separators collapse to one, except a leading pair, which
// marks a network share; a drive prefix, a trailing slash and non-ASCII bytes are kept as they
// are.
TEST(PlatformPaths, NormalizeTurnsWindowsSeparatorsAndKeepsRoots) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"data\\images\\a.jpg", "data/images/a.jpg"},
        {"C:\\demo\\data", "C:/demo/data"},
        {"c:/x//y\\\\z", "c:/x/y/z"},
        {"C:\\", "C:/"},
        {"\\\\server\\share\\demo", "//server/share/demo"},   // a network share keeps its two separators
        {"//server/share", "//server/share"},
        {"///x", "/x"},                                        // three are no share: one root
        {"a/b/", "a/b/"},
        {"", ""},
        {"d\xc3\xa9mo\\\xe6\x97\xa5.spo", "d\xc3\xa9mo/\xe6\x97\xa5.spo"},   // UTF-8 bytes untouched
    };
    // For example, "c:/x//y" followed by two backslashes and "z" collapses each doubled separator
    // into one, giving "c:/x/y/z".
    for (const Case& c : cases) EXPECT_EQ(platform_normalize_path(c.in), c.out) << c.in;
}

TEST(PlatformPaths, FolderAndNameSplitAtSlashOnly) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {
        {"vorlant", ".", "vorlant"},
        {"./vorlant", ".", "vorlant"},
        {"/opt/demo/vorlant", "/opt/demo", "vorlant"},
        {"/vorlant", "/", "vorlant"},
        {"a/b/c", "a/b", "c"},
        {"", ".", ""},
        // On Linux '\' is part of a name, never a separator.
        {"a\\b", ".", "a\\b"},
        {"dir/a\\b", "dir", "a\\b"},
    };
    // A path with no slash has the folder "."; a single leading slash gives the folder "/", and
    // the empty path gives "." with an empty name.
    for (const Case& c : cases) {
        EXPECT_EQ(platform_folder_of(c.path), c.folder) << c.path;
        EXPECT_EQ(platform_base_name(c.path), c.name) << c.path;
    }
    EXPECT_TRUE(platform_is_absolute("/x"));
    EXPECT_FALSE(platform_is_absolute("x/y"));
    // With no drive letters on this platform, only a leading '/' makes a path absolute.
    EXPECT_FALSE(platform_is_absolute("C:/x"));   // a drive letter is a name here
    EXPECT_FALSE(platform_is_absolute(""));
}

// Joining drops a leading "./", and "." alone gives the working directory with no trailing part.
TEST(PlatformPaths, AbsolutePathJoinsTheWorkingDirectory) {
    std::string cwd = platform_working_directory();
    EXPECT_EQ(platform_absolute_path("data"), cwd + "/data");
    EXPECT_EQ(platform_absolute_path("./data"), cwd + "/data");
    EXPECT_EQ(platform_absolute_path("."), cwd);
    EXPECT_EQ(platform_absolute_path("/etc"), "/etc");
}

TEST(PlatformFiles, KindsListingAndUtf8Names) {
    Scratch s;
    ASSERT_FALSE(s.dir.empty()) << platform_error();
    EXPECT_EQ(platform_file_kind(s.dir.c_str()), PLATFORM_DIRECTORY);
    // The name holds bytes outside ASCII; the listing must return them unchanged for the sorted
    // comparison to match.
    const std::string utf8 = "d\xc3\xa9mo \xe6\x97\xa5.spo";
    s.write(utf8, "section");
    s.write("plain.txt", "12345");
    ASSERT_TRUE(platform_make_directory(s.path("sub").c_str())) << platform_error();
    // Making a folder that already exists succeeds; making one where a file already sits fails.
    ASSERT_TRUE(platform_make_directory(s.path("sub").c_str())) << "an existing folder is no failure";
    EXPECT_FALSE(platform_make_directory(s.path("plain.txt").c_str())) << "a file is no folder";
    // A link and a named pipe are made with POSIX calls directly, so that kinds beyond files and
    // folders are present in the listing.
    ASSERT_EQ(symlink("plain.txt", s.path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(s.path("fifo").c_str(), 0600), 0);

    std::vector<std::string> names;
    ASSERT_TRUE(platform_list_directory(s.dir.c_str(), names)) << platform_error();
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {utf8, "fifo", "link", "plain.txt", "sub"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(platform_list_directory(s.path("missing").c_str(), names));
    // The error text for a failed listing must name the path it could not list.
    EXPECT_NE(std::string(platform_error()).find("missing"), std::string::npos) << platform_error();

    // followed is what platform_file_kind reports after following links, itself what
    // platform_link_kind reports for the entry itself; they differ only for "link".
    struct Case {
        std::string name;
        PlatformFileKind followed, itself;
    } cases[] = {
        {utf8, PLATFORM_FILE, PLATFORM_FILE},
        {"sub", PLATFORM_DIRECTORY, PLATFORM_DIRECTORY},
        {"link", PLATFORM_FILE, PLATFORM_LINK},
        {"fifo", PLATFORM_PIPE, PLATFORM_PIPE},
        {"missing", PLATFORM_MISSING, PLATFORM_MISSING},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform_file_kind(s.path(c.name).c_str()), c.followed) << c.name;
        EXPECT_EQ(platform_link_kind(s.path(c.name).c_str()), c.itself) << c.name;
    }
    // /dev/null is a character device, reported as PLATFORM_DEVICE.
    EXPECT_EQ(platform_file_kind("/dev/null"), PLATFORM_DEVICE);
    EXPECT_EQ(platform_file_size(s.path("plain.txt").c_str()), 5);
    EXPECT_EQ(platform_file_size(s.path("missing").c_str()), -1);

    int fd = platform_open_read_fd(s.path(utf8).c_str());
    ASSERT_GE(fd, 0) << platform_error();
    EXPECT_EQ(platform_fd_kind(fd), PLATFORM_FILE);
    // 7 is the length of "section", the content written under the UTF-8 name.
    EXPECT_EQ(platform_fd_size(fd), 7);
    platform_close_fd(fd);
}

TEST(PlatformFiles, RenameReplacesRemoveToleratesMissing) {
    Scratch s;
    s.write("a", "new");
    s.write("b", "old contents");
    // "a" replaces the existing "b": afterwards "a" is missing and "b" has the 3 bytes of "new".
    ASSERT_TRUE(platform_rename(s.path("a").c_str(), s.path("b").c_str())) << platform_error();
    EXPECT_EQ(platform_file_kind(s.path("a").c_str()), PLATFORM_MISSING);
    EXPECT_EQ(platform_file_size(s.path("b").c_str()), 3);
    EXPECT_TRUE(platform_remove_file(s.path("b").c_str()));
    // Removing a file that is already gone still returns true.
    EXPECT_TRUE(platform_remove_file(s.path("b").c_str())) << "already gone is gone";
    EXPECT_FALSE(platform_rename(s.path("none").c_str(), s.path("c").c_str()));

    // Two calls with the same prefix must give two distinct folders, each with a base name that
    // starts with "x-".
    std::string one = platform_make_unique_directory(s.path("x-")), two = platform_make_unique_directory(s.path("x-"));
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    EXPECT_NE(one, two);
    EXPECT_EQ(platform_file_kind(one.c_str()), PLATFORM_DIRECTORY);
    EXPECT_EQ(platform_base_name(one).compare(0, 2, "x-"), 0) << one;
    EXPECT_TRUE(platform_remove_directory(one.c_str()));
}

TEST(PlatformFiles, WritingIntoAClosedPipeFailsWithoutASignal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the read end closed first, the pipe has no reader, so a write into it would normally
    // raise SIGPIPE.
    close(fds[0]);
    // The /dev/fd path reopens the still open write end by name.
    std::string path = "/dev/fd/" + std::to_string(fds[1]);
    int fd = platform_open_write_fd(path.c_str());
    ASSERT_GE(fd, 0) << platform_error();
    EXPECT_EQ(platform_fd_kind(fd), PLATFORM_PIPE);
    char bytes[16] = {};
    // The write fails, and the test going on past this line shows that the signal did not end the
    // process.
    EXPECT_FALSE(platform_write_fd(fd, bytes, sizeof bytes));   // the process is still here
    EXPECT_NE(std::string(platform_error_reason()), "");
    platform_close_fd(fd);
    close(fds[1]);
}

TEST(PlatformFiles, FreeSpaceIsSaneAndNamesTheVolume) {
    Scratch s;
    ASSERT_TRUE(platform_make_directory(s.path("inner").c_str()));
    DiskSpace space, inner;
    ASSERT_TRUE(disk_space(s.dir, space));
    ASSERT_TRUE(disk_space(s.path("inner"), inner));
    EXPECT_GT(space.freeBytes, 0u);
    EXPECT_LE(space.freeBytes, space.totalBytes);
    // The 2^60 byte ceiling is only a sanity bound on the reported total.
    EXPECT_LT(space.totalBytes, 1ULL << 60);
    EXPECT_EQ(space.volume, inner.volume) << "two folders of one file system";
    // Writing a megabyte leaves about a megabyte less (other writers aside).
    s.write("big", std::string(1 << 20, 'x'));
    DiskSpace after;
    ASSERT_TRUE(disk_space(s.dir, after));
    // Free space may change through other writers, so the 64 MiB slack only rules out growth far
    // beyond that.
    EXPECT_LT(after.freeBytes, space.freeBytes + (64ULL << 20));
    DiskSpace proc;
    // /proc is compared only when disk_space succeeds for it; its volume must differ from the
    // scratch folder's.
    if (disk_space("/proc", proc)) {
        EXPECT_NE(proc.volume, space.volume) << "another file system";
    }
    EXPECT_FALSE(disk_space(s.path("missing"), space));
}

TEST(PlatformSockets, ListenAcceptExchangeAndEnd) {
    ASSERT_TRUE(platform_socket_startup());
    // The address is passed in network byte order; port 0 lets the system pick.
    PlatformSocket server = platform_tcp_listen(htonl(INADDR_LOOPBACK), 0, 4);
    ASSERT_NE(server, PLATFORM_NO_SOCKET) << platform_socket_error();
    int port = platform_socket_local_port(server);
    ASSERT_GT(port, 0);
    bool transient = false;
    // With nothing queued, accept returns no socket and sets transient, which separates an empty
    // queue from a real failure.
    EXPECT_EQ(platform_tcp_accept(server, &transient), PLATFORM_NO_SOCKET);
    EXPECT_TRUE(transient) << "nothing waiting is no failure";

    PlatformSocket client = platform_tcp_connect("127.0.0.1", port, 2000);
    ASSERT_NE(client, PLATFORM_NO_SOCKET) << platform_socket_error();
    PlatformPoll wait = {server, true, false, false, false};
    ASSERT_EQ(platform_socket_poll(&wait, 1, 2000), 1);
    EXPECT_TRUE(wait.readable);
    PlatformSocket peer = platform_tcp_accept(server, &transient);
    ASSERT_NE(peer, PLATFORM_NO_SOCKET) << platform_socket_error();

    char buffer[64];
    // A receive on a freshly accepted socket with no data returns PLATFORM_IO_AGAIN instead of
    // waiting.
    EXPECT_EQ(platform_socket_recv(peer, buffer, sizeof buffer), PLATFORM_IO_AGAIN) << "accepted sockets never block";
    EXPECT_EQ(platform_socket_send(client, "ping", 4), 4);
    PlatformPoll readable = {peer, true, false, false, false};
    ASSERT_EQ(platform_socket_poll(&readable, 1, 2000), 1);
    EXPECT_EQ(platform_socket_recv(peer, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");

    platform_socket_shutdown_send(client);
    ASSERT_EQ(platform_socket_poll(&readable, 1, 2000), 1);
    // After the client shuts down its sending side, the peer turns readable and a receive returns
    // 0.
    EXPECT_EQ(platform_socket_recv(peer, buffer, sizeof buffer), 0) << "the peer's end of data";
    // Our side still sends after the peer ended its own.
    EXPECT_EQ(platform_socket_send(peer, "pong", 4), 4);
    EXPECT_EQ(platform_socket_recv(client, buffer, sizeof buffer), 4);
    platform_socket_close(peer);
    platform_socket_close(client);

    // The port goes in network byte order here, unlike the 0 used earlier; binding the port that
    // server still holds fails.
    EXPECT_EQ(platform_tcp_listen(htonl(INADDR_LOOPBACK), htons((uint16_t)port), 4), PLATFORM_NO_SOCKET)
        << "the port is taken";
    // The failure is reported with a socket error text that starts with "bind:".
    EXPECT_EQ(std::string(platform_socket_error()).compare(0, 5, "bind:"), 0) << platform_socket_error();
    platform_socket_close(server);
    // Once server is closed, nothing accepts on its port, so the connect fails.
    EXPECT_EQ(platform_tcp_connect("127.0.0.1", port, 2000), PLATFORM_NO_SOCKET) << "nobody listens";
    platform_socket_cleanup();
}

// Dotted addresses, short forms included, and names from the hosts file; the
// address comes back in network byte order.
TEST(PlatformSockets, HostsResolveToIpv4AddressesInNetworkOrder) {
    ASSERT_TRUE(platform_socket_startup());
    struct {
        const char* host;
        // Expectations are written in host order and converted with htonl for the comparison.
        uint32_t expected;   // host order
    } cases[] = {
        {"127.0.0.1", 0x7F000001},
        {"10.1.2.3", 0x0A010203},
        {"127.1", 0x7F000001},
        {"0.0.0.0", 0},
        {"localhost", 0x7F000001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // The address is preset to a value that no case expects, so a resolve that reports success
        // without writing is caught.
        uint32_t address = 0xDEADBEEF;
        ASSERT_TRUE(platform_resolve_ipv4(c.host, &address)) << platform_socket_error();
        EXPECT_EQ(address, htonl(c.expected));
    }
    uint32_t address = 0;
    EXPECT_FALSE(platform_resolve_ipv4("", &address));
    // An empty host fails, with an error text that starts with "resolve:".
    EXPECT_EQ(std::string(platform_socket_error()).compare(0, 8, "resolve:"), 0) << platform_socket_error();
    platform_socket_cleanup();
}

// While the socket layer is started a pipe whose reader went away gives an
// error instead of ending the process; the last clean-up restores the
// default, and a handler of the program's own is never replaced.
TEST(PlatformSockets, SigpipeIgnoredFromFirstStartupToLastCleanup) {
    // signal() returns the previous handler, so the program's own is saved and the test starts
    // from SIG_DFL.
    void (*before)(int) = signal(SIGPIPE, SIG_DFL);
    ASSERT_TRUE(platform_socket_startup());
    // Start-ups nest: two of them need two clean-ups before the handler changes back.
    ASSERT_TRUE(platform_socket_startup());
    // Each check installs a handler and compares the previous one; installing the same SIG_IGN
    // here leaves the state unchanged.
    EXPECT_EQ(signal(SIGPIPE, SIG_IGN), SIG_IGN);
    platform_socket_cleanup();
    EXPECT_EQ(signal(SIGPIPE, SIG_IGN), SIG_IGN) << "one start-up is still open";
    platform_socket_cleanup();
    // After the last clean-up the default is back; this check leaves SIG_DFL installed.
    EXPECT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);

    // A lambda with no captures converts to a plain function pointer, giving a handler that is
    // neither the default nor ignore.
    void (*own)(int) = [](int) {};
    signal(SIGPIPE, own);
    ASSERT_TRUE(platform_socket_startup());
    // Start-up left the program's own handler in place; the check writes the same one back.
    EXPECT_EQ(signal(SIGPIPE, own), own);
    platform_socket_cleanup();
    EXPECT_EQ(signal(SIGPIPE, own), own);
    // The handler saved at the start is restored for the rest of the test run.
    signal(SIGPIPE, before);
}

namespace {

std::string readAll(PlatformProcess* p) {
    std::string out;
    char buffer[256];
    long n;
    while ((n = platform_process_read(p, buffer, sizeof buffer)) > 0) out.append(buffer, (size_t)n);
    return out;
}

}  // namespace

TEST(PlatformProcesses, PipesExitCodesAndFailures) {
    Scratch s;
    struct Case {
        const char* script;
        std::string input, output;
        int exitCode;
    } cases[] = {
        {"cat", "frame bytes\n\x01\x02", "frame bytes\n\x01\x02", 0},
        {"echo \"$VORLANT_TEST_VALUE|$(pwd)\"; exit 3", "", "from the caller|" + s.dir + "\n", 3},
        {"echo to-err >&2", "", "to-err\n", 0},   // standard error joins standard output
    };
    for (const Case& c : cases) {
        PlatformSpawn how;
        how.argv = {"sh", "-c", c.script};
        how.directory = s.dir;
        how.environment = {"VORLANT_TEST_VALUE=from the caller"};
        how.input = PLATFORM_STREAM_PIPE;
        how.output = PLATFORM_STREAM_PIPE;
        how.error = PLATFORM_STREAM_AS_OUTPUT;
        PlatformProcess* p = platform_spawn(how);
        ASSERT_NE(p, nullptr) << platform_error();
        EXPECT_GT(platform_process_pid(p), 0);
        // A write of nothing may report false, so an empty input is accepted either way.
        EXPECT_TRUE(platform_process_write(p, c.input.data(), c.input.size()) || c.input.empty());
        // Closing input lets cat reach end of file and exit; without it, cat and the read below
        // would both wait forever.
        platform_process_close_input(p);
        // All output is read before waiting, so the child never blocks on a full pipe while the
        // test waits for it to end.
        EXPECT_EQ(readAll(p), c.output) << c.script;
        ASSERT_TRUE(platform_process_wait(p, 5000));
        EXPECT_EQ(platform_process_exit_code(p), c.exitCode) << c.script;
        EXPECT_EQ(platform_process_succeeded(p), c.exitCode == 0);
        // The status text for a normal end is "exit code " followed by the number.
        EXPECT_EQ(platform_process_status(p), "exit code " + std::to_string(c.exitCode));
        platform_process_free(p);
    }

    PlatformSpawn missing;
    missing.argv = {"vorlant-no-such-program"};
    EXPECT_EQ(platform_spawn(missing), nullptr);
    // A program that cannot be found gives no process, and the error text names the program.
    EXPECT_NE(std::string(platform_error()).find("vorlant-no-such-program"), std::string::npos) << platform_error();

    PlatformSpawn badFolder;
    badFolder.argv = {"true"};
    badFolder.directory = s.path("missing");
    EXPECT_EQ(platform_spawn(badFolder), nullptr) << "a working directory that does not exist";
}

TEST(PlatformProcesses, OutputFileAndStop) {
    Scratch s;
    PlatformSpawn how;
    // exec replaces the shell with sleep, so the stop request reaches sleep itself rather than a
    // shell waiting on it.
    how.argv = {"sh", "-c", "echo started; exec sleep 30"};
    how.output = PLATFORM_STREAM_FILE;
    how.outputFile = s.path("log.txt");
    how.error = PLATFORM_STREAM_NULL;
    PlatformProcess* p = platform_spawn(how);
    ASSERT_NE(p, nullptr) << platform_error();
    // The 200 ms wait runs out while sleep is still going, so it returns false and the status
    // reads "running".
    EXPECT_FALSE(platform_process_wait(p, 200));
    EXPECT_EQ(platform_process_status(p), "running");
    double before = platform_monotonic_seconds();
    platform_process_stop(p, 2000);
    // The stop is allowed 2000 ms, but ending within 1.5 s means that the first signal, 15, was
    // enough.
    EXPECT_LT(platform_monotonic_seconds() - before, 1.5) << "sleep ends at the polite request";
    EXPECT_EQ(platform_process_status(p), "killed by signal 15");
    // A child ended by a signal has no exit code and reports -1.
    EXPECT_EQ(platform_process_exit_code(p), -1);
    platform_process_free(p);
    // 8 bytes is "started\n"; standard error went nowhere.
    EXPECT_EQ(platform_file_size(s.path("log.txt").c_str()), 8);
}

TEST(PlatformProcesses, PipeBetweenTwoChildrenByName) {
    Scratch s;
    PlatformPipe* pipe = platform_pipe_create(1 << 20);
    ASSERT_NE(pipe, nullptr) << platform_error();
    PlatformSpawn writer;
    // The writer opens the pipe by the name given for it, through the shell's redirection.
    writer.argv = {"sh", "-c", std::string("printf 'raw frames' > ") + platform_pipe_writer_name(pipe)};
    writer.writerPipe = pipe;
    PlatformProcess* w = platform_spawn(writer);
    ASSERT_NE(w, nullptr) << platform_error();
    // The reader is spawned only after waiting, up to 5000 ms, on the writer with
    // platform_pipe_wait_writer.
    ASSERT_TRUE(platform_pipe_wait_writer(pipe, w, 5000));
    PlatformSpawn reader;
    reader.argv = {"cat"};
    reader.inputPipe = pipe;
    reader.output = PLATFORM_STREAM_FILE;
    reader.outputFile = s.path("out");
    PlatformProcess* r = platform_spawn(reader);
    ASSERT_NE(r, nullptr) << platform_error();
    platform_pipe_free(pipe);   // the reader sees the end once the writer is done
    ASSERT_TRUE(platform_process_wait(w, 5000));
    ASSERT_TRUE(platform_process_wait(r, 5000)) << "the reader never saw the end of the pipe";
    EXPECT_TRUE(platform_process_succeeded(w));
    EXPECT_TRUE(platform_process_succeeded(r));
    // 10 is the length of "raw frames", copied by cat from the pipe into the file.
    EXPECT_EQ(platform_file_size(s.path("out").c_str()), 10);
    platform_process_free(w);
    platform_process_free(r);
}

namespace {

// Changes seen within a second, by path: settled when any of them was.
std::map<std::string, bool> changesSeen(PlatformWatch* w) {
    std::map<std::string, bool> seen;
    std::vector<PlatformChange> changes;
    double until = platform_monotonic_seconds() + 1.0;
    while (platform_monotonic_seconds() < until) platform_watch_read(w, changes, 50);
    // operator[] creates a false entry first, so a path counts as settled if any of its changes
    // was.
    for (const PlatformChange& c : changes) seen[c.path] = seen[c.path] || c.settled;
    return seen;
}

}  // namespace

TEST(PlatformWatch, WritesInTheTreeAndInNewFoldersAreSeen) {
    Scratch s;
    ASSERT_TRUE(platform_make_directory(s.path("data").c_str()));
    ASSERT_TRUE(platform_make_directory(s.path("data/shaders").c_str()));
    std::string error;
    // The watched tree is "data" under s.dir, and the changes are reported by paths relative to
    // s.dir.
    PlatformWatch* w = platform_watch_open(s.dir, "data", error);
    ASSERT_NE(w, nullptr) << error;

    s.write("data/shaders/a.frag", "void main() {}");
    s.write("outside.txt", "not watched");
    std::map<std::string, bool> seen = changesSeen(w);
    EXPECT_EQ(seen.count("outside.txt"), 0u);
    ASSERT_EQ(seen.count("data/shaders/a.frag"), 1u);
    EXPECT_TRUE(seen["data/shaders/a.frag"]) << "closed after writing";

    // A folder made after the start is watched from then on.
    ASSERT_TRUE(platform_make_directory(s.path("data/images").c_str()));
    // Changes from making the folder are drained, which also gives the watch time to take up the
    // new folder before the write below.
    changesSeen(w);
    s.write("data/images/logo.tga", "x");
    ASSERT_TRUE(platform_rename(s.path("data/shaders/a.frag").c_str(), s.path("data/shaders/b.frag").c_str()));
    ASSERT_TRUE(platform_remove_file(s.path("data/shaders/b.frag").c_str()));
    seen = changesSeen(w);
    EXPECT_EQ(seen.count("data/images/logo.tga"), 1u);
    // The rename is reported under the old name as well as the new one, and "b.frag" stays settled
    // through its removal.
    EXPECT_TRUE(seen["data/shaders/a.frag"]) << "renamed away";
    EXPECT_TRUE(seen["data/shaders/b.frag"]) << "renamed in, then deleted";
    platform_watch_close(w);

    EXPECT_EQ(platform_watch_open(s.dir, "missing", error), nullptr);
    // A watched folder that does not exist gives no watch, and the error names it.
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST(PlatformWatch, LinksToFoldersOutsideAreNotFollowed) {
    // Folder links in the tree, there at the start and made later, and the
    // watched folder itself a link: the folders they lead to are never watched.
    Scratch s;
    ASSERT_TRUE(platform_make_directory(s.path("data").c_str()));
    ASSERT_TRUE(platform_make_directory(s.path("outside").c_str()));
    // This link exists before the watch starts; "late" below is made after it.
    ASSERT_EQ(symlink(s.path("outside").c_str(), s.path("data/early").c_str()), 0);
    std::string error;
    PlatformWatch* w = platform_watch_open(s.dir, "data", error);
    ASSERT_NE(w, nullptr) << error;
    ASSERT_EQ(symlink(s.path("outside").c_str(), s.path("data/late").c_str()), 0);
    // Changes from adding the late link are drained so that only the writes below are counted.
    changesSeen(w);
    s.write("outside/secret.txt", "x");
    s.write("data/inside.txt", "y");
    std::map<std::string, bool> seen = changesSeen(w);
    EXPECT_EQ(seen.count("data/early/secret.txt"), 0u);
    EXPECT_EQ(seen.count("data/late/secret.txt"), 0u);
    EXPECT_EQ(seen.count("data/inside.txt"), 1u) << "the watch still works";
    platform_watch_close(w);

    ASSERT_EQ(symlink(s.path("outside").c_str(), s.path("linked").c_str()), 0);
    // Here the watched folder is itself a link, and the open is refused.
    EXPECT_EQ(platform_watch_open(s.dir, "linked", error), nullptr);
}

TEST(PlatformProcesses, AChildTellsUsThroughItsDescriptorNumber) {
    // As a display server started with -displayfd N tells its display number.
    PlatformPipe* pipe = platform_pipe_create(1 << 16);
    ASSERT_NE(pipe, nullptr);
    PlatformSpawn how;
    // The writer's descriptor number is put into the script, so the shell writes to that number;
    // exec sleep keeps the child alive, so the read must not rely on its end.
    how.argv = {"sh", "-c", "echo 42 >&" + std::to_string(platform_pipe_writer_number(pipe)) + "; exec sleep 30"};
    how.writerPipe = pipe;
    PlatformProcess* p = platform_spawn(how);
    ASSERT_NE(p, nullptr) << platform_error();
    // The parent's copy of the writing end is closed after the spawn.
    platform_pipe_close_writer(pipe);
    char buffer[8] = {};
    // Exactly three bytes, "42\n", are read while the child is still running.
    EXPECT_EQ(platform_pipe_read(pipe, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer), "42\n");
    // The child is stopped, with a 2000 ms limit, before its handle and the pipe are freed.
    platform_process_stop(p, 2000);
    platform_process_free(p);
    platform_pipe_free(pipe);
}
