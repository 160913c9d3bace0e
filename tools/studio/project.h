// tools/studio/project.h: the demo as the studio sees it, and every change made to it
// Owns:     the sections of DIR's scripts with where they live, the link to the engine
//           (requests, polling, reconnection), the changes the page asks for, live reload
// Not here: HTTP (main.cpp), the protocol bytes (engine.cpp), script text edits (script.cpp)
#pragma once

#include <nlohmann/json.hpp>

#include <set>
#include <string>

struct StudioOptions {
    std::string demoDir;     // absolute, real path
    std::string engineProgram;
    std::string attachHost;  // empty: the studio starts its own engine
    int attachPort = 0;
    int enginePort = 0;      // for the engine the studio starts (0: any free port)
};

using json = nlohmann::json;

// A reply for the page: {"ok": bool, "error": text, ...}.
json prj_open(const StudioOptions& options, std::string& error);
void prj_close();

// Changing requests carry "window" (the page window: its own undo history)
// and "base" (the version of the section text the change was made from: a
// section changed on disk since is not overwritten, the reply says
// "conflict" and holds the section as it is now).
json prj_state(long long knownVersion, const std::string& window);
json prj_command(const std::string& op, double time);
json prj_apply(int uid, const std::string& text, const json& request);
json prj_move(int uid, const json& request);
json prj_toggle(int uid, const json& request);
json prj_delete(int uid, const json& request);
json prj_revert(int uid);
json prj_add(const std::string& file, const std::string& text, const json& request);
json prj_undo(const json& request, bool redo);
json prj_start_engine();
// Stops the engine the studio started and starts it again on the files as they are.
json prj_restart_engine();
json prj_templates();
// The music's peaks (the first [sound] section's file), 100 per second.
json prj_waveform();
// The bookmarks kept in DIR/.studio (not in the scripts); `replace` sets them.
json prj_bookmarks(const json* replace);
// The current frame as an uncompressed TGA (empty with `error` set when none).
std::string prj_frame(std::string& error);
// Reads a file of the demo (path relative to DIR, confined to it).
bool prj_read_file(const std::string& path, std::string& bytes, std::string& error);
// Live reload: the watcher's batch of changed paths (relative to DIR).
void prj_files_changed(const std::set<std::string>& paths);
// Confines a path from a request to DIR: relative, no "..", no link leading out.
bool prj_confine(const std::string& demoDir, const std::string& path, std::string& full, std::string& error);
