// tools/studio/project.cpp: the demo as the studio sees it, and the requests the page makes
// Owns:     the state of model.h (sections with their file and engine id), the engine link
//           and its poller, the public requests
// Not here: HTTP (main.cpp), the protocol bytes (engine.cpp), the changes themselves
//           (edits.cpp), live reload (reload.cpp), script text edits (script.cpp)
//
// Every section has an engine id: its own `id`, or for a section that has none
// a private "_sN" the studio gives it in the copies of the scripts its engine
// reads, so that any section can be updated or deleted. The first edit made in
// the page gives such a section a real id, written into the file.

#include "project.h"

#include "model.h"
#include "script.h"
#include "templates.h"
#include "validate.h"
#include "workdir.h"
#include "watch.h"
#include "waveform.h"

#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace studio {

// ---- module state ----

std::recursive_mutex lock;
StudioOptions opts;
EngineProcess engine;
std::map<std::string, Script> scripts;  // by name: the engine's reading order
std::map<int, StudioSection> sections;
std::deque<json> events;
int nextUid = 1, nextPrivateId = 1;
std::atomic<long long> version{1};

std::mutex statusLock;
EngineStatus status;

std::thread poller;
std::atomic<bool> stopping{false};
bool engineListsFiles = true;  // false once the engine refused "section::references"
// The user's line of each line of the engine's copies (by script name).
std::map<std::string, std::vector<int>> copyLines;
// Configuration lines changed since the engine started: it reads them only then.
std::string restartNeeded;

// ---- static helpers: small ----

void touch() { version++; }

void note(const std::string& kind, const std::string& text) {
    json e = {{"kind", kind}, {"text", text}, {"at", (long long)time(nullptr)}};
    events.push_back(e);
    while (events.size() > EVENT_COUNT) events.pop_front();
    touch();
}

std::string lower(std::string s) {
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

std::string baseName(const std::string& path) {
    size_t p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

bool attached() { return !opts.attachHost.empty(); }

EngineReply request(const std::string& body, int timeoutMs) {
    if (attached()) return eng_request(opts.attachHost, opts.attachPort, body, timeoutMs);
    return eng_request("127.0.0.1", engine.port, body, timeoutMs);
}

bool connected() {
    std::lock_guard<std::mutex> g(statusLock);
    return status.connected;
}

json fail(const std::string& error) { return {{"ok", false}, {"error", error}}; }

// ---- static helpers: engine texts ----

bool idTaken(const std::string& id) {
    for (const auto& s : sections)
        if (s.second.info.id == id || s.second.engineId == id) return true;
    return false;
}

std::string privateId() {
    std::string id;
    do id = "_s" + std::to_string(nextPrivateId++);
    while (idTaken(id));
    return id;
}

std::string freshId(const std::string& type) {
    std::string base = type.empty() ? "section" : type;
    for (int n = 1;; n++) {
        std::string id = base + "_" + std::to_string(n);
        if (!idTaken(id)) return id;
    }
}

bool isPrivateId(const std::string& id) { return id.rfind("_s", 0) == 0; }

// The id the engine knows a section by: its own when no other section has
// it, else (for the engine the studio runs) a private one.
std::string chooseEngineId(const StudioSection& s, const SectionInfo& info) {
    bool unique = !info.id.empty();
    for (const auto& p : sections)
        if (unique && p.first != s.uid && p.second.info.id == info.id) unique = false;
    if (unique) return info.id;
    if (attached()) return "";
    if (isPrivateId(s.engineId) && s.engineId != info.id) return s.engineId;
    return privateId();
}

// The text the engine gets: the section's own, with its engine id in place of
// (or added to) its id line when the two differ.
// Comment lines stay in the file only: the engine has no use for them, and
// they may hold any character (the protocol's "::" included).
std::string engineText(const std::string& text, const SectionInfo& info, const std::string& engineId) {
    std::string bare = scr_strip_comments(text);
    if (engineId.empty() || info.id == engineId) return bare;
    return scr_set_key(bare, "id", engineId);
}

// Checks a text from the page or a file before it goes to the engine.
std::string textProblem(const std::string& text, const SectionInfo& info) {
    if (info.headers != 1)
        return info.headers == 0 ? "The text holds no section: it must start with a [type] line"
                                 : "The text holds more than one section";
    std::string bare = scr_strip_comments(text);
    if (bare.find(':') != std::string::npos)
        return "A section text cannot contain ':' outside comments (the protocol separates fields with it)";
    if (bare.size() > TEXT_LIMIT) return "The section text is too long for the engine (at most 4000 characters)";
    if (!tpl_known_type(info.type)) return "Unknown section type '" + info.type + "'";
    return val_section_text(text);
}

// ---- static helpers: files ----

std::string dataPath(const std::string& name) { return opts.demoDir + "/data/" + name; }

// Re-reads the blocks of a script after the studio changed it; `uids` is the
// new order, one per block.
void adoptScript(const std::string& name, const std::string& bytes, const std::vector<int>& uids) {
    Script& s = scripts[name];
    s.bytes = bytes;
    s.uids = uids;
    ScriptFile f = scr_parse(bytes);
    for (size_t i = 0; i < f.blocks.size() && i < uids.size(); i++) {
        StudioSection& sec = sections[uids[i]];
        sec.text = f.blocks[i].text;
        sec.info = scr_info(sec.text);
    }
}

int blockIndex(const Script& s, int uid) {
    for (size_t i = 0; i < s.uids.size(); i++)
        if (s.uids[i] == uid) return (int)i;
    return -1;
}

std::vector<std::string> scriptNames() {
    std::vector<std::string> names;
    std::vector<std::string> entries;
    platform_list_directory((opts.demoDir + "/data").c_str(), entries);
    for (const std::string& n : entries) {
        if (strcasecmp(n.c_str(), "Vorlant.app") == 0) continue;
        if (n.rfind(".studio-save-", 0) == 0 || !scr_is_script_name(n)) continue;
        names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ---- static helpers: the model from the files ----

void loadScripts() {
    scripts.clear();
    sections.clear();
    for (const std::string& name : scriptNames()) {
        std::string bytes, why;
        if (!doc_read(opts.demoDir, name, bytes, &why)) {
            note("error", "cannot read data/" + name + ": " + why);
            continue;
        }
        Script& sc = scripts[name];
        sc.bytes = bytes;
        ScriptFile f = scr_parse(bytes);
        for (const ScriptBlock& b : f.blocks) {
            StudioSection s;
            s.uid = nextUid++;
            s.file = name;
            s.text = b.text;
            s.info = scr_info(b.text);
            sc.uids.push_back(s.uid);
            sections[s.uid] = s;
        }
    }
    // Engine ids after every user id is known, so private ones never clash.
    for (auto& p : sections) {
        StudioSection& s = p.second;
        s.engineId = chooseEngineId(s, s.info);
        s.loadedText = engineText(s.text, s.info, s.engineId);
    }
}

// The scripts for the engine the studio starts: ids added where missing.
// Also notes, per copy, the user's line number of each of its lines.
std::vector<std::pair<std::string, std::string>> engineScripts() {
    std::vector<std::pair<std::string, std::string>> out;
    copyLines.clear();
    for (auto& p : scripts) {
        ScriptFile f = scr_parse(p.second.bytes);
        std::string bytes;
        std::vector<int>& lineOf = copyLines[p.first];
        size_t block = 0;
        for (size_t i = 0; i < f.lines.size(); i++) {
            bytes += f.lines[i];
            lineOf.push_back((int)i + 1);
            if (block < f.blocks.size() && f.blocks[block].firstLine == i) {
                const StudioSection& s = sections[p.second.uids[block]];
                if (!s.engineId.empty() && s.engineId != s.info.id) {
                    // A later id line would win: the engine's copy says only the engine id.
                    if (bytes.back() != '\n' && bytes.back() != '\r') bytes += f.newline;
                    bytes += "id " + s.engineId + f.newline;
                    lineOf.push_back((int)i + 1);  // the added id line: the header's
                    for (size_t k = i + 1; k < f.blocks[block].endLine; k++) {
                        std::istringstream in(f.lines[k]);
                        std::string key;
                        in >> key;
                        if (strcasecmp(key.c_str(), "id") == 0) f.lines[k] = ";" + f.lines[k];
                    }
                }
                block++;
            }
        }
        out.push_back({p.first, bytes});
    }
    return out;
}

// The engine names lines of its copies ("file './data/NAME', line N"): the
// user's own line numbers take their place.
std::string userLines(const std::string& text) {
    static const std::regex where("(file '\\./data/([^']+)', line )([0-9]+)");
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), where);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        out += text.substr(last, (size_t)m.position(0) - last);
        auto lines = copyLines.find(m[2].str());
        long n = strtol(m[3].str().c_str(), nullptr, 10);
        if (lines != copyLines.end() && n >= 1 && (size_t)n <= lines->second.size())
            out += m[1].str() + std::to_string(lines->second[(size_t)n - 1]);
        else
            out += m[0].str();
        last = (size_t)(m.position(0) + m.length(0));
    }
    return out + text.substr(last);
}

// The configuration lines of a script (those before its first section).
std::vector<std::string> configLines(const std::string& bytes) {
    ScriptFile f = scr_parse(bytes);
    std::vector<std::string> out;
    size_t stop = f.blocks.empty() ? f.lines.size() : f.blocks[0].firstLine;
    for (size_t i = 0; i < stop; i++) {
        std::string t = scr_strip_comments(scr_normalise(f.lines[i]));
        if (t.find_first_not_of(" \t\n") != std::string::npos) out.push_back(t.substr(0, t.size() - 1));
    }
    return out;
}

// ---- static helpers: sending one section ----

// Sends `text` for section `s` (update, or new when the engine has no copy).
// On success the section's engine id and loaded text follow.
EngineReply sendSection(StudioSection& s, const std::string& text, const SectionInfo& info) {
    // A file or folder new in data/ may be named: the engine's copy links it first.
    if (!attached()) eng_link_new(engine);
    std::string id = chooseEngineId(s, info);
    std::string body = engineText(text, info, id);
    EngineReply r = s.engineId.empty() ? request("section::new::" + body)
                                       : request("section::update::" + s.engineId + "::" + body);
    if (r.reached && r.ok) {
        if (s.engineId.empty() && !s.loadedText.empty())
            note("info", "[" + info.type + "] " + info.id + " added; the engine's earlier copy had no id it could be "
                         "reached by and plays on until the engine restarts");
        s.engineId = id;
        s.loadedText = body;
    }
    return r;
}

json sectionJson(const StudioSection& s) {
    return {{"uid", s.uid},         {"file", s.file},        {"type", s.info.type},
            {"id", s.info.id},      {"start", s.info.start}, {"end", s.info.end},
            {"layer", s.info.layer}, {"enabled", s.info.enabled}, {"text", s.text},
            {"error", s.error},     {"pending", s.pending},  {"queued", s.queued},
            {"reachable", !s.engineId.empty()}, {"version", doc_version(s.text)}};
}

// ---- static helpers: the engine link ----

void reconnected() {
    std::lock_guard<std::recursive_mutex> g(lock);
    note("info", "engine connected");
    engineListsFiles = true;  // perhaps another engine
    std::vector<int> waiting;
    for (auto& p : sections)
        if (p.second.queued) waiting.push_back(p.first);
    // Each waiting text goes to the section it was typed for, if that section
    // is still the version it was typed against.
    for (int uid : waiting) {
        auto it = sections.find(uid);
        if (it == sections.end() || !it->second.queued) continue;
        StudioSection& s = it->second;
        s.queued = false;
        Origin o;
        o.window = s.pendingWindow;
        o.base = s.pendingBase;
        o.record = !o.window.empty();
        std::string text = s.pending;
        json r = doEdit(uid, text, o);
        if (r["ok"].get<bool>()) continue;
        it = sections.find(uid);
        if (it == sections.end()) {
            note("error", "A text waiting for the engine was not applied: its section is gone from disk");
            continue;
        }
        it->second.pending = text;
        it->second.error = r["error"].get<std::string>();
        note("error", "[" + it->second.info.type + "] in data/" + it->second.file +
                          ": the text waiting for the engine was not applied: " + it->second.error);
    }
}

// Brings every script in line with the disk, keeping each section's uid (the
// page's handle, and what queued texts are attached to) and engine id.
void syncAll() {
    std::vector<std::string> names = scriptNames();
    for (auto& p : scripts)
        if (std::find(names.begin(), names.end(), p.first) == names.end()) names.push_back(p.first);
    for (const std::string& n : names) scriptChanged(n);
}

bool startEngine(std::string& error) {
    std::lock_guard<std::recursive_mutex> g(lock);
    // The engine reads the files as they are now.
    syncAll();
    restartNeeded.clear();
    for (auto& p : sections) {
        StudioSection& s = p.second;
        s.engineId = chooseEngineId(s, s.info);
        s.loadedText = engineText(s.text, s.info, s.engineId);
        s.readsFor.clear();
    }
    touch();
    return eng_start(engine, engineScripts(), error);
}

void pollLoop() {
    bool was = false, wasAlive = false;
    while (!stopping) {
        std::string message;
        bool alive = true;
        if (!attached()) {
            std::lock_guard<std::recursive_mutex> g(lock);
            alive = eng_alive(engine);
            if (!alive) message = engine.lastExit.empty() ? "engine not running" : engine.lastExit;
            // An engine that ended before it was reached (a script it refused
            // at start) has its last words in the log: the page reads them anew.
            if (wasAlive && !alive) touch();
            wasAlive = alive;
        }
        EngineReply r;
        if (alive) r = request("command::ping", PING_TIMEOUT_MS);
        {
            std::lock_guard<std::mutex> g(statusLock);
            status.connected = r.reached;
            if (r.reached) {
                status.fps = r.fps;
                status.time = r.time;
                status.state = r.state;
                status.message.clear();
            } else {
                status.message = alive ? r.detail : message;
            }
        }
        if (r.reached != was) {
            was = r.reached;
            if (was) reconnected();
            else {
                std::lock_guard<std::recursive_mutex> g(lock);
                note("error", "engine disconnected: " + (alive ? r.detail : message));
            }
        }
        if (r.reached) {
            // Edited sections may read other files now: ask before a file changes.
            std::lock_guard<std::recursive_mutex> g(lock);
            learnStaleReferences();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(PING_PERIOD_MS));
    }
}

struct DemoConfig {
    double start = 0, end = 20, bpm = 120;
};

DemoConfig demoConfig() {
    DemoConfig c;
    for (auto& p : scripts) {
        ScriptFile f = scr_parse(p.second.bytes);
        size_t stop = f.blocks.empty() ? f.lines.size() : f.blocks[0].firstLine;
        for (size_t i = 0; i < stop; i++) {
            std::istringstream in(f.lines[i]);
            std::string key;
            double v;
            if (!(in >> key >> v)) continue;
            if (strcasecmp(key.c_str(), "demo_start") == 0) c.start = v;
            if (strcasecmp(key.c_str(), "demo_end") == 0) c.end = v;
            if (strcasecmp(key.c_str(), "bpm") == 0 && v > 0 && v < 10000) c.bpm = v;
        }
    }
    return c;
}

}  // namespace studio

using namespace studio;

// ---- public ----

bool prj_confine(const std::string& demoDir, const std::string& path, std::string& full, std::string& error) {
    if (path.empty() || path.size() > 1024 || path[0] == '/' || path.find('\0') != std::string::npos) {
        error = "path must be relative to the demo folder";
        return false;
    }
    std::istringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part == "..") {
            error = "path leaves the demo folder";
            return false;
        }
    full = demoDir + "/" + path;
    // Links may point anywhere: what exists of the path must resolve inside DIR.
    std::string probe = full, resolved;
    while ((resolved = platform_real_path(probe)).empty()) {
        size_t slash = probe.find_last_of('/');
        if (slash == std::string::npos || slash == 0) {
            error = "path not found";
            return false;
        }
        probe = probe.substr(0, slash);
    }
    std::string real = resolved;
    if (real != demoDir && real.rfind(demoDir + "/", 0) != 0) {
        error = "path leads out of the demo folder";
        return false;
    }
    return true;
}

json prj_open(const StudioOptions& options, std::string& error) {
    opts = options;
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        {
            // Copies a studio killed while saving left behind.
            DocLock held(opts.demoDir);
            int stale = doc_remove_stale_saves(opts.demoDir);
            if (stale) note("info", std::to_string(stale) + " unfinished save file(s) of an earlier run removed from data/");
        }
        loadScripts();
        if (scripts.empty()) {
            error = "no scripts (*.spo) in " + opts.demoDir + "/data";
            return fail(error);
        }
        if (!attached()) {
            engine.program = opts.engineProgram;
            engine.demoDir = opts.demoDir;
            engine.askedPort = opts.enginePort;
            if (!eng_start(engine, engineScripts(), error)) return fail(error);
        }
    }
    stopping = false;
    poller = std::thread(pollLoop);
    return {{"ok", true}};
}

void prj_close() {
    stopping = true;
    if (poller.joinable()) poller.join();
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!attached()) eng_stop(engine);
}

json prj_state(long long knownVersion, const std::string& window) {
    json out;
    {
        std::lock_guard<std::mutex> g(statusLock);
        out["engine"] = {{"connected", status.connected}, {"fps", status.fps}, {"state", status.state},
                         {"time", status.time}, {"message", status.message}, {"attached", attached()}};
    }
    out["version"] = version.load();
    if (knownVersion == version.load()) return out;
    std::lock_guard<std::recursive_mutex> g(lock);
    json list = json::array();
    json files = json::array();
    for (auto& sc : scripts) {
        files.push_back(sc.first);
        for (int uid : sc.second.uids) list.push_back(sectionJson(sections[uid]));
    }
    DemoConfig config = demoConfig();
    out["model"] = {{"sections", list}, {"files", files}, {"undo", hist_count(window, false)}, {"redo", hist_count(window, true)},
                    {"demoStart", config.start}, {"demoEnd", config.end}, {"bpm", config.bpm}, {"events", json(events)},
                    {"dir", opts.demoDir}};
    if (!attached() && !status.connected) out["model"]["log"] = userLines(eng_log_tail(engine, 2000));
    out["model"]["restartNeeded"] = restartNeeded;
    out["model"]["attached"] = attached();
    return out;
}

json prj_command(const std::string& op, double time) {
    std::string body;
    if (op == "play" || op == "pause" || op == "restart") body = "command::" + op;
    else if (op == "seek" || op == "startTime" || op == "endTime") {
        // (startTime and endTime: the play range, for a loop region)
        if (!std::isfinite(time) || std::fabs(time) > 1e6) return fail("Invalid time");
        body = std::string("command::") + (op == "seek" ? "currentTime" : op) + "::" + scr_number(time < 0 ? 0 : time);
    } else return fail("Unknown command " + op);
    EngineReply r = request(body, PING_TIMEOUT_MS * 2);
    if (!r.reached || !r.ok) return fail(r.detail);
    {
        std::lock_guard<std::mutex> g(statusLock);
        status.time = r.time;
        status.state = r.state;
    }
    return {{"ok", true}, {"time", r.time}, {"state", r.state}};
}

json prj_apply(int uid, const std::string& text, const json& req) {
    std::lock_guard<std::recursive_mutex> g(lock);
    return doEdit(uid, text, originOf(req));
}

json prj_move(int uid, const json& req) {
    std::lock_guard<std::recursive_mutex> g(lock);
    Origin origin = originOf(req);
    json checked = checkBase(uid, origin.base);
    if (!checked["ok"].get<bool>()) return checked;
    StudioSection& s = sections[uid];
    double start = req.value("start", (double)s.info.start);
    double end = req.value("end", (double)s.info.end);
    int layer = req.value("layer", s.info.layer);
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || end <= start || end > 1e6)
        return fail("Invalid span: start must be at least 0 and end after start");
    std::string text = s.text;
    if (scr_number(start) != scr_number(s.info.start)) text = scr_set_key(text, "start", scr_number(start));
    if (scr_number(end) != scr_number(s.info.end)) text = scr_set_key(text, "end", scr_number(end));
    if (layer != s.info.layer) text = scr_set_key(text, "layer", std::to_string(layer));
    if (text == s.text) return {{"ok", true}, {"section", sectionJson(s)}};
    origin.base = doc_version(s.text);
    // A section the engine knows by its own id moves in place; any other goes
    // through an update (which also gives it an id).
    if (s.engineId.empty() || s.engineId != s.info.id || !connected()) return doEdit(uid, text, origin);
    const char* ops[3] = {"setStartTime", "setEndTime", "setLayer"};
    std::string values[3] = {scr_number(start), scr_number(end), std::to_string(layer)};
    std::string olds[3] = {scr_number(s.info.start), scr_number(s.info.end), std::to_string(s.info.layer)};
    for (int i = 0; i < 3; i++) {
        if (values[i] == olds[i]) continue;
        EngineReply r = request(std::string("section::") + ops[i] + "::" + values[i] + "::" + s.engineId);
        if (!r.reached || !r.ok) return fail(r.detail);
    }
    bool readsCurrent = readsAsked(s);
    s.loadedText = engineText(text, scr_info(text), s.engineId);
    if (readsCurrent) s.readsFor = s.loadedText;  // a move reads no other file
    return commitText(uid, text, origin.base, origin);
}

json prj_toggle(int uid, const json& req) {
    std::lock_guard<std::recursive_mutex> g(lock);
    Origin origin = originOf(req);
    json checked = checkBase(uid, origin.base);
    if (!checked["ok"].get<bool>()) return checked;
    const StudioSection& s = sections[uid];
    origin.base = doc_version(s.text);
    return doEdit(uid, scr_set_key(s.text, "enabled", s.info.enabled ? "0" : "1"), origin);
}

json prj_delete(int uid, const json& req) {
    std::lock_guard<std::recursive_mutex> g(lock);
    return doDelete(uid, originOf(req));
}

json prj_revert(int uid) {
    std::lock_guard<std::recursive_mutex> g(lock);
    auto it = sections.find(uid);
    if (it == sections.end()) return fail("No such section");
    it->second.pending.clear();
    it->second.pendingBase.clear();
    it->second.error.clear();
    it->second.queued = false;
    touch();
    return {{"ok", true}, {"section", sectionJson(it->second)}};
}

json prj_add(const std::string& file, const std::string& text, const json& req) {
    std::lock_guard<std::recursive_mutex> g(lock);
    return doInsert(file, "", "", true, text, true, originOf(req));
}

json prj_undo(const json& req, bool redo) {
    std::lock_guard<std::recursive_mutex> g(lock);
    std::string window = originOf(req).window;
    Change c;
    if (!hist_take(window, redo, c)) return fail(redo ? "Nothing to redo" : "Nothing to undo");
    json r = replay(c, redo);
    if (r["ok"].get<bool>()) hist_done(window, redo, c);
    else {
        hist_give_back(window, redo, c);
        note("error", r["error"].get<std::string>());
    }
    touch();
    return r;
}

json prj_start_engine() {
    if (attached()) return fail("The studio is attached to an engine it did not start");
    std::string error;
    if (!startEngine(error)) return fail(error);
    return {{"ok", true}};
}

json prj_restart_engine() {
    if (attached()) return fail("The studio is attached to an engine it did not start");
    std::string error;
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        eng_stop(engine);
        restartNeeded.clear();
        note("info", "engine restarted from the page");
    }
    if (!startEngine(error)) return fail(error);
    return {{"ok", true}};
}

json prj_waveform() {
    // The music: the first value of the first [sound] section that is a file of the demo.
    std::string music, full, error;
    bool sound = false;
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        for (auto& sc : scripts)
            for (int uid : sc.second.uids) {
                const StudioSection& s = sections[uid];
                if (!music.empty() || strcasecmp(s.info.type.c_str(), "sound") != 0) continue;
                sound = true;
                for (const std::string& v : scr_values(s.text)) {
                    std::string word = v.substr(0, v.find_first_of(" \t")), path, why;
                    if (prj_confine(opts.demoDir, word, path, why) &&
                        platform_file_kind(path.c_str()) == PLATFORM_FILE) {
                        music = word;
                        full = path;
                        break;
                    }
                }
            }
    }
    if (music.empty()) return fail(sound ? "The [sound] section names no file of the demo" : "The demo has no [sound] section");
    Waveform w;
    if (!wave_read(full, w, error)) return fail(error);
    return {{"ok", true}, {"file", music}, {"perSecond", w.perSecond}, {"seconds", w.seconds}, {"peaks", w.peaks}};
}

json prj_bookmarks(const json* replace) {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (replace) {
        json list = json::array();
        if (!replace->is_array()) return fail("bookmarks must be a list");
        for (const json& b : *replace) {
            if (!b.is_object() || !b.contains("time") || !b["time"].is_number()) return fail("a bookmark needs a time");
            double t = b["time"].get<double>();
            if (!std::isfinite(t) || t < 0 || t > 1e6) return fail("Invalid time");
            std::string name = b.value("name", "");
            list.push_back({{"time", t}, {"name", name.substr(0, 80)}});
            if (list.size() > 500) return fail("too many bookmarks");
        }
        // Beside the engine's working files, never in the scripts; written
        // through the folder's descriptor, no link followed.
        std::string error;
        if (!eng_work_folder(engine, error) || !wd_replace(engine.work.folder, "bookmarks.json", list.dump(1) + "\n", error))
            return fail("cannot keep the bookmarks: " + error);
        touch();
        return {{"ok", true}, {"bookmarks", list}};
    }
    std::string bytes, error;
    json list = json::array();
    if (eng_work_folder(engine, error) && wd_read_inside(engine.work.folder, "bookmarks.json", 1u << 20, bytes, error)) {
        try {
            json j = json::parse(bytes);
            if (j.is_array()) list = j;
        } catch (const std::exception&) {
        }
    }
    return {{"ok", true}, {"bookmarks", list}};
}

json prj_templates() {
    std::lock_guard<std::recursive_mutex> g(lock);
    json list = json::array();
    for (const auto& t : tpl_list(opts.demoDir)) list.push_back({{"type", t.first}, {"text", t.second}});
    return list;
}

std::string prj_frame(std::string& error) {
    if (attached()) {
        // The reply names a file on the engine's side: nothing the studio serves.
        error = "Frame previews come only from an engine the studio started";
        return "";
    }
    EngineReply r = request("command::screenshot", 10000);
    if (!r.reached || !r.ok) {
        error = r.detail.empty() ? "the engine did not save a frame" : r.detail;
        return "";
    }
    std::string bytes;
    if (!eng_read_frame(engine, r.detail, bytes, error)) return "";
    return bytes;
}

bool prj_read_file(const std::string& path, std::string& bytes, std::string& error) {
    std::string full;
    if (!prj_confine(opts.demoDir, path, full, error)) return false;
    // Checked again on the opened file: a link swapped since is caught.
    return wd_read_confined(opts.demoDir, path, 4u << 20, bytes, error);
}

void prj_files_changed(const std::set<std::string>& paths) {
    std::lock_guard<std::recursive_mutex> g(lock);
    // Files and folders new in data/ are the engine's at once.
    if (!attached()) eng_link_new(engine);
    bool scriptSeen = false;
    for (const std::string& p : paths) {
        if (p.rfind("data/", 0) == 0 && scr_is_script_name(p.substr(5))) {
            scriptChanged(p.substr(5));
            scriptSeen = true;
        }
    }
    for (const std::string& p : paths)
        if (!(p.rfind("data/", 0) == 0 && scr_is_script_name(p.substr(5)))) fileChanged(p);
    // A new script appears in the list of files the page offers.
    if (scriptSeen) touch();
}
