// tools/studio/history.h: undo and redo, one history per page window
// Owns:     the changes each window made, as texts before and after, with the neighbours a
//           deleted section stood between
// Not here: running a change (project.cpp), finding a section on disk (document.cpp)
//
// A change is undone as the inverse change, found again by content: the
// section must still read as the change left it, else the undo is refused.
#pragma once

#include <string>

// One change: `before` empty means the change added the section, `after`
// empty that it deleted it.
struct Change {
    std::string file, type;
    int ordinal = 0;                 // place among its type when the change was made
    std::string before, after;
    // Around a deleted section: the versions of the sections just before and
    // after it, so that an undo puts it back between the same sections.
    std::string prevVersion, nextVersion;
};

// Records a change made by `window` (a new change drops that window's redos).
void hist_record(const std::string& window, const Change& c);
// Takes the change to undo (or redo); false when there is none.
bool hist_take(const std::string& window, bool redo, Change& c);
// Gives a taken change back (its undo or redo did not run).
void hist_give_back(const std::string& window, bool redo, const Change& c);
// Puts the change just undone on the redo list (or the redone one on the undo list).
void hist_done(const std::string& window, bool redo, const Change& c);
int hist_count(const std::string& window, bool redo);
