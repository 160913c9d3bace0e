// Archive-aware file access: plain files, or members of zip archives standing
// in for folders. The zip library itself sits behind archive_backend.h
// (zziplib on Linux, libzip on Windows); everything here is the same for both.
//
// A path is first opened exactly as written: the plain file, else the member
// inside the deepest archive that stands in for one of the path's directories
// ("data/x.jpg" is also looked for as x.jpg in data.zip, data.ZIP, data.dat or
// data.DAT; "a/b/c" as c in a/b.zip before b/c in a.zip). The first archive
// file that opens there decides that first look; a damaged one is passed over.
// When that fails the path is resolved component by component, matching each
// one ignoring case; at every level the exact spelling is tried first, then
// the case-insensitive matches in name order, and a real directory is
// preferred to an archive standing in for it.
#include "kernel/archive.h"

#include "kernel/archive_backend.h"
#include "kernel/messages.h"
#include "platform/platform.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Largest file arc_read_file accepts (bytes).
const long ARC_MAX_FILE_SIZE = 256L * 1024 * 1024;

const char* const archiveSuffixes[] = {".zip", ".ZIP", ".dat", ".DAT", nullptr};

// written by: every public call that fails on an archive / read by: arc_error
std::string lastError;

void archiveFailed(const std::string& archive, const std::string& why) {
    lastError = "archive '" + archive + "' could not be read: " + why;
}

}  // namespace

struct ArchiveFile {
    FILE* plain;            // a plain file, or
    ArcZip* archive;        // the archive holding `member` (owned)
    ArcZipMember* member;
    long size;              // bytes (uncompressed)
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
// Where the directory can be listed, a spelling counts as exact only when it
// is listed so: a file system that ignores case (Windows) would otherwise
// give data.zip a second time as data.ZIP.
std::vector<std::string> archiveCandidates(const std::string& directory, const std::string& name) {
    std::vector<std::string> out;
    std::vector<std::string> entries;
    bool listed = listRealDirectory(directory, entries);
    for (int i = 0; archiveSuffixes[i]; i++) {
        std::string file = name + archiveSuffixes[i];
        if (listed && !std::binary_search(entries.begin(), entries.end(), file, byteLess)) continue;
        if (isRegularFile(joinPath(directory, file))) out.push_back(file);
    }
    if (!listed) return out;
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

// An archive file, its failure reported ("archive '...' could not be read: ...").
ArcZip* openArchive(const std::string& archivePath) {
    ArcZipStatus status;
    std::string why;
    ArcZip* zip = arczip_open(archivePath.c_str(), status, why);
    if (!zip) archiveFailed(archivePath, why);
    return zip;
}

// Every member name of an archive file, in archive order.
bool archiveMembers(const std::string& archivePath, std::vector<std::string>& names) {
    ArcZip* zip = openArchive(archivePath);
    if (!zip) return false;
    arczip_names(zip, names);
    arczip_close(zip);
    return true;
}

// The archive standing in for `path` spelled as written: the file of that
// name, else the first of name + suffix that opens (a damaged one ends the
// search). Nothing is reported.
ArcZip* archiveAsWritten(const std::string& path) {
    ArcZipStatus status;
    std::string why;
    ArcZip* zip = arczip_open(path.c_str(), status, why);
    for (int i = 0; !zip && status == ARCZIP_NO_FILE && archiveSuffixes[i]; i++)
        zip = arczip_open((path + archiveSuffixes[i]).c_str(), status, why);
    return zip;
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

/* ==== Opening ==== */

// A plain file; nullptr when it does not open, is no regular file or is too
// large to be measured in a long.
ArchiveFile* openPlain(const std::string& path) {
    FILE* file = platform_fopen(path.c_str(), "rb");
    if (!file) return nullptr;
    long long size = platform_fd_size(fileno(file));
    if (platform_fd_kind(fileno(file)) != PLATFORM_FILE || size < 0 || size > LONG_MAX) {
        fclose(file);
        return nullptr;
    }
    return new ArchiveFile{file, nullptr, nullptr, (long)size, 0};
}

// The member `name` of an open archive, which the result then owns (closed
// here on failure). `archivePath` given: a failure is reported as the archive's.
ArchiveFile* openMember(ArcZip* zip, const std::string& name, const std::string* archivePath) {
    long size = 0;
    std::string why;
    ArcZipMember* member = arczip_open_member(zip, name.c_str(), size, why);
    if (!member) {
        if (archivePath) archiveFailed(*archivePath, "member '" + name + "' does not open (" + why + ")");
        arczip_close(zip);
        return nullptr;
    }
    return new ArchiveFile{nullptr, zip, member, size, 0};
}

// The first look at a path, exactly as written (see the top of this file).
ArchiveFile* openAsWritten(const std::string& path) {
    if (isRegularFile(path)) {
        if (ArchiveFile* f = openPlain(path)) return f;
    }
    for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        std::string folder = path.substr(0, slash);
        for (int i = 0; archiveSuffixes[i]; i++) {
            ArcZipStatus status;
            std::string why;
            ArcZip* zip = arczip_open((folder + archiveSuffixes[i]).c_str(), status, why);
            if (zip) return openMember(zip, path.substr(slash + 1), nullptr);
            if (status == ARCZIP_DAMAGED) break;   // on to the folder above
        }
    }
    return nullptr;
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
    // A folder is no file, whatever an archive beside it holds.
    if (platform_file_kind(path) == PLATFORM_DIRECTORY) return nullptr;
    if (ArchiveFile* f = openAsWritten(path)) return f;
    Location where;
    if (!resolvePath(path, false, where)) return nullptr;
    if (!where.inArchive) return openPlain(where.path);
    ArcZip* archive = openArchive(where.path);
    if (!archive) return nullptr;
    return openMember(archive, where.member, &where.path);
}

long arc_read(ArchiveFile* f, void* buffer, long size) {
    if (!f || !buffer || size < 0) return -1;
    if (size == 0 || f->position >= f->size) return 0;
    if (size > f->size - f->position) size = f->size - f->position;
    long n;
    if (f->plain) {
        n = (long)fread(buffer, 1, (size_t)size, f->plain);
        if (n == 0 && ferror(f->plain)) n = -1;
    } else {
        n = arczip_read(f->member, buffer, size);
    }
    if (n < 0) return -1;
    f->position += n;
    return n;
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
    long at;
    if (f->plain) {
        at = fseek(f->plain, target, SEEK_SET) == 0 ? target : -1;
    } else {
        at = arczip_seek(f->member, target);
    }
    if (at < 0) return -1;
    f->position = at;
    return f->position;
}

long arc_tell(ArchiveFile* f) { return f ? f->position : -1; }

long arc_size(ArchiveFile* f) { return f ? f->size : -1; }

void arc_close(ArchiveFile* f) {
    if (!f) return;
    if (f->plain) {
        fclose(f->plain);
    } else {
        arczip_close_member(f->member);
        arczip_close(f->archive);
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
    ArcZip* archive = archiveAsWritten(directory);
    if (!archive) {
        // An archive of that name exists but does not open: say why.
        for (int i = 0; archiveSuffixes[i]; i++) {
            std::string file = std::string(directory) + archiveSuffixes[i];
            if (!isRegularFile(file)) continue;
            ArcZip* zip = openArchive(file);
            if (!zip) return false;
            arczip_close(zip);
        }
    }
    if (archive) {
        arczip_names(archive, members);
        arczip_close(archive);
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
