// platform/platform_folder_posix.cpp: the POSIX side of platform/folder.h
// Owns:     opened folders as descriptors, the *at calls with O_NOFOLLOW, flock
// Not here: path-named files and folders (platform_posix.cpp)

#include "platform/folder.h"

#include "platform/platform_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

// Holds one folder as an open descriptor, so every entry call below works through the *at calls
// relative to `fd` and stays on this folder even if its path is renamed or replaced later. An `fd`
// of -1 means no folder, which checkName refuses; the caller owns the object and frees it with
// platform_folder_close.
struct PlatformFolder {
    int fd = -1;
    std::string path;   // for messages only
};

// ---- static helpers ----

namespace {

// Records "what: reason" through platformSetError and returns false, so a caller can write `ok ||
// fail(...)` and return the result directly.
bool fail(const std::string& what, int code = errno) {
    platformSetError(what, strerror(code));
    return false;
}

// Only a single entry name passes: "", ".", ".." and anything holding '/' are refused, so an *at
// call can reach nothing but a direct child ("a/b" fails).
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Fails with EBADF when no folder is open and with EINVAL when the name is not plain.
bool checkName(PlatformFolder* folder, const std::string& name) {
    if (!folder || folder->fd < 0) return fail("no folder open for '" + name + "'", EBADF);
    if (!plainName(name)) return fail("not a plain name '" + name + "'", EINVAL);
    return true;
}

// Maps the file type bits of a stat mode to PlatformFileKind; PLATFORM_LINK can only appear
// because the callers stat with AT_SYMLINK_NOFOLLOW.
PlatformFileKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return PLATFORM_FILE;
    if (S_ISDIR(mode)) return PLATFORM_DIRECTORY;
    if (S_ISLNK(mode)) return PLATFORM_LINK;
    if (S_ISFIFO(mode)) return PLATFORM_PIPE;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return PLATFORM_DEVICE;
    if (S_ISSOCK(mode)) return PLATFORM_SOCKET;
    return PLATFORM_OTHER;
}

// O_DIRECTORY with O_NOFOLLOW makes openat fail when the entry is a symbolic link or not a folder,
// and O_CLOEXEC keeps the descriptor from child processes.
const int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

// ---- public: opening ----

PlatformFolder* platform_folder_open(const std::string& root, const std::string& relative, bool create) {
    // The root is opened without O_NOFOLLOW, so links in `root` itself are followed; only the
    // parts of `relative` are held to the no-link rule. An empty root means the working directory.
    int fd = open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail("cannot open '" + root + "'");
        return nullptr;
    }
    size_t p = 0;
    // Walks `relative` one part at a time: "a//b/" gives "a", "", "b", and the empty parts are
    // skipped, so repeated, leading or trailing slashes do no harm.
    while (p < relative.size()) {
        size_t e = relative.find('/', p);
        if (e == std::string::npos) e = relative.size();
        std::string part = relative.substr(p, e - p);
        p = e + 1;
        if (part.empty()) continue;
        if (!plainName(part)) {
            close(fd);
            fail("not a plain path '" + relative + "'", EINVAL);
            return nullptr;
        }
        // The result of mkdirat is ignored: an existing folder is fine, and any other failure
        // shows up in the openat that follows.
        if (create) mkdirat(fd, part.c_str(), 0755);
        int next = openat(fd, part.c_str(), FOLDER_FLAGS);
        // errno is saved before close, which may change it, so the message gives openat's reason.
        int code = errno;
        // The parent is closed once the child is tried, so one descriptor is held at a time and a
        // failure leaks none.
        close(fd);
        if (next < 0) {
            fail("cannot open '" + relative + "' (a link or not a folder?)", code);
            return nullptr;
        }
        fd = next;
    }
    PlatformFolder* folder = new PlatformFolder;
    folder->fd = fd;
    // Text for messages only: root "/srv" with relative "a/b" gives "/srv/a/b".
    folder->path = relative.empty() ? root : root + "/" + relative;
    return folder;
}

// Opens one level below an open folder with the same no-link rule; the parent stays open and is
// still the caller's to close.
PlatformFolder* platform_folder_open_in(PlatformFolder* parent, const std::string& name) {
    if (!checkName(parent, name)) return nullptr;
    int fd = openat(parent->fd, name.c_str(), FOLDER_FLAGS);
    if (fd < 0) {
        fail("cannot open '" + name + "' (a link or not a folder?)");
        return nullptr;
    }
    PlatformFolder* folder = new PlatformFolder;
    folder->fd = fd;
    folder->path = parent->path + "/" + name;
    return folder;
}

void platform_folder_close(PlatformFolder* folder) {
    if (!folder) return;
    if (folder->fd >= 0) close(folder->fd);
    delete folder;
}

// ---- public: entries ----

PlatformFileKind platform_folder_entry_kind(PlatformFolder* folder, const std::string& name) {
    // A link is reported as PLATFORM_LINK, not followed; a bad name or a failed stat both read as
    // PLATFORM_MISSING.
    struct stat st;
    if (!checkName(folder, name) || fstatat(folder->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return PLATFORM_MISSING;
    return kindOf(st.st_mode);
}

// The permission bits plus the setuid, setgid and sticky bits (07777), or -1 on failure.
int platform_folder_entry_mode(PlatformFolder* folder, const std::string& name) {
    struct stat st;
    if (!checkName(folder, name) || fstatat(folder->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    return (int)(st.st_mode & 07777);
}

bool platform_folder_list(PlatformFolder* folder, std::vector<std::string>& names) {
    names.clear();
    if (!folder || folder->fd < 0) return fail("no folder open", EBADF);
    // fdopendir takes the descriptor it is given: list a copy.
    int copy = fcntl(folder->fd, F_DUPFD_CLOEXEC, 0);
    DIR* d = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!d) {
        if (copy >= 0) close(copy);
        return fail("cannot list '" + folder->path + "'");
    }
    // The duplicate shares its file offset with `folder->fd`, so rewinding makes each listing
    // start at the first entry even after an earlier one.
    rewinddir(d);
    while (dirent* e = readdir(d))
        if (plainName(e->d_name)) names.push_back(e->d_name);
    closedir(d);
    return true;
}

bool platform_folder_make(PlatformFolder* folder, const std::string& name, bool privateFolder) {
    if (!checkName(folder, name)) return false;
    // The mode is further reduced by the umask; an existing entry of that name is a failure.
    return mkdirat(folder->fd, name.c_str(), privateFolder ? 0700 : 0755) == 0 || fail("cannot create '" + name + "'");
}

bool platform_folder_remove(PlatformFolder* folder, const std::string& name, bool isFolder) {
    if (!checkName(folder, name)) return false;
    // A missing entry counts as removed; with `isFolder`, AT_REMOVEDIR removes only an empty
    // folder.
    if (unlinkat(folder->fd, name.c_str(), isFolder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT) return true;
    return fail("cannot remove '" + name + "'");
}

int platform_folder_create_file(PlatformFolder* folder, const std::string& name, int mode, bool alsoRead) {
    if (!checkName(folder, name)) return -1;
    // O_EXCL with O_NOFOLLOW fails on any existing entry, a dangling link included, so the file is
    // always new; the caller owns the returned descriptor.
    int fd = openat(folder->fd, name.c_str(),
                    (alsoRead ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode_t)mode);
    if (fd < 0) fail("cannot create '" + name + "'");
    return fd;
}

int platform_folder_open_file(PlatformFolder* folder, const std::string& name) {
    if (!checkName(folder, name)) return -1;
    // O_NONBLOCK keeps the open from waiting on a pipe with no writer, and O_NOCTTY stops a
    // terminal from becoming the controlling one; reads stay non-blocking.
    int fd = openat(folder->fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail("cannot open '" + name + "'");
    return fd;
}

bool platform_folder_rename(PlatformFolder* folder, const std::string& from, const std::string& to) {
    if (!checkName(folder, from) || !checkName(folder, to)) return false;
    // Both names lie in the same folder; an existing `to` is replaced.
    return renameat(folder->fd, from.c_str(), folder->fd, to.c_str()) == 0 || fail("cannot replace '" + to + "'");
}

bool platform_folder_link(PlatformFolder* folder, const std::string& name, const std::string& target) {
    if (!checkName(folder, name)) return false;
    // Only the link's name is checked; `target` is stored as given.
    return symlinkat(target.c_str(), folder->fd, name.c_str()) == 0 || fail("cannot link '" + name + "'");
}

// ---- public: the folder itself ----

bool platform_folder_is_users(PlatformFolder* folder) {
    struct stat st;
    // True when the folder's owner is the effective user; false for null or a failed fstat.
    return folder && fstat(folder->fd, &st) == 0 && st.st_uid == geteuid();
}

bool platform_folder_make_private(PlatformFolder* folder) {
    struct stat st;
    if (!folder || fstat(folder->fd, &st) != 0) return fail("cannot look at the folder");
    // With no group or other bits set there is nothing to change; otherwise the mode becomes 0700.
    if (!(st.st_mode & 077)) return true;
    return fchmod(folder->fd, 0700) == 0 || fail("cannot make '" + folder->path + "' private");
}

std::string platform_folder_path(PlatformFolder* folder) {
    if (!folder) return "";
    // Reaches the same open folder through /proc even after a rename, but only while the folder
    // stays open and /proc is mounted.
    return "/proc/self/fd/" + std::to_string(folder->fd);
}

bool platform_folder_lock(PlatformFolder* folder) {
    if (!folder) return false;
    // Waits for an exclusive lock, trying again when a signal interrupts; the lock lasts until
    // unlock or until the descriptor is closed.
    while (flock(folder->fd, LOCK_EX) != 0)
        if (errno != EINTR) return fail("cannot lock '" + folder->path + "'");
    return true;
}

void platform_folder_unlock(PlatformFolder* folder) {
    if (folder) flock(folder->fd, LOCK_UN);
}

// The descriptor stays owned by the folder; the caller must not close it.
int platformFolderDescriptor(PlatformFolder* folder) { return folder ? folder->fd : -1; }

// ---- public: open files ----

int platform_open_read_fd_no_wait(const char* path) {
    // Links are followed here, unlike in the folder calls; O_NONBLOCK serves the same no-wait
    // purpose.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail(std::string("cannot open '") + path + "'");
    return fd;
}

// Tries again on EINTR; 0 means end of file, and any other error (EAGAIN on a non-blocking
// descriptor too) gives -1.
long platform_fd_read(int fd, void* buffer, size_t size) {
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        if (n >= 0) return (long)n;
        if (errno != EINTR) return -1;
    }
}

// pread leaves the descriptor's file offset where it was.
long platform_fd_read_at(int fd, void* buffer, size_t size, long long offset) {
    for (;;) {
        ssize_t n = pread(fd, buffer, size, (off_t)offset);
        if (n >= 0) return (long)n;
        if (errno != EINTR) return -1;
    }
}

std::string platform_fd_real_path(int fd) {
    char link[64], real[PATH_MAX + 1];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no terminating zero, so the string is built from the returned length; any
    // failure gives "".
    ssize_t n = readlink(link, real, PATH_MAX);
    return n > 0 ? std::string(real, (size_t)n) : "";
}

bool platform_fd_is_users(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_uid == geteuid();
}

bool platform_fd_set_mode(int fd, int mode) { return fchmod(fd, (mode_t)mode) == 0; }

bool platform_fd_sync(int fd) { return fsync(fd) == 0; }

int platform_fd_duplicate(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// getrandom may return fewer bytes than asked, so it loops until `size` are filled, trying again
// on EINTR and failing on any other error or on 0.
bool platform_random_bytes(void* bytes, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = getrandom((char*)bytes + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += (size_t)n;
    }
    return true;
}
