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
#include "kernel/references.h"
#include "kernel/startup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// ---- constants and types ----

namespace {

const char* const USAGE =
    "usage: vorlant-pack [--json] [--no-play] [--links-out] DIR\n"
    "Writes DIR/data.zip with the files the scripts in DIR/data reference, stored at the\n"
    "archive's root, lists referenced files that are missing (exit 1) and files nothing\n"
    "references, then plays the first frames from the archive alone.\n"
    "  --json      the report as JSON on standard output\n"
    "  --no-play   skip the play check\n"
    "  --links-out pack referenced files whose links lead out of DIR (refused without it)\n"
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

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> listDirectory(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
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
        struct stat st;
        if (part == "..") found = part;
        else if (stat((resolved.empty() ? part : resolved + "/" + part).c_str(), &st) == 0) found = part;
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
    struct stat st;
    return stat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? resolved : "";
}

// The real path of `path` (links resolved), "" when it cannot be resolved.
std::string realPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return "";
    std::string out = real;
    free(real);
    return out;
}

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
        struct stat link;
        if (lstat(path.c_str(), &link) != 0) continue;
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

// Runs argv in `cwd` with `input` on standard input and standard output and error
// into `log` (or inherited when empty); returns the wait status.
int run(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input, const std::string& log,
        const std::vector<std::string>& env = {}) {
    int in[2];
    if (pipe(in) != 0) fail(std::string("pipe: ") + strerror(errno));
    pid_t pid = fork();
    if (pid < 0) fail(std::string("fork: ") + strerror(errno));
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        if (!log.empty()) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
                close(fd);
            }
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        for (const std::string& kv : env) putenv(const_cast<char*>(kv.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    size_t done = 0;
    while (done < input.size()) {
        ssize_t n = write(in[1], input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    close(in[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string readText(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        fclose(f);
    }
    return text;
}

// Plays the first frames of a folder holding nothing but a link to the archive.
void playCheck(const std::string& archive, Report& report) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 ? std::string(self, (size_t)n) : "";
    std::string engine = exe.substr(0, exe.rfind('/') + 1) + "vorlant";
    if (access(engine.c_str(), X_OK) != 0) {
        report.play = "skipped";
        report.playError = "the engine '" + engine + "' is missing";
        return;
    }
    char pattern[] = "/tmp/vorlant-pack-XXXXXX";
    if (!mkdtemp(pattern)) fail(std::string("mkdtemp: ") + strerror(errno));
    std::string dir = pattern, link = dir + "/data.zip", log = dir + "/engine.log";
    if (symlink(archive.c_str(), link.c_str()) != 0) fail(std::string("symlink: ") + strerror(errno));
    std::vector<std::string> argv = {engine, dir, "--frames", std::to_string(PLAY_CHECK_FRAMES)};
    const char* display = getenv("DISPLAY");
    if (!display || !*display) {
        std::string xvfbRun = findProgram("xvfb-run");
        if (xvfbRun.empty()) {
            report.play = "skipped";
            report.playError = "no display and no xvfb-run";
        }
        argv.insert(argv.begin(), {xvfbRun, "-a", "-s", "-screen 0 1024x768x24 -noreset"});
    }
    if (report.playError.empty()) {
        int status = run(argv, dir, "", log, {"SDL_AUDIODRIVER=dummy"});
        bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        report.play = ok ? "passed" : "failed";
        if (!ok) report.playError = readText(log);
    }
    unlink(link.c_str());
    unlink(log.c_str());
    unlink((dir + "/camera.cam").c_str());
    rmdir(dir.c_str());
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
    bool json = false, play = true, linksOut = false;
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
        } else if (a.size() > 1 && a[0] == '-') {
            usageError(("unknown option " + a).c_str());
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 1) usageError("needs the demo folder DIR");
    std::string dir = positional[0];
    if (!isDirectory(dir + "/data")) fail("'" + dir + "/data' is not a folder: nothing to pack");
    if (chdir(dir.c_str()) != 0) fail("cannot enter '" + dir + "': " + strerror(errno));
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) fail(std::string("getcwd: ") + strerror(errno));

    // The scripts, parsed as the engine parses them (a script error ends here with its message).
    dkernel.baseDirectory = ".";
    setKernelDefaults();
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
        if (!r.path.empty() && r.path[0] == '/') {   // cannot go into the archive, whether it plays or not
            struct stat st;
            if (stat(r.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) report.absolute.push_back(r);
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
    std::string zip = findProgram("zip");
    if (zip.empty()) fail("zip not found: install it with 'apt-get install zip' (or run scripts/setup)");
    std::string temp = std::string(cwd) + "/.data.zip.pack-" + std::to_string(getpid()) + ".zip";
    std::string list;
    for (const Packed& f : report.files) list += f.member + "\n";
    int status = run({zip, "-q", "-X", "-D", "-9", temp, "-@"}, std::string(cwd) + "/data", list, "");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        unlink(temp.c_str());
        fail("zip failed: no archive written");
    }
    // The check plays the new archive under its temporary name: a failing one
    // never replaces a data.zip that works.
    if (play) playCheck(temp, report);
    if (report.play == "failed") {
        unlink(temp.c_str());
    } else if (rename(temp.c_str(), report.archive.c_str()) != 0) {
        unlink(temp.c_str());
        fail("cannot write '" + report.archive + "': " + strerror(errno));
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
    return 0;
}
