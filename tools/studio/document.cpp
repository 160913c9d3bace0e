// tools/studio/document.cpp: the demo's scripts as they are on disk, and writes checked against them
// Owns:     versions, section keys, the write lock, checked atomic saves, stale save files
// Not here: the engine (project.cpp), text edits (script.cpp)

#include "document.h"
#include "workdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>
#include <strings.h>

// ---- constants ----

namespace {

const char SAVE_PREFIX[] = ".studio-save-";
const size_t SCRIPT_LIMIT = 64u << 20;

bool sameType(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

// ---- public: versions and keys ----

std::string doc_version(const std::string& text) {
    unsigned long long h = 1469598103934665603ull;  // FNV-1a, 64 bits
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[17];
    snprintf(out, sizeof out, "%016llx", h);
    return out;
}

SectionKey doc_key(const ScriptFile& f, const std::string& file, size_t block) {
    SectionKey k;
    k.file = file;
    k.type = scr_info(f.blocks.at(block).text).type;
    for (size_t i = 0; i < block; i++)
        if (sameType(scr_info(f.blocks[i].text).type, k.type)) k.ordinal++;
    k.version = doc_version(f.blocks[block].text);
    return k;
}

int doc_find(const ScriptFile& f, const SectionKey& key) {
    int best = -1, bestDistance = 0, ordinal = 0;
    for (size_t i = 0; i < f.blocks.size(); i++) {
        if (!sameType(scr_info(f.blocks[i].text).type, key.type)) continue;
        if (doc_version(f.blocks[i].text) == key.version) {
            int d = std::abs(ordinal - key.ordinal);
            if (best < 0 || d < bestDistance) {
                best = (int)i;
                bestDistance = d;
            }
        }
        ordinal++;
    }
    return best;
}

int doc_find_place(const ScriptFile& f, const SectionKey& key) {
    int ordinal = 0;
    for (size_t i = 0; i < f.blocks.size(); i++) {
        if (!sameType(scr_info(f.blocks[i].text).type, key.type)) continue;
        if (ordinal++ == key.ordinal) return (int)i;
    }
    return -1;
}

// ---- public: reading, locking, saving ----

bool doc_read(const std::string& demoDir, const std::string& name, std::string& bytes, std::string* error) {
    // Opened first, then confined: a script that is a link out of DIR (or one
    // swapped for such a link while it is read) is refused, never read.
    std::string why;
    bool ok = wd_read_confined(demoDir, "data/" + name, SCRIPT_LIMIT, bytes, why);
    if (!ok && error) *error = why;
    return ok;
}

DocLock::DocLock(const std::string& demoDir) {
    fd_ = open((demoDir + "/data").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0)
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

DocLock::~DocLock() {
    if (fd_ < 0) return;
    flock(fd_, LOCK_UN);
    close(fd_);
}

SaveResult doc_save(const std::string& demoDir, const std::string& name, const std::string& expected,
                    const std::string& bytes, std::string& error) {
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) {
        error = "not a script name: " + name;
        return SaveResult::Failed;
    }
    // data/ reached with no link followed; every step below works on its entries.
    int dir = wd_open_folder(demoDir, "data", false, error);
    if (dir < 0) {
        error = "cannot save data/" + name + ": " + error;
        return SaveResult::Failed;
    }
    struct stat st;
    bool exists = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        close(dir);
        error = "data/" + name + " is a link: the studio does not write through links";
        return SaveResult::Failed;
    }
    std::string tmp;
    int fd = -1;
    std::random_device random;
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        tmp = SAVE_PREFIX;
        for (int i = 0; i < 6; i++) tmp += letters[random() % (sizeof letters - 1)];
        fd = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = "cannot write in " + demoDir + "/data: " + strerror(errno);
        close(dir);
        return SaveResult::Failed;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    fchmod(fd, exists ? (st.st_mode & 07777) : 0644);
    bool ok = done == bytes.size() && fsync(fd) == 0;
    close(fd);
    // The last look before the rename: a save made by another tool since the
    // file was read wins, and this change is made again against it.
    std::string now;
    bool present = doc_read(demoDir, name, now);
    if (ok && (present != exists || (present && now != expected))) {
        unlinkat(dir, tmp.c_str(), 0);
        close(dir);
        return SaveResult::Changed;
    }
    // The rename replaces the entry itself: a link planted meanwhile is
    // replaced, never written through.
    if (!ok || renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
        int e = errno;
        unlinkat(dir, tmp.c_str(), 0);
        close(dir);
        error = "cannot save data/" + name + ": " + strerror(e);
        return SaveResult::Failed;
    }
    close(dir);
    return SaveResult::Saved;
}

int doc_remove_stale_saves(const std::string& demoDir) {
    int removed = 0;
    std::string dir = demoDir + "/data";
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.rfind(SAVE_PREFIX, 0) != 0 || n.size() != sizeof SAVE_PREFIX - 1 + 6) continue;
        struct stat st;
        std::string full = dir + "/" + n;
        if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(full.c_str()) == 0) removed++;
    }
    closedir(d);
    return removed;
}
