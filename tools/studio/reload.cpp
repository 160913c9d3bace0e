// tools/studio/reload.cpp: what a file saved by another tool changes
// Owns:     bringing a script's sections in line with its text on disk, which files each
//           section reads (asked of the engine), reloading the sections a changed file feeds
// Not here: the changes the page asks for (edits.cpp), the watcher itself (watch.cpp)

#include "model.h"
#include "watch.h"

#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <sstream>

namespace studio {

// ---- scripts ----

// Brings one script's sections in line with its text on disk.
void scriptChanged(const std::string& name) {
    std::string bytes, why;
    bool present = doc_read(opts.demoDir, name, bytes, &why);
    // A script turned into a link out of DIR is dropped like a removed one, and said so.
    if (!present && why.find("leads out") != std::string::npos) note("error", "cannot read data/" + name + ": " + why);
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

// ---- which files a section reads ----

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

// ---- live reload of the files sections read ----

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
    bool present = platform_file_kind(full.c_str()) != PLATFORM_MISSING;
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

}  // namespace studio
