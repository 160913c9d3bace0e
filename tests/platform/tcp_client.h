// Loopback TCP clients for the network tests.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace tcp {

// Connects to 127.0.0.1:port; the descriptor or -1.
inline int connectTo(int port) {
    // SOCK_CLOEXEC keeps this socket from leaking into programs the tests start, such as the
    // engine or the remote tool.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect closes the descriptor first, so callers only check for -1 and never close a
    // socket that failed.
    if (connect(fd, (struct sockaddr*)&sa, sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool sendAll(int fd, const void* data, size_t size) {
    const char* p = (const char*)data;
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a peer that already closed into an error return instead of
        // a SIGPIPE that would end the test process; send may take fewer bytes than asked, so the
        // loop advances by n.
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written, or any error other than an interrupted call, reports failure.
        if (n <= 0) return false;
        p += n;
        size -= (size_t)n;
    }
    return true;
}

inline bool sendAll(int fd, const std::string& s) { return sendAll(fd, s.data(), s.size()); }

// Reads until the peer closes or `timeoutMs` passes; `closed` tells which.
inline std::string readAll(int fd, int timeoutMs, bool* closed = nullptr) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (closed) *closed = false;
    for (;;) {
        // The remaining time is recomputed on every pass, so partial reads and interrupted polls
        // never stretch the wait past the deadline.
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        struct pollfd p = {fd, POLLIN, 0};
        // A poll time-out or failure goes back to the deadline check rather than on to recv.
        if (poll(&p, 1, left) <= 0) continue;
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed; any other error is reported the same way, so closed is also
        // true after a reset.
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        out.append(buffer, (size_t)n);
    }
    return out;
}

// One exchange: connect, send, read the reply until the peer closes.
inline std::string request(int port, const std::string& data, int timeoutMs = 10000, bool* closed = nullptr) {
    int fd = connectTo(port);
    // This marker contains no "::", so parseReply turns it into an invalid Reply.
    if (fd < 0) return "<no connection>";
    sendAll(fd, data);
    std::string reply = readAll(fd, timeoutMs, closed);
    close(fd);
    return reply;
}

}  // namespace tcp
