// tools/studio/workdir.cpp: files the studio creates, removes and reads, with no link followed out of DIR
// Owns:     walks through opened folders with no link followed, tree removal, confined reads
// Not here: which files the engine's working folder holds (engine.cpp); the system calls (platform/folder.h)

#include "workdir.h"

#include <cstdio>
#include <cstring>
#include <vector>

// ---- static helpers ----

namespace {

// The deepest nesting removeAt descends into before it gives up, so the recursion over a tree of
// any depth stays bounded and ends in an error instead.
enum { TREE_DEPTH = 64 };

// Adds the platform layer's reason for the failure just reported to a message, e.g. "cannot remove
// x: " followed by that reason.
std::string why(const std::string& what) { return what + ": " + platform_error_reason(); }

// A single entry of one folder: not empty, not "." or "..", and with no separator of either
// system, so "a/b", "..\\x" and "" are all refused and a name can neither climb out of nor reach
// below the folder it is used with.
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

// Looks at the entry itself: anything but a folder, a link included, is removed as an entry and
// never followed. A missing entry counts as removed, so removing twice succeeds. A folder is
// opened through `dir`, emptied with depth + 1, then removed.
bool removeAt(PlatformFolder* dir, const std::string& name, int depth, std::string& error) {
    PlatformFileKind kind = platform_folder_entry_kind(dir, name);
    if (kind == PLATFORM_MISSING) return true;
    if (kind != PLATFORM_DIRECTORY) {
        if (!platform_folder_remove(dir, name, false)) {
            error = why("cannot remove " + name);
            return false;
        }
        return true;
    }
    if (depth > TREE_DEPTH) {
        error = "folders nested too deep under " + name;
        return false;
    }
    PlatformFolder* sub = platform_folder_open_in(dir, name);
    if (!sub) {
        error = why("cannot open " + name);
        return false;
    }
    std::vector<std::string> names;
    if (!platform_folder_list(sub, names)) {
        platform_folder_close(sub);
        error = why("cannot list " + name);
        return false;
    }
    bool ok = true;
    // removeAt is called before `&& ok`, so every child is still tried after one fails; `error`
    // then holds the last failure. The folder itself is removed only when all its children went.
    for (const std::string& n : names) ok = removeAt(sub, n, depth + 1, error) && ok;
    platform_folder_close(sub);
    if (ok && !platform_folder_remove(dir, name, true)) {
        error = why("cannot remove " + name);
        return false;
    }
    return ok;
}

// Checks the kind and size on the descriptor, so what is checked is what is read. The loop counts
// bytes too, because the file can grow after its size was taken: with limit 1000, a size of 900
// that grows to 1200 still stops with "too large". On failure `bytes` may hold part of the file.
bool readOpened(int fd, size_t limit, std::string& bytes, std::string& error, const std::string& name) {
    if (platform_fd_kind(fd) != PLATFORM_FILE) {
        error = name + " is not a file";
        return false;
    }
    long long size = platform_fd_size(fd);
    // An unknown size (negative) is refused like a file that is too large.
    if (size < 0 || (unsigned long long)size > limit) {
        error = name + " is too large";
        return false;
    }
    bytes.clear();
    char buffer[65536];
    for (;;) {
        long n = platform_fd_read(fd, buffer, sizeof buffer);
        if (n < 0) {
            error = "cannot read " + name;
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
    // Releases a folder this WorkDir may still hold before it is filled again.
    wd_close(out);
    out.path = demoDir + "/.studio";
    PlatformFolder* root = platform_folder_open(demoDir, "");
    if (!root) {
        error = why("cannot open " + demoDir);
        return false;
    }
    // Makes the folder only when it is missing. If making fails but the entry exists by now, made
    // meanwhile by someone else, it goes on and the checks below decide whether that entry is
    // usable.
    if (platform_folder_entry_kind(root, ".studio") == PLATFORM_MISSING && !platform_folder_make(root, ".studio", true) &&
        platform_folder_entry_kind(root, ".studio") == PLATFORM_MISSING) {
        error = why("cannot create " + out.path);
        platform_folder_close(root);
        return false;
    }
    // Opened through the `root` handle. This fails for a link or a non-folder, and the entry's
    // kind then picks the message.
    PlatformFolder* folder = platform_folder_open_in(root, ".studio");
    if (!folder) {
        std::string reason = why(out.path + " is not a folder the studio can use");
        bool link = platform_folder_entry_kind(root, ".studio") == PLATFORM_LINK;
        platform_folder_close(root);
        error = link ? out.path + " is a link: the studio only works in a folder of its own there (remove the link)"
                     : reason;
        return false;
    }
    platform_folder_close(root);
    // The owner is checked on the handle that was opened, not on the name, so it is the same
    // folder that is used afterwards.
    if (!platform_folder_is_users(folder)) {
        platform_folder_close(folder);
        error = out.path + " belongs to another user: the studio only works in a folder of its own there";
        return false;
    }
    // Ours: nobody else may add entries to it.
    if (!platform_folder_make_private(folder)) {
        platform_folder_close(folder);
        error = why("cannot make " + out.path + " private");
        return false;
    }
    out.folder = folder;
    return true;
}

void wd_close(WorkDir& dir) {
    platform_folder_close(dir.folder);
    dir.folder = nullptr;
}

// Only the top name is checked; the names below come from listing the folder itself.
bool wd_remove(PlatformFolder* dir, const std::string& name, std::string& error) {
    if (!plainName(name)) {
        error = "not a plain name: " + name;
        return false;
    }
    return removeAt(dir, name, 0, error);
}

PlatformFolder* wd_make_dir(PlatformFolder* dir, const std::string& name, std::string& error) {
    if (!plainName(name) || !platform_folder_make(dir, name, true)) {
        // When the name is not plain, platform_folder_make was never called, so there is no
        // platform reason to add.
        error = plainName(name) ? why("cannot create " + name) : "cannot create " + name + ": not a plain name";
        return nullptr;
    }
    PlatformFolder* made = platform_folder_open_in(dir, name);
    if (!made) error = why("cannot open " + name);
    return made;
}

bool wd_write_new(PlatformFolder* dir, const std::string& name, const std::string& bytes, std::string& error,
                  int mode) {
    if (!plainName(name)) {
        error = "not a plain name: " + name;
        return false;
    }
    int fd = platform_folder_create_file(dir, name, mode, false);
    if (fd < 0) {
        error = why("cannot create " + name);
        return false;
    }
    bool ok = platform_write_fd(fd, bytes.data(), bytes.size());
    platform_close_fd(fd);
    if (!ok) {
        error = "cannot write " + name;
        return false;
    }
    return true;
}

bool wd_replace(PlatformFolder* dir, const std::string& name, const std::string& bytes, std::string& error) {
    // For "engine.log" the temporary entry is ".engine.log.part", which is plain whenever `name`
    // is. A leftover one is removed first, and the rename then replaces the entry `name` itself, a
    // link included.
    std::string tmp = "." + name + ".part";
    if (!plainName(name) || !wd_remove(dir, tmp, error) || !wd_write_new(dir, tmp, bytes, error)) {
        // `error` is still empty only when plainName refused, because wd_remove and wd_write_new
        // each set a message whenever they fail.
        if (error.empty()) error = "not a plain name: " + name;
        return false;
    }
    if (!platform_folder_rename(dir, tmp, name)) {
        error = why("cannot replace " + name);
        // Drops the temporary file; if that fails too, the next wd_replace removes it at its
        // start.
        platform_folder_remove(dir, tmp, false);
        return false;
    }
    return true;
}

PlatformFolder* wd_open_folder(const std::string& root, const std::string& relative, bool create, std::string& error) {
    PlatformFolder* folder = platform_folder_open(root, relative, create);
    if (!folder) error = platform_error();
    return folder;
}

bool wd_link(PlatformFolder* dir, const std::string& name, const std::string& target, std::string& error) {
    if (!plainName(name)) {
        error = "not a plain name: " + name;
        return false;
    }
    PlatformFileKind kind = platform_folder_entry_kind(dir, name);
    // A folder of that name is kept, and the link call below then reports the failure. A failed
    // removal is likewise left for the link call to report.
    if (kind != PLATFORM_MISSING && kind != PLATFORM_DIRECTORY) platform_folder_remove(dir, name, false);
    if (!platform_folder_link(dir, name, target)) {
        error = why("cannot link " + name);
        return false;
    }
    return true;
}

int wd_create(PlatformFolder* dir, const std::string& name, std::string& error) {
    // The old entry goes first, so a link named `name` is removed rather than opened through.
    if (!wd_remove(dir, name, error)) return -1;
    int fd = platform_folder_create_file(dir, name, 0600, true);
    if (fd < 0) error = why("cannot create " + name);
    return fd;
}

bool wd_read_inside(PlatformFolder* dir, const std::string& relative, size_t limit, std::string& bytes,
                    std::string& error) {
    // "a/b/c" gives a, b, c. Because the loop runs while p <= size, "", "a/" and "/a" each yield
    // an empty part, which plainName refuses.
    std::vector<std::string> parts;
    size_t p = 0;
    while (p <= relative.size()) {
        size_t e = relative.find('/', p);
        if (e == std::string::npos) e = relative.size();
        parts.push_back(relative.substr(p, e - p));
        p = e + 1;
    }
    for (const std::string& part : parts)
        if (!plainName(part)) {
            error = "not a plain path: " + relative;
            return false;
        }
    // Each folder is opened from the one before. Folders opened on the way are closed once passed,
    // while `dir` stays open because the caller owns it. A failed step leaves `at` null and ends
    // the walk with fd -1.
    PlatformFolder* at = dir;
    for (size_t i = 0; at && i + 1 < parts.size(); i++) {
        PlatformFolder* next = platform_folder_open_in(at, parts[i]);
        if (at != dir) platform_folder_close(at);
        at = next;
    }
    int fd = at ? platform_folder_open_file(at, parts.back()) : -1;
    if (at && at != dir) platform_folder_close(at);
    if (fd < 0) {
        error = why("cannot open " + relative);
        return false;
    }
    if (!platform_fd_is_users(fd)) {
        platform_close_fd(fd);
        error = relative + " is not the user's";
        return false;
    }
    bool ok = readOpened(fd, limit, bytes, error, relative);
    platform_close_fd(fd);
    return ok;
}

bool wd_read_confined(const std::string& root, const std::string& relative, size_t limit, std::string& bytes,
                      std::string& error) {
    std::string full = root + "/" + relative;
    // A FIFO planted in the folder must not hold the reader.
    int fd = platform_open_read_fd_no_wait(full.c_str());
    if (fd < 0) {
        error = "cannot read " + relative;
        return false;
    }
    std::string path = platform_fd_real_path(fd);
    // Comparing against root + "/" keeps a sibling such as "/demo2" from passing for root "/demo".
    if (path.empty() || (path != root && path.rfind(root + "/", 0) != 0)) {
        platform_close_fd(fd);
        error = relative + " leads out of the demo folder (a link?): not read";
        return false;
    }
    bool ok = readOpened(fd, limit, bytes, error, relative);
    // Any reading failure, a size over the limit included, is reported the same way.
    if (!ok) error = "cannot read " + relative;
    platform_close_fd(fd);
    return ok;
}

bool wd_exists(PlatformFolder* dir, const std::string& name) {
    return platform_folder_entry_kind(dir, name) != PLATFORM_MISSING;
}

void wd_close_folder(PlatformFolder* dir) { platform_folder_close(dir); }

void wd_close_fd(int fd) {
    if (fd >= 0) platform_close_fd(fd);
}

std::string wd_tail(int fd, size_t maxBytes) {
    long long size = fd < 0 ? -1 : platform_fd_size(fd);
    if (size < 0) return "";
    // With size 10000 and maxBytes 4096, start is 5904 and the last 4096 bytes are read. A failed
    // read gives "".
    long long start = size > (long long)maxBytes ? size - (long long)maxBytes : 0;
    std::string out((size_t)(size - start), '\0');
    long n = platform_fd_read_at(fd, &out[0], out.size(), start);
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

std::string wd_head(int fd, size_t maxBytes) {
    if (fd < 0) return "";
    // Filled up to maxBytes, then cut to what was read, so a shorter file comes back whole.
    std::string out(maxBytes, '\0');
    long n = platform_fd_read_at(fd, &out[0], out.size(), 0);
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}
