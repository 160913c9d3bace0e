// tools/studio/script.h: script files as the studio edits them, line for line
// Owns:     the split of a script into raw lines and section blocks, small text edits on one block
// Not here: the engine's own parser (the engine stays the judge of what loads)
#pragma once

#include <string>
#include <vector>

// One section block: from its `[type]` header to its last line that is not
// blank or a comment. Comment and blank lines before the next header belong
// to no section, so editing a section never touches the notes that introduce
// the next one.
struct ScriptBlock {
    size_t firstLine = 0, endLine = 0;  // [firstLine, endLine) into ScriptFile::lines
    std::string text;                   // the block's lines joined with '\n', with a final '\n'
};

struct ScriptFile {
    std::vector<std::string> lines;  // raw lines, each with its own line end (the last may have none)
    std::vector<ScriptBlock> blocks;
    std::string newline = "\n";      // the line end the file mostly uses
};

// What the studio reads from one section text.
struct SectionInfo {
    std::string type, id;
    float start = 0, end = 0;
    int layer = 0;
    bool enabled = true;
    int headers = 0;  // section headers in the text (an edit must hold exactly one)
};

ScriptFile scr_parse(const std::string& bytes);
std::string scr_join(const ScriptFile& file);
SectionInfo scr_info(const std::string& text);
// Replaces block `index` by `text` (a section text with '\n' line ends);
// every other byte of the file stays as it was.
std::string scr_replace_block(const ScriptFile& file, size_t index, const std::string& text);
// Removes block `index` (its lines only).
std::string scr_remove_block(const ScriptFile& file, size_t index);
// Inserts `text` as a block before line `line` (the end of the file when past it),
// separated from a preceding block by one empty line.
std::string scr_insert_block(const ScriptFile& file, size_t line, const std::string& text);
// Sets `key value` in a section text: rewrites the first line with that key
// (keeping the key as written) or adds one after the header and any id line.
std::string scr_set_key(const std::string& text, const std::string& key, const std::string& value);
// The text without its comment lines (those whose first non-blank character is ';').
std::string scr_strip_comments(const std::string& text);
// Normalises a text from the page: '\r' dropped, ends with one '\n'.
std::string scr_normalise(const std::string& text);
// A number printed short, as a demo maker writes it (12.5, not 12.500000).
std::string scr_number(double value);
// True when the name is one the engine reads as a script (hidden names excepted).
bool scr_is_script_name(const std::string& name);
// Every value of the section's lines (what follows the key), for matching file names.
std::vector<std::string> scr_values(const std::string& text);
