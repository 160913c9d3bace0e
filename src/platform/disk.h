// platform/disk.h: the free space of the file system that holds a folder.
//
// Recording asks before its first frame and every few seconds while it runs,
// so that a long recording stops with its files intact instead of filling the
// disk. The POSIX side reads statvfs; other systems supply their own disk.cpp.
#pragma once

#include <string>

struct DiskSpace {
    unsigned long long freeBytes = 0;    // available to this user
    unsigned long long totalBytes = 0;   // size of the whole file system
    unsigned long long volume = 0;       // identifies the file system: equal values share the space
};

// The space of the file system holding `folder`; false when it cannot be read
// (the folder does not exist, or the system does not say).
bool disk_space(const std::string& folder, DiskSpace& out);
