// Archive-aware file access: files under ./data, or inside a zip archive
// (data.zip, data.dat, ...) standing in for the directory. When a path does
// not exist as written, each component is matched ignoring case; an exact
// spelling always wins.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct ArchiveFile;

ArchiveFile* arc_open(const char* path);   // nullptr when missing
long arc_read(ArchiveFile* f, void* buffer, long size);   // bytes read, 0 at end, -1 on error
long arc_seek(ArchiveFile* f, long offset, int whence);   // SEEK_SET/CUR/END; new position or -1
long arc_tell(ArchiveFile* f);
long arc_size(ArchiveFile* f);
void arc_close(ArchiveFile* f);

// Why the last arc_open, arc_read_file or arc_list that reached an archive
// failed ("archive 'data.zip' could not be read: ..."); empty when the last
// failure was only a missing path.
const char* arc_error();
// Refuses a path that names a named pipe, device or socket: opening one
// would block until another process writes. Fatal "<operation>: '<path>' is
// a named pipe, not a regular file" (or device, socket); returns otherwise.
void arc_refuse_special(const char* path, const char* operation);

// Reads a whole file; false when it cannot be opened or read.
bool arc_read_file(const char* path, std::vector<unsigned char>& out);
bool arc_exists(const char* path);
// The entries of a directory (or of the archive standing in for it), sorted
// by name; false when the directory cannot be opened.
bool arc_list(const char* directory, std::vector<std::string>& names);
