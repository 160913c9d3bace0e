// platform/watch.h: changes under a folder tree, as they happen
//
// inotify on Linux (one watch per folder, new folders added as they appear),
// ReadDirectoryChangesW on Windows (one handle for the whole tree). Only the
// raw changes come out; how they are grouped is the caller's business.
#pragma once

#include <string>
#include <vector>

struct PlatformWatch;

struct PlatformChange {
    std::string path;   // relative to the base folder, '/' separators ("data/shaders/a.frag")
    bool folder;        // the change is about a folder
    // True when the file is whole again: closed after writing (Linux only),
    // renamed, or deleted. False while it may still be written (modified or
    // created); Windows never says when a writer closes, so its writes stay false.
    bool settled;
};

// Watches base/tree and everything below it. Null on failure, with a reason in `error`.
PlatformWatch* platform_watch_open(const std::string& base, const std::string& tree, std::string& error);
// Waits up to timeoutMs for changes and appends them to `changes`; the number
// appended, 0 when none came in time, -1 when the watch broke.
int platform_watch_read(PlatformWatch* watch, std::vector<PlatformChange>& changes, int timeoutMs);
void platform_watch_close(PlatformWatch* watch);
