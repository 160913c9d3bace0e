// Common mistakes, made the way a new user makes them, run through the engine
// program: each must stop (or warn) with the engine's fixed text first, then
// the file and line of the cause and the offending text.
//
// The table also backs docs/troubleshooting.md: every message the page lists
// is either triggered here or found in the engine's sources (DocsListOnly...).
#include "../support/engine_run.h"
#include "expr/driver/exprevaldriver.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>

using namespace testsupport;

namespace {

// ---- fixtures ----

// Nine lines: the configuration and the loading screen; a case's own
// sections start on line 10.
std::string baseScript(const std::string& background = "data/black.tga") {
    // The background is a parameter so that a case can point the loading screen at a file that
    // cannot be read, such as a named pipe.
    return "sound 0\ndemo_end 0.2\n" + loadingSection(background);
}

// The demo folder: a black image, the overlay font and data/demo.spo.
std::string makeDemo(const std::string& script) {
    std::string dir = makeTempDir("vorlant-mistake");
    writeTga24(dir + "/data/black.tga", 8, 8, std::vector<unsigned char>(8 * 8 * 3, 0));
    writeTga24(dir + "/data/fonts/font.tga", 256, 256, std::vector<unsigned char>(256 * 256 * 3, 255));
    // An empty script writes no data/demo.spo, which lets a case put its script under another
    // name, in an archive, or nowhere.
    if (!script.empty()) writeFile(dir + "/data/demo.spo", script);
    return dir;
}

// Bitwise reflected CRC-32 as zip headers carry it: start from all ones, shift one bit at a time,
// and invert at the end; the empty string gives 0.
uint32_t crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is XORed in only when a set bit is shifted out, with no branch.
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Little-endian, as zip fields are: 0x1234 is written as 0x34 then 0x12.
void put16(std::string& out, unsigned v) {
    out += (char)(v & 0xFF);
    out += (char)((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
    // The low half goes first, so the whole 32-bit value is little-endian too.
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A zip archive of stored (uncompressed) members.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& members) {
    // Local headers with their data collect in body, and central directory entries collect in
    // directory; the end record follows both. The compressed and uncompressed sizes are the same
    // number because nothing is compressed.
    std::string body, directory;
    for (const auto& m : members) {
        // The offset is taken before this member is appended, so it points at the member's own
        // local header.
        uint32_t offset = (uint32_t)body.size(), crc = crc32(m.second), size = (uint32_t)m.second.size();
        // The fields from version needed to the extra length are the same in the local header and
        // in the directory entry, so they are built once and used in both.
        std::string common;
        put16(common, 20);   // version needed
        put16(common, 0);    // flags
        put16(common, 0);    // stored
        put32(common, 0);    // time and date
        put32(common, crc);
        put32(common, size);
        put32(common, size);
        put16(common, (unsigned)m.first.size());
        put16(common, 0);    // extra
        body += "PK\x03\x04" + common + m.first + m.second;
        directory += "PK\x01\x02";
        put16(directory, 20);   // version made by
        directory += common;
        put16(directory, 0);   // comment
        put16(directory, 0);   // disk
        put16(directory, 0);   // internal attributes
        put32(directory, 0);   // external attributes
        // Where this member's local header starts in the archive, since body comes first.
        put32(directory, offset);
        directory += m.first;
    }
    std::string end = "PK\x05\x06";
    put16(end, 0);
    put16(end, 0);
    // The entry count appears twice, for this disk and in all; the counts are cast to 16 bits.
    put16(end, (unsigned)members.size());
    put16(end, (unsigned)members.size());
    put32(end, (uint32_t)directory.size());
    // The directory begins right after the members, so its offset equals the size of body.
    put32(end, (uint32_t)body.size());
    put16(end, 0);
    return body + directory + end;
}

// Used both to clean up a run's folder and, inside cases, to take data/ away.
void removeTree(const std::string& dir) { runProgram({"/bin/rm", "-rf", dir}); }

// ---- the table ----

struct Mistake {
    const char* name;
    std::string script;                             // data/demo.spo ("" for none)
    std::function<void(const std::string& dir)> more;   // further files; may be empty
    std::string firstWords;     // the message starts with these (after "Error: " or "Warning: ")
    std::string where;          // the file and line of the cause, as printed
    std::string offending;      // the offending text, as printed
    // The exit status the engine must end with: 0 only for the warning case, 1 for the rest.
    int exitCode;
    // Set to "/nosuch" or "/data" to hand the engine a folder that is missing or that is the data
    // folder itself.
    std::string argumentSuffix = "";   // appended to the demo folder given to the engine
    bool warning = false;              // a warning, not an error
};

// Each entry runs in a fresh demo folder. An empty where or offending always matches, since
// finding an empty string returns 0. The NUL-byte script is built with an explicit length of 22:
// "[efxInverse]" is 12 characters, then the NUL, a newline and "start 0\n" with 8, so the NUL is
// kept rather than ending the literal.
std::vector<Mistake> mistakes() {
    const std::string demo = "./data/demo.spo";
    return {
        {"an unclosed parenthesis in an expression",
         baseScript() + "[camera2]\nid intro\nstart 0\nend 1\nsPos posX=sin(t*0.5*30;\nsA a=1;\nsB b=1;\nsC c=1;\n"
                        "sD d=1;\nsE e=1;\n",
         nullptr, "Expression Parse Error 12 in camera2 'intro'", "(file '" + demo + "', line 10)",
         "posX=sin(t*0.5*30;", 1},
        {"an unknown function in an expression",
         baseScript() + "[camera2]\nstart 0\nend 1\nsA a=1;\nsPos y=2*nosuch(t);\nsB b=1;\nsC c=1;\nsD d=1;\n"
                        "sE e=1;\n",
         nullptr, "Expression Parse Error 15 in camera2", "(file '" + demo + "', line 10)", "nosuch(t)", 1},
        {"a division by zero while running",
         baseScript() + "[camera2]\nid cam\nstart 0\nend 1\nsPos posX=1/(t-t);\nsA a=1;\nsB b=1;\nsC c=1;\n"
                        "sD d=1;\nsE e=1;\n",
         nullptr, "camera2 (0, 0.000000 -> 1.000000): cameraSection2: render_camera2: Expression evaluation Error (20)",
         "(section 'cam', file '" + demo + "', line 10)", "posX=1/(t-t);", 1},
        {"a param missing", baseScript() + "[efxGlow]\nid glow\nstart 0\nend 1\nlayer 20\nfGlow 1 2 3 4\n", nullptr,
         "efxGlow (20, 0.000000 -> 1.000000): 5 params needed, 4 given",
         "(section 'glow', file '" + demo + "', line 10)", "4 given", 1},
        {"a nine-channel spline on a camera",
         baseScript() + "[camera]\nstart 0\nend 1\nfFov 60\ncPath data/cam.spl\n",
         [](const std::string& dir) { writeFile(dir + "/data/cam.spl", "0 0 0 0 0 0 0 0 100\n1 1 1 1 1 1 1 1 90\n"); },
         "camera (0, 0.000000 -> 1.000000): spline 0 needs 12 or 13 channels",
         "(file '" + demo + "', line 10)", "9 given in 'data/cam.spl'", 1},
        {"a spline key with a number missing", baseScript() + "[camera]\nstart 0\nend 1\nfFov 60\ncPath data/cam.spl\n",
         [](const std::string& dir) { writeFile(dir + "/data/cam.spl", "; eye target\n1 2 3\n4 5 6\n7 8\n"); },
         "Spline: incorrect channel in 'data/cam.spl'", "(line 4: 2 values, the first key has 3)", "data/cam.spl", 1},
        {"a misspelt section type", baseScript() + "[efxGlw]\nstart 0\n", nullptr, "Unknown section type",
         "(file '" + demo + "', line 10)", "", 1},
        {"a NUL byte in a script", baseScript() + std::string("[efxInverse]\0\nstart 0\n", 22), nullptr,
         "NUL byte in script", "(file '" + demo + "', line 10)", "", 1},
        {"a word for a number in the configuration", baseScript(),
         [](const std::string& dir) { writeFile(dir + "/data/more.spo", "; tempo\nbpm fast\n"); },
         "Not a number: 'bpm fast' leaves bpm unchanged", "(file './data/more.spo', line 2)", "bpm fast", 0, "",
         true},
        {"a window of no width", baseScript(),
         [](const std::string& dir) { writeFile(dir + "/data/size.spo", "gl_width 0\n"); },
         "Invalid gl_width 0", "", "gl_width 0", 1},
        {"a named pipe as an image", baseScript("data/pipe.tga"),
         [](const std::string& dir) { mkfifo((dir + "/data/pipe.tga").c_str(), 0644); },
         "arc_open: 'data/pipe.tga' is a named pipe", "", "data/pipe.tga", 1},
        {"a named pipe as a script", baseScript(),
         [](const std::string& dir) { mkfifo((dir + "/data/pipe.spo").c_str(), 0644); },
         "loadFile: File error: './data/pipe.spo' is a named pipe", "", "./data/pipe.spo", 1},
        {"a folder without data/", "", [](const std::string& dir) { removeTree(dir + "/data"); },
         "Loading section not found: there is no folder", "/data'", "no archive data.zip", 1},
        {"a folder that does not exist", "", nullptr, "Loading section not found: the folder '",
         "/nosuch' could not be entered", "so scripts were looked for under", 1, "/nosuch"},
        {"the data folder itself given", baseScript(), nullptr, "Loading section not found: there is no folder",
         "/data/data'", "holds the scripts itself: give the engine the folder that contains data/", 1, "/data"},
        {"a script named in capitals", "",
         [](const std::string& dir) { writeFile(dir + "/data/DEMO.SPO", baseScript()); },
         "Loading section not found: no .spo script in folder", "/data'",
         "not read: 'DEMO.SPO' (script names must contain '.spo' in lower case)", 1},
        {"a zip of the data folder itself", "",
         [](const std::string& dir) {
             // The script is stored as data/demo.spo inside data.zip, so the archive's members sit
             // under a folder.
             removeTree(dir + "/data");
             writeFile(dir + "/data.zip", makeZip({{"data/demo.spo", baseScript()}}));
         },
         "Loading section not found: no .spo script in archive", "/data.zip'",
         "scripts sit one level down in 'data': the archive's members must not sit under a folder", 1},
        {"a truncated data.zip", "",
         [](const std::string& dir) {
             removeTree(dir + "/data");
             // Half of a valid archive: the central directory and the end record, which makeZip
             // writes last, are cut away.
             std::string zip = makeZip({{"demo.spo", baseScript()}});
             writeFile(dir + "/data.zip", zip.substr(0, zip.size() / 2));
         },
         "Loading section not found: the archive './data.zip' could not be read: ", "", "", 1},
        {"no loading section", "sound 0\n[efxInverse]\nstart 0\nend 1\n", nullptr,
         "Loading section not found: none of the 1 script(s) read from folder", "/data' ('demo.spo')",
         "has a [loading] section", 1},
    };
}

// The run's message: the line that starts with "Error: " (or "Warning: ")
// and the lines after it.
std::string messageOf(const std::string& err, bool warning) {
    // The lead counts at the very start of err or right after a newline, and at++ skips that
    // newline. Everything from after the lead to the end of err is returned, so later lines stay
    // in. No lead gives "", which fails any non-empty firstWords.
    std::string lead = warning ? "Warning: " : "Error: ";
    size_t at = err.compare(0, lead.size(), lead) == 0 ? 0 : err.find("\n" + lead);
    if (at == std::string::npos) return "";
    if (at > 0) at++;
    return err.substr(at + lead.size());
}

}  // namespace

TEST(CommonMistakes, EachNamesItsCauseAfterTheFixedText) {
    for (const Mistake& m : mistakes()) {
        SCOPED_TRACE(m.name);
        std::string dir = makeDemo(m.script);
        if (m.more) m.more(dir);
        // argumentSuffix turns the demo folder into, for instance, dir/nosuch, a folder that does
        // not exist.
        RunResult r = runProgram({enginePath(), dir + m.argumentSuffix}, dir, {"SDL_AUDIODRIVER=dummy"}, 60);
        ASSERT_FALSE(r.timedOut) << "the engine did not end";
        EXPECT_EQ(r.exitCode, m.exitCode) << r.err;
        std::string message = messageOf(r.err, m.warning);
        // firstWords and where must sit on the first line; the offending text may be anywhere in
        // the message.
        std::string firstLine = message.substr(0, message.find('\n'));
        EXPECT_EQ(firstLine.compare(0, m.firstWords.size(), m.firstWords), 0) << r.err;
        EXPECT_NE(firstLine.find(m.where), std::string::npos) << r.err;
        EXPECT_NE(message.find(m.offending), std::string::npos) << r.err;
        removeTree(dir);
    }
}

// The '^' line stands under the place the parse stopped, whatever prefix the
// output puts before the message's first line. Checked in the process: the
// engine runs above show the whole message once.
TEST(CommonMistakes, AParseErrorPointsAtItsColumn) {
    // The shared built-ins exist once any expression has compiled.
    ExpressionRecord warmUp = {};
    warmUp.text = strdup("x=1;");
    initExpression(&warmUp);

    struct Case {
        std::string text;   // the whole expression text, spaces removed
        std::string at;     // the text from the marked place on ("" = at the end)
        std::string meaning;
    } cases[] = {
        {"posX=sin(t*0.5*30;", "(t*0.5*30;", "this '(' is not closed before the ';'"},
        {"a=1;posX=1+(2;", "(2;", "this '(' is not closed"},
        {"posX=1);", ");", "unmatched parenthesis"},
        {"a=1;posX=1", "", "does not end with ';'"},
        {"a=1;;b=2;", ";b=2;", "syntax error"},
        {"a=1;posX=2*nosuch(t);", "nosuch(t);", "unknown function"},
        {"posX=max(1,sin(1,2));", "sin(1,2));", "wrong number of arguments"},
        {"a=1;posX=1.2.3;", "1.2.3;", "invalid name or number"},
        {"posX=1$;", "$;", "outside the allowed set"},
        {"a=1;<note>b=2>;", ">;", "unmatched comment"},
        {"a=1;<openb=2;", "<openb", "unmatched comment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FunctionList* functions = nullptr;
        ValueList* variables = nullptr;
        ValueList* constants = nullptr;
        // Fresh lists are made for each case, so nothing from an earlier parse is defined. The
        // internal functions and constants let names such as sin and max resolve while nosuch
        // stays unknown.
        ASSERT_EQ(createFunctionList(&functions), 0);
        ASSERT_EQ(addInternalFunctions(functions), 0);
        ASSERT_EQ(createValueList(&variables), 0);
        ASSERT_EQ(createValueList(&constants), 0);
        ASSERT_EQ(addInternalConstants(constants), 0);
        ExpressionObject* object = nullptr;
        ASSERT_EQ(createExpressionObject(&object, functions, variables, constants, nullptr, nullptr), 0);
        int code = parseExpression(object, c.text.c_str());
        // Everything is freed before any assertion on the code, so a failing case does not leave
        // the object or the lists behind; the object goes before the lists it was created with.
        freeExpressionObject(object);
        freeValueList(variables);
        freeValueList(constants);
        freeFunctionList(functions);
        ASSERT_NE(code, 0);

        // This is the same text the engine prints: the fixed words and the code, then the report.
        // It must come to three lines: the meaning with its column, the text, and the caret.
        std::string message = "Expression Parse Error " + std::to_string(code) + expressionErrorReport(c.text, code);
        std::vector<std::string> lines;
        std::stringstream in(message);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 3u) << message;
        EXPECT_NE(lines[0].find(c.meaning), std::string::npos) << lines[0];
        // The caret is measured from where the text starts on its line, so any prefix before the
        // text cancels out.
        size_t textAt = lines[1].find(c.text);
        ASSERT_NE(textAt, std::string::npos) << message;
        size_t caret = lines[2].find('^');
        ASSERT_NE(caret, std::string::npos) << message;
        // Nothing but spaces may stand before the caret.
        EXPECT_EQ(lines[2].find_first_not_of(' '), caret);
        // For posX=sin(t*0.5*30; the place is the '(' at offset 8, so the caret stands 8 columns
        // right of the text's start and the first line says column 9. For a=1;posX=1 the place is
        // offset 10, just past the end.
        size_t expected = c.at.empty() ? c.text.size() : c.text.find(c.at);
        EXPECT_EQ(caret - textAt, expected) << "\n" << lines[1] << "\n" << lines[2];
        // The column is also given in words, counting from 1.
        EXPECT_NE(lines[0].find(", column " + std::to_string(expected + 1) + ": "), std::string::npos) << lines[0];
    }
    // Released only after the loop, so the shared built-ins stay for every case.
    freeExpressionRecord(&warmUp);
}

// docs/troubleshooting.md lists only what the engine prints: every message of
// its tables is triggered above or written in the engine's sources, and every
// mistake above is on the page.
TEST(CommonMistakes, TheTroubleshootingPageListsWhatTheEnginePrints) {
    // The page is read from the source tree, as are the engine sources below.
    std::string page = readFile(sourcePath("docs/troubleshooting.md"));
    ASSERT_FALSE(page.empty());

    std::string sources;
    // Every .cpp file of these folders is joined into one string to search. A folder that cannot
    // be opened is skipped, and headers are not read.
    std::vector<std::string> folders = {"src/kernel", "src/graphics", "src/models", "src/animation", "src/expr",
                                        "src/expr/driver", "src/expr/solver", "src/sound", "src/remote",
                                        "src/sections", "src/platform"};
    for (const std::string& folder : folders) {
        DIR* d = opendir(sourcePath(folder).c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // The name must be longer than four characters, so a name that is only ".cpp" is not
            // read.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0)
                sources += readFile(sourcePath(folder + "/" + name));
        }
        closedir(d);
    }
    ASSERT_FALSE(sources.empty());

    // First cells of the table rows: "| `message` ..." (several messages are
    // joined by " / ").
    std::regex row("^\\| (`[^|]*`)[^|]*\\|");
    std::regex quoted("`([^`]+)`");
    int listed = 0;
    std::stringstream in(page);
    for (std::string line; std::getline(in, line);) {
        std::smatch cell;
        if (!std::regex_search(line, cell, row)) continue;
        std::string text = cell[1];
        for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it) {
            std::string message = (*it)[1];
            // The fixed text: up to the first placeholder ("...", "<...>", a
            // quoted name, a number).
            size_t cut = message.find_first_of("<'0123456789%");
            cut = std::min(cut, message.find("..."));
            cut = std::min(cut, message.find(" N"));
            std::string fixed = message.substr(0, cut);
            // Each part of a message made of several (the fixed text, then ": "
            // and a detail) is written in the sources on its own.
            size_t from = 0;
            bool counted = false;
            // For `Loading section not found: there is no folder` the parts "Loading section not
            // found" and "there is no folder" are each looked for on their own.
            while (from < fixed.size()) {
                size_t to = fixed.find(": ", from);
                if (to == std::string::npos) to = fixed.size();
                std::string part = fixed.substr(from, to - from);
                from = to + 2;
                while (!part.empty() && strchr(" (,", part.back())) part.pop_back();
                // Trailing spaces, '(' and ',' have been stripped, so "spline " becomes "spline".
                // Parts still shorter than four characters are neither counted nor checked.
                if (part.size() < 4) continue;   // a placeholder only
                // listed counts messages, not parts: a message adds one the first time a part of
                // it is checked.
                if (!counted) listed++;
                counted = true;
                EXPECT_NE(sources.find(part), std::string::npos) << "listed but never printed: '" << part << "' of "
                                                                 << message;
            }
        }
    }
    // More than 60 messages must be listed, so a regex that matched no rows cannot pass unnoticed.
    EXPECT_GT(listed, 60);

    // The words of each mistake's message that its row on the page shows.
    const std::map<std::string, std::string> rows = {
        {"an unclosed parenthesis in an expression", "`Expression Parse Error N in <type>"},
        {"an unknown function in an expression", "`Expression Parse Error N in <type>"},
        {"a division by zero while running", "Expression evaluation Error (N): <text> (<meaning>)"},
        {"a param missing", "5 params needed, 4 given (section 'glow'"},
        {"a nine-channel spline on a camera", "`spline 0 needs 12 or 13 channels"},
        {"a spline key with a number missing", "`Spline: incorrect channel in '...' (line N: M values"},
        {"a misspelt section type", "`Unknown section type`"},
        {"a NUL byte in a script", "`NUL byte in script"},
        {"a word for a number in the configuration", "`Not a number: '<key> <value>' leaves <key> unchanged`"},
        {"a window of no width", "`Invalid gl_width N"},
        {"a named pipe as an image", "`arc_open: '...' is a named pipe, not a regular file`"},
        {"a named pipe as a script", "`loadFile: File error: '...' is a named pipe, not a regular file`"},
        {"a folder without data/", "`Loading section not found: there is no folder"},
        {"a folder that does not exist", "`Loading section not found: the folder '...' could not be entered"},
        {"the data folder itself given", "holds the scripts itself: give the engine the folder that contains data/"},
        {"a script named in capitals", "(script names must contain '.spo' in lower case)"},
        {"a zip of the data folder itself", "scripts sit one level down in 'data': the archive's members"},
        {"a truncated data.zip", "`Loading section not found: the archive './data.zip' could not be read"},
        {"no loading section", "`Loading section not found: none of the N script(s) read from"},
    };
    // Every mistake in the table must have an entry in rows, keyed by its name, and that entry's
    // text must be on the page. Adding a mistake without a row stops the test here.
    for (const Mistake& m : mistakes()) {
        auto row = rows.find(m.name);
        ASSERT_NE(row, rows.end()) << m.name << " has no row on the page";
        EXPECT_NE(page.find(row->second), std::string::npos)
            << m.name << ": '" << row->second << "' is not on the page";
    }
}
