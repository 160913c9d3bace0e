// vorlant-pack [--json] [--no-play] DIR: writes DIR/data.zip with the files the demo's
// scripts reference, then plays the first frames from the archive alone.
//
// The archive stands in for DIR/data, so its members sit at its root: data/images/a.tga
// is stored as images/a.tga and the scripts as 00_demo.spo. What goes in comes from
// kernel/references (the loaders' own table): the scripts, the overlay font, and every
// image, model with its textures, spline, layer file with its textures, shader and
// music file that a section names. Referenced files that are missing are listed on
// standard error and no archive is written (exit 1); files in data/ that nothing
// references are listed and left out. References outside data/ cannot be in the
// archive; they are listed, to be shipped beside it, and absolute paths are listed as
// such.
//
// Nothing from outside DIR goes in unasked: a referenced file whose links lead out of
// DIR is listed and no archive is written (exit 1) unless --links-out allows it. The
// walk over data/ follows a linked folder only once and never into a folder it is
// already inside (two links to "." end), and lists such link loops. The new archive is
// written and play-checked under a temporary name; an existing data.zip is replaced
// only when the check passed.
//
// Exit codes: 0 packed (and played), 1 missing files or a failure, 2 usage error.

#include "kernel/archive.h"
#include "kernel/kernel.h"
#include "kernel/version.h"
#include "tool_support.h"
#include "pack_windows.h"
#include "kernel/references.h"
#include "kernel/startup.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// ---- constants and types ----

namespace {

const char* const USAGE =
    "usage: vorlant-pack [--json] [--no-play] [--links-out] [--windows] DIR\n"
    "Writes DIR/data.zip with the files the scripts in DIR/data reference, stored at the\n"
    "archive's root, lists referenced files that are missing (exit 1) and files nothing\n"
    "references, then plays the first frames from the archive alone.\n"
    "  --json      the report as JSON on standard output\n"
    "  --no-play   skip the play check\n"
    "  --links-out pack referenced files whose links lead out of DIR (refused without it)\n"
    "  --windows   also DIR/NAME-windows.zip: the Windows player as NAME.exe, its DLLs\n"
    "              and data.zip, which plays when NAME.exe is double-clicked\n"
    "  --help, --version\n";

const int PLAY_CHECK_FRAMES = 10;

struct Packed {
    std::string member;   // path inside the archive (relative to data/, spelled as on disk)
    ReferenceKind kind;
};

struct Report {
    std::vector<Packed> files;
    std::vector<FileReference> missing, outside, absolute;
    std::vector<std::string> unreferenced, unreadable;
    std::vector<std::string> linksOut;    // "data/x -> /real/path" of packed files that lead out of DIR
    std::vector<std::string> linkLoops;   // "data/a -> data" folders that lead back into their own walk
    std::string archive, play = "skipped", playError;
};

}  // namespace

// ---- static helpers ----

namespace {

[[noreturn]] void usageError(const char* message) {
    fprintf(stderr, "vorlant-pack: %s\n%s", message, USAGE);
    exit(2);
}

[[noreturn]] void fail(const std::string& message) {
    fprintf(stderr, "vorlant-pack: %s\n", message.c_str());
    exit(1);
}

bool isDirectory(const std::string& path) { return platform_file_kind(path.c_str()) == PLATFORM_DIRECTORY; }

bool isFile(const std::string& path) { return platform_file_kind(path.c_str()) == PLATFORM_FILE; }

std::vector<std::string> listDirectory(const std::string& dir) {
    std::vector<std::string> names;
    platform_list_directory(dir.c_str(), names);
    std::sort(names.begin(), names.end());
    return names;
}

// "./data//x" -> "data/x"
std::string normalise(std::string path) {
    std::string out;
    size_t i = 0;
    while (i < path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(i, slash - i);
        if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
        i = slash + 1;
    }
    return out;
}

// The file on disk a relative path names, each component matched exactly first,
// then ignoring case (as the engine's file layer does); "" when there is none.
std::string resolveOnDisk(const std::string& path) {
    std::string resolved;
    size_t i = 0;
    while (i < path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(i, slash - i), dir = resolved.empty() ? "." : resolved;
        std::string found;
        if (part == "..") found = part;
        else if (platform_file_kind((resolved.empty() ? part : resolved + "/" + part).c_str()) != PLATFORM_MISSING)
            found = part;
        else
            for (const std::string& e : listDirectory(dir))
                if (strcasecmp(e.c_str(), part.c_str()) == 0) {
                    found = e;
                    break;
                }
        if (found.empty()) return "";
        resolved += (resolved.empty() ? "" : "/") + found;
        i = slash + 1;
    }
    return isFile(resolved) ? resolved : "";
}

// The real path of `path` (links resolved), "" when it cannot be resolved.
std::string realPath(const std::string& path) { return platform_real_path(path); }

bool inside(const std::string& real, const std::string& root) {
    return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                            (root == "/" || real[root.size()] == '/'));
}

// Files under `dir`, as paths that start with `prefix`. A linked folder is
// entered only when it leads to a folder inside `root` that this walk is not
// already inside (`ancestors` holds the real paths of the folders on the way
// down) and has not walked before; a link back into its own walk is a loop.
void walk(const std::string& dir, const std::string& prefix, const std::string& root, std::vector<std::string>& ancestors,
          std::vector<std::string>& walked, std::vector<std::string>& out, Report& report) {
    for (const std::string& name : listDirectory(dir)) {
        std::string path = dir + "/" + name, rel = prefix.empty() ? name : prefix + "/" + name;
        if (platform_link_kind(path.c_str()) == PLATFORM_MISSING) continue;
        if (!isDirectory(path)) {
            out.push_back(rel);
            continue;
        }
        std::string real = realPath(path);
        if (real.empty() || !inside(real, root)) continue;   // a link out of DIR: only what is referenced counts
        if (std::find(ancestors.begin(), ancestors.end(), real) != ancestors.end()) {
            report.linkLoops.push_back(rel + " -> " + real);
            continue;
        }
        if (std::find(walked.begin(), walked.end(), real) != walked.end()) continue;   // seen through another link
        walked.push_back(real);
        ancestors.push_back(real);
        walk(path, rel, root, ancestors, walked, out, report);
        ancestors.pop_back();
    }
}

// Runs argv in `cwd` with nothing on standard input and standard output and
// error into `log`; true when it ended with exit code 0.
bool run(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log,
         const std::vector<std::string>& env) {
    PlatformSpawn how;
    how.argv = argv;
    how.directory = cwd;
    how.environment = env;
    how.input = PLATFORM_STREAM_NULL;
    how.output = PLATFORM_STREAM_FILE;
    how.outputFile = log;
    how.error = PLATFORM_STREAM_AS_OUTPUT;
    how.ownGroup = false;
    PlatformProcess* child = platform_spawn(how);
    if (!child) {
        if (FILE* f = platform_fopen(log.c_str(), "wb")) {
            fprintf(f, "%s\n", platform_error());
            fclose(f);
        }
        return false;
    }
    platform_process_wait(child, -1);
    bool ok = platform_process_succeeded(child);
    platform_process_free(child);
    return ok;
}

// Writes the members of data/ into `zipPath` (deflated, in the order given);
// "" or what went wrong.
std::string writeArchive(const std::vector<Packed>& files, const std::string& zipPath) {
    packwin::ZipWriter zip(zipPath);
    std::vector<unsigned char> data;
    for (const Packed& f : files) {
        if (!packwin::readAll("data/" + f.member, data)) return "cannot read 'data/" + f.member + "'";
        zip.add(f.member, data);
    }
    return zip.finish() ? "" : "cannot write '" + zipPath + "'";
}

std::string readText(const std::string& path) {
    std::string text;
    if (FILE* f = platform_fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        fclose(f);
    }
    return text;
}

// Plays the first frames of a folder holding nothing but a link to the archive.
void playCheck(const std::string& archive, Report& report) {
    std::string exe = platform_program_path(), self = platform_base_name(exe);
    // vorlant-pack.exe runs vorlant.exe beside it.
    std::string suffix = self.size() > 4 && strcasecmp(self.c_str() + self.size() - 4, ".exe") == 0 ? ".exe" : "";
    std::string engine = exe.substr(0, exe.size() - self.size()) + "vorlant" + suffix;
    if (!isFile(engine) || !platform_can_execute(engine.c_str())) {
        report.play = "skipped";
        report.playError = "the engine '" + engine + "' is missing";
        return;
    }
    std::string dir = platform_make_temp_directory("vorlant-pack-");
    if (dir.empty()) fail(std::string("cannot make a temporary folder: ") + platform_error());
    std::string link = dir + "/data.zip", log = dir + "/engine.log";
    if (!platform_make_link(archive.c_str(), link.c_str(), true))
        fail(std::string("cannot link the archive: ") + platform_error());
    std::vector<std::string> argv = {engine, dir, "--frames", std::to_string(PLAY_CHECK_FRAMES)};
    std::string display;
    int width = 0, height = 0;
    // Without DISPLAY an X server is started for the check; a system whose
    // screen needs no DISPLAY has one anyway.
    platform_get_env("DISPLAY", display);
    if (display.empty() && !platform_display_size(width, height)) {
        std::string xvfbRun = findProgram("xvfb-run");
        if (xvfbRun.empty()) {
            report.play = "skipped";
            report.playError = "no display and no xvfb-run";
        }
        argv.insert(argv.begin(), {xvfbRun, "-a", "-s", "-screen 0 1024x768x24 -noreset"});
    }
    if (report.playError.empty()) {
        bool ok = run(argv, dir, log, {"SDL_AUDIODRIVER=dummy"});
        report.play = ok ? "passed" : "failed";
        if (!ok) report.playError = readText(log);
        // The Windows player writes its messages beside itself, not into the log.
        if (!ok && report.playError.empty()) report.playError = readText(platform_folder_of(engine) + "/stderr.txt");
    }
    platform_remove_file(link.c_str());
    platform_remove_file(log.c_str());
    platform_remove_file((dir + "/camera.cam").c_str());
    platform_remove_directory(dir.c_str());
}

void printJsonString(const std::string& s) {
    putchar('"');
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') printf("\\%c", c);
        else if (c < 0x20) printf("\\u%04x", c);
        else putchar(c);
    }
    putchar('"');
}

void printJson(const Report& r) {
    printf("{\n  \"archive\": ");
    printJsonString(r.archive);
    printf(",\n  \"files\": [");
    for (size_t i = 0; i < r.files.size(); i++) {
        printf("%s\n    {\"member\": ", i ? "," : "");
        printJsonString(r.files[i].member);
        printf(", \"kind\": \"%s\"}", referenceKindName(r.files[i].kind));
    }
    auto refs = [](const char* name, const std::vector<FileReference>& list) {
        printf("\n  ],\n  \"%s\": [", name);
        for (size_t i = 0; i < list.size(); i++) {
            printf("%s\n    {\"path\": ", i ? "," : "");
            printJsonString(list[i].path);
            printf(", \"kind\": \"%s\"}", referenceKindName(list[i].kind));
        }
    };
    refs("missing", r.missing);
    refs("outside", r.outside);
    refs("absolute", r.absolute);
    auto texts = [](const char* name, const std::vector<std::string>& list) {
        printf("\n  ],\n  \"%s\": [", name);
        for (size_t i = 0; i < list.size(); i++) {
            printf("%s\n    ", i ? "," : "");
            printJsonString(list[i]);
        }
    };
    texts("links_out", r.linksOut);
    texts("link_loops", r.linkLoops);
    printf("\n  ],\n  \"unreferenced\": [");
    for (size_t i = 0; i < r.unreferenced.size(); i++) {
        printf("%s\n    ", i ? "," : "");
        printJsonString(r.unreferenced[i]);
    }
    printf("\n  ],\n  \"play_check\": \"%s\"\n}\n", r.play.c_str());
}

}  // namespace

// ---- main ----

int main(int argc, char** argv) {
    bool json = false, play = true, linksOut = false, windows = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(USAGE, stdout);
            return 0;
        } else if (a == "--version") {
            printVersion("vorlant-pack");
            return 0;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--no-play") {
            play = false;
        } else if (a == "--links-out") {
            linksOut = true;
        } else if (a == "--windows") {
            windows = true;
        } else if (a.size() > 1 && a[0] == '-') {
            usageError(("unknown option " + a).c_str());
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 1) usageError("needs the demo folder DIR");
    std::string dir = positional[0];
    if (!isDirectory(dir + "/data")) fail("'" + dir + "/data' is not a folder: nothing to pack");
    if (!platform_change_directory(dir.c_str())) fail("cannot enter '" + dir + "': " + platform_error_reason());
    const std::string workingDir = platform_working_directory();
    const char* cwd = workingDir.c_str();

    // The scripts, parsed as the engine parses them (a script error ends here with its message).
    dkernel.baseDirectory = ".";
    setKernelDefaults();   // (which reads the scripts)
    std::vector<std::string> scripts, names;
    arc_list("./data", names);
    for (const std::string& name : names)
        if (name.find(".spo") != std::string::npos && strcasecmp(name.c_str(), "Vorlant.app") != 0)
            scripts.push_back("data/" + name);

    Report report;
    report.archive = std::string(cwd) + "/data.zip";
    std::vector<FileReference> refs;
    demoReferences(scripts, dkernel.allHead, refs, &report.unreadable);
    std::vector<std::string> packedPaths;
    std::string root = realPath(cwd);
    for (const FileReference& r : refs) {
        if (platform_is_absolute(r.path)) {   // cannot go into the archive, whether it plays or not
            if (isFile(r.path)) report.absolute.push_back(r);
            else report.missing.push_back(r);
            continue;
        }
        std::string path = normalise(r.path);
        if (path.size() < 5 || strncasecmp(path.c_str(), "data/", 5) != 0 || path.find("..") != std::string::npos) {
            if (resolveOnDisk(path).empty()) report.missing.push_back(r);
            else report.outside.push_back(r);
            continue;
        }
        std::string found = resolveOnDisk(path);
        if (found.empty()) {
            report.missing.push_back(r);
            continue;
        }
        if (std::find(packedPaths.begin(), packedPaths.end(), found) != packedPaths.end()) continue;
        std::string real = realPath(found);
        if (!inside(real, root)) {
            report.linksOut.push_back(found + " -> " + real);
            if (!linksOut) continue;
        }
        packedPaths.push_back(found);
        report.files.push_back({found.substr(5), r.kind});
    }
    std::vector<std::string> present, ancestors = {realPath("data")}, walked = ancestors;
    walk("data", "data", root, ancestors, walked, present, report);
    for (const std::string& p : present)
        if (std::find(packedPaths.begin(), packedPaths.end(), p) == packedPaths.end()) report.unreferenced.push_back(p);

    for (const FileReference& r : report.missing)
        fprintf(stderr, "vorlant-pack: missing %s: %s\n", referenceKindName(r.kind), r.path.c_str());
    for (const std::string& p : report.unreadable)
        if (!resolveOnDisk(normalise(p)).empty())
            fprintf(stderr, "vorlant-pack: cannot read %s for the textures it names\n", p.c_str());
    for (const std::string& l : report.linkLoops)
        fprintf(stderr, "vorlant-pack: link loop (not followed): %s\n", l.c_str());
    for (const std::string& l : report.linksOut)
        fprintf(stderr, "vorlant-pack: link leads out of %s%s: %s\n", cwd, linksOut ? " (packed: --links-out)" : "",
                l.c_str());
    if (!json) {
        for (const FileReference& r : report.outside)
            printf("outside data/ (not packed, ship it beside the archive): %s\n", r.path.c_str());
        for (const FileReference& r : report.absolute)
            printf("absolute path (not packed, it must exist at that path where the demo runs): %s\n", r.path.c_str());
        for (const std::string& p : report.unreferenced) printf("not referenced (left out): %s\n", p.c_str());
    }
    if (!report.missing.empty()) {
        if (json) printJson(report);
        fprintf(stderr, "vorlant-pack: %zu referenced file(s) missing: no archive written\n", report.missing.size());
        return 1;
    }
    if (!report.linksOut.empty() && !linksOut) {
        if (json) printJson(report);
        fprintf(stderr,
                "vorlant-pack: %zu referenced file(s) lead out of the demo folder through links: no archive written "
                "(copy them into data/, or give --links-out to pack them)\n",
                report.linksOut.size());
        return 1;
    }

    // The archive, written under a temporary name and renamed when complete.
    std::string temp = std::string(cwd) + "/.data.zip.pack-" + std::to_string(platform_process_id()) + ".zip";
    std::string zipError = writeArchive(report.files, temp);
    if (!zipError.empty()) {
        platform_remove_file(temp.c_str());
        fail(zipError + ": no archive written");
    }
    // The check plays the new archive under its temporary name: a failing one
    // never replaces a data.zip that works.
    if (play) playCheck(temp, report);
    if (report.play == "failed") {
        platform_remove_file(temp.c_str());
    } else if (!platform_rename(temp.c_str(), report.archive.c_str())) {
        platform_remove_file(temp.c_str());
        fail("cannot write '" + report.archive + "': " + platform_error_reason());
    }

    if (json) printJson(report);
    else {
        printf("packed %zu files into %s\n", report.files.size(), report.archive.c_str());
        printf("play check: %s%s\n", report.play.c_str(), report.play == "skipped" && !play ? " (--no-play)" : "");
    }
    if (report.play == "failed") {
        fprintf(stderr, "vorlant-pack: the archive alone does not play (%s left as it was):\n%s",
                report.archive.c_str(), report.playError.c_str());
        return 1;
    }
    if (!report.playError.empty()) fprintf(stderr, "vorlant-pack: play check skipped: %s\n", report.playError.c_str());

    // The Windows release beside data.zip.
    if (windows) {
        namespace fs = std::filesystem;
        fs::path player = packwin::findPlayer(packwin::toolFolder(argv[0]));
        if (player.empty())
            fail("--windows: no Windows player (vorlant.exe) found: build it with scripts/windows "
                 "or name its folder in VORLANT_WINDOWS_PLAYER");
        std::string name = packwin::releaseName(dkernel.demoName == DEFAULT_DEMO_NAME ? "" : dkernel.demoName, cwd);
        fs::path release = fs::path(cwd) / (name + "-windows.zip");
        int files = 0;
        std::string err = packwin::writeRelease(player, name, report.archive, release, files);
        if (!err.empty()) fail("--windows: " + err);
        if (!json) printf("windows release: %s (%d files, player from %s)\n", release.string().c_str(), files,
                          player.string().c_str());
    }
    return 0;
}
