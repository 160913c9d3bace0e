// tools/studio/main.cpp: vorlant-studio, the editor page for a demo played by the engine in slave mode
//
//   vorlant-studio [--bind ADDR] [--port N] [--allow-host NAME] [--engine PATH] [--engine-port N] DIR
//   vorlant-studio [--bind ADDR] [--port N] [--allow-host NAME] --attach HOST:PORT DIR
//
// Starts the engine on DIR (or attaches to one already running), serves the
// page on http://ADDR:N/ and prints that address with this run's token. Edits
// made in the page go to the engine and into DIR's scripts; files changed
// under DIR/data are sent to the engine as they are saved.
//
// Owns:     the command line, the HTTP routes and their input checks
// Not here: what a request does to the demo (project.cpp)

#include "engine.h"
#include "kernel/version.h"
#include "project.h"
#include "server.h"
#include "validate.h"
#include "watch.h"

#include <httplib.h>

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#ifndef VORLANT_STUDIO_WEB
// The page files' folder; a build can set it, and --web replaces it at run time.
#define VORLANT_STUDIO_WEB "tools/studio/web"
#endif

// ---- constants and types ----

namespace {

// 0 success, 1 a failure to start or serve, 2 a bad command line; the trailing underscore keeps
// clear of the cstdlib macro EXIT_FAILURE.
enum { EXIT_OK = 0, EXIT_FAILURE_ = 1, EXIT_USAGE = 2 };
// Given both to httplib's payload limit and to s.open.
const size_t BODY_LIMIT = 256 * 1024;  // a section text is at most 4 KB; the rest is JSON around it

// Set in main so the signal handler can reach the server; webDir is read by the static routes on
// every request.
StudioServer* server = nullptr;
std::string webDir;

// ---- static helpers ----

void usage(FILE* out) {
    fprintf(out,
            "usage: vorlant-studio [options] DIR\n"
            "Serves an editor page for the demo in DIR (its scripts in DIR/data) and drives\n"
            "the engine playing it.\n\n"
            "  --bind ADDR         address the page is served on (default 127.0.0.1)\n"
            "  --port N            port of the page (default 8417; 0 picks a free one)\n"
            "  --allow-host NAME   accept requests that name this host too (repeatable)\n"
            "  --attach HOST:PORT  use an engine already running in slave mode\n"
            "  --engine PATH       the engine to start (default: vorlant beside this program)\n"
            "  --engine-port N     slave port of the started engine (default 0: a free one it picks itself)\n"
            "  --help, --version\n");
}

// Only asks the server to stop; main's cleanup follows s.run.
void onSignal(int) {
    if (server) server->stop();
}

// Finds this executable through /proc/self/exe and names a program beside it, e.g.
// /opt/v/bin/vorlant-studio gives /opt/v/bin/vorlant; if readlink fails the bare name is returned.
std::string siblingProgram(const char* name) {
    char self[PATH_MAX];
    // readlink does not terminate the text, hence one byte kept free and the zero written below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    self[n] = 0;
    std::string dir = self;
    dir = dir.substr(0, dir.find_last_of('/'));
    return dir + "/" + name;
}

// The whole text must be a decimal number from 0 to 65535: "", "80x" and "-1" fail; strtol skips
// leading blanks and a '+'; 0 passes and each caller decides whether it is allowed.
bool parsePort(const char* text, int& port) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 65535) return false;
    port = (int)v;
    return true;
}

void sendJson(httplib::Response& res, const json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump(), "application/json");
}

void badRequest(httplib::Response& res, const std::string& why) {
    sendJson(res, {{"ok", false}, {"error", why}}, 400);
}

// Parses a JSON body; a malformed one, or one holding a text or a number
// that could not be saved as it is, is answered 400 here: every change enters
// through this check.
bool body(const httplib::Request& req, httplib::Response& res, json& out) {
    // A parse error of any kind ends as a 400, never as an exception out of the handler.
    try {
        out = json::parse(req.body);
    } catch (const std::exception&) {
        badRequest(res, "malformed JSON body");
        return false;
    }
    // Routes look fields up with find, which needs an object.
    if (!out.is_object()) {
        badRequest(res, "the body must be a JSON object");
        return false;
    }
    // A non-empty string is the reason the request was refused, sent back as the 400 text.
    std::string problem = val_request(req.path, out);
    if (!problem.empty()) {
        badRequest(res, problem);
        return false;
    }
    return true;
}

bool field(const json& j, const char* name, int& value) {
    auto it = j.find(name);
    // Only integer JSON numbers: 3.0 or "3" are refused.
    if (it == j.end() || !it->is_number_integer()) return false;
    long long v = it->get<long long>();
    // Out of int range, e.g. 2147483648, is refused rather than wrapped.
    if (v < INT_MIN || v > INT_MAX) return false;
    value = (int)v;
    return true;
}

bool field(const json& j, const char* name, std::string& value) {
    auto it = j.find(name);
    if (it == j.end() || !it->is_string()) return false;
    value = it->get<std::string>();
    return true;
}

// The file is read anew on each request and sent with no-store, so edited page files show on
// reload without restarting; `file` and `type` are string literals, so capturing the pointers is
// enough.
void serveStatic(StudioServer& s, const char* route, const char* file, const char* type) {
    s.Get(route, [file, type](const httplib::Request&, httplib::Response& res) {
        std::ifstream in(webDir + "/" + file, std::ios::binary);
        if (!in) {
            res.status = 404;
            res.set_content("missing page file", "text/plain");
            return;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        res.set_header("Cache-Control", "no-store");
        res.set_content(ss.str(), type);
    });
}

void routes(StudioServer& s) {
    serveStatic(s, "/", "index.html", "text/html; charset=utf-8");
    serveStatic(s, "/studio.js", "studio.js", "text/javascript; charset=utf-8");
    serveStatic(s, "/studio.css", "studio.css", "text/css; charset=utf-8");

    // `v` is the version the page already holds; without it `known` stays 0, which no state
    // version equals, so the full model is sent. `w` names the window whose undo and redo counts
    // are reported.
    s.Get("/api/state", [](const httplib::Request& req, httplib::Response& res) {
        long long known = 0;
        if (req.has_param("v")) {
            std::string v = req.get_param_value("v");
            char* end = nullptr;
            known = strtoll(v.c_str(), &end, 10);
            // Empty or trailing characters, e.g. "12a", are a 400.
            if (v.empty() || *end) return badRequest(res, "v must be a number");
        }
        sendJson(res, prj_state(known, req.has_param("w") ? req.get_param_value("w") : ""));
    });
    s.Get("/api/templates", [](const httplib::Request&, httplib::Response& res) { sendJson(res, prj_templates()); });
    s.Get("/api/waveform", [](const httplib::Request&, httplib::Response& res) { sendJson(res, prj_waveform()); });
    // A null pointer means read; the POST below passes the list that replaces the stored one.
    s.Get("/api/bookmarks", [](const httplib::Request&, httplib::Response& res) { sendJson(res, prj_bookmarks(nullptr)); });
    s.Post("/api/bookmarks", [](const httplib::Request& req, httplib::Response& res) {
        json j;
        if (!body(req, res, j)) return;
        auto it = j.find("bookmarks");
        // Only presence is checked here; prj_bookmarks checks the list and each entry.
        if (it == j.end()) return badRequest(res, "bookmarks missing");
        sendJson(res, prj_bookmarks(&*it));
    });
    s.Get("/api/frame", [](const httplib::Request&, httplib::Response& res) {
        std::string error, tga = prj_frame(error);
        // An empty result means failure; the reason goes out as a 503.
        if (tga.empty()) return sendJson(res, {{"ok", false}, {"error", error}}, 503);
        res.set_header("Cache-Control", "no-store");
        res.set_content(tga, "image/x-tga");
    });
    s.Get("/api/file", [](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("path")) return badRequest(res, "path missing");
        std::string bytes, error;
        // prj_read_file keeps the path inside the demo folder; any refusal is a 400.
        if (!prj_read_file(req.get_param_value("path"), bytes, error)) return badRequest(res, error);
        res.set_content(bytes, "text/plain; charset=utf-8");
    });

    s.Post("/api/command", [](const httplib::Request& req, httplib::Response& res) {
        json j;
        std::string op;
        if (!body(req, res, j)) return;
        if (!field(j, "op", op)) return badRequest(res, "op missing");
        double t = 0;
        // Only these three ops need a time; the value's range is checked by prj_command.
        if (op == "seek" || op == "startTime" || op == "endTime") {
            auto it = j.find("time");
            if (it == j.end() || !it->is_number()) return badRequest(res, "time missing");
            t = it->get<double>();
        }
        sendJson(res, prj_command(op, t));
    });
    // Section requests all name the section by the uid the state gave.
    auto withUid = [&s](const char* route, json (*run)(int, const json&)) {
        s.Post(route, [run](const httplib::Request& req, httplib::Response& res) {
            json j;
            int uid = 0;
            if (!body(req, res, j)) return;
            if (!field(j, "uid", uid)) return badRequest(res, "uid missing");
            sendJson(res, run(uid, j));
        });
    };
    withUid("/api/section/apply", [](int uid, const json& j) {
        auto it = j.find("text");
        // A missing text is answered with status 200 and ok false, not 400, since it goes out
        // through sendJson's default.
        if (it == j.end() || !it->is_string()) return json{{"ok", false}, {"error", "text missing"}};
        return prj_apply(uid, it->get<std::string>(), j);
    });
    withUid("/api/section/move", [](int uid, const json& j) { return prj_move(uid, j); });
    withUid("/api/section/toggle", [](int uid, const json& j) { return prj_toggle(uid, j); });
    withUid("/api/section/delete", [](int uid, const json& j) { return prj_delete(uid, j); });
    withUid("/api/section/revert", [](int uid, const json&) { return prj_revert(uid); });
    s.Post("/api/section/add", [](const httplib::Request& req, httplib::Response& res) {
        json j;
        std::string file, text;
        if (!body(req, res, j)) return;
        // Both fields are required; the new section goes at the end of the file.
        if (!field(j, "file", file) || !field(j, "text", text)) return badRequest(res, "file or text missing");
        sendJson(res, prj_add(file, text, j));
    });
    // One loop registers both routes, each capturing its own `redo` by value.
    for (bool redo : {false, true})
        s.Post(redo ? "/api/redo" : "/api/undo", [redo](const httplib::Request& req, httplib::Response& res) {
            json j;
            if (!body(req, res, j)) return;
            sendJson(res, prj_undo(j, redo));
        });
    // These take no body, so no body check runs.
    s.Post("/api/engine/start", [](const httplib::Request&, httplib::Response& res) {
        sendJson(res, prj_start_engine());
    });
    s.Post("/api/engine/restart", [](const httplib::Request&, httplib::Response& res) {
        sendJson(res, prj_restart_engine());
    });

    // Requests the routes do not know, and bodies over the limit, get a JSON error too.
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Runs for errors the routes left without a body; 413 and 404 get their own words, any
        // other status "bad request", and the status itself is kept.
        if (!res.body.empty()) return;
        const char* what = res.status == 413 ? "request body too large" : res.status == 404 ? "not found" : "bad request";
        res.set_content(json({{"ok", false}, {"error", what}}).dump(), "application/json");
    });
    // Any exception that escapes a route handler becomes a 400 with one fixed message; the
    // exception is not looked at.
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 400;
        res.set_content(json({{"ok", false}, {"error", "request not understood"}}).dump(), "application/json");
    });
}

// Decides only whether the warning below is printed; any 127.x address counts, e.g. 127.0.1.1.
bool loopback(const std::string& address) {
    return address == "127.0.0.1" || address == "localhost" || address == "::1" || address == "[::1]" ||
           address.rfind("127.", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bind = "127.0.0.1", attach, engineProgram = siblingProgram("vorlant"), dir;
    // Host names requests may name; the bound address is added after s.open succeeds.
    std::vector<std::string> hosts = {"127.0.0.1", "localhost", "[::1]"};
    int port = 8417, enginePort = 0;
    webDir = VORLANT_STUDIO_WEB;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // An option given last without its value fails its branch and reaches the unknown-option
        // error, e.g. a trailing "--port".
        bool hasValue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return EXIT_OK;
        } else if (a == "--version") {
            printVersion("vorlant-studio");
            return EXIT_OK;
        } else if (a == "--bind" && hasValue) {
            bind = argv[++i];
        } else if (a == "--allow-host" && hasValue) {
            std::string h = argv[++i];
            // Lowered so the allowed names are all lower case, like the bind name added below.
            for (char& c : h) c = (char)tolower((unsigned char)c);
            hosts.push_back(h);
        } else if (a == "--port" && hasValue) {
            // The comma operator prints the usage, then returns 2.
            if (!parsePort(argv[++i], port)) return usage(stderr), EXIT_USAGE;
        } else if (a == "--engine-port" && hasValue) {
            if (!parsePort(argv[++i], enginePort)) return usage(stderr), EXIT_USAGE;
        } else if (a == "--attach" && hasValue) {
            attach = argv[++i];
        } else if (a == "--engine" && hasValue) {
            engineProgram = argv[++i];
        } else if (a == "--web" && hasValue) {
            webDir = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            fprintf(stderr, "vorlant-studio: unknown option %s\n", a.c_str());
            usage(stderr);
            return EXIT_USAGE;
        } else if (dir.empty()) {
            dir = a;
        } else {
            usage(stderr);
            return EXIT_USAGE;
        }
    }
    if (dir.empty()) {
        usage(stderr);
        return EXIT_USAGE;
    }
    StudioOptions o;
    char real[PATH_MAX];
    // Makes DIR absolute and fails when it does not exist.
    if (!realpath(dir.c_str(), real)) {
        fprintf(stderr, "vorlant-studio: no such folder %s\n", dir.c_str());
        return EXIT_FAILURE_;
    }
    o.demoDir = real;
    // The engine runs in its own folder: a relative path must not depend on it.
    o.engineProgram = realpath(engineProgram.c_str(), real) ? std::string(real) : engineProgram;
    if (!attach.empty()) {
        // The last colon, so an IPv6 host like [::1]:9000 splits right; a colon first means an
        // empty host, and port 0 is refused since nothing can be reached there.
        size_t colon = attach.find_last_of(':');
        if (colon == std::string::npos || colon == 0 || !parsePort(attach.c_str() + colon + 1, o.attachPort) ||
            o.attachPort == 0) {
            fprintf(stderr, "vorlant-studio: --attach wants HOST:PORT\n");
            return EXIT_USAGE;
        }
        o.attachHost = attach.substr(0, colon);
    }
    o.enginePort = enginePort;

    // A write to a closed socket then returns an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    StudioServer s;
    server = &s;
    s.set_payload_max_length(BODY_LIMIT);
    routes(s);
    std::string why;
    // The port actually bound, which differs from `port` when 0 asked for a free one; 0 or less is
    // failure.
    int bound = s.open(bind, port, BODY_LIMIT, why);
    if (bound <= 0) {
        fprintf(stderr, "vorlant-studio: cannot serve on %s port %d: %s\n", bind.c_str(), port, why.c_str());
        return EXIT_FAILURE_;
    }
    std::string bindName = bind;
    for (char& c : bindName) c = (char)tolower((unsigned char)c);
    // An IPv6 literal is bracketed as it appears in a Host header, e.g. "::1" becomes "[::1]".
    if (bindName.find(':') != std::string::npos && bindName[0] != '[') bindName = "[" + bindName + "]";
    hosts.push_back(bindName);
    // Only a warning: serving on other addresses goes ahead.
    if (!loopback(bind))
        fprintf(stderr,
                "vorlant-studio: warning: serving on %s, not only on this machine: anyone who can reach it and "
                "learns the address with its token can change the demo; requests must name one of the hosts "
                "allowed (add names with --allow-host)\n",
                bind.c_str());
    // A random token per run, the allowed hosts and the bound port, handed to s.run; the token is
    // also printed below.
    GuardOptions guard;
    guard.token = srv_random_token();
    guard.hosts = hosts;
    guard.port = bound;

    std::string error;
    // The engine is started (or attached) only after the page's port is bound, and before any
    // request is served by s.run.
    json opened = prj_open(o, error);
    if (!opened["ok"].get<bool>()) {
        fprintf(stderr, "vorlant-studio: %s\n", error.c_str());
        return EXIT_FAILURE_;
    }
    // A failure only turns live reload off; the studio still serves.
    if (!watch_start(o.demoDir, 5, 50, 300, prj_files_changed, error))
        fprintf(stderr, "vorlant-studio: live reload is off: %s\n", error.c_str());

    // Installed only now: an interrupt before this point ends the process the default way.
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    // Brackets an IPv6 address so the printed URL parses, keeping the case given.
    std::string shown = bind.find(':') != std::string::npos && bind[0] != '[' ? "[" + bind + "]" : bind;
    printf("vorlant-studio: serving %s on http://%s:%d/?token=%s\n", o.demoDir.c_str(), shown.c_str(), bound,
           guard.token.c_str());
    // When stdout is a pipe it is fully buffered; flushing lets a reader see the address at once.
    fflush(stdout);
    // Blocks until the server stops; watching ends before the project closes and the engine stops.
    s.run(guard);
    watch_stop();
    prj_close();
    return EXIT_OK;
}
