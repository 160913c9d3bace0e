// tools/studio/workdir.cpp: files the studio creates, removes and reads, with no link followed out of DIR
// Owns:     openat-style walks with O_NOFOLLOW, tree removal by descriptor, confined reads
// Not here: which files the engine's working folder holds (engine.cpp)

#include "workdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

// ---- static helpers ----

namespace {

enum { TREE_DEPTH = 64 };

std::string why(const std::string& what, int code = errno) { return what + ": " + strerror(code); }

bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool removeAt(int dirFd, const std::string& name, int depth, std::string& error) {
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        error = why("cannot look at " + name);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            error = why("cannot remove " + name);
            return false;
        }
        return true;
    }
    if (depth > TREE_DEPTH) {
        error = "folders nested too deep under " + name;
        return false;
    }
    int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = why("cannot open " + name);
        return false;
    }
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        error = why("cannot list " + name);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (plainName(e->d_name)) names.push_back(e->d_name);
    bool ok = true;
    for (const std::string& n : names) ok = removeAt(dirfd(d), n, depth + 1, error) && ok;
    closedir(d);
    if (ok && unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        error = why("cannot remove " + name);
        return false;
    }
    return ok;
}

bool readOpened(int fd, size_t limit, std::string& bytes, std::string& error, const std::string& name) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = name + " is not a file";
        return false;
    }
    if ((size_t)st.st_size > limit) {
        error = name + " is too large";
        return false;
    }
    bytes.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = why("cannot read " + name);
            return false;
        }
        if (n == 0) break;
        bytes.append(buffer, (size_t)n);
        if (bytes.size() > limit) {
            error = name + " is too large";
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- public ----

bool wd_open(const std::string& demoDir, WorkDir& out, std::string& error) {
    wd_close(out);
    out.path = demoDir + "/.studio";
    int root = open(demoDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        error = why("cannot open " + demoDir);
        return false;
    }
    if (mkdirat(root, ".studio", 0700) != 0 && errno != EEXIST) {
        error = why("cannot create " + out.path);
        close(root);
        return false;
    }
    int fd = openat(root, ".studio", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int code = errno;
    close(root);
    struct stat st;
    if (fd < 0) {
        struct stat lst;
        bool link = fstatat(AT_FDCWD, out.path.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode);
        error = link ? out.path + " is a link: the studio only works in a folder of its own there (remove the link)"
                     : why(out.path + " is not a folder the studio can use", code);
        return false;
    }
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        close(fd);
        error = out.path + " belongs to another user: the studio only works in a folder of its own there";
        return false;
    }
    // Ours: nobody else may add entries to it.
    if ((st.st_mode & 077) && fchmod(fd, 0700) != 0) {
        close(fd);
        error = why("cannot make " + out.path + " private");
        return false;
    }
    out.fd = fd;
    return true;
}

void wd_close(WorkDir& dir) {
    if (dir.fd >= 0) close(dir.fd);
    dir.fd = -1;
}

bool wd_remove(int dirFd, const std::string& name, std::string& error) {
    if (!plainName(name)) {
        error = "not a plain name: " + name;
        return false;
    }
    return removeAt(dirFd, name, 0, error);
}

int wd_make_dir(int dirFd, const std::string& name, std::string& error) {
    if (!plainName(name) || mkdirat(dirFd, name.c_str(), 0700) != 0) {
        error = why("cannot create " + name);
        return -1;
    }
    int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) error = why("cannot open " + name);
    return fd;
}

bool wd_write_new(int dirFd, const std::string& name, const std::string& bytes, std::string& error, int mode) {
    if (!plainName(name)) {
        error = "not a plain name: " + name;
        return false;
    }
    int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode_t)mode);
    if (fd < 0) {
        error = why("cannot create " + name);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    close(fd);
    if (done != bytes.size()) {
        error = "cannot write " + name;
        return false;
    }
    return true;
}

bool wd_replace(int dirFd, const std::string& name, const std::string& bytes, std::string& error) {
    std::string tmp = "." + name + ".part";
    if (!plainName(name) || !wd_remove(dirFd, tmp, error) || !wd_write_new(dirFd, tmp, bytes, error)) {
        if (error.empty()) error = "not a plain name: " + name;
        return false;
    }
    if (renameat(dirFd, tmp.c_str(), dirFd, name.c_str()) != 0) {
        error = why("cannot replace " + name);
        unlinkat(dirFd, tmp.c_str(), 0);
        return false;
    }
    return true;
}

int wd_open_folder(const std::string& root, const std::string& relative, bool create, std::string& error) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t p = 0;
    while (fd >= 0 && p < relative.size()) {
        size_t e = relative.find('/', p);
        if (e == std::string::npos) e = relative.size();
        std::string part = relative.substr(p, e - p);
        p = e + 1;
        if (part.empty()) continue;
        if (!plainName(part)) {
            close(fd);
            error = "not a plain path: " + relative;
            return -1;
        }
        if (create) mkdirat(fd, part.c_str(), 0755);
        int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) error = why("cannot open " + relative + " (a link or not a folder?)");
        close(fd);
        fd = next;
    }
    if (fd < 0 && error.empty()) error = why("cannot open " + root);
    return fd;
}

bool wd_link(int dirFd, const std::string& name, const std::string& target, std::string& error) {
    if (!plainName(name)) {
        error = "not a plain name: " + name;
        return false;
    }
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        unlinkat(dirFd, name.c_str(), 0);
    if (symlinkat(target.c_str(), dirFd, name.c_str()) != 0) {
        error = why("cannot link " + name);
        return false;
    }
    return true;
}

int wd_create(int dirFd, const std::string& name, std::string& error) {
    if (!wd_remove(dirFd, name, error)) return -1;
    int fd = openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) error = why("cannot create " + name);
    return fd;
}

bool wd_read_inside(int dirFd, const std::string& relative, size_t limit, std::string& bytes, std::string& error) {
    std::vector<std::string> parts;
    size_t p = 0;
    while (p <= relative.size()) {
        size_t e = relative.find('/', p);
        if (e == std::string::npos) e = relative.size();
        parts.push_back(relative.substr(p, e - p));
        p = e + 1;
    }
    int fd = dup(dirFd);
    for (size_t i = 0; fd >= 0 && i < parts.size(); i++) {
        if (!plainName(parts[i])) {
            close(fd);
            error = "not a plain path: " + relative;
            return false;
        }
        bool last = i + 1 == parts.size();
        int next = openat(fd, parts[i].c_str(),
                          (last ? O_RDONLY | O_NONBLOCK : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    if (fd < 0) {
        error = why("cannot open " + relative);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        close(fd);
        error = relative + " is not the user's";
        return false;
    }
    bool ok = readOpened(fd, limit, bytes, error, relative);
    close(fd);
    return ok;
}

bool wd_read_confined(const std::string& root, const std::string& relative, size_t limit, std::string& bytes,
                      std::string& error) {
    std::string full = root + "/" + relative;
    // Non-blocking: a FIFO planted in the folder must not hold the reader.
    int fd = open(full.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + relative;
        return false;
    }
    char link[64], real[PATH_MAX + 1];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, real, PATH_MAX);
    std::string path = n > 0 ? std::string(real, (size_t)n) : "";
    if (path.empty() || (path != root && path.rfind(root + "/", 0) != 0)) {
        close(fd);
        error = relative + " leads out of the demo folder (a link?): not read";
        return false;
    }
    bool ok = readOpened(fd, limit, bytes, error, relative);
    if (!ok) error = "cannot read " + relative;
    close(fd);
    return ok;
}

bool wd_exists(int dirFd, const std::string& name) {
    struct stat st;
    return fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void wd_close_fd(int fd) {
    if (fd >= 0) close(fd);
}

std::string wd_tail(int fd, size_t maxBytes) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return "";
    off_t start = st.st_size > (off_t)maxBytes ? st.st_size - (off_t)maxBytes : 0;
    std::string out((size_t)(st.st_size - start), '\0');
    ssize_t n = pread(fd, &out[0], out.size(), start);
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

std::string wd_head(int fd, size_t maxBytes) {
    if (fd < 0) return "";
    std::string out(maxBytes, '\0');
    ssize_t n = pread(fd, &out[0], out.size(), 0);
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}
