// remote/sectionops.h: run-time changes to sections, asked for by the editing tool.
//
// An id list is identifiers separated by ',' with nothing trimmed; every
// identifier selects the first section in the list of all sections whose id
// is exactly equal. Sections without an id cannot be selected. Ids that match
// nothing are ignored.
#pragma once

#include <string>

struct Section;

// The first section whose id is exactly `id` (`length` characters when given), or null.
Section* findSectionById(const char* id, int length = -1);

// Parses `text` as a script holding exactly one section, sets up its splines,
// calls its type's preload and load, and rebuilds the queues. A text that does
// not parse, holds no section or more than one, or whose section fails to
// load, changes nothing: -1 with the reason in `error`. 0 on success.
int addSectionFromText(const char* text, std::string* error);
// Unlinks the first section with the id, rebuilds the queues (ending it if it
// ran) and frees it.
void deleteSection(const char* id);
// Puts the section of `text` in place of the first section with the id. When
// the text is refused the old section stays as it was (-1 and `error`).
int replaceSection(const char* id, const char* text, std::string* error);
// Flips `enabled` of each listed section, then draws one frame at once.
void toggleSections(const char* idList);
// Moves the start (or end) of each listed section to the value, recomputes
// its duration and spline timing, then rebuilds the queues. The value is read
// as a decimal number, 0 when it does not convert.
void setSectionsStart(const char* value, const char* idList);
void setSectionsEnd(const char* value, const char* idList);
// Gives the section with the id the integer layer, then rebuilds the queues.
void setSectionLayer(const char* value, const char* id);
// The files each listed section reads (kernel/references.h), with the textures
// its models and layer files name: one line per section found, in list order,
// "id" then "<TAB>kind<TAB>path" for each file, lines joined by '\n'. Reads
// models and layer files (one that cannot be read adds nothing); never ends
// the engine.
std::string sectionFileList(const char* idList);
