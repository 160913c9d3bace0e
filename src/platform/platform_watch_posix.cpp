// platform/platform_watch_posix.cpp: the inotify side of platform/watch.h
#include "platform/watch.h"

#include "platform/folder.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

struct PlatformWatch {
    int fd = -1;
    std::string base;
    std::map<int, std::string> folders;   // watch descriptor -> folder relative to base
};

namespace {

const uint32_t WATCH_MASK =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_MODIFY | IN_DELETE_SELF;

// The folder and the folders below it (not through links), 16 levels at most.
// Each folder is opened first and the watch put on what was opened, so a
// folder swapped for a link meanwhile never gets its target watched.
void addTree(PlatformWatch* w, const std::string& relative, int depth) {
    if (depth > 16) return;
    // Opened one step at a time, no link followed on the way (platform/folder.h).
    PlatformFolder* dir = platform_folder_open(w->base, relative);
    if (!dir) return;
    char opened[64];
    snprintf(opened, sizeof opened, "/proc/self/fd/%d", platformFolderDescriptor(dir));
    int wd = inotify_add_watch(w->fd, opened, WATCH_MASK | IN_ONLYDIR);
    if (wd < 0 && errno == ENOENT)  // no /proc: the path, its last step not followed
        wd = inotify_add_watch(w->fd, (w->base + "/" + relative).c_str(), WATCH_MASK | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) {
        platform_folder_close(dir);
        return;
    }
    w->folders[wd] = relative;
    std::vector<std::string> entries, names;
    platform_folder_list(dir, entries);
    for (const std::string& n : entries)
        if (platform_folder_entry_kind(dir, n) == PLATFORM_DIRECTORY) names.push_back(n);
    platform_folder_close(dir);
    for (const std::string& n : names) addTree(w, relative + "/" + n, depth + 1);
}

}  // namespace

PlatformWatch* platform_watch_open(const std::string& base, const std::string& tree, std::string& error) {
    PlatformWatch* w = new PlatformWatch;
    w->base = base;
    w->fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (w->fd < 0) {
        error = "inotify is not available";
        delete w;
        return nullptr;
    }
    addTree(w, tree, 0);
    if (w->folders.empty()) {
        error = "cannot watch " + base + "/" + tree;
        platform_watch_close(w);
        return nullptr;
    }
    return w;
}

int platform_watch_read(PlatformWatch* w, std::vector<PlatformChange>& changes, int timeoutMs) {
    if (!w || w->fd < 0) return -1;
    pollfd pf{w->fd, POLLIN, 0};
    int r = poll(&pf, 1, timeoutMs);
    if (r <= 0) return 0;
    alignas(inotify_event) char buffer[16384];
    ssize_t n = read(w->fd, buffer, sizeof buffer);
    int added = 0;
    for (ssize_t p = 0; n > 0 && p + (ssize_t)sizeof(inotify_event) <= n;) {
        const inotify_event* e = (const inotify_event*)(buffer + p);
        p += sizeof(inotify_event) + e->len;
        auto folder = w->folders.find(e->wd);
        if (folder == w->folders.end() || e->len == 0) continue;
        PlatformChange c;
        c.path = folder->second + "/" + e->name;
        c.folder = (e->mask & IN_ISDIR) != 0;
        c.settled = (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)) != 0;
        // A new folder is watched at once, with what it already holds.
        if (c.folder && (e->mask & (IN_CREATE | IN_MOVED_TO))) addTree(w, c.path, 1);
        changes.push_back(c);
        added++;
    }
    return added;
}

void platform_watch_close(PlatformWatch* w) {
    if (!w) return;
    if (w->fd >= 0) close(w->fd);
    delete w;
}
