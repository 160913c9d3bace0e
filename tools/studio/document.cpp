// tools/studio/document.cpp: the demo's scripts as they are on disk, and writes checked against them
// Owns:     versions, section keys, the write lock, checked atomic saves, stale save files
// Not here: the engine (project.cpp), text edits (script.cpp)

#include "document.h"
#include "workdir.h"

#include "platform/folder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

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
    folder_ = platform_folder_open(demoDir + "/data", "");
    if (folder_) platform_folder_lock(folder_);
}

DocLock::~DocLock() {
    if (!folder_) return;
    platform_folder_unlock(folder_);
    platform_folder_close(folder_);
}

SaveResult doc_save(const std::string& demoDir, const std::string& name, const std::string& expected,
                    const std::string& bytes, std::string& error) {
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) {
        error = "not a script name: " + name;
        return SaveResult::Failed;
    }
    // data/ reached with no link followed; every step below works on its entries.
    PlatformFolder* dir = wd_open_folder(demoDir, "data", false, error);
    if (!dir) {
        error = "cannot save data/" + name + ": " + error;
        return SaveResult::Failed;
    }
    PlatformFileKind kind = platform_folder_entry_kind(dir, name);
    bool exists = kind != PLATFORM_MISSING;
    int mode = exists ? platform_folder_entry_mode(dir, name) : 0644;
    if (kind == PLATFORM_LINK) {
        platform_folder_close(dir);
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
        fd = platform_folder_create_file(dir, tmp, 0600, false);
        if (fd < 0 && platform_folder_entry_kind(dir, tmp) == PLATFORM_MISSING) break;   // not a name taken: a failure
    }
    if (fd < 0) {
        error = "cannot write in " + demoDir + "/data: " + platform_error_reason();
        platform_folder_close(dir);
        return SaveResult::Failed;
    }
    bool ok = platform_write_fd(fd, bytes.data(), bytes.size());
    platform_fd_set_mode(fd, mode >= 0 ? mode : 0644);
    ok = ok && platform_fd_sync(fd);
    platform_close_fd(fd);
    // The last look before the rename: a save made by another tool since the
    // file was read wins, and this change is made again against it.
    std::string now;
    bool present = doc_read(demoDir, name, now);
    if (ok && (present != exists || (present && now != expected))) {
        platform_folder_remove(dir, tmp, false);
        platform_folder_close(dir);
        return SaveResult::Changed;
    }
    // The rename replaces the entry itself: a link planted meanwhile is
    // replaced, never written through.
    if (!ok || !platform_folder_rename(dir, tmp, name)) {
        std::string reason = platform_error_reason();
        platform_folder_remove(dir, tmp, false);
        platform_folder_close(dir);
        error = "cannot save data/" + name + ": " + reason;
        return SaveResult::Failed;
    }
    platform_folder_close(dir);
    return SaveResult::Saved;
}

int doc_remove_stale_saves(const std::string& demoDir) {
    int removed = 0;
    PlatformFolder* dir = platform_folder_open(demoDir + "/data", "");
    if (!dir) return 0;
    std::vector<std::string> names;
    platform_folder_list(dir, names);
    for (const std::string& n : names) {
        if (n.rfind(SAVE_PREFIX, 0) != 0 || n.size() != sizeof SAVE_PREFIX - 1 + 6) continue;
        if (platform_folder_entry_kind(dir, n) == PLATFORM_FILE && platform_folder_remove(dir, n, false)) removed++;
    }
    platform_folder_close(dir);
    return removed;
}
