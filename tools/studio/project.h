// tools/studio/project.h: the demo as the studio sees it, and every change made to it
// Owns:     the sections of DIR's scripts with where they live, the link to the engine
//           (requests, polling, reconnection), saving, undo/redo, live reload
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

json prj_state(long long knownVersion);
json prj_command(const std::string& op, double time);
json prj_apply(int uid, const std::string& text);
json prj_move(int uid, const json& request);
json prj_toggle(int uid);
json prj_delete(int uid);
json prj_revert(int uid);
json prj_add(const std::string& file, const std::string& text);
json prj_undo();
json prj_redo();
json prj_start_engine();
json prj_templates();
// The current frame as an uncompressed TGA (empty with `error` set when none).
std::string prj_frame(std::string& error);
// Reads a file of the demo (path relative to DIR, confined to it).
bool prj_read_file(const std::string& path, std::string& bytes, std::string& error);
// Live reload: the watcher's batch of changed paths (relative to DIR).
void prj_files_changed(const std::set<std::string>& paths);
// Confines a path from a request to DIR: relative, no "..", no link leading out.
bool prj_confine(const std::string& demoDir, const std::string& path, std::string& full, std::string& error);
