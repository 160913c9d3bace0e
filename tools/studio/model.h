// tools/studio/model.h: what the studio's own modules share about the demo (not for main.cpp)
// Owns:     the section and script records, the state they live in, and the helpers the
//           change, live-reload and engine-link code all use
// Not here: the public requests (project.h)
//
// project.cpp holds the state and the engine link, edits.cpp the changes the
// page asks for (written against the files on disk), reload.cpp what a file
// saved by another tool changes.
#pragma once

#include "document.h"
#include "engine.h"
#include "history.h"
#include "project.h"
#include "script.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace studio {

// ---- constants and types ----

enum {
    SECTION_TIMEOUT_MS = 20000,  // a section may load a large model
    PING_TIMEOUT_MS = 1500,
    PING_PERIOD_MS = 100,
    TEXT_LIMIT = 4000,           // the engine reads requests of at most 4095 characters
    EVENT_COUNT = 40,
};

struct StudioSection {
    int uid = 0;
    std::string file;        // script name in DIR/data
    std::string text;        // as in the file, with '\n' line ends
    std::string engineId;    // what the engine knows it by; empty: not reachable
    std::string loadedText;  // the text the engine holds, as sent
    // The files the engine says the section reads (kind, normalised path), for
    // the loaded text `readsFor`; while that differs from loadedText the
    // section's strings are searched instead.
    std::vector<std::pair<std::string, std::string>> reads;
    std::string readsFor;    // empty: not asked yet
    bool readsListed = false;  // the engine listed it (else: not known to the engine)
    SectionInfo info;
    std::string error;       // the engine's last refusal about it
    std::string pending;     // a text waiting for the engine to come back
    std::string pendingBase; // the version it was made from
    std::string pendingWindow;
    bool queued = false;     // pending waits for the engine to come back
};

struct Script {
    std::string bytes;
    std::vector<int> uids;  // one per block, in file order
};

struct EngineStatus {
    bool connected = false;
    double fps = 0, time = 0;
    int state = 0;
    std::string message;
};

// Where a change comes from: the page window (its own history) and the
// version of the section text the change was made from (empty: the version
// the studio holds).
struct Origin {
    std::string window, base;
    bool record = true;  // false for undo and redo: they are recorded by their caller
};

// ---- state (project.cpp) ----

extern std::recursive_mutex lock;  // held by every request and by live reload
extern StudioOptions opts;
extern EngineProcess engine;
extern std::map<std::string, Script> scripts;  // by name: the engine's reading order
extern std::map<int, StudioSection> sections;
extern int nextUid;
extern bool engineListsFiles;   // false once the engine refused "section::references"
extern std::string restartNeeded;

// ---- helpers (project.cpp) ----

void touch();
void note(const std::string& kind, const std::string& text);
std::string lower(std::string s);
std::string baseName(const std::string& path);
bool attached();
EngineReply request(const std::string& body, int timeoutMs = SECTION_TIMEOUT_MS);
bool connected();
json fail(const std::string& error);
bool idTaken(const std::string& id);
std::string freshId(const std::string& type);
std::string chooseEngineId(const StudioSection& s, const SectionInfo& info);
std::string engineText(const std::string& text, const SectionInfo& info, const std::string& engineId);
std::string textProblem(const std::string& text, const SectionInfo& info);
std::string dataPath(const std::string& name);
void adoptScript(const std::string& name, const std::string& bytes, const std::vector<int>& uids);
int blockIndex(const Script& s, int uid);
std::vector<std::string> configLines(const std::string& bytes);
EngineReply sendSection(StudioSection& s, const std::string& text, const SectionInfo& info);
json sectionJson(const StudioSection& s);

// ---- changes (edits.cpp) ----

Origin originOf(const json& req);
// Takes in what the disk holds, then checks that section `uid` is still version `base`.
json checkBase(int uid, const std::string& base);
json commitText(int uid, const std::string& text, const std::string& version, const Origin& origin);
json doEdit(int uid, const std::string& rawText, const Origin& origin, bool giveId = true);
json doDelete(int uid, const Origin& origin);
json doInsert(const std::string& file, const std::string& prevVersion, const std::string& nextVersion, bool atEnd,
              const std::string& rawText, bool giveId, const Origin& origin);
json replay(const Change& c, bool redo);

// ---- live reload (reload.cpp) ----

void scriptChanged(const std::string& name);
void fileChanged(const std::string& path);
bool readsAsked(const StudioSection& s);
void learnReferences(const std::vector<int>& uids);
void learnStaleReferences();

}  // namespace studio
