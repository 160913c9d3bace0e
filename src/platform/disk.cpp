// platform/disk.cpp: free space through statvfs (POSIX side)
// Owns:     nothing
// Errors:   none; a folder that cannot be asked returns false

#include "platform/disk.h"

#include <sys/statvfs.h>

bool disk_space(const std::string& folder, DiskSpace& out) {
    struct statvfs fs;
    if (statvfs(folder.empty() ? "." : folder.c_str(), &fs) != 0) return false;
    unsigned long long unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    out.freeBytes = (unsigned long long)fs.f_bavail * unit;
    out.totalBytes = (unsigned long long)fs.f_blocks * unit;
    out.volume = (unsigned long long)fs.f_fsid;
    return true;
}
