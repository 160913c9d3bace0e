// kernel/archive_backend.h: the zip library under the archive layer
//
// Two sides, one compiled per build (VORLANT_ARCHIVE in CMakeLists.txt):
// archive_zzip.cpp over zziplib (Linux), archive_libzip.cpp over libzip
// (Windows). A side only opens archive files, names their members and reads
// one member; everything else (which file stands in for which path, the
// suffixes, case-insensitive matching, plain files, listings, messages) is
// archive.cpp's, so both builds find the same files the same way.
//
// Private to src/kernel/archive*.cpp: the rest of the engine uses archive.h.
#pragma once
#include <string>
#include <vector>

struct ArcZip;         // one open archive file
struct ArcZipMember;   // one member being read (its archive stays open meanwhile)

enum ArcZipStatus {
    ARCZIP_OPENED,
    ARCZIP_NO_FILE,   // the file does not open at all (missing, no permission)
    ARCZIP_DAMAGED,   // the file opens but is no archive the library can read
};

// The library and its version ("zziplib 0.13.72", "libzip 1.7.3").
const char* arczip_library();

// Opens `path` (UTF-8, through the platform layer) as an archive. On failure
// returns nullptr with the status and the reason ("Not a zip archive", ...).
ArcZip* arczip_open(const char* path, ArcZipStatus& status, std::string& why);
void arczip_close(ArcZip* zip);
// The member names in archive order, bytes as stored ("sub/" for a folder entry).
void arczip_names(ArcZip* zip, std::vector<std::string>& names);

// The first member named exactly `name`, its uncompressed size in `size`;
// nullptr with the reason when there is none or it cannot be read.
ArcZipMember* arczip_open_member(ArcZip* zip, const char* name, long& size, std::string& why);
// Up to `size` bytes at the current position: the count read, 0 at the end,
// -1 on a read or decompression error.
long arczip_read(ArcZipMember* member, void* buffer, long size);
// Moves to `position` (0..size); the new position, or -1.
long arczip_seek(ArcZipMember* member, long position);
void arczip_close_member(ArcZipMember* member);
