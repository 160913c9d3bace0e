// tools/studio/watch.cpp: watches DIR/data and reports changed files in coalesced batches
// Owns:     the inotify descriptor and its thread
// Not here: what a change means (project.cpp)

#include "watch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>

// ---- module state ----

namespace {

int inotifyFd = -1;
std::thread worker;
std::atomic<bool> stopping{false};
std::map<int, std::string> watchDirs;  // watch descriptor -> directory relative to DIR
std::string root;

const uint32_t WATCH_MASK =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_MODIFY | IN_DELETE_SELF;

// ---- static helpers ----

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void addTree(const std::string& relative, int depth) {
    if (depth > 16) return;
    std::string full = root + "/" + relative;
    int wd = inotify_add_watch(inotifyFd, full.c_str(), WATCH_MASK | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) return;
    watchDirs[wd] = relative;
    if (DIR* d = opendir(full.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            struct stat st;
            if (lstat((full + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) addTree(relative + "/" + n, depth + 1);
        }
        closedir(d);
    }
}

void run(int settledMs, int quietMs, int maxDelayMs, WatchHandler handler) {
    std::set<std::string> batch;
    std::set<std::string> writing;  // files of the batch not closed since their last write
    long long first = 0, last = 0;
    alignas(inotify_event) char buffer[16384];
    auto due = [&]() { return std::min(last + (writing.empty() ? settledMs : quietMs), first + maxDelayMs); };
    while (!stopping) {
        int timeout = 200;
        if (!batch.empty()) timeout = (int)std::max<long long>(0, due() - nowMs());
        pollfd pf{inotifyFd, POLLIN, 0};
        int r = poll(&pf, 1, timeout);
        if (r > 0) {
            ssize_t n = read(inotifyFd, buffer, sizeof buffer);
            for (ssize_t p = 0; n > 0 && p + (ssize_t)sizeof(inotify_event) <= n;) {
                const inotify_event* e = (const inotify_event*)(buffer + p);
                p += sizeof(inotify_event) + e->len;
                auto dir = watchDirs.find(e->wd);
                if (dir == watchDirs.end() || e->len == 0) continue;
                std::string path = dir->second + "/" + e->name;
                if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO))) addTree(path, 1);
                if (e->mask & IN_ISDIR) continue;
                // The studio's own temporary files are no changes of the demo.
                if (std::string(e->name).rfind(".studio-save-", 0) == 0) continue;
                if (batch.empty()) {
                    first = nowMs();
                    watch_trace("event", path);
                }
                last = nowMs();
                batch.insert(path);
                if (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)) writing.erase(path);
                else if (e->mask & (IN_MODIFY | IN_CREATE)) writing.insert(path);
            }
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
    root = demoDir;
    inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyFd < 0) {
        error = "inotify is not available";
        return false;
    }
    addTree("data", 0);
    if (watchDirs.empty()) {
        error = "cannot watch " + demoDir + "/data";
        return false;
    }
    stopping = false;
    worker = std::thread(run, settledMs, quietMs, maxDelayMs, handler);
    return true;
}

void watch_trace(const char* what, const std::string& detail) {
    static const bool on = getenv("VORLANT_STUDIO_TRACE") != nullptr;
    if (!on) return;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    fprintf(stderr, "studio-trace %lld %s %s\n", (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000, what, detail.c_str());
    fflush(stderr);
}

void watch_stop() {
    stopping = true;
    if (worker.joinable()) worker.join();
    if (inotifyFd >= 0) close(inotifyFd);
    inotifyFd = -1;
}
