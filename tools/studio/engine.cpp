// tools/studio/engine.cpp: the studio's side of the slave-mode protocol, and the engine process
// Owns:     request sockets, the working directory DIR/.studio, the child process
// Not here: the section bookkeeping (project.cpp)

#include "engine.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

int connectTo(const std::string& host, int port, int timeoutMs, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
        error = "cannot resolve " + host;
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        freeaddrinfo(list);
        error = strerror(errno);
        return -1;
    }
    fcntl(fd, F_SETFL, O_NONBLOCK);
    int rc = connect(fd, list->ai_addr, list->ai_addrlen);
    freeaddrinfo(list);
    if (rc != 0 && errno != EINPROGRESS) {
        error = strerror(errno);
        close(fd);
        return -1;
    }
    if (rc != 0) {
        pollfd pf{fd, POLLOUT, 0};
        int soErr = 0;
        socklen_t len = sizeof soErr;
        if (poll(&pf, 1, timeoutMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0 || soErr) {
            error = soErr ? strerror(soErr) : "connection timed out";
            close(fd);
            return -1;
        }
    }
    return fd;
}

bool waitFor(int fd, short events, long long deadline) {
    long long left = deadline - nowMs();
    if (left <= 0) return false;
    pollfd pf{fd, events, 0};
    return poll(&pf, 1, (int)left) == 1;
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
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && read(fd, bytes, sizeof bytes) == (ssize_t)sizeof bytes;
    if (fd >= 0) close(fd);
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
    std::string error;
    long long deadline = nowMs() + timeoutMs;
    int fd = connectTo(host, port, timeoutMs, error);
    if (fd < 0) {
        r.detail = "engine not reachable: " + error;
        return r;
    }
    std::string request = "studio::" + body;
    request.push_back('\0');
    size_t sent = 0;
    while (sent < request.size()) {
        if (!waitFor(fd, POLLOUT, deadline)) break;
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += (size_t)n;
    }
    std::string reply;
    if (sent == request.size()) {
        shutdown(fd, SHUT_WR);
        char buffer[4096];
        while (reply.size() < 65536 && waitFor(fd, POLLIN, deadline)) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reply.append(buffer, (size_t)n);
        }
    }
    close(fd);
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
    if (p.pid > 0 && eng_alive(p)) return true;
    // Everything in DIR/.studio is made through its descriptor: a link
    // planted there is removed, never followed.
    if (p.work.fd < 0 && !wd_open(p.demoDir, p.work, error)) return false;
    if (!wd_remove(p.work.fd, "data", error)) return false;
    int data = wd_make_dir(p.work.fd, "data", error);
    if (data < 0) return false;
    bool ok = true;
    // Everything but the scripts is read through links, so a changed image is
    // the same file for the engine and for the studio's watcher.
    std::string source = p.demoDir + "/data";
    if (DIR* d = opendir(source.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == ".." || n.find(".spo") != std::string::npos) continue;
            if (!wd_link(data, n, "../../data/" + n, error)) {
                ok = false;
                break;
            }
        }
        closedir(d);
    }
    // Paths in scripts are relative to DIR: files beside data/ are linked too.
    if (DIR* d = opendir(p.demoDir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == ".." || n == "data" || n == ".studio" || n == "engine.log") continue;
            std::string ignored;
            wd_link(p.work.fd, n, "../" + n, ignored);  // not fatal: only a script naming that file would miss it
        }
        closedir(d);
    }
    for (size_t i = 0; ok && i < scripts.size(); i++)
        ok = wd_write_new(data, scripts[i].first, scripts[i].second, error);
    // Sorted after every usual script name, so these lines win.
    if (ok)
        ok = wd_write_new(data, "~studio.spo", "; written by vorlant-studio for the engine it runs\nslave 1\nloop 1\n",
                          error);
    close(data);
    if (!ok) return false;
    if (p.logFd >= 0) close(p.logFd);
    p.logFd = wd_create(p.work.fd, "engine.log", error);
    if (p.logFd < 0) return false;
    p.tag = freshTag();
    p.port = 0;

    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("cannot start the engine: ") + strerror(errno);
        return false;
    }
    if (pid == 0) {
        dup2(p.logFd, 1);
        dup2(p.logFd, 2);
        int nul = open("/dev/null", O_RDONLY);
        if (nul >= 0) dup2(nul, 0);
        setpgid(0, 0);
        // An engine left without its studio would hold the port: it goes too.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The engine removes camera.cam where it starts: let that be its own
        // folder, entered by descriptor and named "." from then on.
        if (fchdir(p.work.fd) != 0) _exit(127);
        std::string port = std::to_string(p.askedPort);
        // The engine's frame previews go into its working folder, inside DIR.
        setenv("TMPDIR", ".", 1);
        execl(p.program.c_str(), p.program.c_str(), ".", "--slave-port", port.c_str(), "--slave-port-report",
              p.tag.c_str(), (char*)nullptr);
        fprintf(stderr, "vorlant-studio: cannot run %s: %s\n", p.program.c_str(), strerror(errno));
        _exit(127);
    }
    p.pid = pid;
    p.lastExit.clear();
    return true;
}

bool eng_work_folder(EngineProcess& p, std::string& error) {
    return p.work.fd >= 0 || wd_open(p.demoDir, p.work, error);
}

int eng_link_new(const EngineProcess& p) {
    if (p.work.fd < 0) return 0;
    // The copy's folder is reached through DIR/.studio's descriptor, never through a link.
    int data = openat(p.work.fd, "data", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (data < 0) return 0;
    int linked = 0;
    std::string source = p.demoDir + "/data", error;
    if (DIR* d = opendir(source.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == ".." || n.find(".spo") != std::string::npos || n.rfind(".studio-save-", 0) == 0)
                continue;
            struct stat st;
            if (fstatat(data, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
            if (wd_link(data, n, "../../data/" + n, error)) linked++;
        }
        closedir(d);
    }
    close(data);
    return linked;
}

bool eng_alive(EngineProcess& p) {
    if (p.pid <= 0) return false;
    int status = 0;
    pid_t r = waitpid(p.pid, &status, WNOHANG);
    if (r == 0) {
        if (!p.port) p.port = reportedPort(p);
        return true;
    }
    if (r == p.pid) {
        if (WIFEXITED(status)) p.lastExit = "engine exited with status " + std::to_string(WEXITSTATUS(status));
        else if (WIFSIGNALED(status)) p.lastExit = "engine ended by signal " + std::to_string(WTERMSIG(status));
    }
    // Its port is free now, for anyone: no request goes there any more.
    p.port = 0;
    p.pid = -1;
    return false;
}

void eng_stop(EngineProcess& p) {
    p.port = 0;
    if (p.pid <= 0) return;
    kill(p.pid, SIGTERM);
    for (int i = 0; i < 50; i++) {
        if (waitpid(p.pid, nullptr, WNOHANG) == p.pid) {
            p.pid = -1;
            return;
        }
        usleep(20000);
    }
    kill(p.pid, SIGKILL);
    waitpid(p.pid, nullptr, 0);
    p.pid = -1;
}

std::string eng_log_tail(const EngineProcess& p, size_t maxBytes) { return wd_tail(p.logFd, maxBytes); }

bool eng_read_frame(const EngineProcess& p, const std::string& reply, std::string& bytes, std::string& error) {
    // Only the name of the engine's preview folder is taken from the reply;
    // the file is found under the studio's own folder, by descriptor.
    const std::string file = "/frame.tga", prefix = "vorlant-preview-";
    size_t slash = reply.size() > file.size() ? reply.rfind('/', reply.size() - file.size() - 1) : std::string::npos;
    std::string folder =
        slash == std::string::npos ? "" : reply.substr(slash + 1, reply.size() - file.size() - slash - 1);
    bool named = reply.size() > file.size() && reply.compare(reply.size() - file.size(), file.size(), file) == 0 &&
                 folder.size() == prefix.size() + 6 && folder.rfind(prefix, 0) == 0 &&
                 folder.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                          prefix.size()) == std::string::npos;
    if (p.work.fd < 0 || !named) {
        error = "the engine's frame is not in the studio's folder";
        return false;
    }
    if (!wd_read_inside(p.work.fd, folder + file, 64u << 20, bytes, error)) {
        error = "cannot read the frame: " + error;
        return false;
    }
    return true;
}
