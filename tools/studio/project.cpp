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

#include "engine.h"
#include "script.h"
#include "templates.h"
#include "validate.h"
#include "workdir.h"
#include "watch.h"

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
#include <fstream>
#include <map>
#include <mutex>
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
    std::string pending;     // typed in the page, not in the file yet
    bool queued = false;     // pending waits for the engine to come back
};

struct Script {
    std::string bytes;
    std::vector<int> uids;  // one per block, in file order
};

// One undoable change: `before` and `after` are section texts; an empty
// `before` means the change added the section, an empty `after` deleted it.
struct Change {
    std::string file;
    size_t line = 0;   // where the block starts (for bringing a deleted one back)
    int uid = 0;
    std::string before, after;
};

// ---- module state ----

std::recursive_mutex lock;
StudioOptions opts;
EngineProcess engine;
std::map<std::string, Script> scripts;  // by name: the engine's reading order
std::map<int, StudioSection> sections;
std::deque<Change> undoStack, redoStack;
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
std::string engineText(const std::string& text, const SectionInfo& info, const std::string& engineId) {
    if (engineId.empty() || info.id == engineId) return text;
    return scr_set_key(text, "id", engineId);
}

// Checks a text from the page or a file before it goes to the engine.
std::string textProblem(const std::string& text, const SectionInfo& info) {
    if (info.headers != 1)
        return info.headers == 0 ? "The text holds no section: it must start with a [type] line"
                                 : "The text holds more than one section";
    if (text.find(':') != std::string::npos) return "A section text cannot contain ':' (the protocol separates fields with it)";
    if (text.size() > TEXT_LIMIT) return "The section text is too long for the engine (at most 4000 characters)";
    if (!tpl_known_type(info.type)) return "Unknown section type '" + info.type + "'";
    return val_section_text(text);
}

// ---- static helpers: files ----

std::string dataPath(const std::string& name) { return opts.demoDir + "/data/" + name; }

// Writes a script atomically: a temporary file beside it, then a rename.
bool saveScript(const std::string& name, const std::string& bytes, std::string& error) {
    std::string full, why;
    if (!prj_confine(opts.demoDir, "data/" + name, full, why)) {
        error = why;
        return false;
    }
    struct stat st;
    bool exists = lstat(full.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        error = "data/" + name + " is a link: the studio does not write through links";
        return false;
    }
    std::string tmp = opts.demoDir + "/data/.studio-save-XXXXXX";
    std::vector<char> path(tmp.begin(), tmp.end());
    path.push_back(0);
    int fd = mkstemp(path.data());
    if (fd < 0) {
        error = "cannot write in " + opts.demoDir + "/data: " + strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    fchmod(fd, exists ? (st.st_mode & 07777) : 0644);
    bool ok = done == bytes.size() && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(path.data(), full.c_str()) != 0) {
        unlink(path.data());
        error = "cannot save data/" + name + ": " + strerror(errno);
        return false;
    }
    return true;
}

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
std::vector<std::pair<std::string, std::string>> engineScripts() {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& p : scripts) {
        ScriptFile f = scr_parse(p.second.bytes);
        std::string bytes;
        size_t block = 0;
        for (size_t i = 0; i < f.lines.size(); i++) {
            bytes += f.lines[i];
            if (block < f.blocks.size() && f.blocks[block].firstLine == i) {
                const StudioSection& s = sections[p.second.uids[block]];
                if (!s.engineId.empty() && s.engineId != s.info.id) {
                    // A later id line would win: the engine's copy says only the engine id.
                    if (bytes.back() != '\n' && bytes.back() != '\r') bytes += f.newline;
                    bytes += "id " + s.engineId + f.newline;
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

// ---- static helpers: sending one section ----

// Sends `text` for section `s` (update, or new when the engine has no copy).
// On success the section's engine id and loaded text follow.
EngineReply sendSection(StudioSection& s, const std::string& text, const SectionInfo& info) {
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
            {"reachable", !s.engineId.empty()}};
}

// ---- static helpers: the three kinds of change, each undoable ----

// Writes a text the engine has accepted into the section's lines of its script.
json commitText(StudioSection& s, const std::string& text, std::deque<Change>* record) {
    Script& sc = scripts[s.file];
    int index = blockIndex(sc, s.uid);
    ScriptFile f = scr_parse(sc.bytes);
    if (index < 0 || (size_t)index >= f.blocks.size()) return fail("The section's script is gone from disk");
    std::string error;
    std::string bytes = scr_replace_block(f, (size_t)index, text);
    std::string before = s.text;
    if (!saveScript(s.file, bytes, error)) {
        s.pending = text;
        s.error = error;
        touch();
        return fail(error);
    }
    adoptScript(s.file, bytes, sc.uids);
    s.pending.clear();
    s.error.clear();
    s.queued = false;
    if (record && before != s.text) {
        Change c;
        c.file = s.file;
        c.uid = s.uid;
        c.before = before;
        c.after = s.text;
        record->push_back(c);
    }
    touch();
    return {{"ok", true}, {"section", sectionJson(s)}};
}

json doEdit(int uid, const std::string& rawText, std::deque<Change>* record, bool giveId = true) {
    auto it = sections.find(uid);
    if (it == sections.end()) return fail("No such section");
    StudioSection& s = it->second;
    std::string text = scr_normalise(rawText);
    SectionInfo info = scr_info(text);
    std::string problem = textProblem(text, info);
    if (problem.empty() && info.id.empty() && giveId) {
        // The first edit of a section without an id gives it one, in the file too.
        text = scr_set_key(text, "id", freshId(info.type));
        info = scr_info(text);
    }
    if (!problem.empty()) {
        s.error = problem;
        s.pending = rawText;
        touch();
        return fail(problem);
    }
    if (!connected()) {
        s.pending = text;
        s.queued = true;
        s.error = "The engine is not connected: the text is kept and applied when it is back";
        touch();
        return fail(s.error);
    }
    EngineReply r = sendSection(s, text, info);
    if (!r.reached || !r.ok) {
        s.pending = text;
        s.error = r.reached ? r.detail : r.detail + " (the text is kept and applied when the engine is back)";
        s.queued = !r.reached;
        touch();
        return fail(s.error);
    }
    return commitText(s, text, record);
}

json doDelete(int uid, std::deque<Change>* record) {
    auto it = sections.find(uid);
    if (it == sections.end()) return fail("No such section");
    StudioSection& s = it->second;
    if (!s.engineId.empty()) {
        EngineReply r = request("section::delete::" + s.engineId);
        if (!r.reached) return fail(r.detail);
        if (!r.ok) return fail(r.detail);
    }
    Script& sc = scripts[s.file];
    int index = blockIndex(sc, uid);
    ScriptFile f = scr_parse(sc.bytes);
    if (index < 0 || (size_t)index >= f.blocks.size()) return fail("The section's script is gone from disk");
    std::string bytes = scr_remove_block(f, (size_t)index);
    std::string error;
    if (!saveScript(s.file, bytes, error)) return fail(error);
    std::vector<int> uids = sc.uids;
    uids.erase(uids.begin() + index);
    Change c;
    c.file = s.file;
    c.line = f.blocks[(size_t)index].firstLine;
    c.uid = uid;
    c.before = s.text;
    std::string file = s.file;
    sections.erase(it);
    adoptScript(file, bytes, uids);
    if (record) record->push_back(c);
    touch();
    return {{"ok", true}};
}

json doAdd(const std::string& file, size_t line, const std::string& rawText, int reuseUid, std::deque<Change>* record,
           json* created) {
    if (!scr_is_script_name(file) || file.find("..") != std::string::npos || file[0] == '.')
        return fail("Not a script name: " + file);
    if (!scripts.count(file)) return fail("No script data/" + file);
    std::string text = scr_normalise(rawText);
    SectionInfo info = scr_info(text);
    std::string problem = textProblem(text, info);
    if (!problem.empty()) return fail(problem);
    if (info.id.empty()) {
        text = scr_set_key(text, "id", freshId(info.type));
        info = scr_info(text);
    } else if (idTaken(info.id)) {
        return fail("The id '" + info.id + "' is taken by another section");
    }
    if (!connected()) return fail("The engine is not connected");
    EngineReply r = request("section::new::" + text);
    if (!r.reached || !r.ok) return fail(r.detail);
    Script& sc = scripts[file];
    ScriptFile f = scr_parse(sc.bytes);
    std::string bytes = scr_insert_block(f, line, text);
    std::string error;
    if (!saveScript(file, bytes, error)) {
        request("section::delete::" + info.id);
        return fail(error);
    }
    StudioSection s;
    s.uid = reuseUid ? reuseUid : nextUid++;
    s.file = file;
    s.engineId = info.id;
    s.loadedText = text;
    sections[s.uid] = s;
    // The new block's place among the others: after every block that starts before it.
    std::vector<int> uids = sc.uids;
    size_t at = 0;
    while (at < f.blocks.size() && f.blocks[at].firstLine < line) at++;
    uids.insert(uids.begin() + (long)std::min(at, uids.size()), s.uid);
    adoptScript(file, bytes, uids);
    Change c;
    c.file = file;
    c.uid = s.uid;
    ScriptFile added = scr_parse(bytes);
    if (at < added.blocks.size()) c.line = added.blocks[at].firstLine;
    c.after = sections[s.uid].text;
    if (record) record->push_back(c);
    if (created) *created = sectionJson(sections[s.uid]);
    touch();
    return {{"ok", true}, {"section", sectionJson(sections[s.uid])}};
}

// Runs the reverse of `c` and records the change that does it on `other`.
json replay(const Change& c, bool forward, std::deque<Change>& other) {
    const std::string& from = forward ? c.before : c.after;
    const std::string& to = forward ? c.after : c.before;
    json r;
    std::deque<Change> done;
    if (to.empty()) r = doDelete(c.uid, &done);
    else if (from.empty()) r = doAdd(c.file, c.line, to, c.uid, &done, nullptr);
    else r = doEdit(c.uid, to, &done, false);  // undo gives the text back exactly
    if (r["ok"].get<bool>()) {
        Change k = c;
        if (!done.empty() && to.empty()) k.line = done.back().line;
        other.push_back(k);
    }
    return r;
}

// ---- static helpers: live reload ----

// Brings one script's sections in line with its text on disk.
void scriptChanged(const std::string& name) {
    std::string bytes;
    bool present = readWhole(dataPath(name), bytes);
    auto sit = scripts.find(name);
    if (sit != scripts.end() && present && sit->second.bytes == bytes) return;  // our own save
    if (sit == scripts.end() && !present) return;                              // came and went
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
        EngineReply r = sendSection(s, s.text, s.info);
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
    for (auto& p : sections) {
        StudioSection& s = p.second;
        if (!s.queued) continue;
        s.queued = false;
        std::string text = s.pending;
        doEdit(s.uid, text, &undoStack);
    }
}

bool startEngine(std::string& error) {
    std::lock_guard<std::recursive_mutex> g(lock);
    // The engine reads the files as they are now: start from them.
    std::map<int, StudioSection> kept;
    for (auto& p : sections)
        if (!p.second.pending.empty()) kept[p.first] = p.second;
    loadScripts();
    // Texts typed but not applied stay (matched by file and id).
    for (auto& k : kept)
        for (auto& p : sections)
            if (p.second.file == k.second.file && p.second.info.id == k.second.info.id &&
                p.second.info.type == k.second.info.type && p.second.pending.empty()) {
                p.second.pending = k.second.pending;
                p.second.queued = k.second.queued;
                p.second.error = k.second.error;
                break;
            }
    touch();
    return eng_start(engine, engineScripts(), error);
}

void pollLoop() {
    bool was = false;
    while (!stopping) {
        std::string message;
        bool alive = true;
        if (!attached()) {
            std::lock_guard<std::recursive_mutex> g(lock);
            alive = eng_alive(engine);
            if (!alive) message = engine.lastExit.empty() ? "engine not running" : engine.lastExit;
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

std::pair<double, double> demoSpan() {
    double start = 0, end = 20;
    for (auto& p : scripts) {
        ScriptFile f = scr_parse(p.second.bytes);
        size_t stop = f.blocks.empty() ? f.lines.size() : f.blocks[0].firstLine;
        for (size_t i = 0; i < stop; i++) {
            std::istringstream in(f.lines[i]);
            std::string key;
            double v;
            if (!(in >> key >> v)) continue;
            if (strcasecmp(key.c_str(), "demo_start") == 0) start = v;
            if (strcasecmp(key.c_str(), "demo_end") == 0) end = v;
        }
    }
    return {start, end};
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

json prj_state(long long knownVersion) {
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
    auto span = demoSpan();
    out["model"] = {{"sections", list}, {"files", files}, {"undo", undoStack.size()}, {"redo", redoStack.size()},
                    {"demoStart", span.first}, {"demoEnd", span.second}, {"events", json(events)},
                    {"dir", opts.demoDir}};
    if (!attached() && !status.connected) out["model"]["log"] = eng_log_tail(engine, 2000);
    return out;
}

json prj_command(const std::string& op, double time) {
    std::string body;
    if (op == "play" || op == "pause" || op == "restart") body = "command::" + op;
    else if (op == "seek") {
        if (!std::isfinite(time) || std::fabs(time) > 1e6) return fail("Invalid time");
        body = "command::currentTime::" + scr_number(time < 0 ? 0 : time);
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

json prj_apply(int uid, const std::string& text) {
    std::lock_guard<std::recursive_mutex> g(lock);
    size_t before = undoStack.size();
    json r = doEdit(uid, text, &undoStack);
    if (undoStack.size() != before) redoStack.clear();
    return r;
}

json prj_move(int uid, const json& req) {
    std::lock_guard<std::recursive_mutex> g(lock);
    auto it = sections.find(uid);
    if (it == sections.end()) return fail("No such section");
    StudioSection& s = it->second;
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
    // A section the engine knows by its own id moves in place; any other goes
    // through an update (which also gives it an id).
    if (s.engineId.empty() || s.engineId != s.info.id || !s.pending.empty() || !connected()) return prj_apply(uid, text);
    const char* ops[3][2] = {{"setStartTime", "start"}, {"setEndTime", "end"}, {"setLayer", "layer"}};
    std::string values[3] = {scr_number(start), scr_number(end), std::to_string(layer)};
    std::string olds[3] = {scr_number(s.info.start), scr_number(s.info.end), std::to_string(s.info.layer)};
    for (int i = 0; i < 3; i++) {
        if (values[i] == olds[i]) continue;
        EngineReply r = request(std::string("section::") + ops[i][0] + "::" + values[i] + "::" + s.engineId);
        if (!r.reached || !r.ok) return fail(r.detail);
    }
    bool readsCurrent = readsAsked(s);
    s.loadedText = engineText(text, scr_info(text), s.engineId);
    if (readsCurrent) s.readsFor = s.loadedText;  // a move reads no other file
    size_t before = undoStack.size();
    json r = commitText(s, text, &undoStack);
    if (undoStack.size() != before) redoStack.clear();
    return r;
}

json prj_toggle(int uid) {
    std::lock_guard<std::recursive_mutex> g(lock);
    auto it = sections.find(uid);
    if (it == sections.end()) return fail("No such section");
    return prj_apply(uid, scr_set_key(it->second.text, "enabled", it->second.info.enabled ? "0" : "1"));
}

json prj_delete(int uid) {
    std::lock_guard<std::recursive_mutex> g(lock);
    size_t before = undoStack.size();
    json r = doDelete(uid, &undoStack);
    if (undoStack.size() != before) redoStack.clear();
    return r;
}

json prj_revert(int uid) {
    std::lock_guard<std::recursive_mutex> g(lock);
    auto it = sections.find(uid);
    if (it == sections.end()) return fail("No such section");
    it->second.pending.clear();
    it->second.error.clear();
    it->second.queued = false;
    touch();
    return {{"ok", true}, {"section", sectionJson(it->second)}};
}

json prj_add(const std::string& file, const std::string& text) {
    std::lock_guard<std::recursive_mutex> g(lock);
    size_t before = undoStack.size();
    json r = doAdd(file, (size_t)-1, text, 0, &undoStack, nullptr);
    if (undoStack.size() != before) redoStack.clear();
    return r;
}

json prj_undo() {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (undoStack.empty()) return fail("Nothing to undo");
    Change c = undoStack.back();
    undoStack.pop_back();
    json r = replay(c, false, redoStack);
    if (!r["ok"].get<bool>()) undoStack.push_back(c);
    touch();
    return r;
}

json prj_redo() {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (redoStack.empty()) return fail("Nothing to redo");
    Change c = redoStack.back();
    redoStack.pop_back();
    json r = replay(c, true, undoStack);
    if (!r["ok"].get<bool>()) redoStack.push_back(c);
    touch();
    return r;
}

json prj_start_engine() {
    if (attached()) return fail("The studio is attached to an engine it did not start");
    std::string error;
    if (!startEngine(error)) return fail(error);
    return {{"ok", true}};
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
