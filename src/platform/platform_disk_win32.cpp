// platform/platform_disk_win32.cpp: free space through GetDiskFreeSpaceExW (the Windows side of platform/disk.h)
// Owns:     nothing
// Errors:   none; a folder that cannot be asked returns false
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include "platform/disk.h"

#include "platform/platform_internal.h"

#include <windows.h>

#include <cwctype>

bool disk_space(const std::string& folder, DiskSpace& out) {
    std::wstring wide = platformWide(folder.empty() ? "." : folder);
    ULARGE_INTEGER available, total, totalFree;
    if (!GetDiskFreeSpaceExW(wide.c_str(), &available, &total, &totalFree)) return false;
    out.freeBytes = available.QuadPart;
    out.totalBytes = total.QuadPart;
    // The volume's serial number names it; its mount path when there is none.
    out.volume = 0;
    wchar_t root[MAX_PATH + 1];
    if (GetVolumePathNameW(wide.c_str(), root, MAX_PATH + 1)) {
        DWORD serial = 0;
        if (GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) && serial) {
            out.volume = serial;
        } else {
            for (const wchar_t* c = root; *c; c++) out.volume = out.volume * 131 + (unsigned long long)towlower(*c);
        }
    }
    return true;
}
