// tools/studio/server.cpp: the studio's HTTP server, one that keeps serving
// Owns:     sockets and the poll loop, request framing (header end, Content-Length),
//           deadlines, the connection bound, the worker threads, the guard
// Not here: the routes (main.cpp); parsing the request line and headers (httplib)

#include "server.h"

#include "platform/folder.h"
#include "platform/listen.h"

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
#include <thread>

// ---- constants and types ----

namespace {

enum { LINGER_MS = 1000, POLL_MAX_MS = 250 };

enum class Phase { Reading, Working, Writing, Lingering };

struct Connection {
    PlatformSocket fd = PLATFORM_NO_SOCKET;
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
    PlatformSocket listenFd = PLATFORM_NO_SOCKET;
    PlatformWake* wake = nullptr;
    size_t bodyLimit = 0;
    std::atomic<bool> stopping{false};
    std::list<ConnPtr> conns;  // oldest first
    std::mutex jobLock;
    std::condition_variable jobReady;
    std::deque<std::shared_ptr<Job>> jobs, done;
};

Loop loop;

// ---- static helpers: framing ----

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
    if (c.fd != PLATFORM_NO_SOCKET) platform_socket_close(c.fd);
    c.fd = PLATFORM_NO_SOCKET;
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
        auto c = std::make_shared<Connection>();
        PlatformSocket fd = platform_tcp_accept_from(loop.listenFd, c->peer, c->peerPort, c->local, c->localPort);
        if (fd == PLATFORM_NO_SOCKET) return;
        c->fd = fd;
        c->accepted = now;
        c->deadline = now + HEADER_DEADLINE_MS;
        platform_socket_no_delay(fd);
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
                platform_socket_close(fd);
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
        long n = platform_socket_recv(c.fd, buffer, sizeof buffer);
        if (n == 0) {
            if (c.phase == Phase::Lingering || c.in.empty()) return closeConnection(c);
            // The client finished sending before its request was whole.
            return closeConnection(c);
        }
        if (n == PLATFORM_IO_AGAIN) return;
        if (n < 0) return closeConnection(c);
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
        long n = platform_socket_send(c.fd, c.out.data() + c.written, (long)(c.out.size() - c.written));
        if (n == PLATFORM_IO_AGAIN) return;
        if (n < 0) return closeConnection(c);
        c.written += (size_t)n;
    }
    // Whole: no more replies on this connection. Reading on until the client
    // closes keeps a reset from cutting the reply short.
    platform_socket_shutdown_send(c.fd);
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
    if (!platform_socket_startup()) {
        error = platform_socket_error();
        return -1;
    }
    PlatformSocket fd = platform_tcp_listen_at(address, port, 256, error);
    if (fd == PLATFORM_NO_SOCKET) return -1;
    std::string ip;
    int bound = -1;
    if (!platform_socket_local_address(fd, ip, bound)) bound = -1;
    loop.wake = platform_wake_create(error);
    if (!loop.wake) {
        platform_socket_close(fd);
        return -1;
    }
    loop.listenFd = fd;
    loop.bodyLimit = bodyLimit;
    return bound;
}

void StudioServer::stop() {
    loop.stopping = true;
    platform_wake_signal(loop.wake);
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
                platform_wake_signal(loop.wake);
            }
        });

    std::vector<PlatformPoll> fds;
    std::vector<ConnPtr> polled;
    while (!loop.stopping) {
        long long now = nowMs();
        fds.clear();
        polled.clear();
        fds.push_back({loop.listenFd, true, false, false, false});
        fds.push_back({platform_wake_socket(loop.wake), true, false, false, false});
        long long wait = POLL_MAX_MS;
        for (auto& c : loop.conns) {
            if (c->phase == Phase::Working) continue;
            bool writing = c->phase == Phase::Writing;
            fds.push_back({c->fd, !writing, writing, false, false});
            polled.push_back(c);
            wait = std::max(0LL, std::min(wait, c->deadline - now));
        }
        platform_socket_poll(fds.data(), (int)fds.size(), (int)wait);
        now = nowMs();
        if (fds[1].readable) platform_wake_drain(loop.wake);
        // Replies the workers finished.
        {
            std::lock_guard<std::mutex> g(loop.jobLock);
            while (!loop.done.empty()) {
                auto job = loop.done.front();
                loop.done.pop_front();
                if (job->conn->fd != PLATFORM_NO_SOCKET) startWriting(*job->conn, std::move(job->reply), now);
            }
        }
        for (size_t i = 0; i < polled.size(); i++) {
            Connection& c = *polled[i];
            const PlatformPoll& ev = fds[i + 2];
            if (c.fd == PLATFORM_NO_SOCKET) continue;
            // A hang-up or error reports both ways: a reply being written
            // finds it when its next send fails.
            if (ev.readable && c.phase != Phase::Writing) readFrom(c, now);
            if (c.fd != PLATFORM_NO_SOCKET && c.phase == Phase::Writing && ev.writable) writeTo(c, now);
            if (c.fd != PLATFORM_NO_SOCKET && c.phase == Phase::Working) {
                auto job = std::make_shared<Job>();
                job->conn = polled[i];
                job->request = std::move(c.in);  // readFrom left the whole request there
                c.in.clear();
                std::lock_guard<std::mutex> g(loop.jobLock);
                loop.jobs.push_back(job);
                loop.jobReady.notify_one();
            }
        }
        if (fds[0].readable) acceptConnections(now);
        // Deadlines: a request not whole in time, a reply not taken, a linger over.
        for (auto it = loop.conns.begin(); it != loop.conns.end();) {
            Connection& c = **it;
            if (c.fd != PLATFORM_NO_SOCKET && c.phase != Phase::Working && c.deadline && now >= c.deadline) {
                if (c.phase == Phase::Reading && !c.in.empty()) {
                    startWriting(c, errorReply(408, "Request Timeout", "request not sent in time"), now);
                    c.deadline = now + 1000;  // a short try only: the client is slow
                } else {
                    closeConnection(c);
                }
            }
            if (c.fd == PLATFORM_NO_SOCKET) it = loop.conns.erase(it);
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
    if (loop.listenFd != PLATFORM_NO_SOCKET) platform_socket_close(loop.listenFd);
    loop.listenFd = PLATFORM_NO_SOCKET;
}

std::string srv_random_token() {
    unsigned char bytes[16];
    if (!platform_random_bytes(bytes, sizeof bytes)) abort();  // no random source: no safe token
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string srv_cookie_name(int port) { return "vorlant_studio_" + std::to_string(port); }
