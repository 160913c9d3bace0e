// platform/platform_folder_win32.cpp: the Win32 side of platform/folder.h
// Owns:     opened folders as handles without delete sharing (so neither they nor
//           the folders above them can be renamed or removed while open), entries
//           opened with their reparse points not followed, named-mutex folder locks
// Not here: path-named files and folders (platform_win32.cpp)
//
// Windows has no *at calls: an entry is named by the opened folder's final
// path and its own name, which stays right while the folder is held open.

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#define _CRT_RAND_S

#include "platform/folder.h"

#include "platform/platform_internal.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

// Every field starts at its empty value: an invalid handle, an empty path and no lock. made fills
// in the first two, and platform_folder_lock sets the third.
struct PlatformFolder {
    // The folder's own handle. It is opened without FILE_SHARE_DELETE, and that is what pins the
    // folder and the folders above it in place.
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;   // final path, no "\\?\" prefix, '\' separators
    // The named mutex held by platform_folder_lock, or null while the folder is not locked.
    HANDLE lock = nullptr;
};

// ---- static helpers ----

namespace {

// Records the text for GetLastError and returns false, so callers can end with "return call() ||
// fail(...)".
bool fail(const std::string& what) {
    platformSetWin32Error(what);
    return false;
}

// Used for failures that have no Win32 error code behind them, with a fixed reason instead.
bool failText(const std::string& what, const char* reason) {
    platformSetError(what, reason);
    return false;
}

// Rejects empty names, "." and "..", and any name containing '/', '\' or ':'. Excluding ':' also
// rules out drive letters and "name:stream" forms, so every entry stays directly inside its
// folder.
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

// Every entry call starts here. A null or closed folder and a name that is not plain both fail
// with the error text set.
bool checkName(PlatformFolder* folder, const std::string& name) {
    if (!folder || folder->handle == INVALID_HANDLE_VALUE) return failText("no folder open for '" + name + "'", "bad handle");
    if (!plainName(name)) return failText("not a plain name '" + name + "'", "invalid argument");
    return true;
}

// Builds the full name of an entry from the folder's path and the entry's name, for example
// "C:\data" and "a.txt" give "C:\data\a.txt".
std::wstring entryPath(PlatformFolder* folder, const std::string& name) {
    return folder->path + L"\\" + platformWide(name);
}

std::wstring withoutPrefix(std::wstring path) {
    // "\\?\UNC\server\share" becomes "\\server\share"; the UNC form has to be tested first, since
    // it also starts with "\\?\".
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
    // "\\?\C:\data" becomes "C:\data".
    if (path.compare(0, 4, L"\\\\?\\") == 0) path.erase(0, 4);
    return path;
}

std::wstring finalPath(HANDLE h) {
    // 32768 wide characters fits the longest path the wide Win32 calls take.
    std::wstring buffer(32768, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, &buffer[0], (DWORD)buffer.size(), FILE_NAME_NORMALIZED);
    // A result of 0 means failure. A result at least as large as the buffer is the size that would
    // be needed, meaning the path did not fit. Both cases give an empty string.
    if (n == 0 || n >= buffer.size()) return L"";
    buffer.resize(n);
    return withoutPrefix(buffer);
}

// A folder handle, the name itself opened when it is a reparse point (a
// link or junction): null unless it is a plain folder.
HANDLE openFolderHandle(const std::wstring& path, bool followLast) {
    // Read and write sharing let other handles open the folder's entries. Leaving out delete
    // sharing is what keeps the folder from being renamed or removed. Backup semantics is required
    // to open a folder at all.
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | (followLast ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    // Anything that is not a folder is refused. When the last name is not followed, a reparse
    // point is refused even if it points at a folder.
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (!followLast && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(h);
        // Without this, the last error would still be the success of GetFileInformationByHandle,
        // and callers' error text would say nothing useful.
        SetLastError(ERROR_DIRECTORY);
        return nullptr;
    }
    return h;
}

// The new folder takes ownership of h, and platform_folder_close releases it.
PlatformFolder* made(HANDLE h, std::wstring path) {
    PlatformFolder* folder = new PlatformFolder;
    folder->handle = h;
    folder->path = std::move(path);
    while (folder->path.size() > 3 && folder->path.back() == L'\\') folder->path.pop_back();
    return folder;
}

// An unknown descriptor gives INVALID_HANDLE_VALUE, which every caller checks.
HANDLE osHandle(int fd) { return (HANDLE)_get_osfhandle(fd); }

int descriptorOf(HANDLE h, int flags) {
    // On success the descriptor owns the handle, and closing the descriptor closes it. On failure
    // the handle is closed here so it does not leak. The descriptor is not inherited by children.
    int fd = _open_osfhandle((intptr_t)h, flags | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) CloseHandle(h);
    return fd;
}

}  // namespace

// ---- public: opening ----

PlatformFolder* platform_folder_open(const std::string& root, const std::string& relative, bool create) {
    // An empty root means the working directory.
    std::wstring base = platformWide(root.empty() ? "." : root);
    // The root itself is followed through links; only the steps below it are refused when they are
    // links.
    HANDLE h = openFolderHandle(base, true);
    // The real location of the root becomes the base that every later entry name is built on.
    std::wstring path = h ? finalPath(h) : L"";
    if (!h || path.empty()) {
        if (h) CloseHandle(h);
        fail("cannot open '" + root + "'");
        return nullptr;
    }
    // relative is split at '/' only. Empty parts are skipped, so "a//b/" opens the same folder as
    // "a/b", and an empty relative opens the root itself.
    size_t p = 0;
    while (p < relative.size()) {
        size_t e = relative.find('/', p);
        if (e == std::string::npos) e = relative.size();
        std::string part = relative.substr(p, e - p);
        p = e + 1;
        if (part.empty()) continue;
        // A part such as ".." or one containing '\' would leave the held folder, so the whole open
        // fails.
        if (!plainName(part)) {
            CloseHandle(h);
            failText("not a plain path '" + relative + "'", "invalid argument");
            return nullptr;
        }
        std::wstring next = path + L"\\" + platformWide(part);
        // The result is not checked: a folder that already exists, or a failure, shows up at the
        // open that follows.
        if (create) CreateDirectoryW(next.c_str(), nullptr);
        // The step is opened while its parent is still held.
        HANDLE step = openFolderHandle(next, false);
        // The parent is released whether or not the step opened, so at most one step handle is
        // open once the loop moves on.
        CloseHandle(h);
        if (!step) {
            fail("cannot open '" + relative + "' (a link or not a folder?)");
            return nullptr;
        }
        h = step;
        // Each step was refused if it was a reparse point, so the parent's path plus the name is
        // still the step's final path, without asking the system again.
        path = next;
    }
    return made(h, path);
}

// Only one level is opened, and a link in that place is refused just as in platform_folder_open.
PlatformFolder* platform_folder_open_in(PlatformFolder* parent, const std::string& name) {
    if (!checkName(parent, name)) return nullptr;
    std::wstring path = entryPath(parent, name);
    HANDLE h = openFolderHandle(path, false);
    if (!h) {
        fail("cannot open '" + name + "' (a link or not a folder?)");
        return nullptr;
    }
    return made(h, path);
}

// The lock is released before the folder handle goes, so a waiting program can take the folder's
// mutex.
void platform_folder_close(PlatformFolder* folder) {
    if (!folder) return;
    platform_folder_unlock(folder);
    if (folder->handle != INVALID_HANDLE_VALUE) CloseHandle(folder->handle);
    delete folder;
}

// ---- public: entries ----

PlatformFileKind platform_folder_entry_kind(PlatformFolder* folder, const std::string& name) {
    // A folder that is not open, or a name that is not plain, reports MISSING, with the error text
    // set.
    if (!checkName(folder, name)) return PLATFORM_MISSING;
    // These attributes describe a reparse point itself, not its target.
    DWORD a = GetFileAttributesW(entryPath(folder, name).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return PLATFORM_MISSING;
    // Links are tested before folders, because a link to a folder carries both bits.
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return PLATFORM_LINK;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? PLATFORM_DIRECTORY : PLATFORM_FILE;
}

// Windows keeps no POSIX mode bits, so the mode comes from the kind alone: a folder gives 0755,
// and a file or link gives 0644.
int platform_folder_entry_mode(PlatformFolder* folder, const std::string& name) {
    PlatformFileKind kind = platform_folder_entry_kind(folder, name);
    if (kind == PLATFORM_MISSING) return -1;
    return kind == PLATFORM_DIRECTORY ? 0755 : 0644;
}

bool platform_folder_list(PlatformFolder* folder, std::vector<std::string>& names) {
    names.clear();
    if (!folder) return failText("no folder open", "bad handle");
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder->path + L"\\*").c_str(), &found);
    // No match at all counts as an empty listing and succeeds. Any other failure sets the error
    // and returns false.
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND || fail("cannot list the folder");
    do {
        std::string n = platformUtf8(found.cFileName);
        // "." and ".." are dropped. The rest keep the order FindNextFileW gives them in, which is
        // not sorted.
        if (n != "." && n != "..") names.push_back(n);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return true;
}

// The flag parameter is not used on this side.
bool platform_folder_make(PlatformFolder* folder, const std::string& name, bool) {
    if (!checkName(folder, name)) return false;
    // An entry that already exists makes CreateDirectoryW fail, and that is reported as an error.
    return CreateDirectoryW(entryPath(folder, name).c_str(), nullptr) || fail("cannot create '" + name + "'");
}

bool platform_folder_remove(PlatformFolder* folder, const std::string& name, bool isFolder) {
    if (!checkName(folder, name)) return false;
    std::wstring path = entryPath(folder, name);
    DWORD a = GetFileAttributesW(path.c_str());
    // An entry that is not there counts as already removed.
    if (a == INVALID_FILE_ATTRIBUTES) return true;
    // DeleteFileW refuses read-only files, so the read-only bit is cleared first.
    if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    // A link to a folder is removed as a folder entry, the folder it names untouched.
    bool folderEntry = isFolder || ((a & FILE_ATTRIBUTE_REPARSE_POINT) && (a & FILE_ATTRIBUTE_DIRECTORY));
    if (folderEntry ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return true;
    DWORD code = GetLastError();
    // If the entry vanished between the attribute check and the removal, that also counts as
    // removed.
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || fail("cannot remove '" + name + "'");
}

// The mode parameter is not used here. CREATE_NEW fails on any existing entry, including a link,
// so no file is ever truncated or written through a link. Delete sharing lets the file be renamed
// over while it is open.
int platform_folder_create_file(PlatformFolder* folder, const std::string& name, int, bool alsoRead) {
    if (!checkName(folder, name)) return -1;
    HANDLE h = CreateFileW(entryPath(folder, name).c_str(), GENERIC_WRITE | (alsoRead ? GENERIC_READ : 0),
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fail("cannot create '" + name + "'");
        return -1;
    }
    // The descriptor's access matches the access the handle was opened with.
    return descriptorOf(h, alsoRead ? _O_RDWR : _O_WRONLY);
}

int platform_folder_open_file(PlatformFolder* folder, const std::string& name) {
    if (!checkName(folder, name)) return -1;
    // Backup semantics allows a folder to be opened too. The reparse point is opened itself, so
    // the check below sees a link rather than its target.
    HANDLE h = CreateFileW(entryPath(folder, name).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fail("cannot open '" + name + "'");
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // A link is refused only after it is opened, because only the handle tells what was actually
    // opened.
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(h);
        failText("cannot open '" + name + "'", "it is a link");
        return -1;
    }
    return descriptorOf(h, _O_RDONLY);
}

bool platform_folder_rename(PlatformFolder* folder, const std::string& from, const std::string& to) {
    // Both names must be plain and inside the folder.
    if (!checkName(folder, from) || !checkName(folder, to)) return false;
    // An existing target is replaced, which lets a finished temporary file take the place of the
    // old one.
    return MoveFileExW(entryPath(folder, from).c_str(), entryPath(folder, to).c_str(), MOVEFILE_REPLACE_EXISTING) ||
           fail("cannot replace '" + to + "'");
}

bool platform_folder_link(PlatformFolder* folder, const std::string& name, const std::string& target) {
    if (!checkName(folder, name)) return false;
    // The link is made through the path-named call, using the entry's full path inside the folder.
    return platform_make_link(target.c_str(), platformUtf8(entryPath(folder, name).c_str()).c_str());
}

// ---- public: the folder itself ----

bool platform_folder_is_users(PlatformFolder* folder) { return folder != nullptr; }

// Nothing is changed on this side; any open folder counts as done.
bool platform_folder_make_private(PlatformFolder* folder) { return folder != nullptr; }

std::string platform_folder_path(PlatformFolder* folder) {
    // The result uses '/' separators, the same form platform_normalize_path gives everywhere else.
    return folder ? platform_normalize_path(platformUtf8(folder->path.c_str())) : "";
}

bool platform_folder_lock(PlatformFolder* folder) {
    if (!folder) return false;
    // Locking a folder that is already locked does nothing more; the lock is not counted, so one
    // unlock releases it.
    if (folder->lock) return true;
    // One mutex per folder for every program of this session: named after
    // the folder's path, case folded, as a hash.
    unsigned long long hash = 1469598103934665603ull;
    // Each character is lowercased before it is mixed in, so two paths that differ only in case
    // share one mutex.
    for (wchar_t c : folder->path) {
        hash ^= (unsigned long long)towlower(c);
        hash *= 1099511628211ull;
    }
    wchar_t name[64];
    // The hash is written as 16 hex digits, which fits well inside the 64 characters.
    swprintf(name, 64, L"Local\\vorlant-folder-%016llx", hash);
    // If another program already made a mutex with this name, the existing one is opened instead.
    HANDLE m = CreateMutexW(nullptr, FALSE, name);
    if (!m) return fail("cannot lock the folder");
    // The wait has no timeout: the call blocks until the program holding the folder unlocks it or
    // ends.
    DWORD r = WaitForSingleObject(m, INFINITE);
    // An abandoned mutex means the last owner ended without unlocking; ownership still passes to
    // this caller, so it counts as locked.
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
        CloseHandle(m);
        return fail("cannot lock the folder");
    }
    folder->lock = m;
    return true;
}

void platform_folder_unlock(PlatformFolder* folder) {
    if (!folder || !folder->lock) return;
    // ReleaseMutex succeeds only on the thread that waited, so unlock belongs on the thread that
    // locked.
    ReleaseMutex(folder->lock);
    CloseHandle(folder->lock);
    folder->lock = nullptr;
}

// ---- public: open files ----

int platform_open_read_fd_no_wait(const char* path) { return platform_open_read_fd(path); }

long platform_fd_read(int fd, void* buffer, size_t size) {
    // _read takes an unsigned count, so a request is capped at 1 GiB, and a larger one gives a
    // short read.
    return (long)_read(fd, buffer, (unsigned)std::min<size_t>(size, 1u << 30));
}

long platform_fd_read_at(int fd, void* buffer, size_t size, long long offset) {
    HANDLE h = osHandle(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    // A positioned read moves the file pointer here, which a child writing
    // through a copy of this handle shares: read through a file object of
    // our own instead.
    HANDLE own = ReOpenFile(h, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    // The offset travels in the OVERLAPPED block rather than in the file pointer.
    OVERLAPPED at;
    ZeroMemory(&at, sizeof at);
    // The 64-bit offset is split into two halves, for example 0x100000010 gives Offset 0x10 and
    // OffsetHigh 1.
    at.Offset = (DWORD)(offset & 0xFFFFFFFF);
    at.OffsetHigh = (DWORD)(offset >> 32);
    DWORD n = 0;
    // If ReOpenFile failed, the read falls back to the shared handle.
    BOOL ok = ReadFile(own != INVALID_HANDLE_VALUE ? own : h, buffer, (DWORD)std::min<size_t>(size, 1u << 30), &n, &at);
    // The code is read before CloseHandle, which could overwrite it.
    DWORD code = GetLastError();
    if (own != INVALID_HANDLE_VALUE) CloseHandle(own);
    // A read at or past the end gives ERROR_HANDLE_EOF, which is reported as 0 bytes, not as an
    // error.
    if (!ok) return code == ERROR_HANDLE_EOF ? 0 : -1;
    return (long)n;
}

std::string platform_fd_real_path(int fd) {
    HANDLE h = osHandle(fd);
    // An unknown descriptor gives an empty path, just as a failed lookup does.
    if (h == INVALID_HANDLE_VALUE) return "";
    std::wstring path = finalPath(h);
    return path.empty() ? "" : platform_normalize_path(platformUtf8(path.c_str()));
}

// Any descriptor with a handle counts; Windows has no owner check here.
bool platform_fd_is_users(int fd) { return osHandle(fd) != INVALID_HANDLE_VALUE; }

// There are no POSIX mode bits to set on this side.
bool platform_fd_set_mode(int, int) { return true; }

bool platform_fd_sync(int fd) {
    HANDLE h = osHandle(fd);
    return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
}

int platform_fd_duplicate(int fd) {
    HANDLE h = osHandle(fd), copy = nullptr, self = GetCurrentProcess();
    // The copy lives in this same process, is not inheritable and has the same access as the
    // original.
    if (h == INVALID_HANDLE_VALUE || !DuplicateHandle(self, h, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return -1;
    // The new descriptor is marked read-write whatever the original allowed; the handle's own
    // access still decides what works.
    return descriptorOf(copy, _O_RDWR);
}

bool platform_random_bytes(void* bytes, size_t size) {
    unsigned char* out = (unsigned char*)bytes;
    for (size_t i = 0; i < size; i++) {
        unsigned int r = 0;
        // Each call gives 32 random bits, of which only the low byte is kept. On failure the
        // buffer is left partly filled and the call returns false.
        if (rand_s(&r) != 0) return false;
        out[i] = (unsigned char)r;
    }
    return true;
}
