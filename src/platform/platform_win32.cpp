// platform/platform_win32.cpp: the Win32 side of platform.h (Windows x64, mingw-w64)
// Owns:     files and folders through the wide calls, environment, stdout.txt and
//           stderr.txt, OutputDebugStringA, the modal message box, console control
//           events (Ctrl-C, Ctrl-Break, the console window closed)
// Not here: path text (platform_paths.cpp), processes, sockets, watching
//
// Every name the engine hands over is UTF-8 and becomes UTF-16 here, so files
// whose names are outside the ANSI code page open as they do on Linux.

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif

#include "platform/platform.h"

#include "platform/platform_internal.h"

#include <windows.h>
#include <shellapi.h>
#include <winioctl.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

const bool platformWindowsPaths = true;

namespace {

// written by: every failing call, each thread its own (the studio fails on several) / read by: platform_error
thread_local std::string lastError, lastReason;

// Converts a system error code to UTF-8 message text, cutting trailing line breaks, spaces and
// full stops. When the system has no message, the text is "error " followed by the number.
std::string systemText(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, (wchar_t*)&text, 0, nullptr);
    std::string out = n && text ? platformUtf8(text) : "error " + std::to_string((unsigned long)code);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

// Builds "what 'path'" and adds the text for GetLastError, so it must be called before anything
// can change the last error. For example, failWin32("cannot remove", "a.txt") records "cannot
// remove 'a.txt': " followed by the system text. It always returns false.
bool failWin32(const char* what, const char* path) {
    platformSetWin32Error(std::string(what) + " '" + (path ? path : "") + "'");
    return false;
}

// Used after the C runtime's _w calls, which report failures through errno rather than
// GetLastError.
bool failErrno(const char* what, const char* path) {
    platformSetError(std::string(what) + " '" + (path ? path : "") + "'", strerror(errno));
    return false;
}

// The wide name of a UTF-8 path; "" stands for the working directory.
std::wstring widePath(const char* path) { return platformWide(path && *path ? path : "."); }

// CON, NUL, COM1... name devices in every folder, whatever their extension.
bool isDeviceName(const std::string& path) {
    // The final name is cut at its first dot, then trailing spaces and colons are dropped, and the
    // rest is uppercased. For example, "nul.txt" becomes "NUL" and "con:" becomes "CON", and both
    // are devices.
    std::string base = platform_base_name(path);
    size_t dot = base.find('.');
    if (dot != std::string::npos) base.erase(dot);
    while (!base.empty() && (base.back() == ' ' || base.back() == ':')) base.pop_back();
    for (char& c : base) c = (char)toupper((unsigned char)c);
    static const char* const names[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* n : names)
        if (base == n) return true;
    // Only COM1 to COM9 and LPT1 to LPT9 match: "COM0" fails the digit test and "COM10" fails the
    // length test.
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

bool isPipeName(const std::string& path) {
    std::string p = platform_normalize_path(path);
    for (char& c : p) c = (char)tolower((unsigned char)c);
    // The prefix is matched on the normalized, lowercased text, so the case of the name does not
    // matter.
    return p.compare(0, 9, "//./pipe/") == 0;
}

// Reparse points are reported as links only when links is true. Otherwise they fall through to the
// directory or file tests, so the order of the tests matters.
PlatformFileKind kindOfAttributes(DWORD attributes, bool links) {
    if (attributes == INVALID_FILE_ATTRIBUTES) return PLATFORM_MISSING;
    if (links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return PLATFORM_LINK;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PLATFORM_DIRECTORY;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return PLATFORM_DEVICE;
    return PLATFORM_FILE;
}

PlatformFileKind pathKind(const char* path, bool links) {
    if (!path) return PLATFORM_MISSING;
    // WaitNamedPipeW with a zero timeout succeeds when a pipe instance is free, and fails with
    // ERROR_SEM_TIMEOUT when the pipe exists but every instance is busy. Both cases count as an
    // existing pipe.
    if (isPipeName(path)) return WaitNamedPipeW(widePath(path).c_str(), 0) || GetLastError() == ERROR_SEM_TIMEOUT
                                     ? PLATFORM_PIPE
                                     : PLATFORM_MISSING;
    // Device names are caught before attributes are read. The empty path is not tested, because it
    // stands for the working folder.
    if (*path && isDeviceName(path)) return PLATFORM_DEVICE;
    return kindOfAttributes(GetFileAttributesW(widePath(path).c_str()), links);
}

// 100 ns ticks since 1601 to nanoseconds since 1970.
long long unixNanoseconds(const FILETIME& t) {
    unsigned long long ticks = ((unsigned long long)t.dwHighDateTime << 32) | t.dwLowDateTime;
    const unsigned long long epoch = 116444736000000000ULL;
    // Times before 1970 are clamped to 0. Example: ticks = epoch + 10 gives 10 × 100 = 1000 ns.
    if (ticks < epoch) return 0;
    return (long long)((ticks - epoch) * 100);
}

}  // namespace

// Both strings are kept per thread. platform_error returns the whole "what: reason", and
// platform_error_reason returns only the reason.
void platformSetError(const std::string& what, const std::string& reason) {
    lastError = what + ": " + reason;
    lastReason = reason;
}

// Reads GetLastError, so it must run right after the failing call.
void platformSetWin32Error(const std::string& what) { platformSetError(what, systemText(GetLastError())); }

// The pointer stays valid until the next error recorded on the same thread.
const char* platform_error() { return lastError.c_str(); }

const char* platform_error_reason() { return lastReason.c_str(); }

// The first call measures and the second fills. The length is passed explicitly, so the result has
// no terminating NUL and keeps any embedded NULs.
std::wstring platformWide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
    if (n <= 0) {
        // Not UTF-8: take the bytes as the ANSI code page does.
        n = MultiByteToWideChar(CP_ACP, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
        std::wstring out((size_t)n, L'\0');
        MultiByteToWideChar(CP_ACP, 0, utf8.data(), (int)utf8.size(), &out[0], n);
        return out;
    }
    std::wstring out((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &out[0], n);
    return out;
}

std::string platformUtf8(const wchar_t* wide) {
    if (!wide || !*wide) return std::string();
    int length = (int)wcslen(wide);
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    // A failed conversion gives an empty string.
    std::string out((size_t)(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, length, &out[0], n, nullptr, nullptr);
    return out;
}

/* ==== Paths ==== */

std::string platform_real_path(const std::string& path) {
    // Opens with no access rights and full sharing just to get a handle; backup semantics lets
    // folders be opened too. Without FILE_FLAG_OPEN_REPARSE_POINT, links are followed, so the path
    // names the final target.
    HANDLE h = CreateFileW(widePath(path.c_str()).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "";
    std::wstring buffer(32768, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, &buffer[0], (DWORD)buffer.size(), FILE_NAME_NORMALIZED);
    CloseHandle(h);
    // A result that reaches the buffer size means the buffer was too small; it is treated like
    // failure.
    if (n == 0 || n >= buffer.size()) return "";
    buffer.resize(n);
    // Drops the long-path prefix: "\\?\C:\a" becomes "C:\a" and "\\?\UNC\srv\share" becomes
    // "\\srv\share", before normalizing.
    if (buffer.compare(0, 8, L"\\\\?\\UNC\\") == 0) buffer = L"\\\\" + buffer.substr(8);
    else if (buffer.compare(0, 4, L"\\\\?\\") == 0) buffer.erase(0, 4);
    return platform_normalize_path(platformUtf8(buffer.c_str()));
}

std::string platform_program_path() {
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &buffer[0], (DWORD)buffer.size());
    // A result equal to the buffer size means the name was cut off, so it counts as failure.
    if (n == 0 || n >= buffer.size()) return "";
    buffer.resize(n);
    return platform_normalize_path(platformUtf8(buffer.c_str()));
}

/* ==== Files and folders ==== */

PlatformFileKind platform_file_kind(const char* path) {
    // With links false, reparse points are classed by their directory bit instead.
    PlatformFileKind kind = pathKind(path, false);
    return kind == PLATFORM_LINK ? PLATFORM_FILE : kind;
}

PlatformFileKind platform_link_kind(const char* path) { return pathKind(path, true); }

PlatformFileKind platform_fd_kind(int fd) {
    // Negative descriptors and descriptors with no open handle both give PLATFORM_MISSING.
    intptr_t os = fd >= 0 ? _get_osfhandle(fd) : -1;
    if (os == -1) return PLATFORM_MISSING;
    HANDLE h = (HANDLE)os;
    switch (GetFileType(h)) {
    case FILE_TYPE_PIPE: return PLATFORM_PIPE;
    case FILE_TYPE_CHAR: return PLATFORM_DEVICE;
    // A disk handle may be a file or a folder; the attributes decide.
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(h, &info)) return PLATFORM_OTHER;
        return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PLATFORM_DIRECTORY : PLATFORM_FILE;
    }
    default: return PLATFORM_OTHER;
    }
}

long long platform_file_size(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path || !GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    // Joins the two 32-bit halves. Example: high 1 and low 0 give 4294967296.
    return (long long)(((unsigned long long)data.nFileSizeHigh << 32) | data.nFileSizeLow);
}

long long platform_fd_size(int fd) { return fd < 0 ? -1 : (long long)_filelengthi64(fd); }

long long platform_file_mtime_ns(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A missing file gives 0 here, whereas platform_file_size gives -1.
    if (!path || !GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    return unixNanoseconds(data.ftLastWriteTime);
}

bool platform_list_directory(const char* path, std::vector<std::string>& names) {
    names.clear();
    std::wstring pattern = widePath(path);
    if (!pattern.empty() && pattern.back() != L'/' && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        // An empty drive root has no entries at all; a missing folder fails.
        if (GetLastError() == ERROR_FILE_NOT_FOUND && platform_file_kind(path) == PLATFORM_DIRECTORY) return true;
        return failWin32("cannot list", path);
    }
    do {
        // The "." and ".." entries are left out of the list.
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
        names.push_back(platformUtf8(found.cFileName));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return true;
}

FILE* platform_fopen(const char* path, const char* mode) {
    std::string m = mode ? mode : "r";
    // 'b' is added unless text or binary was asked for, so "w" becomes "wb" while "rt" stays as it
    // is. Without a mode, CRLF translation is therefore off.
    if (m.find('b') == std::string::npos && m.find('t') == std::string::npos) m += 'b';
    FILE* f = _wfopen(widePath(path).c_str(), platformWide(m).c_str());
    if (!f) failErrno("cannot open", path);
    return f;
}

int platform_open_read_fd(const char* path) {
    // _O_NOINHERIT keeps child processes from inheriting the descriptor, and _O_BINARY turns off
    // newline translation.
    int fd = _wopen(widePath(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) failErrno("cannot open", path);
    return fd;
}

int platform_open_write_fd(const char* path) {
    int fd = _wopen(widePath(path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) failErrno("cannot open", path);
    return fd;
}

int platform_create_fd(const char* path) {
    // _S_IWRITE keeps the new file from being marked read-only.
    int fd = _wopen(widePath(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
    if (fd < 0) failErrno("cannot create", path);
    return fd;
}

int platform_close_fd(int fd) { return _close(fd); }

bool platform_write_fd(int fd, const void* data, size_t size) {
    const char* p = (const char*)data;
    while (size > 0) {
        // Writes at most 2^30 bytes per call, because _write takes an unsigned count and returns
        // int. Example: 3 GiB goes out in three full chunks.
        unsigned chunk = size > (1u << 30) ? (1u << 30) : (unsigned)size;
        int n = _write(fd, p, chunk);
        if (n <= 0) {
            // A write that returns 0 makes no progress, so it counts as failure rather than
            // looping forever.
            platformSetError("write", n < 0 ? strerror(errno) : "nothing written");
            return false;
        }
        p += n;
        size -= (size_t)n;
    }
    return true;
}

bool platform_remove_file(const char* path) {
    if (DeleteFileW(widePath(path).c_str())) return true;
    DWORD e = GetLastError();
    // A missing file counts as removed, so removing the same file twice succeeds.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return true;
    return failWin32("cannot remove", path);
}

bool platform_remove_directory(const char* path) {
    // RemoveDirectoryW removes only empty folders. On failure the expression evaluates failWin32,
    // which returns false.
    return RemoveDirectoryW(widePath(path).c_str()) || failWin32("cannot remove", path);
}

bool platform_rename(const char* from, const char* to) {
    // An existing file at `to` is replaced, as rename does on POSIX. The error text names only
    // `from`.
    if (MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    return failWin32("cannot rename", from);
}

namespace {

// A junction at `link` (a new folder) to the absolute folder `target`: what
// stands in for a folder link when the user may not make symbolic links.
bool makeJunction(const std::wstring& link, std::wstring target) {
    // The NT prefix is added below, so a long-path prefix already on the target is removed first,
    // and slashes become backslashes.
    if (target.compare(0, 4, L"\\\\?\\") == 0) target.erase(0, 4);
    for (wchar_t& c : target)
        if (c == L'/') c = L'\\';
    std::wstring substitute = L"\\??\\" + target;
    size_t subBytes = substitute.size() * sizeof(wchar_t), printBytes = target.size() * sizeof(wchar_t);
    // The mount-point layout: tag, length, reserved, then four offsets and
    // lengths and both names, each ending in a NUL.
    std::vector<unsigned char> buffer(8 + 8 + subBytes + 2 + printBytes + 2, 0);
    auto put16 = [&](size_t at, size_t v) {
        buffer[at] = (unsigned char)v;
        buffer[at + 1] = (unsigned char)(v >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(&buffer[0], &tag, 4);
    // With the example sizes, the data length is 44 - 8 = 36. The substitute name sits at offset 0
    // with length 16, and the print name at 16 + 2 = 18 with length 8, past the substitute's NUL.
    put16(4, buffer.size() - 8);
    put16(8, 0);
    put16(10, subBytes);
    put16(12, subBytes + 2);
    put16(14, printBytes);
    memcpy(&buffer[16], substitute.c_str(), subBytes);
    memcpy(&buffer[16 + subBytes + 2], target.c_str(), printBytes);
    // The link must not exist yet. If CreateDirectoryW fails, its error stays in GetLastError for
    // the caller.
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD done = 0;
    bool ok = h != INVALID_HANDLE_VALUE && DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                                           (DWORD)buffer.size(), nullptr, 0, &done, nullptr);
    // The code is saved before CloseHandle and RemoveDirectoryW can overwrite it, then restored so
    // that failWin32 in the caller reports the failing step.
    DWORD code = GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!ok) {
        RemoveDirectoryW(link.c_str());
        SetLastError(code);
    }
    return ok;
}

}  // namespace

bool platform_make_link(const char* target, const char* link, bool orCopy) {
    std::wstring to = platformWide(target);
    for (wchar_t& c : to)
        if (c == L'/') c = L'\\';
    std::wstring at = widePath(link);
    // Without developer mode or the right to make links this fails.
    const DWORD unprivileged = 0x2;   // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // A relative target is read from the link's folder.
    std::string pointed = platform_is_absolute(target) ? target : platform_folder_of(link) + "/" + target;
    // A target that is missing or not a folder gets a file link.
    bool folder = platform_file_kind(pointed.c_str()) == PLATFORM_DIRECTORY;
    DWORD flags = folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    // Some systems answer yes and make nothing: the link is looked for.
    auto made = [&] { return GetFileAttributesW(at.c_str()) != INVALID_FILE_ATTRIBUTES; };
    // Tries first with the flag that needs no privilege, then checks that the link really exists.
    if (CreateSymbolicLinkW(at.c_str(), to.c_str(), flags | unprivileged) && made()) return true;
    if (GetLastError() == ERROR_INVALID_PARAMETER && CreateSymbolicLinkW(at.c_str(), to.c_str(), flags) && made())
        return true;   // a system older than the flag
    // What needs no rights: a junction for a folder, a hard link for a file
    // on the same volume, and a copy when the caller allows one.
    std::string real = platform_real_path(pointed);
    // A junction needs the absolute real path; an empty result means the target could not be
    // opened.
    if (folder && !real.empty() && makeJunction(at, platformWide(real))) return true;
    // Hard links are made only for files, and they fail across volumes.
    if (!folder && CreateHardLinkW(at.c_str(), widePath(pointed.c_str()).c_str(), nullptr)) return true;
    // TRUE makes the copy fail rather than overwrite an existing file at the link's path.
    if (orCopy && !folder && CopyFileW(widePath(pointed.c_str()).c_str(), at.c_str(), TRUE)) return true;
    // The error text comes from whichever call failed last.
    return failWin32("cannot make the link", link);
}

bool platform_make_directory(const char* path) {
    if (CreateDirectoryW(widePath(path).c_str(), nullptr)) return true;
    // A folder that already exists counts as success; a file of that name still fails.
    if (GetLastError() == ERROR_ALREADY_EXISTS && platform_file_kind(path) == PLATFORM_DIRECTORY) return true;
    return failWin32("cannot create the folder", path);
}

std::string platform_temp_directory() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // GetTempPathW returns the length without the NUL, or the size it needs when the buffer is too
    // small. Results beyond MAX_PATH + 1 fall back to ".".
    std::string out = n > 0 && n <= MAX_PATH + 1 ? platform_normalize_path(platformUtf8(buffer)) : ".";
    // Drops a trailing slash except on a drive root: "C:/Users/x/Temp/" becomes "C:/Users/x/Temp",
    // but "C:/" stays.
    if (out.size() > 1 && out.back() == '/' && !(out.size() == 3 && out[1] == ':')) out.pop_back();
    return out;
}

std::string platform_make_unique_directory(const std::string& stem) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Mixes the process id, the tick count and the performance counter, so processes that start
    // together still draw different names.
    unsigned long long seed = (unsigned long long)GetCurrentProcessId() * 2654435761u ^ GetTickCount64();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    seed ^= (unsigned long long)now.QuadPart << 16;
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string path = stem;
        for (int i = 0; i < 6; i++) {
            // A linear congruential step. Its high bits pick one of the 62 characters, and six
            // such characters follow the stem, so "tmp-" may become "tmp-aB3x9Q".
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            path += letters[(seed >> 33) % 62];
        }
        // Creating the folder is both the existence test and the claim, so no other process can
        // take the name between a check and the create.
        if (CreateDirectoryW(platformWide(path).c_str(), nullptr)) return path;
        // Any error other than a name clash ends the search; 100 clashes in a row also give up.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    failWin32("cannot create a folder in", platform_folder_of(stem).c_str());
    return "";
}

std::string platform_make_temp_directory(const char* prefix) {
    return platform_make_unique_directory(platform_temp_directory() + "/" + prefix);
}

// Always reports success and changes nothing.
bool platform_default_permissions(const char*) { return true; }

bool platform_change_directory(const char* path) {
    return SetCurrentDirectoryW(widePath(path).c_str()) || failWin32("cannot enter", path);
}

std::string platform_working_directory() {
    // The first call returns the size including the NUL. The second returns the length without it,
    // and a result that reaches the size means the folder changed between the calls.
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return ".";
    std::wstring buffer(n, L'\0');
    n = GetCurrentDirectoryW(n, &buffer[0]);
    if (n == 0 || n >= buffer.size()) return ".";
    buffer.resize(n);
    return platform_normalize_path(platformUtf8(buffer.c_str()));
}

/* ==== Environment ==== */

void platform_utf8_arguments(int& argc, char**& argv) {
    int count = 0;
    // Rebuilds argv from the wide command line, so arguments outside the ANSI code page survive as
    // UTF-8.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return;
    // Kept for the life of the process, as argv is.
    static std::vector<std::string> texts;
    // The vectors are static so the pointers outlive this call. Every string is filled before any
    // pointer is taken, because push_back may move the strings. A second call replaces the first
    // argv.
    static std::vector<char*> pointers;
    texts.clear();
    for (int i = 0; i < count; i++) texts.push_back(platformUtf8(wide[i]));
    LocalFree(wide);
    pointers.clear();
    for (std::string& t : texts) pointers.push_back(&t[0]);
    // Ends the array with a null pointer, as argv[argc] is.
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
}

bool platform_get_env(const char* name, std::string& value) {
    std::wstring wide = platformWide(name);
    // Asked with no buffer, the call returns the size including the NUL, so 0 means the variable
    // is not set.
    DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0) {
        value.clear();
        return false;
    }
    std::wstring buffer(n, L'\0');
    n = GetEnvironmentVariableW(wide.c_str(), &buffer[0], n);
    // The second call returns the length without the NUL, so the resize drops the extra character.
    buffer.resize(n);
    value = platformUtf8(buffer.c_str());
    return true;
}

void platform_set_env(const char* name, const char* value, bool overwrite) {
    std::string old;
    if (!overwrite && platform_get_env(name, old)) return;
    // The C runtime keeps its own copy of the environment; _wputenv updates
    // both it and the process's, so getenv and child processes agree.
    std::wstring entry = platformWide(std::string(name) + "=" + value);
    // A value of "" makes the entry "NAME=", which _wputenv treats as removing the variable.
    _wputenv(entry.c_str());
}

// There is no video driver to choose on Windows, so this does nothing.
void platform_choose_video_driver() {}

std::string platform_find_program(const char* name) {
    auto runnable = [](const std::string& path) { return platform_file_kind(path.c_str()) == PLATFORM_FILE; };
    std::string n = name;
    // The ".exe" test ignores case, so "tool.EXE" also counts. Names of four characters or fewer
    // never match.
    bool hasExe = n.size() > 4 && _stricmp(n.c_str() + n.size() - 4, ".exe") == 0;
    // A name with a folder part is checked where it stands and is not searched for.
    if (n.find('/') != std::string::npos || n.find('\\') != std::string::npos) {
        if (runnable(n)) return n;
        if (!hasExe && runnable(n + ".exe")) return n + ".exe";
        return "";
    }
    std::string dirs;
    platform_get_env("PATH", dirs);
    // The folder of the program itself comes first, as Windows searches it first.
    dirs = platform_folder_of(platform_program_path()) + ";" + dirs;
    size_t i = 0;
    while (i <= dirs.size()) {
        size_t semi = dirs.find(';', i);
        if (semi == std::string::npos) semi = dirs.size();
        std::string dir = dirs.substr(i, semi - i);
        // Quotes around an entry are removed, so "\"C:/Program Files/x\"" searches C:/Program
        // Files/x.
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
        if (!dir.empty()) {
            std::string candidate = platform_normalize_path(dir + "/" + n);
            // The ".exe" form is tried before the bare name, so "tool" finds "dir/tool.exe" ahead
            // of "dir/tool".
            if (!hasExe && runnable(candidate + ".exe")) return candidate + ".exe";
            if (runnable(candidate)) return candidate;
        }
        // The loop also runs once with i equal to the size, which yields an empty entry that is
        // skipped; past that it ends.
        i = semi + 1;
    }
    return "";
}

long platform_process_id() { return (long)GetCurrentProcessId(); }

bool platform_process_exists(long pid) {
    if (pid <= 0) return false;
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)pid);
    // Access denied means the process exists but cannot be opened by this one.
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    // A zero-length wait that times out means the process is still running; an ended process is
    // already signalled.
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

bool platform_can_write(const char* folder) {
    // Access rights on Windows are lists, not bits: try it.
    std::string probe = platform_make_unique_directory(std::string(folder) + "/.vorlant-write-");
    if (probe.empty()) return false;
    RemoveDirectoryW(platformWide(probe).c_str());
    return true;
}

bool platform_can_execute(const char* path) {
    if (platform_file_kind(path) == PLATFORM_FILE) return true;
    return failWin32("cannot run", path);
}

/* ==== Console and messages ==== */

namespace {

// Set when this side made stdout.txt and stderr.txt itself.
std::wstring redirectedOut, redirectedErr;

// Whether the stream already writes into `file` (SDL's own start-up code may
// have redirected it before main).
bool writesInto(FILE* stream, const std::wstring& file) {
    // _get_osfhandle gives -1 for an invalid descriptor and -2 for a stream with no output handle.
    intptr_t os = _get_osfhandle(_fileno(stream));
    if (os == -1 || os == -2) return false;
    wchar_t name[MAX_PATH * 2];
    DWORD n = GetFinalPathNameByHandleW((HANDLE)os, name, MAX_PATH * 2, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= MAX_PATH * 2) return false;
    std::wstring mine = name;
    wchar_t full[MAX_PATH * 2];
    DWORD m = GetFullPathNameW(file.c_str(), MAX_PATH * 2, full, nullptr);
    if (m == 0 || m >= MAX_PATH * 2) return false;
    std::wstring wanted = full;
    // GetFinalPathNameByHandle answers with a "\\?\" prefix.
    if (mine.compare(0, 4, L"\\\\?\\") == 0) mine.erase(0, 4);
    // The two paths are compared without regard to case.
    return _wcsicmp(mine.c_str(), wanted.c_str()) == 0;
}

// As SDL's start-up code does: files left empty are removed at exit.
void removeEmptyOutput() {
    if (!redirectedOut.empty()) {
        // The stream is closed first so its handle is released and its data written before the
        // size is read.
        fclose(stdout);
        WIN32_FILE_ATTRIBUTE_DATA d;
        if (GetFileAttributesExW(redirectedOut.c_str(), GetFileExInfoStandard, &d) && !d.nFileSizeLow &&
            !d.nFileSizeHigh)
            DeleteFileW(redirectedOut.c_str());
    }
    if (!redirectedErr.empty()) {
        fclose(stderr);
        WIN32_FILE_ATTRIBUTE_DATA d;
        if (GetFileAttributesExW(redirectedErr.c_str(), GetFileExInfoStandard, &d) && !d.nFileSizeLow &&
            !d.nFileSizeHigh)
            DeleteFileW(redirectedErr.c_str());
    }
}

}  // namespace

void platform_setup_standard_streams() {
    std::string folder = platform_folder_of(platform_program_path());
    // Separators become backslashes because writesInto compares these names as text against the
    // name the system reports.
    std::wstring out = platformWide(folder + "/stdout.txt"), err = platformWide(folder + "/stderr.txt");
    for (wchar_t& c : out)
        if (c == L'/') c = L'\\';
    for (wchar_t& c : err)
        if (c == L'/') c = L'\\';
    // A stream already writing into the file is left alone. If reopening fails, nothing is
    // recorded and the file is not cleaned up.
    if (!writesInto(stdout, out) && _wfreopen(out.c_str(), L"w", stdout)) redirectedOut = out;
    if (!writesInto(stderr, err) && _wfreopen(err.c_str(), L"w", stderr)) redirectedErr = err;
    // The exit hook is registered only when this code redirected at least one stream.
    if (!redirectedOut.empty() || !redirectedErr.empty()) atexit(removeEmptyOutput);
    // The C runtime has no line buffering (_IOLBF buffers fully): unbuffered
    // output writes each printf at once, which gives the file every line as
    // soon as it is printed, as line buffering would.
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
}

void platform_binary_mode(FILE* stream) {
    // _O_BINARY stops CRLF translation on the stream; a null stream is ignored.
    if (stream) _setmode(_fileno(stream), _O_BINARY);
}

void platform_ignore_broken_pipes() {}

bool platform_stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

void platform_debugger_output(const char* text) { OutputDebugStringA(text); }

// The ANSI call, so the text is read in the ANSI code page, not as UTF-8.
void platform_message_box(const char* caption, const char* text) { MessageBoxA(nullptr, text, caption, MB_OK); }

bool platform_has_message_box() { return true; }

/* ==== Interrupts ==== */

namespace {

// Counts console events seen so far, incremented atomically on the event threads.
volatile LONG interruptsSeen = 0;
// The number for the first event, written once by a compare-exchange against 0; later events leave
// it alone.
volatile LONG firstInterrupt = 0;
void (*interruptHandler)() = nullptr;
bool everyTime = false;

// Runs on a thread Windows starts for the event. Closing the console gives
// the handler a few seconds before Windows ends the process itself.
BOOL WINAPI onConsoleEvent(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The numbers of the C runtime's signals: SIGINT, SIGBREAK, SIGTERM.
        InterlockedCompareExchange(&firstInterrupt, type == CTRL_C_EVENT ? 2 : type == CTRL_BREAK_EVENT ? 21 : 15, 0);
        // A second event ends the process at once unless PLATFORM_INTERRUPT_EVERY_TIME was given.
        // For example, Ctrl-C pressed twice quits even while the first call of the handler is
        // still running.
        if (InterlockedIncrement(&interruptsSeen) > 1 && !everyTime) ExitProcess(STATUS_CONTROL_C_EXIT);
        interruptHandler();
        // TRUE tells Windows the event was handled, so Ctrl-C no longer ends the process by
        // default.
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

bool platform_catch_interrupts(void (*handler)(), int flags) {
    if (!handler) return false;
    interruptHandler = handler;
    everyTime = (flags & PLATFORM_INTERRUPT_EVERY_TIME) != 0;
    // The handler is stored before the callback is registered, so an event never finds
    // interruptHandler null.
    return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

// 0 until the first event arrives.
int platform_interrupt_number() { return (int)firstInterrupt; }

void platform_end_by_interrupt() {
    fflush(stdout);
    // stdout is flushed explicitly before the process ends through ExitProcess.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

/* ==== Display ==== */

bool platform_display_size(int& width, int& height) {
    width = GetSystemMetrics(SM_CXSCREEN);
    height = GetSystemMetrics(SM_CYSCREEN);
    // Reads the primary screen's size and reports false when either side is zero.
    return width > 0 && height > 0;
}

/* ==== Time ==== */

double platform_monotonic_seconds() {
    // The counter frequency is read once and kept for every later call.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Seconds since an unspecified start, so only differences between two readings mean anything.
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

void platform_sleep_ms(int milliseconds) {
    // Zero or negative values return at once without sleeping.
    if (milliseconds > 0) Sleep((DWORD)milliseconds);
}
