// platform/platform_watch_win32.cpp: the ReadDirectoryChangesW side of platform/watch.h
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif

#include "platform/watch.h"

#include "platform/platform.h"
#include "platform/platform_internal.h"

#include <windows.h>

// Watches one directory tree through an overlapped ReadDirectoryChangesW request. The request
// stays outstanding between calls to platform_watch_read and is renewed after each one.
struct PlatformWatch {
    HANDLE folder = INVALID_HANDLE_VALUE;
    // A manual-reset event signalled when the request completes. It stays signalled until
    // platform_watch_read resets it.
    HANDLE event = nullptr;
    OVERLAPPED overlapped;
    // True while a request is outstanding. During that time the system may still write into buffer
    // and overlapped, so neither may be reused or freed until the request completes or is
    // cancelled.
    bool pending = false;
    std::string base;
    std::string tree;   // prefix of every reported path
    // FILE_NOTIFY_INFORMATION records start on DWORD boundaries, so the buffer is aligned the same
    // way.
    alignas(DWORD) unsigned char buffer[64 * 1024];
};

namespace {

bool request(PlatformWatch* w) {
    // The OVERLAPPED is cleared before each new request, then the event is attached to it again.
    ZeroMemory(&w->overlapped, sizeof w->overlapped);
    w->overlapped.hEvent = w->event;
    const DWORD filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                         FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_CREATION;
    // TRUE watches the whole subtree, not just the top folder. On failure, pending turns false,
    // and every later read returns -1.
    w->pending = ReadDirectoryChangesW(w->folder, w->buffer, sizeof w->buffer, TRUE, filter, nullptr, &w->overlapped,
                                       nullptr) != 0;
    return w->pending;
}

}  // namespace

PlatformWatch* platform_watch_open(const std::string& base, const std::string& tree, std::string& error) {
    PlatformWatch* w = new PlatformWatch;
    w->base = base;
    w->tree = tree;
    std::wstring path = platformWide(base + "/" + tree);
    w->folder = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    w->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (w->folder == INVALID_HANDLE_VALUE || !w->event || !request(w)) {
        error = "cannot watch " + base + "/" + tree;
        platform_watch_close(w);
        return nullptr;
    }
    return w;
}

int platform_watch_read(PlatformWatch* w, std::vector<PlatformChange>& changes, int timeoutMs) {
    // Without a pending request nothing can arrive, so the caller gets -1 instead of a wait.
    if (!w || !w->pending) return -1;
    DWORD waited = WaitForSingleObject(w->event, timeoutMs < 0 ? INFINITE : (DWORD)timeoutMs);
    if (waited == WAIT_TIMEOUT) return 0;
    DWORD bytes = 0;
    // FALSE means no wait here, because the wait already happened above. A failure drops the
    // request, and later reads return -1.
    if (!GetOverlappedResult(w->folder, &w->overlapped, &bytes, FALSE)) {
        w->pending = false;
        return -1;
    }
    ResetEvent(w->event);
    int added = 0;
    // Zero bytes: too many changes for the buffer; the caller learns nothing
    // more precise, so the tree itself is reported changed.
    if (bytes == 0) {
        changes.push_back({w->tree, true, true});
        added++;
    }
    for (DWORD offset = 0; bytes > 0;) {
        const FILE_NOTIFY_INFORMATION* n = (const FILE_NOTIFY_INFORMATION*)(w->buffer + offset);
        // FileNameLength counts bytes and the name has no terminating NUL, so 10 bytes make 5 wide
        // characters.
        std::wstring name(n->FileName, n->FileNameLength / sizeof(wchar_t));
        PlatformChange c;
        c.path = platform_normalize_path(w->tree + "/" + platformUtf8(name.c_str()));
        // Only removals and renames count as settled. Additions and modifications may be followed
        // by more writes.
        c.settled = n->Action == FILE_ACTION_REMOVED || n->Action == FILE_ACTION_RENAMED_OLD_NAME ||
                    n->Action == FILE_ACTION_RENAMED_NEW_NAME;
        // A removed name or an old name can no longer be inspected on disk, so it never counts as
        // a folder. For other names the disk is checked now, and a name already gone by then reads
        // as not a folder.
        c.folder = n->Action != FILE_ACTION_REMOVED && n->Action != FILE_ACTION_RENAMED_OLD_NAME &&
                   platform_file_kind((w->base + "/" + c.path).c_str()) == PLATFORM_DIRECTORY;
        changes.push_back(c);
        added++;
        // A zero NextEntryOffset marks the last record.
        if (n->NextEntryOffset == 0) break;
        offset += n->NextEntryOffset;
    }
    // The next request reuses the buffer, so it is made only after every record is read. If it
    // fails, the changes already gathered are still returned, and pending stays false so the next
    // read returns -1.
    if (!request(w)) return added ? added : -1;
    return added;
}

void platform_watch_close(PlatformWatch* w) {
    if (!w) return;
    if (w->pending) {
        CancelIoEx(w->folder, &w->overlapped);
        DWORD bytes = 0;
        // Waits (TRUE) for the cancelled request to finish, so the system no longer writes into
        // the buffer when it is deleted below.
        GetOverlappedResult(w->folder, &w->overlapped, &bytes, TRUE);
    }
    if (w->folder != INVALID_HANDLE_VALUE) CloseHandle(w->folder);
    if (w->event) CloseHandle(w->event);
    delete w;
}
