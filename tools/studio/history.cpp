// tools/studio/history.cpp: undo and redo, one history per page window
// Owns:     the per-window lists, their depth
// Not here: running changes (project.cpp)

#include "history.h"

#include <deque>
#include <map>
#include <mutex>

// ---- module state ----

namespace {

// DEPTH caps each undo and redo list at 100 changes; WINDOWS caps how many windows keep a history,
// so a 65th window evicts the one used least recently.
enum { DEPTH = 100, WINDOWS = 64 };

// Both lists of one window, with `used` set to the clock value of its latest access, which
// eviction compares.
struct Lists {
    std::deque<Change> undo, redo;
    unsigned long long used = 0;
};

std::mutex lock;
std::map<std::string, Lists> windows;
unsigned long long clock_ = 0;

// Creates the entry on first use and stamps it with a strictly rising clock, so the window just
// touched holds the highest stamp and is never the one erased; erasing other map entries leaves
// `l` valid.
Lists& listsOf(const std::string& window) {
    Lists& l = windows[window];
    l.used = ++clock_;
    // A page left open for days does not keep every window it ever had.
    while (windows.size() > WINDOWS) {
        auto oldest = windows.begin();
        for (auto it = windows.begin(); it != windows.end(); ++it)
            if (it->second.used < oldest->second.used) oldest = it;
        windows.erase(oldest);
    }
    return windows[window];
}

// Drops from the front, so after a 101st push the oldest change is gone.
void push(std::deque<Change>& d, const Change& c) {
    d.push_back(c);
    while (d.size() > DEPTH) d.pop_front();
}

}  // namespace

// ---- public ----

void hist_record(const std::string& window, const Change& c) {
    std::lock_guard<std::mutex> g(lock);
    Lists& l = listsOf(window);
    push(l.undo, c);
    // A new change invalidates what could be redone.
    l.redo.clear();
}

// The change leaves its list here; the caller must follow with hist_done or hist_give_back, else
// it is lost.
bool hist_take(const std::string& window, bool redo, Change& c) {
    std::lock_guard<std::mutex> g(lock);
    Lists& l = listsOf(window);
    std::deque<Change>& d = redo ? l.redo : l.undo;
    if (d.empty()) return false;
    c = d.back();
    d.pop_back();
    return true;
}

void hist_give_back(const std::string& window, bool redo, const Change& c) {
    std::lock_guard<std::mutex> g(lock);
    Lists& l = listsOf(window);
    push(redo ? l.redo : l.undo, c);
}

// Lands on the opposite list: an undone change becomes redoable, a redone one undoable again.
void hist_done(const std::string& window, bool redo, const Change& c) {
    std::lock_guard<std::mutex> g(lock);
    Lists& l = listsOf(window);
    push(redo ? l.undo : l.redo, c);
}

int hist_count(const std::string& window, bool redo) {
    std::lock_guard<std::mutex> g(lock);
    // Uses find, not listsOf: counting neither creates a window nor refreshes its stamp; an
    // unknown window counts 0.
    auto it = windows.find(window);
    if (it == windows.end()) return 0;
    return (int)(redo ? it->second.redo.size() : it->second.undo.size());
}
