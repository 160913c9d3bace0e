// tools/studio/watch.cpp: watches DIR/data and reports changed files in coalesced batches
// Owns:     the watch of the tree (platform/watch.h) and its thread
// Not here: what a change means (project.cpp)

#include "watch.h"

#include "platform/platform.h"
#include "platform/watch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

// ---- module state ----

namespace {

PlatformWatch* watcher = nullptr;
std::thread worker;
std::atomic<bool> stopping{false};

// ---- static helpers ----

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void run(int settledMs, int quietMs, int maxDelayMs, WatchHandler handler) {
    std::set<std::string> batch;
    std::set<std::string> writing;  // files of the batch not closed since their last write
    long long first = 0, last = 0;
    std::vector<PlatformChange> changes;
    auto due = [&]() { return std::min(last + (writing.empty() ? settledMs : quietMs), first + maxDelayMs); };
    while (!stopping) {
        int timeout = 200;
        if (!batch.empty()) timeout = (int)std::max<long long>(0, due() - nowMs());
        changes.clear();
        platform_watch_read(watcher, changes, timeout);
        for (const PlatformChange& c : changes) {
            if (c.folder) continue;
            // The studio's own temporary files are no changes of the demo.
            if (platform_base_name(c.path).rfind(".studio-save-", 0) == 0) continue;
            if (batch.empty()) {
                first = nowMs();
                watch_trace("event", c.path);
            }
            last = nowMs();
            batch.insert(c.path);
            if (c.settled) writing.erase(c.path);
            else writing.insert(c.path);
        }
        if (!batch.empty() && nowMs() >= due()) {
            std::set<std::string> done;
            done.swap(batch);
            writing.clear();
            watch_trace("batch", std::to_string(done.size()));
            handler(done);
        }
    }
}

}  // namespace

// ---- public ----

bool watch_start(const std::string& demoDir, int settledMs, int quietMs, int maxDelayMs, WatchHandler handler,
                 std::string& error) {
    watcher = platform_watch_open(demoDir, "data", error);
    if (!watcher) return false;
    stopping = false;
    worker = std::thread(run, settledMs, quietMs, maxDelayMs, handler);
    return true;
}

void watch_trace(const char* what, const std::string& detail) {
    static const bool on = getenv("VORLANT_STUDIO_TRACE") != nullptr;
    if (!on) return;
    fprintf(stderr, "studio-trace %lld %s %s\n", (long long)(platform_monotonic_seconds() * 1e6), what, detail.c_str());
    fflush(stderr);
}

void watch_stop() {
    stopping = true;
    if (worker.joinable()) worker.join();
    platform_watch_close(watcher);
    watcher = nullptr;
}
