// tools/studio/document.h: the demo's scripts as they are on disk, and writes checked against them
// Owns:     section versions (content hashes), section keys (file, type, place among its type,
//           version), finding a section again in a script, the locked read-check-write of one
//           script, the clean-up of save files a killed studio left
// Not here: what the engine holds (project.cpp), text edits inside one section (script.cpp)
//
// A writer never rebuilds a script from memory: it reads the file, checks that
// the section it changes is still the version its change was made from, and
// replaces only that section's lines, under a lock on DIR/data, so a change
// saved meanwhile by another tool to any other line is kept.
#pragma once

#include "script.h"

#include <string>

// The version of a section text: 16 hex digits of its content hash.
std::string doc_version(const std::string& text);

// What a section is, independent of line numbers: its script, its type, its
// place among the sections of that type in the script (0 = first), and the
// version of its text.
struct SectionKey {
    std::string file, type;
    int ordinal = 0;
    std::string version;
};

SectionKey doc_key(const ScriptFile& f, const std::string& file, size_t block);
// The block `key` names in `f`: the block of that type with the key's version
// nearest its place; -1 when no block of that type has that version.
int doc_find(const ScriptFile& f, const SectionKey& key);
// The block of that type at the key's place whatever its text (-1: none).
int doc_find_place(const ScriptFile& f, const SectionKey& key);

// Reads DIR/data/NAME as it is now (false: missing, unreadable, or a link out
// of DIR; `error`, when given, says which). DIR is the demo's real path.
bool doc_read(const std::string& demoDir, const std::string& name, std::string& bytes, std::string* error = nullptr);

// Holds the studio's write lock on DIR/data (also against another studio on
// the same folder) for its lifetime.
struct PlatformFolder;

class DocLock {
public:
    explicit DocLock(const std::string& demoDir);
    ~DocLock();
    DocLock(const DocLock&) = delete;
    DocLock& operator=(const DocLock&) = delete;

private:
    PlatformFolder* folder_ = nullptr;
};

enum class SaveResult { Saved, Changed, Failed };
// Writes `bytes` as DIR/data/NAME through a temporary file and a rename, only
// when the file still holds `expected` (Changed otherwise: nothing written).
// Call with a DocLock held.
SaveResult doc_save(const std::string& demoDir, const std::string& name, const std::string& expected,
                    const std::string& bytes, std::string& error);
// Removes the temporary save files a studio killed while saving left in DIR/data.
int doc_remove_stale_saves(const std::string& demoDir);
