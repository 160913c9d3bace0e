// platform/platform_posix.cpp: the POSIX side of platform.h (Linux)
// Owns:     files and folders, environment, standard streams, the syslog
//           debugger channel, the interrupt handlers (SIGINT, SIGTERM)
// Not here: path text (platform_paths.cpp), processes, sockets, watching

#include "platform/platform.h"

#include "platform/platform_internal.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

// With this false, the shared path text code splits only at '/' and treats no drive letter as a
// root.
const bool platformWindowsPaths = false;

namespace {

// written by: every failing call, each thread its own (the studio fails on several) / read by: platform_error
thread_local std::string lastError, lastReason;

// errno has to be read before anything else can change it. A null path shows as ''.
bool fail(const char* what, const char* path) {
    platformSetError(std::string(what) + " '" + (path ? path : "") + "'", strerror(errno));
    return false;
}

// Only st_mode is used. A mode matching none of the known kinds gives PLATFORM_OTHER.
PlatformFileKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return PLATFORM_FILE;
    if (S_ISDIR(mode)) return PLATFORM_DIRECTORY;
    if (S_ISLNK(mode)) return PLATFORM_LINK;
    if (S_ISFIFO(mode)) return PLATFORM_PIPE;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return PLATFORM_DEVICE;
    if (S_ISSOCK(mode)) return PLATFORM_SOCKET;
    return PLATFORM_OTHER;
}

}  // namespace

// Both parts are kept, so a caller can show the full message or test the reason alone.
void platformSetError(const std::string& what, const std::string& reason) {
    lastError = what + ": " + reason;
    lastReason = reason;
}

// The text belongs to this thread and stays valid until this thread's next failure.
const char* platform_error() { return lastError.c_str(); }

const char* platform_error_reason() { return lastReason.c_str(); }

/* ==== Paths ==== */

std::string platform_real_path(const std::string& path) {
    // Links, "." and ".." are resolved. A path that does not exist gives "".
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? real : "";
}

std::string platform_program_path() {
    char self[PATH_MAX];
    // readlink does not end the text with a null, so n is used as the length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, (size_t)n) : "";
}

/* ==== Files and folders ==== */

PlatformFileKind platform_file_kind(const char* path) {
    struct stat st;
    // An empty path means the working directory, and stat follows links to their target.
    if (!path || stat(*path ? path : ".", &st) != 0) return PLATFORM_MISSING;
    return kindOf(st.st_mode);
}

PlatformFileKind platform_link_kind(const char* path) {
    struct stat st;
    // lstat reports a link as itself, not as what it points to.
    if (!path || lstat(*path ? path : ".", &st) != 0) return PLATFORM_MISSING;
    return kindOf(st.st_mode);
}

PlatformFileKind platform_fd_kind(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return PLATFORM_MISSING;
    return kindOf(st.st_mode);
}

long long platform_file_size(const char* path) {
    struct stat st;
    // Unlike platform_file_kind, an empty path is not read as ".", so it fails with -1.
    if (!path || stat(path, &st) != 0) return -1;
    return (long long)st.st_size;
}

long long platform_fd_size(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return -1;
    return (long long)st.st_size;
}

long long platform_file_mtime_ns(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return 0;
    // Seconds and nanoseconds are joined into one count, for example 2 s plus 5 ns gives
    // 2000000005. A missing file gives 0.
    return (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

bool platform_list_directory(const char* path, std::vector<std::string>& names) {
    names.clear();
    DIR* d = opendir(path && *path ? path : ".");
    if (!d) return fail("cannot list", path);
    // Names come in readdir order, not sorted.
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        names.push_back(e->d_name);
    }
    closedir(d);
    return true;
}

FILE* platform_fopen(const char* path, const char* mode) {
    FILE* f = fopen(path, mode);
    if (!f) fail("cannot open", path);
    return f;
}

int platform_open_read_fd(const char* path) {
    // Close-on-exec keeps started children from inheriting the descriptor.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open", path);
    return fd;
}

namespace {

// A reader that goes away must give an error on write, not end the process.
// Looked at on every call: a library that restores the default (the network
// layer does when it stops) must not make the next write fatal.
void ignoreBrokenPipes() {
    struct sigaction current;
    // Only the default action is replaced; a handler some library installed is left alone.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int platform_open_write_fd(const char* path) {
    ignoreBrokenPipes();
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open", path);
    return fd;
}

int platform_create_fd(const char* path) {
    // An existing file is truncated to empty.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot create", path);
    return fd;
}

int platform_close_fd(int fd) { return close(fd); }

// Partial writes are continued and a write cut short by a signal is retried, so the call returns
// only after every byte is out or on an error. A write of 0 also counts as failure.
bool platform_write_fd(int fd, const void* data, size_t size) {
    ignoreBrokenPipes();
    const char* p = (const char*)data;
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            platformSetError("write", n < 0 ? strerror(errno) : "nothing written");
            return false;
        }
        p += n;
        size -= (size_t)n;
    }
    return true;
}

bool platform_remove_file(const char* path) {
    // A file that is already gone counts as removed.
    if (unlink(path) == 0 || errno == ENOENT) return true;
    return fail("cannot remove", path);
}

// rmdir removes only an empty folder.
bool platform_remove_directory(const char* path) { return rmdir(path) == 0 || fail("cannot remove", path); }

bool platform_rename(const char* from, const char* to) {
    if (rename(from, to) == 0) return true;
    return fail("cannot rename", from);
}

// The third parameter is not used here.
bool platform_make_link(const char* target, const char* link, bool) {
    if (symlink(target, link) == 0) return true;
    return fail("cannot make the link", link);
}

bool platform_make_directory(const char* path) {
    if (mkdir(path, 0755) == 0) return true;
    // An existing folder counts as made, but an existing file of that name is reported as a
    // failure.
    if (errno == EEXIST && platform_file_kind(path) == PLATFORM_DIRECTORY) return true;
    return fail("cannot create the folder", path);
}

std::string platform_temp_directory() {
    const char* base = getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

std::string platform_make_unique_directory(const std::string& stem) {
    // mkdtemp replaces the six trailing X's in place with unique characters, for example
    // "/tmp/runXXXXXX" becomes something like "/tmp/runa1B2c3".
    std::string pattern = stem + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) {
        // The error names the folder the new one was to go in.
        fail("cannot create a folder in", platform_folder_of(stem).c_str());
        return "";
    }
    return name.data();
}

std::string platform_make_temp_directory(const char* prefix) {
    std::string made = platform_make_unique_directory(platform_temp_directory() + "/" + prefix);
    if (made.empty()) return "";
    char absolute[PATH_MAX];
    // realpath turns a relative or linked TMPDIR into an absolute path; if it fails, the made path
    // is returned as it is.
    return realpath(made.c_str(), absolute) ? absolute : made;
}

bool platform_default_permissions(const char* path) {
    // umask can only be read by setting it, so it is set to 0 and restored right away. With a mask
    // of 022 the folder gets 0755, and with 077 it gets 0700.
    mode_t mask = umask(0);
    umask(mask);
    return chmod(path, 0755 & ~mask) == 0 || fail("cannot change the permissions of", path);
}

bool platform_change_directory(const char* path) { return chdir(path) == 0 || fail("cannot enter", path); }

std::string platform_working_directory() {
    char buffer[PATH_MAX];
    // Falls back to "." when getcwd fails.
    return getcwd(buffer, sizeof buffer) ? buffer : ".";
}

/* ==== Environment ==== */

void platform_utf8_arguments(int&, char**&) {}

// value is "" when the variable is unset, and the return value tells unset apart from set to "".
bool platform_get_env(const char* name, std::string& value) {
    const char* v = getenv(name);
    value = v ? v : "";
    return v != nullptr;
}

// With overwrite false, a value that is already set is kept.
void platform_set_env(const char* name, const char* value, bool overwrite) { setenv(name, value, overwrite ? 1 : 0); }

// The variable is set with overwrite off, so a driver the user chose is kept.
void platform_choose_video_driver() {
    // Only SDL's X11 driver gives OpenGL here; without a display the console
    // drivers would start in the terminal and fail later.
    setenv("SDL_VIDEODRIVER", "x11", 0);
}

// A name containing '/' is checked as it stands, with no PATH search.
std::string platform_find_program(const char* name) {
    if (strchr(name, '/')) return access(name, X_OK) == 0 ? name : "";
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t i = 0;
    // An empty PATH entry means the working directory, so "/usr/bin::/bin" also tries "./name".
    // Using <= makes an empty entry after a final colon get tried too.
    while (i <= dirs.size()) {
        size_t colon = dirs.find(':', i);
        if (colon == std::string::npos) colon = dirs.size();
        std::string candidate = (colon > i ? dirs.substr(i, colon - i) : ".") + "/" + name;
        // Only a regular file counts, once links are followed, so a searchable folder of that name
        // is skipped.
        if (access(candidate.c_str(), X_OK) == 0 && platform_file_kind(candidate.c_str()) == PLATFORM_FILE)
            return candidate;
        i = colon + 1;
    }
    return "";
}

long platform_process_id() { return (long)getpid(); }

// Signal 0 only tests: EPERM means the process exists but belongs to someone else, and that still
// counts as existing.
bool platform_process_exists(long pid) { return pid > 0 && (kill((pid_t)pid, 0) == 0 || errno != ESRCH); }

// Write permission alone is not enough to create entries; search permission (X) is needed too.
bool platform_can_write(const char* folder) {
    return access(folder, W_OK | X_OK) == 0 || fail("cannot write into", folder);
}

bool platform_can_execute(const char* path) {
    return access(path, X_OK) == 0 || fail("cannot run", path);
}

/* ==== Console and messages ==== */

void platform_setup_standard_streams() {
    // Traces reach a pipe or a file line by line, as they reach a terminal.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // stderr is unbuffered, so each message goes out as soon as it is written.
    setvbuf(stderr, nullptr, _IONBF, 0);
}

void platform_binary_mode(FILE*) {}

void platform_ignore_broken_pipes() { ignoreBrokenPipes(); }

bool platform_stderr_is_terminal() { return isatty(2) != 0; }

void platform_debugger_output(const char* text) {
    // The connection is opened on the first message only. LOG_NDELAY opens it at once, and LOG_PID
    // tags each line with the process id.
    static bool opened = false;
    if (!opened) {
        openlog("vorlant", LOG_NDELAY | LOG_PID, LOG_USER);
        opened = true;
    }
    syslog(LOG_DEBUG, "%s", text);
}

void platform_message_box(const char*, const char*) {}

bool platform_has_message_box() { return false; }

/* ==== Interrupts ==== */

namespace {

// written by: onSignal (signal context) / read by: the waiting thread
int signalPipe[2] = {-1, -1};
// Counts signals, so a second one can end the process when the handler is meant to run just once.
volatile sig_atomic_t signalsSeen = 0;
// The first signal caught; platform_end_by_interrupt raises it again.
volatile sig_atomic_t firstSignal = 0;
void (*interruptHandler)() = nullptr;
// Set from PLATFORM_INTERRUPT_EVERY_TIME: the handler runs for every signal instead of once.
bool everyTime = false;

// Runs in signal context, so it only writes one byte to the pipe, and the waiting thread calls the
// handler. When the handler is not meant to run every time, a second signal restores the default
// action and raises again, ending the process.
void onSignal(int number) {
    if (signalsSeen++ > 0 && !everyTime) {
        signal(number, SIG_DFL);
        raise(number);
        return;
    }
    if (!firstSignal) firstSignal = number;
    // errno is saved and restored so the interrupted code sees its own value.
    int saved = errno;
    unsigned char byte = (unsigned char)number;
    // If the byte cannot be written, nothing would ever call the handler, so the default action
    // ends the process instead.
    if (write(signalPipe[1], &byte, 1) != 1) {
        signal(number, SIG_DFL);
        raise(number);
    }
    errno = saved;
}

// Runs on its own detached thread, so the handler runs as ordinary code, not in signal context. It
// stops on end of pipe or on any read error other than EINTR.
void waitForSignal() {
    do {
        unsigned char number = 0;
        ssize_t n;
        while ((n = read(signalPipe[0], &number, 1)) != 1)
            if (n == 0 || errno != EINTR) return;
        interruptHandler();
    } while (everyTime);
}

}  // namespace

bool platform_catch_interrupts(void (*handler)(), int flags) {
    // The pipe and the waiting thread exist before any signal action is installed, so a signal
    // never finds no reader.
    if (!handler || pipe(signalPipe) != 0) return false;
    interruptHandler = handler;
    everyTime = (flags & PLATFORM_INTERRUPT_EVERY_TIME) != 0;
    std::thread(waitForSignal).detach();
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // SIGHUP is caught only on request; otherwise a hangup keeps its default action.
    if (flags & PLATFORM_INTERRUPT_HANGUPS) sigaction(SIGHUP, &action, nullptr);
    return true;
}

// Stays 0 until a signal is caught.
int platform_interrupt_number() { return firstSignal; }

// The signal is raised again with its default action, so the parent sees the process ended by it.
// _exit runs only if raise returns, and its code follows the 128 plus signal convention, for
// example 130 for SIGINT.
void platform_end_by_interrupt() {
    int number = firstSignal ? firstSignal : SIGINT;
    signal(number, SIG_DFL);
    raise(number);
    _exit(128 + number);
}

/* ==== Display ==== */

bool platform_display_size(int& width, int& height) {
    // Without a DISPLAY, the call returns before loading anything.
    const char* display = getenv("DISPLAY");
    if (!display || !*display) return false;
    // libX11 is loaded only when asked: the tools need no X11 otherwise.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11) return false;
    typedef void* (*OpenFn)(const char*);
    typedef int (*IntFn)(void*);
    typedef int (*SizeFn)(void*, int);
    // The calls are looked up by name, so building needs no X11 headers or library.
    OpenFn open = (OpenFn)dlsym(x11, "XOpenDisplay");
    IntFn screen = (IntFn)dlsym(x11, "XDefaultScreen");
    SizeFn w = (SizeFn)dlsym(x11, "XDisplayWidth");
    SizeFn h = (SizeFn)dlsym(x11, "XDisplayHeight");
    IntFn close = (IntFn)dlsym(x11, "XCloseDisplay");
    bool ok = false;
    // All five calls must be found before any of them is used.
    if (open && screen && w && h && close) {
        if (void* d = open(display)) {
            int s = screen(d);
            width = w(d, s);
            height = h(d, s);
            // The display is closed before the library is unloaded.
            close(d);
            ok = true;
        }
    }
    dlclose(x11);
    return ok;
}

/* ==== Time ==== */

double platform_monotonic_seconds() {
    // The monotonic clock does not jump when the wall clock is set, so differences between two
    // readings stay right.
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

void platform_sleep_ms(int milliseconds) {
    // Zero or a negative value returns at once.
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
