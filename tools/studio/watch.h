// tools/studio/watch.h: watches DIR/data and reports changed files in coalesced batches
// Owns:     the batching of the changes platform/watch.h reports under DIR/data
// Not here: what a change means (project.cpp)
#pragma once

#include <functional>
#include <set>
#include <string>

// Paths are relative to DIR ("data/shaders/plasma.frag"). An editor's several
// writes of one save come in one batch.
using WatchHandler = std::function<void(const std::set<std::string>& changed)>;

// A batch is handed over `settledMs` after the last event when every file of
// it was closed after writing (or renamed, or deleted), `quietMs` after the
// last event while one is still being written, and at most `maxDelayMs` after
// the first event.
bool watch_start(const std::string& demoDir, int settledMs, int quietMs, int maxDelayMs, WatchHandler handler,
                 std::string& error);
void watch_stop();

// With VORLANT_STUDIO_TRACE set, writes "studio-trace MICROSECONDS WHAT DETAIL"
// to standard error (the monotonic clock, the same for every process): where
// the time of a live reload goes.
void watch_trace(const char* what, const std::string& detail = "");
