// Archive-aware file access over zziplib.
//
// A path is first opened exactly as written: zziplib finds the plain file, or
// the member inside an archive that stands in for one of the path's
// directories ("data/x.jpg" is also looked for as x.jpg in data.zip, data.ZIP,
// data.dat or data.DAT). When that fails the path is resolved component by
// component, matching each one ignoring case; at every level the exact
// spelling is tried first, then the case-insensitive matches in name order,
// and a real directory is preferred to an archive standing in for it.
#include "kernel/archive.h"

#include "kernel/messages.h"
#include "platform/platform.h"

#include <strings.h>
#include <zzip/plugin.h>
#include <zzip/zzip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Largest file arc_read_file accepts (bytes).
const long ARC_MAX_FILE_SIZE = 256L * 1024 * 1024;

zzip_strings_t archiveSuffixes[] = {".zip", ".ZIP", ".dat", ".DAT", nullptr};

// zziplib reads through descriptors the platform layer opens, so names are
// UTF-8 on every system (Windows opens them through their UTF-16 form).
int openForZzip(zzip_char_t* name, int, ...) { return platform_open_read_fd(name); }

zzip_plugin_io_t fileIo() {
    static zzip_plugin_io_handlers io;
    static bool ready = false;
    if (!ready) {
        zzip_init_io(&io, 0);
        io.fd.open = openForZzip;
        ready = true;
    }
    return &io;
}

// zziplib's flag for reading (O_RDONLY, which is 0 on every system).
const int ZZIP_READ_ONLY = 0;

// written by: every public call that fails on an archive / read by: arc_error
std::string lastError;

void archiveFailed(const std::string& archive, const char* why) {
    lastError = "archive '" + archive + "' could not be read: " + why;
}

// zziplib's reason for a failed zzip_dir_open, or the file system's.
const char* zzipReason(zzip_error_t error) {
    if (error == ZZIP_DIR_OPEN || error == ZZIP_DIR_STAT || error == ZZIP_DIR_READ) return strerror(errno);
    const char* text = zzip_strerror(error);
    return text && *text ? text : "unknown zziplib error";
}

}  // namespace

struct ArchiveFile {
    ZZIP_FILE* file;
    ZZIP_DIR* archive;   // owned when the member was opened through zzip_file_open
    long size;           // bytes (uncompressed)
    long position;
};

namespace {

/* ==== Paths ==== */

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        if (slash > i) parts.push_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    return parts;
}

std::string joinPath(const std::string& prefix, const std::string& name) {
    if (prefix.empty()) return name;
    if (prefix.back() == '/') return prefix + name;
    return prefix + "/" + name;
}

std::string joinParts(const std::vector<std::string>& parts, size_t from) {
    std::string out;
    for (size_t i = from; i < parts.size(); i++) out = joinPath(out, parts[i]);
    return out;
}

bool isRegularFile(const std::string& path) { return platform_file_kind(path.c_str()) == PLATFORM_FILE; }

bool isDirectory(const std::string& path) {
    return platform_file_kind(path.empty() ? "." : path.c_str()) == PLATFORM_DIRECTORY;
}

bool byteLess(const std::string& a, const std::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; }

// Entries of a real directory without "." and "..", sorted by name.
bool listRealDirectory(const std::string& directory, std::vector<std::string>& names) {
    if (!platform_list_directory(directory.empty() ? "." : directory.c_str(), names)) return false;
    std::sort(names.begin(), names.end(), byteLess);
    return true;
}

// Candidate spellings of `name` in a real directory: the exact one when it
// exists, then every entry equal to it ignoring case, in name order.
std::vector<std::string> realCandidates(const std::string& directory, const std::string& name) {
    std::vector<std::string> out;
    if (platform_file_kind(joinPath(directory, name).c_str()) != PLATFORM_MISSING) out.push_back(name);
    if (name == "." || name == "..") return out;
    std::vector<std::string> entries;
    if (!listRealDirectory(directory, entries)) return out;
    for (const std::string& e : entries)
        if (e != name && strcasecmp(e.c_str(), name.c_str()) == 0) out.push_back(e);
    return out;
}

// Archive files that stand in for the directory `name`: the exact suffixes in
// their order, then any file whose name matches name + suffix ignoring case.
std::vector<std::string> archiveCandidates(const std::string& directory, const std::string& name) {
    std::vector<std::string> out;
    for (int i = 0; archiveSuffixes[i]; i++) {
        std::string file = name + archiveSuffixes[i];
        if (isRegularFile(joinPath(directory, file))) out.push_back(file);
    }
    std::vector<std::string> entries;
    if (!listRealDirectory(directory, entries)) return out;
    for (const std::string& e : entries) {
        if (std::find(out.begin(), out.end(), e) != out.end()) continue;
        for (int i = 0; archiveSuffixes[i]; i++) {
            std::string file = name + archiveSuffixes[i];
            if (strcasecmp(e.c_str(), file.c_str()) == 0 && isRegularFile(joinPath(directory, e))) {
                out.push_back(e);
                break;
            }
        }
    }
    return out;
}

/* ==== Archives ==== */

// Every member name of an archive file, in archive order.
bool archiveMembers(const std::string& archivePath, std::vector<std::string>& names) {
    zzip_error_t error = ZZIP_NO_ERROR;
    ZZIP_DIR* dir = zzip_dir_open_ext_io(archivePath.c_str(), &error, nullptr, fileIo());
    if (!dir) {
        archiveFailed(archivePath, zzipReason(error));
        return false;
    }
    ZZIP_DIRENT entry;
    while (zzip_dir_read(dir, &entry)) names.push_back(entry.d_name);
    zzip_dir_close(dir);
    return true;
}

// Where a path was found by the case-insensitive walk.
struct Location {
    bool inArchive = false;
    std::string path;     // the real file or directory, or the archive file
    std::string member;   // inside the archive: member name, or directory prefix ("" = root)
};

// Finds `rest` inside an archive: a member (wantDirectory false) or a
// directory prefix. Exact spelling first, then ignoring case.
bool findInArchive(const std::string& archivePath, const std::string& rest, bool wantDirectory, Location& out) {
    std::vector<std::string> members;
    if (!archiveMembers(archivePath, members)) return false;
    std::sort(members.begin(), members.end(), byteLess);
    out.inArchive = true;
    out.path = archivePath;
    if (wantDirectory) {
        if (rest.empty()) {
            out.member.clear();
            return true;
        }
        std::string prefix = rest + "/";
        for (const std::string& m : members)
            if (m.compare(0, prefix.size(), prefix) == 0) {
                out.member = rest;
                return true;
            }
        for (const std::string& m : members)
            if (m.size() >= prefix.size() && strncasecmp(m.c_str(), prefix.c_str(), prefix.size()) == 0) {
                out.member = m.substr(0, rest.size());
                return true;
            }
        return false;
    }
    if (rest.empty()) return false;
    for (const std::string& m : members)
        if (m == rest) {
            out.member = m;
            return true;
        }
    for (const std::string& m : members)
        if (strcasecmp(m.c_str(), rest.c_str()) == 0) {
            out.member = m;
            return true;
        }
    return false;
}

bool resolveFrom(const std::string& directory, const std::vector<std::string>& parts, size_t index,
                 bool wantDirectory, Location& out) {
    if (index == parts.size()) {
        if (!wantDirectory) return false;
        out.inArchive = false;
        out.path = directory.empty() ? "." : directory;
        return true;
    }
    const std::string& name = parts[index];
    bool last = index + 1 == parts.size();
    for (const std::string& candidate : realCandidates(directory, name)) {
        std::string full = joinPath(directory, candidate);
        if (last && !wantDirectory) {
            if (isRegularFile(full)) {
                out.inArchive = false;
                out.path = full;
                return true;
            }
        } else if (isDirectory(full) && resolveFrom(full, parts, index + 1, wantDirectory, out)) {
            return true;
        }
    }
    if (last && !wantDirectory) return false;
    std::string rest = joinParts(parts, index + 1);
    for (const std::string& archive : archiveCandidates(directory, name))
        if (findInArchive(joinPath(directory, archive), rest, wantDirectory, out)) return true;
    return false;
}

bool resolvePath(const char* path, bool wantDirectory, Location& out) {
    std::string p = path;
    std::string root = (!p.empty() && p[0] == '/') ? "/" : "";
    return resolveFrom(root, splitPath(p), 0, wantDirectory, out);
}

ArchiveFile* wrap(ZZIP_FILE* file, ZZIP_DIR* archive) {
    ZZIP_STAT st;
    memset(&st, 0, sizeof st);
    if (zzip_fstat(file, &st) != 0 || st.st_size < 0) {
        if (archive) {
            zzip_file_close(file);
            zzip_dir_close(archive);
        } else {
            zzip_close(file);
        }
        return nullptr;
    }
    ArchiveFile* f = new ArchiveFile;
    f->file = file;
    f->archive = archive;
    f->size = (long)st.st_size;
    f->position = 0;
    return f;
}

// A plain file opened by zziplib must be a regular file (open() also accepts
// directories).
bool realButNotRegular(ZZIP_FILE* file) {
    if (!zzip_file_real(file)) return false;
    return platform_fd_kind(zzip_realfd(file)) != PLATFORM_FILE;
}

}  // namespace

const char* arc_error() { return lastError.c_str(); }

void arc_refuse_special(const char* path, const char* operation) {
    PlatformFileKind what = path ? platform_file_kind(path) : PLATFORM_MISSING;
    if (what == PLATFORM_MISSING || what == PLATFORM_FILE || what == PLATFORM_DIRECTORY) return;
    const char* kind = what == PLATFORM_PIPE     ? "a named pipe"
                       : what == PLATFORM_DEVICE ? "a device"
                       : what == PLATFORM_SOCKET ? "a socket"
                                                 : "not a file";
    fatalError("%s: '%s' is %s, not a regular file", operation, path, kind);
}

ArchiveFile* arc_open(const char* path) {
    lastError.clear();
    if (!path || !*path) return nullptr;
    // Checked before any open(): a named pipe would block here until some
    // other process wrote to it.
    arc_refuse_special(path, "arc_open");
    ZZIP_FILE* file = zzip_open_ext_io(path, ZZIP_READ_ONLY, 0, archiveSuffixes, fileIo());
    if (file) {
        if (realButNotRegular(file)) {
            zzip_close(file);
            return nullptr;
        }
        return wrap(file, nullptr);
    }
    Location where;
    if (!resolvePath(path, false, where)) return nullptr;
    if (!where.inArchive) {
        file = zzip_open_ext_io(where.path.c_str(), ZZIP_READ_ONLY, 0, archiveSuffixes, fileIo());
        if (!file) return nullptr;
        if (realButNotRegular(file)) {
            zzip_close(file);
            return nullptr;
        }
        return wrap(file, nullptr);
    }
    zzip_error_t error = ZZIP_NO_ERROR;
    ZZIP_DIR* archive = zzip_dir_open_ext_io(where.path.c_str(), &error, nullptr, fileIo());
    if (!archive) {
        archiveFailed(where.path, zzipReason(error));
        return nullptr;
    }
    file = zzip_file_open(archive, where.member.c_str(), 0);
    if (!file) {
        std::string why = std::string("member '") + where.member + "' does not open (" +
                          zzipReason((zzip_error_t)zzip_error(archive)) + ")";
        archiveFailed(where.path, why.c_str());
        zzip_dir_close(archive);
        return nullptr;
    }
    return wrap(file, archive);
}

long arc_read(ArchiveFile* f, void* buffer, long size) {
    if (!f || !buffer || size < 0) return -1;
    if (size == 0 || f->position >= f->size) return 0;
    if (size > f->size - f->position) size = f->size - f->position;
    zzip_ssize_t n = zzip_read(f->file, buffer, (zzip_size_t)size);
    if (n < 0) return -1;
    f->position += (long)n;
    return (long)n;
}

long arc_seek(ArchiveFile* f, long offset, int whence) {
    if (!f) return -1;
    long base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = f->position; break;
    case SEEK_END: base = f->size; break;
    default: return -1;
    }
    if ((offset > 0 && base > f->size - offset) || base + offset < 0) return -1;
    long target = base + offset;
    if (target > f->size) return -1;
    zzip_off_t at = zzip_seek(f->file, (zzip_off_t)target, SEEK_SET);
    if (at < 0) return -1;
    f->position = (long)at;
    return f->position;
}

long arc_tell(ArchiveFile* f) { return f ? f->position : -1; }

long arc_size(ArchiveFile* f) { return f ? f->size : -1; }

void arc_close(ArchiveFile* f) {
    if (!f) return;
    if (f->archive) {
        zzip_file_close(f->file);
        zzip_dir_close(f->archive);
    } else {
        zzip_close(f->file);
    }
    delete f;
}

bool arc_read_file(const char* path, std::vector<unsigned char>& out) {
    out.clear();
    ArchiveFile* f = arc_open(path);
    if (!f) return false;
    bool ok = f->size <= ARC_MAX_FILE_SIZE;
    if (ok) {
        out.resize((size_t)f->size);
        long done = 0;
        while (done < f->size) {
            long n = arc_read(f, out.data() + done, f->size - done);
            if (n <= 0) break;
            done += n;
        }
        ok = done == f->size;
        if (!ok) {
            lastError = std::string("'") + path + "' could not be read whole: " + std::to_string(done) + " of " +
                        std::to_string(f->size) + " bytes (damaged or truncated archive member?)";
        }
    } else {
        lastError = std::string("'") + path + "' is larger than " + std::to_string(ARC_MAX_FILE_SIZE) + " bytes";
    }
    arc_close(f);
    if (!ok) out.clear();
    return ok;
}

bool arc_exists(const char* path) {
    ArchiveFile* f = arc_open(path);
    if (!f) return false;
    arc_close(f);
    return true;
}

bool arc_list(const char* directory, std::vector<std::string>& names) {
    names.clear();
    lastError.clear();
    if (!directory || !*directory) return false;
    std::vector<std::string> members;
    std::string prefix;   // directory inside the archive ("" = its root)
    if (isDirectory(directory)) return listRealDirectory(directory, names);
    // A named pipe (or device) of that name is no directory, and would block the open below.
    PlatformFileKind kind = platform_file_kind(directory);
    if (kind != PLATFORM_MISSING && kind != PLATFORM_FILE) return false;
    Location where;
    bool found = false;
    // The archive standing in for the directory itself, spelled as written.
    zzip_error_t error = ZZIP_NO_ERROR;
    ZZIP_DIR* archive = zzip_dir_open_ext_io(directory, &error, archiveSuffixes, fileIo());
    if (!archive) {
        // An archive of that name exists but does not open: say why.
        for (int i = 0; archiveSuffixes[i]; i++) {
            std::string file = std::string(directory) + archiveSuffixes[i];
            if (!isRegularFile(file)) continue;
            zzip_error_t e = ZZIP_NO_ERROR;
            ZZIP_DIR* d = zzip_dir_open_ext_io(file.c_str(), &e, nullptr, fileIo());
            if (d) {
                zzip_dir_close(d);
                continue;
            }
            archiveFailed(file, zzipReason(e));
            return false;
        }
    }
    if (archive) {
        ZZIP_DIRENT entry;
        while (zzip_dir_read(archive, &entry)) members.push_back(entry.d_name);
        zzip_dir_close(archive);
        found = true;
    } else if (resolvePath(directory, true, where)) {
        if (!where.inArchive) return listRealDirectory(where.path, names);
        if (!archiveMembers(where.path, members)) return false;
        prefix = where.member;
        found = true;
    }
    if (!found) return false;
    // Only the direct children: "sub/x.tga" lists as "sub".
    std::string lead = prefix.empty() ? "" : prefix + "/";
    for (const std::string& m : members) {
        if (m.size() <= lead.size() || strncasecmp(m.c_str(), lead.c_str(), lead.size()) != 0) continue;
        std::string child = m.substr(lead.size());
        size_t slash = child.find('/');
        if (slash != std::string::npos) child.resize(slash);
        if (child.empty() || child == "." || child == "..") continue;
        names.push_back(child);
    }
    std::sort(names.begin(), names.end(), byteLess);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return true;
}
