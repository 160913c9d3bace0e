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

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return (bool)out;
}

void removeTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") removeTree(path + "/" + n);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace

// ---- public: requests ----

EngineReply eng_request(const std::string& host, int port, const std::string& body, int timeoutMs) {
    EngineReply r;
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

int eng_free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0) port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// ---- public: the engine process ----

bool eng_start(EngineProcess& p, const std::vector<std::pair<std::string, std::string>>& scripts,
               std::string& error) {
    if (p.pid > 0 && eng_alive(p)) return true;
    std::string work = p.demoDir + "/.studio";
    std::string data = work + "/data";
    removeTree(data);
    mkdir(work.c_str(), 0755);
    if (mkdir(data.c_str(), 0755) != 0) {
        error = "cannot create " + data + ": " + strerror(errno);
        return false;
    }
    // Everything but the scripts is read through links, so a changed image is
    // the same file for the engine and for the studio's watcher.
    std::string source = p.demoDir + "/data";
    if (DIR* d = opendir(source.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == ".." || n.find(".spo") != std::string::npos) continue;
            if (symlink(("../../data/" + n).c_str(), (data + "/" + n).c_str()) != 0) {
                error = "cannot link " + n + ": " + strerror(errno);
                closedir(d);
                return false;
            }
        }
        closedir(d);
    }
    // Paths in scripts are relative to DIR: files beside data/ are linked too.
    if (DIR* d = opendir(p.demoDir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == ".." || n == "data" || n == ".studio") continue;
            std::string link = work + "/" + n;
            unlink(link.c_str());
            if (symlink(("../" + n).c_str(), link.c_str()) != 0) {
                // Not fatal: only a script naming that file would miss it.
            }
        }
        closedir(d);
    }
    for (const auto& s : scripts) {
        if (!writeFile(data + "/" + s.first, s.second)) {
            error = "cannot write " + data + "/" + s.first;
            return false;
        }
    }
    // Sorted after every usual script name, so these lines win.
    writeFile(data + "/~studio.spo", "; written by vorlant-studio for the engine it runs\nslave 1\nloop 1\n");

    std::string log = work + "/engine.log";
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("cannot start the engine: ") + strerror(errno);
        return false;
    }
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        int nul = open("/dev/null", O_RDONLY);
        if (nul >= 0) dup2(nul, 0);
        setpgid(0, 0);
        // An engine left without its studio would hold the port: it goes too.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The engine removes camera.cam where it starts: let that be its own folder.
        if (chdir(work.c_str()) != 0) _exit(127);
        std::string port = std::to_string(p.port);
        // The engine's frame previews go into its working folder, inside DIR.
        setenv("TMPDIR", work.c_str(), 1);
        execl(p.program.c_str(), p.program.c_str(), work.c_str(), "--slave-port", port.c_str(), (char*)nullptr);
        fprintf(stderr, "vorlant-studio: cannot run %s: %s\n", p.program.c_str(), strerror(errno));
        _exit(127);
    }
    p.pid = pid;
    p.lastExit.clear();
    return true;
}

int eng_link_new(const EngineProcess& p) {
    std::string data = p.demoDir + "/.studio/data", source = p.demoDir + "/data";
    struct stat st;
    if (lstat(data.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    int linked = 0;
    if (DIR* d = opendir(source.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == ".." || n.find(".spo") != std::string::npos || n.rfind(".studio-save-", 0) == 0)
                continue;
            std::string link = data + "/" + n;
            if (lstat(link.c_str(), &st) == 0) continue;
            if (symlink(("../../data/" + n).c_str(), link.c_str()) == 0) linked++;
        }
        closedir(d);
    }
    return linked;
}

bool eng_alive(EngineProcess& p) {
    if (p.pid <= 0) return false;
    int status = 0;
    pid_t r = waitpid(p.pid, &status, WNOHANG);
    if (r == 0) return true;
    if (r == p.pid) {
        if (WIFEXITED(status)) p.lastExit = "engine exited with status " + std::to_string(WEXITSTATUS(status));
        else if (WIFSIGNALED(status)) p.lastExit = "engine ended by signal " + std::to_string(WTERMSIG(status));
    }
    p.pid = -1;
    return false;
}

void eng_stop(EngineProcess& p) {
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

std::string eng_log_tail(const EngineProcess& p, size_t maxBytes) {
    std::ifstream in(p.demoDir + "/.studio/engine.log", std::ios::binary);
    if (!in) return "";
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    if (s.size() > maxBytes) s = s.substr(s.size() - maxBytes);
    return s;
}
