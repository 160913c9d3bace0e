// tools/studio/server.h: the studio's HTTP server, one that keeps serving
// Owns:     the listening socket, reading whole requests under deadlines, the
//           bound on connections, the workers that run the routes, the guard
//           every request passes (Host, token, Origin, Content-Type)
// Not here: the routes themselves (main.cpp)
//
// One thread polls every connection and reads a request whole (its header
// within HEADER_DEADLINE_MS of the accept, its body within BODY_DEADLINE_MS)
// before a worker sees it, so slow or idle clients hold no worker. Replies are
// written by the same thread; the connection is closed after each reply (bytes
// sent after the first request are read and dropped, never answered).
// A client (an address) holds at most MAX_PER_CLIENT connections; one more
// takes the place of its oldest connection that has not completed a request.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

enum {
    HEADER_DEADLINE_MS = 4000,
    BODY_DEADLINE_MS = 10000,
    WRITE_DEADLINE_MS = 10000,
    HEADER_LIMIT = 16 * 1024,
    MAX_CONNECTIONS = 512,
    MAX_PER_CLIENT = 128,
    WORKERS = 8,
};

struct GuardOptions {
    std::string token;               // required on every request (cookie or ?token=)
    std::vector<std::string> hosts;  // Host names accepted (lower case; IPv6 in brackets)
    int port = 0;                    // for the cookie's name
};

class StudioServer : public httplib::Server {
public:
    // Listens on `address` (numeric or a name) and `port` (0: any free port).
    // The bound port, or -1 with the reason in `error`.
    int open(const std::string& address, int port, size_t bodyLimit, std::string& error);
    // Serves until stop(); installs the guard before the routes.
    void run(const GuardOptions& guard);
    // Safe in a signal handler.
    void stop();
};

// A random token (hex), read from the system's random source.
std::string srv_random_token();
// The cookie's name for a studio serving on `port` (cookies do not tell ports apart).
std::string srv_cookie_name(int port);
