// tools/studio/project.cpp: the demo as the studio sees it, and every change made to it
// Owns:     sections with their file and engine id, the engine link and its poller,
//           atomic saving, undo/redo, live reload of scripts and of the files sections read
// Not here: HTTP (main.cpp), the protocol bytes (engine.cpp), script text edits (script.cpp)
//
// Every section has an engine id: its own `id`, or for a section that has none
// a private "_sN" the studio gives it in the copies of the scripts its engine
// reads, so that any section can be updated or deleted. The first edit made in
// the page gives such a section a real id, written into the file.

#include "project.h"

#include "document.h"
#include "engine.h"
#include "history.h"
#include "script.h"
#include "templates.h"
#include "validate.h"
#include "workdir.h"
#include "watch.h"
#include "waveform.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include <strings.h>
#include <thread>
#include <vector>

// ---- constants and types ----

namespace {

enum {
    SECTION_TIMEOUT_MS = 20000,  // a section may load a large model
    PING_TIMEOUT_MS = 1500,
    PING_PERIOD_MS = 100,
    TEXT_LIMIT = 4000,           // the engine reads requests of at most 4095 characters
    UNDO_DEPTH = 100,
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
struct {
    bool connected = false;
    double fps = 0, time = 0;
    int state = 0;
    std::string message;
} status;

std::thread poller;
std::atomic<bool> stopping{false};
bool engineListsFiles = true;  // false once the engine refused "section::references"
std::atomic<bool> restartPending{false};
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

bool readWhole(const std::string& path, std::string& bytes, size_t limit = 64u << 20) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (size_t)st.st_size > limit) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
    return true;
}

bool attached() { return !opts.attachHost.empty(); }

EngineReply request(const std::string& body, int timeoutMs = SECTION_TIMEOUT_MS) {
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
    std::string dir = opts.demoDir + "/data";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == ".." || strcasecmp(n.c_str(), "Vorlant.app") == 0) continue;
            if (n.rfind(".studio-save-", 0) == 0 || !scr_is_script_name(n)) continue;
            names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ---- static helpers: the model from the files ----

void loadScripts() {
    scripts.clear();
    sections.clear();
    for (const std::string& name : scriptNames()) {
        std::string bytes;
        if (!readWhole(dataPath(name), bytes)) {
            note("error", "cannot read data/" + name);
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

// ---- static helpers: changes, each written against the file on disk ----

void scriptChanged(const std::string& name);

// Where a change comes from: the page window (its own history) and the
// version of the section text the change was made from (empty: the version
// the studio holds).
struct Origin {
    std::string window, base;
    bool record = true;  // false for undo and redo: they are recorded by their caller
};

Origin originOf(const json& req) {
    Origin o;
    auto w = req.find("window");
    if (w != req.end() && w->is_string()) o.window = w->get<std::string>().substr(0, 64);
    auto b = req.find("base");
    if (b != req.end() && b->is_string()) o.base = b->get<std::string>().substr(0, 64);
    return o;
}

json conflict(int uid, const std::string& what) {
    json r = fail(what);
    r["conflict"] = true;
    auto it = sections.find(uid);
    if (it == sections.end()) r["gone"] = true;
    else r["section"] = sectionJson(it->second);
    return r;
}

const char CHANGED_ON_DISK[] =
    "The section changed on disk since you loaded it: nothing was saved (keep yours or take the one on disk)";
const char GONE_ON_DISK[] = "The section is no longer in its script on disk: nothing was saved";

// Brings the model of `file` in line with the disk (changes made there by
// other tools are taken in and sent to the engine), then checks that section
// `uid` is still the version `base` (or `held`, what the studio held before).
json checkBase(int uid, const std::string& base) {
    auto it = sections.find(uid);
    if (it == sections.end()) return fail("No such section");
    std::string file = it->second.file, held = doc_version(it->second.text);
    scriptChanged(file);
    it = sections.find(uid);
    if (it == sections.end()) return conflict(uid, GONE_ON_DISK);
    if (doc_version(it->second.text) != (base.empty() ? held : base)) return conflict(uid, CHANGED_ON_DISK);
    return {{"ok", true}};
}

// Runs `edit` on the script as it is on disk and saves the result, under the
// write lock, again and again while another tool saves the file meanwhile.
// `edit` sees the model already in line with the disk; it returns the new
// bytes (and the new order of uids), or a reply that stops the change.
json writeScript(const std::string& file,
                 const std::function<json(Script&, std::string& bytes, std::vector<int>& uids)>& edit) {
    for (int attempt = 0; attempt < 5; attempt++) {
        DocLock held(opts.demoDir);
        std::string disk;
        if (!doc_read(opts.demoDir, file, disk)) return fail("data/" + file + " is gone from disk");
        if (!scripts.count(file) || disk != scripts[file].bytes) scriptChanged(file);
        if (!scripts.count(file)) return fail("data/" + file + " is gone from disk");
        Script& sc = scripts[file];
        std::string bytes;
        std::vector<int> uids = sc.uids;
        json stop = edit(sc, bytes, uids);
        if (!stop.is_null()) return stop;
        std::string error;
        SaveResult saved = doc_save(opts.demoDir, file, sc.bytes, bytes, error);
        if (saved == SaveResult::Failed) return fail(error);
        if (saved == SaveResult::Changed) continue;
        adoptScript(file, bytes, uids);
        touch();
        return {{"ok", true}};
    }
    return fail("data/" + file + " keeps changing on disk: nothing was saved, try again");
}

int ordinalOf(const Script& sc, int uid) {
    const StudioSection& s = sections[uid];
    int n = 0;
    for (int u : sc.uids) {
        if (u == uid) return n;
        if (strcasecmp(sections[u].info.type.c_str(), s.info.type.c_str()) == 0) n++;
    }
    return n;
}

// Writes a text the engine has accepted into the section's lines, if the
// section on disk is still `version`.
json commitText(int uid, const std::string& text, const std::string& version, const Origin& origin) {
    std::string file = sections[uid].file, before;
    int ordinal = 0;
    json r = writeScript(file, [&](Script& sc, std::string& bytes, std::vector<int>&) -> json {
        auto it = sections.find(uid);
        if (it == sections.end()) return conflict(uid, GONE_ON_DISK);
        if (doc_version(it->second.text) != version) return conflict(uid, CHANGED_ON_DISK);
        int index = blockIndex(sc, uid);
        ScriptFile f = scr_parse(sc.bytes);
        if (index < 0 || (size_t)index >= f.blocks.size()) return conflict(uid, GONE_ON_DISK);
        before = it->second.text;
        ordinal = ordinalOf(sc, uid);
        bytes = scr_replace_block(f, (size_t)index, text);
        return nullptr;
    });
    auto it = sections.find(uid);
    if (it == sections.end()) return r;
    StudioSection& s = it->second;
    if (!r["ok"].get<bool>()) {
        if (!r.value("conflict", false)) s.error = r["error"].get<std::string>();
        touch();
        return r;
    }
    s.pending.clear();
    s.pendingBase.clear();
    s.error.clear();
    s.queued = false;
    if (origin.record && before != s.text) {
        Change c;
        c.file = s.file;
        c.type = s.info.type;
        c.ordinal = ordinal;
        c.before = before;
        c.after = s.text;
        hist_record(origin.window, c);
    }
    touch();
    return {{"ok", true}, {"section", sectionJson(s)}};
}

// Keeps a text for the engine's return: it is applied then, checked the same way.
json queue(StudioSection& s, const std::string& text, const std::string& base, const Origin& origin,
           const std::string& why) {
    s.pending = text;
    s.pendingBase = base;
    s.pendingWindow = origin.record ? origin.window : "";
    s.queued = true;
    s.error = why;
    touch();
    json r = fail(why);
    r["queued"] = true;
    return r;
}

json doEdit(int uid, const std::string& rawText, const Origin& origin, bool giveId = true) {
    json checked = checkBase(uid, origin.base);
    if (!checked["ok"].get<bool>()) return checked;
    StudioSection& s = sections[uid];
    std::string version = doc_version(s.text);
    std::string text = scr_normalise(rawText);
    SectionInfo info = scr_info(text);
    std::string problem = textProblem(text, info);
    if (problem.empty() && info.id.empty() && giveId) {
        // The first edit of a section without an id gives it one, in the file too.
        text = scr_set_key(text, "id", freshId(info.type));
        info = scr_info(text);
    }
    // A refused text stays beside the section (marked unsaved) until fixed or reverted.
    auto refuse = [&](const std::string& why, const std::string& kept) {
        s.error = why;
        s.pending = kept;
        s.pendingBase = version;
        touch();
        return fail(why);
    };
    if (!problem.empty()) return refuse(problem, rawText);
    if (!connected())
        return queue(s, text, version, origin, "The engine is not connected: the text is kept and applied when it is back");
    EngineReply r = sendSection(s, text, info);
    if (!r.reached) return queue(s, text, version, origin, r.detail + " (the text is kept and applied when the engine is back)");
    if (!r.ok) return refuse(r.detail, text);
    // The engine may have taken its time: the file is read again before the write.
    return commitText(uid, text, version, origin);
}

// The line a section text goes back to: after the section that was before it,
// else before the one that was after it, else at the end of the script.
size_t placeBetween(const ScriptFile& f, const std::string& prevVersion, const std::string& nextVersion) {
    for (const ScriptBlock& b : f.blocks)
        if (!prevVersion.empty() && doc_version(b.text) == prevVersion) return b.endLine;
    for (const ScriptBlock& b : f.blocks)
        if (!nextVersion.empty() && doc_version(b.text) == nextVersion) return b.firstLine;
    return f.lines.size();
}

void neighbours(const Script& sc, int index, Change& c) {
    if (index > 0) c.prevVersion = doc_version(sections[sc.uids[(size_t)index - 1]].text);
    if ((size_t)index + 1 < sc.uids.size()) c.nextVersion = doc_version(sections[sc.uids[(size_t)index + 1]].text);
}

json doDelete(int uid, const Origin& origin) {
    json checked = checkBase(uid, origin.base);
    if (!checked["ok"].get<bool>()) return checked;
    std::string version = doc_version(sections[uid].text);
    std::string engineId = sections[uid].engineId, file = sections[uid].file;
    if (!engineId.empty()) {
        EngineReply r = request("section::delete::" + engineId);
        if (!r.reached || !r.ok) return fail(r.detail);
    }
    Change c;
    json r = writeScript(file, [&](Script& sc, std::string& bytes, std::vector<int>& uids) -> json {
        auto it = sections.find(uid);
        if (it == sections.end()) return conflict(uid, GONE_ON_DISK);
        if (doc_version(it->second.text) != version) return conflict(uid, CHANGED_ON_DISK);
        int index = blockIndex(sc, uid);
        ScriptFile f = scr_parse(sc.bytes);
        if (index < 0 || (size_t)index >= f.blocks.size()) return conflict(uid, GONE_ON_DISK);
        c = Change();
        c.file = file;
        c.type = it->second.info.type;
        c.ordinal = ordinalOf(sc, uid);
        c.before = it->second.text;
        neighbours(sc, index, c);
        bytes = scr_remove_block(f, (size_t)index);
        uids.erase(uids.begin() + index);
        return nullptr;
    });
    if (!r["ok"].get<bool>()) {
        // The engine dropped its copy: what the disk holds goes back to it.
        auto it = sections.find(uid);
        if (it != sections.end() && connected()) {
            it->second.engineId.clear();
            EngineReply back = sendSection(it->second, it->second.text, it->second.info);
            it->second.error = back.ok ? "" : back.detail;
        }
        return r;
    }
    sections.erase(uid);
    if (origin.record) hist_record(origin.window, c);
    touch();
    return {{"ok", true}};
}

// Adds a section text to a script at `line` (past the end: at the end); an
// id is given when the text has none and `giveId` is set, else the engine
// knows it by a private id.
json doInsert(const std::string& file, const std::string& prevVersion, const std::string& nextVersion,
              bool atEnd, const std::string& rawText, bool giveId, const Origin& origin) {
    if (!scr_is_script_name(file) || file.find("..") != std::string::npos || file[0] == '.')
        return fail("Not a script name: " + file);
    if (!scripts.count(file)) return fail("No script data/" + file);
    std::string text = scr_normalise(rawText);
    SectionInfo info = scr_info(text);
    std::string problem = textProblem(text, info);
    if (!problem.empty()) return fail(problem);
    if (info.id.empty() && giveId) {
        text = scr_set_key(text, "id", freshId(info.type));
        info = scr_info(text);
    } else if (!info.id.empty() && giveId && idTaken(info.id)) {
        return fail("The id '" + info.id + "' is taken by another section");
    }
    if (!connected()) return fail("The engine is not connected");
    // Stock files a template names (a spline, a cube) come with it.
    std::string error;
    if (tpl_provide(opts.demoDir, text, error) < 0) return fail(error);
    if (!attached()) eng_link_new(engine);
    StudioSection fresh;
    fresh.uid = nextUid++;
    fresh.file = file;
    fresh.info = info;
    std::string engineId = chooseEngineId(fresh, info);
    if (engineId.empty()) return fail("The section needs an id the engine can know it by");
    std::string body = engineText(text, info, engineId);
    EngineReply r = request("section::new::" + body);
    if (!r.reached || !r.ok) return fail(r.detail);
    fresh.engineId = engineId;
    fresh.loadedText = body;
    sections[fresh.uid] = fresh;
    int uid = fresh.uid;
    Change c;
    json w = writeScript(file, [&](Script& sc, std::string& bytes, std::vector<int>& uids) -> json {
        ScriptFile f = scr_parse(sc.bytes);
        size_t line = atEnd ? f.lines.size() : placeBetween(f, prevVersion, nextVersion);
        bytes = scr_insert_block(f, line, text);
        // The new block's place among the others: after every block that starts before it.
        size_t at = 0;
        while (at < f.blocks.size() && f.blocks[at].firstLine < line) at++;
        uids.insert(uids.begin() + (long)std::min(at, uids.size()), uid);
        c = Change();
        c.file = file;
        c.type = info.type;
        c.after = scr_parse(bytes).blocks.at(at).text;
        if (at > 0) c.prevVersion = doc_version(f.blocks[at - 1].text);
        if (at < f.blocks.size()) c.nextVersion = doc_version(f.blocks[at].text);
        return nullptr;
    });
    if (!w["ok"].get<bool>()) {
        request("section::delete::" + engineId);
        sections.erase(uid);
        return w;
    }
    if (origin.record) hist_record(origin.window, c);
    touch();
    return {{"ok", true}, {"section", sectionJson(sections[uid])}};
}

// The section `c` left behind (found by its text, never by a line number).
int findChanged(const Change& c, const std::string& text) {
    if (!scripts.count(c.file)) return 0;
    scriptChanged(c.file);
    if (!scripts.count(c.file)) return 0;
    Script& sc = scripts[c.file];
    ScriptFile f = scr_parse(sc.bytes);
    SectionKey key{c.file, c.type, c.ordinal, doc_version(text)};
    int index = doc_find(f, key);
    return index < 0 || (size_t)index >= sc.uids.size() ? 0 : sc.uids[(size_t)index];
}

// Runs the inverse of `c` (undo) or `c` again (redo).
json replay(const Change& c, bool redo) {
    const std::string& from = redo ? c.before : c.after;
    const std::string& to = redo ? c.after : c.before;
    Origin o;
    o.record = false;
    const char* verb = redo ? "Redo" : "Undo";
    if (from.empty()) {
        // Bring a deleted section back between the sections it stood between.
        if (!scripts.count(c.file)) return fail(std::string(verb) + " refused: data/" + c.file + " is gone");
        return doInsert(c.file, c.prevVersion, c.nextVersion, false, to, false, o);
    }
    int uid = findChanged(c, from);
    if (!uid)
        return fail(std::string(verb) + " refused: the [" + c.type + "] section in data/" + c.file +
                    " was changed on disk after this change; nothing was written");
    o.base = doc_version(from);
    if (to.empty()) return doDelete(uid, o);
    return doEdit(uid, to, o, false);  // undo gives the text back exactly
}

// ---- static helpers: live reload ----

// Brings one script's sections in line with its text on disk.
void scriptChanged(const std::string& name) {
    std::string bytes;
    bool present = readWhole(dataPath(name), bytes);
    auto sit = scripts.find(name);
    if (sit != scripts.end() && present && sit->second.bytes == bytes) return;  // our own save
    if (sit == scripts.end() && !present) return;                              // came and went
    std::vector<std::string> configBefore = sit == scripts.end() ? std::vector<std::string>() : configLines(sit->second.bytes);
    std::vector<std::string> configAfter = present ? configLines(bytes) : std::vector<std::string>();
    if (configBefore != configAfter && !attached()) {
        std::string what;
        for (const std::string& l : configAfter)
            if (std::find(configBefore.begin(), configBefore.end(), l) == configBefore.end()) what += (what.empty() ? "" : ", ") + l;
        for (const std::string& l : configBefore)
            if (std::find(configAfter.begin(), configAfter.end(), l) == configAfter.end() && what.size() < 200)
                what += (what.empty() ? "removed " : ", removed ") + l;
        restartNeeded = "data/" + name + ": the configuration changed (" + what +
                        "): the engine reads it only when it starts";
        note("restart", restartNeeded);
    }
    std::vector<int> oldUids = sit == scripts.end() ? std::vector<int>() : sit->second.uids;
    ScriptFile f = scr_parse(present ? bytes : std::string());
    std::vector<int> pairedOld(f.blocks.size(), 0);
    std::vector<bool> used(oldUids.size(), false);
    std::vector<SectionInfo> infos;
    for (const ScriptBlock& b : f.blocks) infos.push_back(scr_info(b.text));
    // Same text first, then the same id, then the same type in order.
    for (int pass = 0; pass < 3; pass++)
        for (size_t j = 0; j < f.blocks.size(); j++) {
            if (pairedOld[j]) continue;
            for (size_t i = 0; i < oldUids.size(); i++) {
                if (used[i]) continue;
                const StudioSection& o = sections[oldUids[i]];
                bool match = pass == 0 ? o.text == f.blocks[j].text
                             : pass == 1 ? !infos[j].id.empty() && o.info.id == infos[j].id
                                         : o.info.type == infos[j].type;
                if (match) {
                    used[i] = true;
                    pairedOld[j] = oldUids[i];
                    break;
                }
            }
        }
    bool live = connected();
    int changedCount = 0;
    for (size_t i = 0; i < oldUids.size(); i++) {
        if (used[i]) continue;
        StudioSection& o = sections[oldUids[i]];
        if (live && !o.engineId.empty()) request("section::delete::" + o.engineId);
        sections.erase(oldUids[i]);
        changedCount++;
    }
    std::vector<int> uids;
    for (size_t j = 0; j < f.blocks.size(); j++) {
        int uid = pairedOld[j];
        if (!uid) {
            uid = nextUid++;
            StudioSection s;
            s.uid = uid;
            s.file = name;
            sections[uid] = s;
        }
        uids.push_back(uid);
        StudioSection& s = sections[uid];
        s.text = f.blocks[j].text;
        s.info = infos[j];
        std::string wanted = engineText(s.text, s.info, chooseEngineId(s, s.info));
        if (wanted == s.loadedText && !s.engineId.empty()) continue;
        changedCount++;
        if (attached() && s.engineId.empty() && pairedOld[j]) {
            s.error = "This section has no id, so the running engine cannot be told of its change: "
                      "give it an id or restart the engine";
            continue;
        }
        std::string problem = textProblem(s.text, s.info);
        if (!problem.empty()) {
            s.error = problem + " (data/" + name + ")";
            continue;
        }
        if (!live) continue;
        watch_trace("send", s.engineId);
        EngineReply r = sendSection(s, s.text, s.info);
        watch_trace("reply", r.ok ? "OK" : r.detail);
        s.error = r.ok ? "" : r.detail;
        if (!r.ok) note("error", "data/" + name + ": [" + s.info.type + "] " + r.detail);
    }
    if (present) {
        scripts[name].bytes = bytes;
        scripts[name].uids = uids;
    } else {
        scripts.erase(name);
        note("info", "data/" + name + " was deleted: its sections are removed");
    }
    if (changedCount) note("reload", "data/" + name + ": " + std::to_string(changedCount) + " section(s) updated");
    touch();
}

// ---- static helpers: which files a section reads ----

// Paths compared as the engine's file layer finds them: letter case ignored,
// "./" and doubled slashes dropped.
std::string normalPath(const std::string& path) {
    std::string p = lower(path), out;
    for (size_t i = 0; i < p.size(); i++) {
        if (p[i] == '/' && !out.empty() && out.back() == '/') continue;
        if (p[i] == '.' && (i + 1 == p.size() || p[i + 1] == '/') && (out.empty() || out.back() == '/')) {
            i++;
            continue;
        }
        out += p[i];
    }
    return out;
}

bool readsAsked(const StudioSection& s) { return !s.readsFor.empty() && s.readsFor == s.loadedText; }
bool readsKnown(const StudioSection& s) { return readsAsked(s) && s.readsListed; }

// Asks the engine which files the sections read (its own table of the files
// each type opens, with the textures of models and layer files). Sections the
// engine does not list keep their strings searched.
void learnReferences(const std::vector<int>& uids) {
    if (!engineListsFiles || uids.empty()) return;
    std::map<std::string, int> byId;
    std::string list;
    auto ask = [&]() {
        if (list.empty()) return;
        EngineReply r = request("section::references::" + list, PING_TIMEOUT_MS * 2);
        list.clear();
        if (r.reached && !r.ok && r.detail.rfind("Unknown section", 0) == 0) engineListsFiles = false;
        if (!r.reached || !r.ok) return byId.clear();
        for (auto& asked : byId) {
            auto it = sections.find(asked.second);
            if (it == sections.end()) continue;
            it->second.readsFor = it->second.loadedText;
            it->second.readsListed = false;
        }
        std::istringstream lines(r.detail);
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> f;
            size_t p = 0;
            for (size_t tab; (tab = line.find('\t', p)) != std::string::npos; p = tab + 1) f.push_back(line.substr(p, tab - p));
            f.push_back(line.substr(p));
            auto it = byId.find(f[0]);
            if (it == byId.end() || !sections.count(it->second)) continue;
            StudioSection& s = sections[it->second];
            s.reads.clear();
            for (size_t k = 1; k + 1 < f.size(); k += 2) s.reads.push_back({f[k], normalPath(f[k + 1])});
            s.readsListed = true;
        }
        byId.clear();
    };
    for (int uid : uids) {
        auto it = sections.find(uid);
        if (it == sections.end()) continue;
        const std::string& id = it->second.engineId;
        if (id.empty() || id.find(',') != std::string::npos || it->second.loadedText.empty()) continue;
        if (list.size() + id.size() + 1 > TEXT_LIMIT - 64) ask();
        byId[id] = uid;
        list += (list.empty() ? "" : ",") + id;
    }
    ask();
}

// Brings the file lists of sections loaded since they were asked for up to date.
void learnStaleReferences() {
    std::vector<int> stale;
    for (auto& p : sections)
        if (!p.second.engineId.empty() && !p.second.loadedText.empty() && !readsAsked(p.second)) stale.push_back(p.first);
    learnReferences(stale);
}

// ---- static helpers: live reload of the files sections read ----

// True when the section's text names `path` (relative to DIR): a value word
// with the same file name, or a directory the path lies in (model textures).
bool names(const StudioSection& s, const std::string& path) {
    std::string p = lower(path), base = lower(baseName(path));
    for (const std::string& value : scr_values(s.text)) {
        std::istringstream words(value);
        std::string w;
        while (words >> w) {
            w = lower(w);
            if (baseName(w) == base) return true;
            if (w.size() > 1 && w.back() == '/' && p.rfind(w, 0) == 0) return true;
        }
    }
    return false;
}

// What the section reads of `path`: "" when nothing, else the kind the
// engine gave ("shader", "model", ...) or "named" when its strings name it.
std::string reads(const StudioSection& s, const std::string& path) {
    if (!readsKnown(s)) return names(s, path) ? "named" : "";
    std::string p = normalPath(path);
    for (const auto& r : s.reads)
        if (r.second == p) return r.first;
    return "";
}

void fileChanged(const std::string& path) {
    std::string full = opts.demoDir + "/" + path;
    struct stat st;
    bool present = stat(full.c_str(), &st) == 0;
    if (connected()) learnStaleReferences();
    std::vector<int> hit;
    bool lists = false;  // a model or layer file: the textures it names may change
    for (auto& p : sections) {
        std::string kind = reads(p.second, path);
        if (kind.empty()) continue;
        hit.push_back(p.first);
        lists = lists || kind == "model" || kind == "layer";
    }
    if (hit.empty()) return;
    if (!present) {
        note("error", path + " was deleted; " + std::to_string(hit.size()) +
                          " section(s) read it and keep what they loaded");
        return;
    }
    if (!connected()) return;
    auto started = std::chrono::steady_clock::now();
    for (int uid : hit) {
        StudioSection& s = sections[uid];
        if (s.engineId.empty()) continue;
        watch_trace("send", s.engineId);
        EngineReply r = request("section::update::" + s.engineId + "::" + s.loadedText);
        watch_trace("reply", r.ok ? "OK" : r.detail);
        s.error = r.ok ? "" : r.detail;
        if (!r.ok) note("error", path + ": [" + s.info.type + "] " + r.detail);
    }
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    note("reload", path + ": " + std::to_string(hit.size()) + " section(s) reloaded in " + std::to_string(ms) + " ms");
    if (lists) learnReferences(hit);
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

}  // namespace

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
    std::string probe = full;
    char resolved[PATH_MAX];
    while (realpath(probe.c_str(), resolved) == nullptr) {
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
                    struct stat st;
                    if (prj_confine(opts.demoDir, word, path, why) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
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
    std::string path = opts.demoDir + "/.studio/bookmarks.json";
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
        if (!eng_work_folder(engine, error) || !wd_replace(engine.work.fd, "bookmarks.json", list.dump(1) + "\n", error))
            return fail("cannot write " + path + ": " + error);
        touch();
        return {{"ok", true}, {"bookmarks", list}};
    }
    std::string bytes, error;
    json list = json::array();
    if (eng_work_folder(engine, error) && wd_read_inside(engine.work.fd, "bookmarks.json", 1u << 20, bytes, error)) {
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
