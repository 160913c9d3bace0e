// tools/studio/document.cpp: the demo's scripts as they are on disk, and writes checked against them
// Owns:     versions, section keys, the write lock, checked atomic saves, stale save files
// Not here: the engine (project.cpp), text edits (script.cpp)

#include "document.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <strings.h>

// ---- constants ----

namespace {

const char SAVE_PREFIX[] = ".studio-save-";
const size_t SCRIPT_LIMIT = 64u << 20;

std::string dataPath(const std::string& demoDir, const std::string& name) { return demoDir + "/data/" + name; }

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

bool doc_read(const std::string& demoDir, const std::string& name, std::string& bytes) {
    int fd = open(dataPath(demoDir, name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (size_t)st.st_size > SCRIPT_LIMIT) {
        close(fd);
        return false;
    }
    bytes.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, (size_t)n);
        if (bytes.size() > SCRIPT_LIMIT) break;
    }
    close(fd);
    return bytes.size() <= SCRIPT_LIMIT;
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
    std::string full = dataPath(demoDir, name);
    struct stat st;
    bool exists = lstat(full.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        error = "data/" + name + " is a link: the studio does not write through links";
        return SaveResult::Failed;
    }
    std::string tmp = demoDir + "/data/" + SAVE_PREFIX + "XXXXXX";
    std::vector<char> path(tmp.begin(), tmp.end());
    path.push_back(0);
    int fd = mkstemp(path.data());
    if (fd < 0) {
        error = "cannot write in " + demoDir + "/data: " + strerror(errno);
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
        unlink(path.data());
        return SaveResult::Changed;
    }
    if (!ok || rename(path.data(), full.c_str()) != 0) {
        int e = errno;
        unlink(path.data());
        error = "cannot save data/" + name + ": " + strerror(e);
        return SaveResult::Failed;
    }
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
