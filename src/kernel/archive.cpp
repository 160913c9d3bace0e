#include "kernel/archive.h"

// Still to be written: the archive-aware file layer.
ArchiveFile* arc_open(const char*) { return nullptr; }
long arc_read(ArchiveFile*, void*, long) { return -1; }
long arc_seek(ArchiveFile*, long, int) { return -1; }
long arc_tell(ArchiveFile*) { return -1; }
long arc_size(ArchiveFile*) { return -1; }
void arc_close(ArchiveFile*) {}
bool arc_read_file(const char*, std::vector<unsigned char>&) { return false; }
bool arc_exists(const char*) { return false; }
bool arc_list(const char*, std::vector<std::string>&) { return false; }
