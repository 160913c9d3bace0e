// tools/studio/engine.cpp: the studio's side of the slave-mode protocol, and the engine process
// Owns:     request sockets, the working directory DIR/.studio, the child process
// Not here: the section bookkeeping (project.cpp)

#include "engine.h"

#include "platform/platform.h"
#include "platform/socket.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// ---- static helpers ----

namespace {

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits until the socket is ready to read (or write) or the deadline passed.
bool waitFor(PlatformSocket socket, bool writing, long long deadline) {
    long long left = deadline - nowMs();
    if (left <= 0) return false;
    PlatformPoll item{socket, !writing, writing, false, false};
    return platform_socket_poll(&item, 1, (int)left) == 1;
}

// The port the engine reported in its output: "vorlant: slave port TAG N".
int reportedPort(const EngineProcess& p) {
    std::string head = wd_head(p.logFd, 1 << 20);
    std::string marker = "vorlant: slave port " + p.tag + " ";
    size_t at = head.find(marker);
    if (p.tag.empty() || at == std::string::npos) return 0;
    char* end = nullptr;
    long port = strtol(head.c_str() + at + marker.size(), &end, 10);
    return end && *end == '\n' && port > 0 && port <= 65535 ? (int)port : 0;
}

std::string freshTag() {
    std::string tag;
    unsigned char bytes[8];
    bool ok = platform_random_bytes(bytes, sizeof bytes);
    for (size_t i = 0; i < sizeof bytes; i++) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", ok ? bytes[i] : (unsigned)(rand() & 255));
        tag += hex;
    }
    return tag;
}

}  // namespace

// ---- public: requests ----

EngineReply eng_request(const std::string& host, int port, const std::string& body, int timeoutMs) {
    EngineReply r;
    if (port <= 0) {
        r.detail = "engine not reachable: it has not said which port it listens on";
        return r;
    }
    long long deadline = nowMs() + timeoutMs;
    platform_socket_startup();
    PlatformSocket fd = platform_tcp_connect(host.c_str(), port, timeoutMs);
    if (fd == PLATFORM_NO_SOCKET) {
        r.detail = std::string("engine not reachable: ") + platform_socket_error();
        platform_socket_cleanup();
        return r;
    }
    platform_socket_set_blocking(fd, false);
    std::string request = "studio::" + body;
    request.push_back('\0');
    size_t sent = 0;
    while (sent < request.size()) {
        if (!waitFor(fd, true, deadline)) break;
        long n = platform_socket_send(fd, request.data() + sent, (long)(request.size() - sent));
        if (n == PLATFORM_IO_AGAIN) continue;
        if (n <= 0) break;
        sent += (size_t)n;
    }
    std::string reply;
    if (sent == request.size()) {
        platform_socket_shutdown_send(fd);
        char buffer[4096];
        while (reply.size() < 65536 && waitFor(fd, false, deadline)) {
            long n = platform_socket_recv(fd, buffer, sizeof buffer);
            if (n == PLATFORM_IO_AGAIN) continue;
            if (n <= 0) break;
            reply.append(buffer, (size_t)n);
        }
    }
    platform_socket_close(fd);
    platform_socket_cleanup();
    // TAG::STATUS::FPS::STATE::TIME::DETAIL; the detail may itself hold "::".
    std::vector<std::string> fields;
    size_t p = 0;
    while (fields.size() < 5) {
        size_t e = reply.find("::", p);
        if (e == std::string::npos) break;
        fields.push_back(reply.substr(p, e - p));
        p = e + 2;
    }
    if (fields.size() < 5) {
        r.detail = reply.empty() ? "engine gave no reply" : "engine reply not understood";
        return r;
    }
    r.reached = true;
    r.ok = fields[1] == "OK";
    r.fps = strtod(fields[2].c_str(), nullptr);
    r.state = atoi(fields[3].c_str());
    r.time = strtod(fields[4].c_str(), nullptr);
    r.detail = reply.substr(p);
    while (!r.detail.empty() && (r.detail.back() == '\0' || r.detail.back() == '\n')) r.detail.pop_back();
    return r;
}

// ---- public: the engine process ----

bool eng_start(EngineProcess& p, const std::vector<std::pair<std::string, std::string>>& scripts,
               std::string& error) {
    if (p.process && eng_alive(p)) return true;
    // Everything in DIR/.studio is made through the opened folder: a link
    // planted there is removed, never followed.
    if (!p.work.folder && !wd_open(p.demoDir, p.work, error)) return false;
    if (!wd_remove(p.work.folder, "data", error)) return false;
    PlatformFolder* data = wd_make_dir(p.work.folder, "data", error);
    if (!data) return false;
    bool ok = true;
    // Everything but the scripts is read through links, so a changed image is
    // the same file for the engine and for the studio's watcher.
    std::vector<std::string> names;
    platform_list_directory((p.demoDir + "/data").c_str(), names);
    for (const std::string& n : names) {
        if (n.find(".spo") != std::string::npos) continue;
        if (!wd_link(data, n, "../../data/" + n, error)) {
            ok = false;
            break;
        }
    }
    // Paths in scripts are relative to DIR: files beside data/ are linked too.
    names.clear();
    platform_list_directory(p.demoDir.c_str(), names);
    for (const std::string& n : names) {
        if (n == "data" || n == ".studio" || n == "engine.log") continue;
        std::string ignored;
        wd_link(p.work.folder, n, "../" + n, ignored);  // not fatal: only a script naming that file would miss it
    }
    for (size_t i = 0; ok && i < scripts.size(); i++)
        ok = wd_write_new(data, scripts[i].first, scripts[i].second, error);
    // Sorted after every usual script name, so these lines win.
    if (ok)
        ok = wd_write_new(data, "~studio.spo", "; written by vorlant-studio for the engine it runs\nslave 1\nloop 1\n",
                          error);
    wd_close_folder(data);
    if (!ok) return false;
    wd_close_fd(p.logFd);
    p.logFd = wd_create(p.work.folder, "engine.log", error);
    if (p.logFd < 0) return false;
    p.tag = freshTag();
    p.port = 0;

    PlatformSpawn how;
    how.argv = {p.program, ".", "--slave-port", std::to_string(p.askedPort), "--slave-port-report", p.tag};
    // The engine removes camera.cam where it starts: let that be its own
    // folder, the one the studio opened, named "." from then on.
    how.directory = platform_folder_path(p.work.folder);
    // The engine's frame previews go into its working folder, inside DIR.
    how.environment = {"TMPDIR=.", "TMP=.", "TEMP=."};
    how.input = PLATFORM_STREAM_NULL;
    how.output = PLATFORM_STREAM_DESCRIPTOR;
    how.outputFd = p.logFd;
    how.error = PLATFORM_STREAM_AS_OUTPUT;
    how.ownGroup = true;
    // An engine left without its studio would hold the port: it goes too.
    how.endWithParent = true;
    p.process = platform_spawn(how);
    if (!p.process) {
        error = std::string("cannot start the engine: ") + platform_error();
        return false;
    }
    p.lastExit.clear();
    return true;
}

bool eng_work_folder(EngineProcess& p, std::string& error) {
    return p.work.folder || wd_open(p.demoDir, p.work, error);
}

int eng_link_new(const EngineProcess& p) {
    if (!p.work.folder) return 0;
    // The copy's folder is reached through DIR/.studio as opened, never through a link.
    PlatformFolder* data = platform_folder_open_in(p.work.folder, "data");
    if (!data) return 0;
    int linked = 0;
    std::string error;
    std::vector<std::string> names;
    platform_list_directory((p.demoDir + "/data").c_str(), names);
    for (const std::string& n : names) {
        if (n.find(".spo") != std::string::npos || n.rfind(".studio-save-", 0) == 0) continue;
        if (platform_folder_entry_kind(data, n) != PLATFORM_MISSING) continue;
        if (wd_link(data, n, "../../data/" + n, error)) linked++;
    }
    platform_folder_close(data);
    return linked;
}

bool eng_alive(EngineProcess& p) {
    if (!p.process) return false;
    if (!platform_process_wait(p.process, 0)) {
        if (!p.port) p.port = reportedPort(p);
        return true;
    }
    int code = platform_process_exit_code(p.process), signal = platform_process_signal(p.process);
    if (signal) p.lastExit = "engine ended by signal " + std::to_string(signal);
    else p.lastExit = "engine exited with status " + std::to_string(code);
    // Its port is free now, for anyone: no request goes there any more.
    p.port = 0;
    platform_process_free(p.process);
    p.process = nullptr;
    return false;
}

void eng_stop(EngineProcess& p) {
    p.port = 0;
    if (!p.process) return;
    platform_process_stop(p.process, 1000);
    platform_process_free(p.process);
    p.process = nullptr;
}

std::string eng_log_tail(const EngineProcess& p, size_t maxBytes) { return wd_tail(p.logFd, maxBytes); }

bool eng_read_frame(const EngineProcess& p, const std::string& reply, std::string& bytes, std::string& error) {
    // Only the name of the engine's preview folder is taken from the reply;
    // the file is found under the studio's own folder, as opened.
    const std::string file = "/frame.tga", prefix = "vorlant-preview-";
    size_t slash = reply.size() > file.size() ? reply.rfind('/', reply.size() - file.size() - 1) : std::string::npos;
    std::string folder =
        slash == std::string::npos ? "" : reply.substr(slash + 1, reply.size() - file.size() - slash - 1);
    bool named = reply.size() > file.size() && reply.compare(reply.size() - file.size(), file.size(), file) == 0 &&
                 folder.size() == prefix.size() + 6 && folder.rfind(prefix, 0) == 0 &&
                 folder.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                          prefix.size()) == std::string::npos;
    if (!p.work.folder || !named) {
        error = "the engine's frame is not in the studio's folder";
        return false;
    }
    if (!wd_read_inside(p.work.folder, folder + file, 64u << 20, bytes, error)) {
        error = "cannot read the frame: " + error;
        return false;
    }
    return true;
}
