// tools/studio/watch.h: watches DIR/data and reports changed files in coalesced batches
// Owns:     the inotify descriptor, one watch per directory under DIR/data, the batching
// Not here: what a change means (project.cpp)
#pragma once

#include <functional>
#include <set>
#include <string>

// Paths are relative to DIR ("data/shaders/plasma.frag"). A batch is handed
// over once no event has come for `quietMs` (or `maxDelayMs` after its first
// event), so an editor's several writes of one save are one batch.
using WatchHandler = std::function<void(const std::set<std::string>& changed)>;

bool watch_start(const std::string& demoDir, int quietMs, int maxDelayMs, WatchHandler handler, std::string& error);
void watch_stop();
