// tools/studio/edits.cpp: the changes the page asks for, each written against the script on disk
// Owns:     the version check before every write, the locked read-modify-write, queued texts,
//           edits, deletions, additions, and undo/redo as inverse changes found by content
// Not here: the record of who did what (history.cpp), the file mechanics (document.cpp)

#include "model.h"
#include "templates.h"

#include <algorithm>
#include <cstring>

namespace studio {

// ---- changes, each written against the file on disk ----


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
        std::string disk, why;
        if (!doc_read(opts.demoDir, file, disk, &why))
            return fail(why.find("leads out") != std::string::npos ? why : "data/" + file + " is gone from disk");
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

json doEdit(int uid, const std::string& rawText, const Origin& origin, bool giveId) {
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
    if (!scripts.count(file)) {
        // Say why when the script is there but was refused (a link out of DIR).
        std::string disk, why;
        bool refused = !doc_read(opts.demoDir, file, disk, &why) && why.find("leads out") != std::string::npos;
        return fail("No script data/" + file + (refused ? ": " + why : ""));
    }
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

}  // namespace studio
