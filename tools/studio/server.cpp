// tools/studio/server.cpp: the studio's HTTP server, one that keeps serving
// Owns:     sockets and the poll loop, request framing (header end, Content-Length),
//           deadlines, the connection bound, the worker threads, the guard
// Not here: the routes (main.cpp); parsing the request line and headers (httplib)

#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>
#include <thread>

// ---- constants and types ----

namespace {

enum { LINGER_MS = 1000, POLL_MAX_MS = 250 };

enum class Phase { Reading, Working, Writing, Lingering };

struct Connection {
    int fd = -1;
    std::string peer;       // the client's address
    int peerPort = 0;
    std::string local;
    int localPort = 0;
    long long accepted = 0;  // ms
    long long deadline = 0;  // ms: the current phase ends by then
    Phase phase = Phase::Reading;
    std::string in;          // bytes read so far
    size_t headerEnd = 0;    // past the empty line; 0 while not seen
    size_t wanted = 0;       // header + body length once the header is known
    std::string out;         // the reply
    size_t written = 0;
};

using ConnPtr = std::shared_ptr<Connection>;

// One request handed to a worker and its reply handed back.
struct Job {
    ConnPtr conn;
    std::string request;
    std::string reply;
};

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string lower(std::string s) {
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

std::string errorReply(int status, const char* reason, const std::string& why) {
    std::string body = nlohmann::json({{"ok", false}, {"error", why}}).dump();
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// A request already read whole, for httplib's request handling; the reply
// goes into a string the poll loop writes.
class BufferedStream : public httplib::Stream {
public:
    BufferedStream(const std::string& request, const Connection& c) : in(request), conn(c) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        size_t n = std::min(size, in.size() - position);
        memcpy(ptr, in.data() + position, n);
        position += n;
        return (ssize_t)n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        out.append(ptr, size);
        return (ssize_t)size;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = conn.peer;
        port = conn.peerPort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = conn.local;
        port = conn.localPort;
    }
    socket_t socket() const override { return -1; }
    std::string out;

private:
    const std::string& in;
    const Connection& conn;
    size_t position = 0;
};

// ---- module state ----

// written by: the poll loop (connections), the workers (jobs, done) / read by: the same
struct Loop {
    int listenFd = -1;
    int wake[2] = {-1, -1};
    size_t bodyLimit = 0;
    std::atomic<bool> stopping{false};
    std::list<ConnPtr> conns;  // oldest first
    std::mutex jobLock;
    std::condition_variable jobReady;
    std::deque<std::shared_ptr<Job>> jobs, done;
};

Loop loop;

// ---- static helpers: framing ----

void addressOf(const sockaddr_storage& sa, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (sa.ss_family == AF_INET6) {
        auto* a = (const sockaddr_in6*)&sa;
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    } else {
        auto* a = (const sockaddr_in*)&sa;
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    }
    ip = text;
}

// Looks at a complete header: the length of the whole request, or an error reply.
bool frame(Connection& c, std::string& refusal) {
    size_t contentLength = 0;
    int lengths = 0;
    size_t p = c.in.find("\r\n");  // past the request line
    while (p != std::string::npos && p + 2 < c.headerEnd) {
        size_t start = p + 2, end = c.in.find("\r\n", start);
        if (end == std::string::npos || end > c.headerEnd) break;
        std::string line = c.in.substr(start, end - start);
        size_t colon = line.find(':');
        p = end;
        if (colon == std::string::npos) continue;  // httplib refuses it
        std::string name = lower(line.substr(0, colon));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        if (name == "transfer-encoding") {
            refusal = errorReply(400, "Bad Request", "chunked or encoded request bodies are not accepted");
            return false;
        }
        if (name != "content-length") continue;
        lengths++;
        bool digits = !value.empty() && value.size() <= 9 &&
                      value.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || lengths > 1) {
            refusal = errorReply(400, "Bad Request", "bad Content-Length");
            return false;
        }
        contentLength = (size_t)std::stoul(value);
    }
    if (contentLength > loop.bodyLimit) {
        refusal = errorReply(413, "Payload Too Large", "request body too large");
        return false;
    }
    c.wanted = c.headerEnd + contentLength;
    return true;
}

void closeConnection(Connection& c) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
}

void startWriting(Connection& c, std::string reply, long long now) {
    c.out = std::move(reply);
    c.written = 0;
    c.phase = Phase::Writing;
    c.deadline = now + WRITE_DEADLINE_MS;
}

// ---- static helpers: the loop's steps ----

void acceptConnections(long long now) {
    for (int round = 0; round < 64; round++) {
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        int fd = accept4(loop.listenFd, (sockaddr*)&sa, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        addressOf(sa, c->peer, c->peerPort);
        sockaddr_storage la{};
        len = sizeof la;
        if (getsockname(fd, (sockaddr*)&la, &len) == 0) addressOf(la, c->local, c->localPort);
        c->accepted = now;
        c->deadline = now + HEADER_DEADLINE_MS;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Over the bound: the client's (or anyone's) oldest connection that
        // has not completed a request goes, lingering ones first.
        size_t mine = 0;
        for (auto& o : loop.conns)
            if (o->peer == c->peer) mine++;
        bool full = loop.conns.size() >= MAX_CONNECTIONS;
        if (mine >= MAX_PER_CLIENT || full) {
            auto victim = loop.conns.end();
            for (int pass = 0; pass < 2 && victim == loop.conns.end(); pass++)
                for (auto it = loop.conns.begin(); it != loop.conns.end(); ++it) {
                    const Connection& o = **it;
                    if (!full && o.peer != c->peer) continue;
                    if ((pass == 0 && o.phase == Phase::Lingering) || (pass == 1 && o.phase == Phase::Reading)) {
                        victim = it;
                        break;
                    }
                }
            if (victim == loop.conns.end()) {
                close(fd);
                continue;
            }
            closeConnection(**victim);
            loop.conns.erase(victim);
        }
        loop.conns.push_back(c);
    }
}

void readFrom(Connection& c, long long now) {
    char buffer[16384];
    for (;;) {
        ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0) {
            if (c.phase == Phase::Lingering || c.in.empty()) return closeConnection(c);
            // The client finished sending before its request was whole.
            return closeConnection(c);
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            return closeConnection(c);
        }
        if (c.phase == Phase::Lingering) continue;  // what follows a reply is dropped
        c.in.append(buffer, (size_t)n);
        if (!c.headerEnd) {
            size_t e = c.in.find("\r\n\r\n");
            if (e == std::string::npos) {
                if (c.in.size() > HEADER_LIMIT)
                    return startWriting(
                        c, errorReply(431, "Request Header Fields Too Large", "request header too large"), now);
                continue;
            }
            c.headerEnd = e + 4;
            std::string refusal;
            if (!frame(c, refusal)) return startWriting(c, refusal, now);
            c.deadline = c.accepted + BODY_DEADLINE_MS;
        }
        if (c.in.size() >= c.wanted) {
            c.in.resize(c.wanted);  // the request the worker gets
            c.phase = Phase::Working;
            c.deadline = 0;
            return;
        }
    }
}

void writeTo(Connection& c, long long now) {
    while (c.written < c.out.size()) {
        ssize_t n = send(c.fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            return closeConnection(c);
        }
        c.written += (size_t)n;
    }
    // Whole: no more replies on this connection. Reading on until the client
    // closes keeps a reset from cutting the reply short.
    shutdown(c.fd, SHUT_WR);
    c.out.clear();
    c.phase = Phase::Lingering;
    c.deadline = now + LINGER_MS;
}

// ---- the server ----

// Lets the workers reach httplib's request handling, which is protected.
class StudioServerAccess : public StudioServer {
public:
    static std::string handle(StudioServer& s, const std::string& request, const Connection& c) {
        BufferedStream stream(request, c);
        bool closed = false;
        (s.*(&StudioServerAccess::process_request))(stream, true, closed, nullptr);
        return stream.out;
    }
};

}  // namespace

int StudioServer::open(const std::string& address, int port, size_t bodyLimit, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(address.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
        error = "cannot resolve " + address;
        return -1;
    }
    int fd = socket(list->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, list->ai_addr, list->ai_addrlen) != 0 || ::listen(fd, 256) != 0) {
        error = strerror(errno);
        if (fd >= 0) close(fd);
        freeaddrinfo(list);
        return -1;
    }
    freeaddrinfo(list);
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    std::string ip;
    int bound = -1;
    if (getsockname(fd, (sockaddr*)&sa, &len) == 0) addressOf(sa, ip, bound);
    if (pipe2(loop.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = strerror(errno);
        close(fd);
        return -1;
    }
    loop.listenFd = fd;
    loop.bodyLimit = bodyLimit;
    return bound;
}

void StudioServer::stop() {
    loop.stopping = true;
    if (loop.wake[1] >= 0) {
        char b = 1;
        ssize_t ignored = write(loop.wake[1], &b, 1);
        (void)ignored;
    }
}

namespace {

// ---- the guard ----

// written by: StudioServer::run before the workers start / read by: the workers
GuardOptions guard;

std::string hostName(const std::string& host) {
    if (!host.empty() && host[0] == '[') {
        size_t e = host.find(']');
        return e == std::string::npos ? "" : lower(host.substr(0, e + 1));
    }
    return lower(host.substr(0, host.find(':')));
}

bool sameToken(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); i++) diff |= (unsigned char)(a[i] ^ b[i]);
    return diff == 0;
}

std::string cookieToken(const httplib::Request& req) {
    std::string name = srv_cookie_name(guard.port);
    for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; i++) {
        std::string all = req.get_header_value("Cookie", i);
        size_t p = 0;
        while (p < all.size()) {
            size_t e = all.find(';', p);
            if (e == std::string::npos) e = all.size();
            std::string pair = all.substr(p, e - p);
            pair.erase(0, pair.find_first_not_of(' '));
            size_t eq = pair.find('=');
            if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
            p = e + 1;
        }
    }
    return "";
}

httplib::Server::HandlerResponse refuse(httplib::Response& res, int status, const std::string& why) {
    res.status = status;
    res.set_content(nlohmann::json({{"ok", false}, {"error", why}}).dump(), "application/json");
    return httplib::Server::HandlerResponse::Handled;
}

httplib::Server::HandlerResponse check(const httplib::Request& req, httplib::Response& res) {
    // A page reached through another name (DNS rebinding) is not ours.
    std::string host = req.get_header_value("Host");
    std::string name = hostName(host);
    if (std::find(guard.hosts.begin(), guard.hosts.end(), name) == guard.hosts.end())
        return refuse(res, 403, "Host '" + host + "' is not one this studio serves (see --allow-host)");
    bool fromQuery = req.has_param("token") && sameToken(req.get_param_value("token"), guard.token);
    if (!fromQuery && !sameToken(cookieToken(req), guard.token))
        return refuse(res, 403, "This studio wants its token: open the address vorlant-studio printed");
    if (req.method != "GET" && req.method != "HEAD") {
        // Changes come from the page itself, as JSON (a form or a no-cors
        // fetch from another site cannot send that type).
        if (req.has_header("Origin") && lower(req.get_header_value("Origin")) != "http://" + lower(host))
            return refuse(res, 403, "requests from another origin are refused");
        std::string type = lower(req.get_header_value("Content-Type"));
        type = type.substr(0, type.find(';'));
        while (!type.empty() && type.back() == ' ') type.pop_back();
        if (type != "application/json") return refuse(res, 415, "changes must be sent as application/json");
    }
    if (fromQuery) {
        // The address with the token, opened once, leaves the cookie behind.
        res.set_header("Set-Cookie", srv_cookie_name(guard.port) + "=" + guard.token +
                                         "; HttpOnly; SameSite=Strict; Path=/");
        if (req.method == "GET" && req.path == "/") {
            res.status = 303;
            res.set_header("Location", "/");
            return httplib::Server::HandlerResponse::Handled;
        }
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

}  // namespace

void StudioServer::run(const GuardOptions& options) {
    guard = options;
    set_pre_routing_handler(check);
    set_default_headers({{"X-Frame-Options", "DENY"}, {"X-Content-Type-Options", "nosniff"},
                         {"Referrer-Policy", "no-referrer"}});
    std::vector<std::thread> workers;
    for (int i = 0; i < WORKERS; i++)
        workers.emplace_back([this]() {
            for (;;) {
                std::shared_ptr<Job> job;
                {
                    std::unique_lock<std::mutex> g(loop.jobLock);
                    loop.jobReady.wait(g, [] { return loop.stopping || !loop.jobs.empty(); });
                    if (loop.stopping) return;
                    job = loop.jobs.front();
                    loop.jobs.pop_front();
                }
                job->reply = StudioServerAccess::handle(*this, job->request, *job->conn);
                {
                    std::lock_guard<std::mutex> g(loop.jobLock);
                    loop.done.push_back(job);
                }
                char b = 1;
                ssize_t ignored = write(loop.wake[1], &b, 1);
                (void)ignored;
            }
        });

    std::vector<pollfd> fds;
    std::vector<ConnPtr> polled;
    while (!loop.stopping) {
        long long now = nowMs();
        fds.clear();
        polled.clear();
        fds.push_back({loop.listenFd, POLLIN, 0});
        fds.push_back({loop.wake[0], POLLIN, 0});
        long long wait = POLL_MAX_MS;
        for (auto& c : loop.conns) {
            if (c->phase == Phase::Working) continue;
            fds.push_back({c->fd, (short)(c->phase == Phase::Writing ? POLLOUT : POLLIN), 0});
            polled.push_back(c);
            wait = std::max(0LL, std::min(wait, c->deadline - now));
        }
        poll(fds.data(), fds.size(), (int)wait);
        now = nowMs();
        if (fds[1].revents) {
            char drain[256];
            while (read(loop.wake[0], drain, sizeof drain) > 0) {
            }
        }
        // Replies the workers finished.
        {
            std::lock_guard<std::mutex> g(loop.jobLock);
            while (!loop.done.empty()) {
                auto job = loop.done.front();
                loop.done.pop_front();
                if (job->conn->fd >= 0) startWriting(*job->conn, std::move(job->reply), now);
            }
        }
        for (size_t i = 0; i < polled.size(); i++) {
            Connection& c = *polled[i];
            short ev = fds[i + 2].revents;
            if (c.fd < 0) continue;
            if (ev & (POLLIN | POLLHUP | POLLERR)) {
                if (c.phase == Phase::Writing) {
                    if (ev & (POLLHUP | POLLERR)) closeConnection(c);
                } else {
                    readFrom(c, now);
                }
            }
            if (c.fd >= 0 && c.phase == Phase::Writing && (ev & POLLOUT)) writeTo(c, now);
            if (c.fd >= 0 && c.phase == Phase::Working) {
                auto job = std::make_shared<Job>();
                job->conn = polled[i];
                job->request = std::move(c.in);  // readFrom left the whole request there
                c.in.clear();
                std::lock_guard<std::mutex> g(loop.jobLock);
                loop.jobs.push_back(job);
                loop.jobReady.notify_one();
            }
        }
        if (fds[0].revents & POLLIN) acceptConnections(now);
        // Deadlines: a request not whole in time, a reply not taken, a linger over.
        for (auto it = loop.conns.begin(); it != loop.conns.end();) {
            Connection& c = **it;
            if (c.fd >= 0 && c.phase != Phase::Working && c.deadline && now >= c.deadline) {
                if (c.phase == Phase::Reading && !c.in.empty()) {
                    startWriting(c, errorReply(408, "Request Timeout", "request not sent in time"), now);
                    c.deadline = now + 1000;  // a short try only: the client is slow
                } else {
                    closeConnection(c);
                }
            }
            if (c.fd < 0) it = loop.conns.erase(it);
            else ++it;
        }
    }
    {
        std::lock_guard<std::mutex> g(loop.jobLock);
        loop.jobReady.notify_all();
    }
    for (auto& w : workers) w.join();
    for (auto& c : loop.conns) closeConnection(*c);
    loop.conns.clear();
    if (loop.listenFd >= 0) close(loop.listenFd);
    loop.listenFd = -1;
}

std::string srv_random_token() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) abort();  // no random source: no safe token
        got += (size_t)n;
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string srv_cookie_name(int port) { return "vorlant_studio_" + std::to_string(port); }
