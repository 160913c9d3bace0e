// platform/platform_listen_posix.cpp: the POSIX side of platform/listen.h
#include "platform/listen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// pipe[0] is the reading end that gets polled, and pipe[1] is the writing end that signals; both
// are -1 until pipe2 succeeds.
struct PlatformWake {
    int pipe[2] = {-1, -1};
};

// ---- static helpers ----

namespace {

// Any family other than AF_INET6 is read as IPv4. If inet_ntop fails, ip stays "".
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

}  // namespace

// ---- public ----

PlatformSocket platform_tcp_listen_at(const std::string& address, int port, int backlog, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    // Only the first resolved address is tried.
    if (getaddrinfo(address.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
        error = "cannot resolve " + address;
        return PLATFORM_NO_SOCKET;
    }
    // The socket is made non-blocking and close-on-exec in one step, so a child started on another
    // thread cannot inherit it in between.
    int fd = socket(list->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    // SO_REUSEADDR lets a restarted listener bind while old connections on the port are still in
    // TIME_WAIT.
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The error text comes from errno of whichever of socket, bind or listen failed.
    if (fd < 0 || bind(fd, list->ai_addr, list->ai_addrlen) != 0 || listen(fd, backlog) != 0) {
        error = strerror(errno);
        if (fd >= 0) close(fd);
        freeaddrinfo(list);
        return PLATFORM_NO_SOCKET;
    }
    freeaddrinfo(list);
    return fd;
}

PlatformSocket platform_tcp_accept_from(PlatformSocket listener, std::string& peer, int& peerPort, std::string& local,
                                        int& localPort) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    // The accepted socket is non-blocking and close-on-exec from the start. Returns
    // PLATFORM_NO_SOCKET when nothing is waiting.
    int fd = accept4((int)listener, (sockaddr*)&sa, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return PLATFORM_NO_SOCKET;
    addressOf(sa, peer, peerPort);
    // The result is not checked; if getsockname fails, local and localPort keep what they held.
    platform_socket_local_address(fd, local, localPort);
    return fd;
}

bool platform_socket_local_address(PlatformSocket socket, std::string& address, int& port) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getsockname((int)socket, (sockaddr*)&sa, &len) != 0) return false;
    addressOf(sa, address, port);
    return true;
}

void platform_socket_no_delay(PlatformSocket socket) {
    int one = 1;
    setsockopt((int)socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

PlatformWake* platform_wake_create(std::string& error) {
    PlatformWake* wake = new PlatformWake;
    // Both ends are non-blocking: signalling a full pipe returns at once, and draining stops when
    // the pipe is empty.
    if (pipe2(wake->pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = strerror(errno);
        delete wake;
        return nullptr;
    }
    return wake;
}

// A pipe's reading end polls as a socket does here.
PlatformSocket platform_wake_socket(const PlatformWake* wake) { return wake ? wake->pipe[0] : PLATFORM_NO_SOCKET; }

void platform_wake_signal(PlatformWake* wake) {
    if (!wake) return;
    char b = 1;
    // When the pipe is full the write fails, but the reading end is already readable, so the poll
    // still wakes.
    ssize_t ignored = write(wake->pipe[1], &b, 1);
    (void)ignored;
}

void platform_wake_drain(PlatformWake* wake) {
    if (!wake) return;
    char drain[256];
    // The loop ends on 0 or on -1, which is EAGAIN once the pipe is empty.
    while (read(wake->pipe[0], drain, sizeof drain) > 0) {
    }
}

void platform_wake_free(PlatformWake* wake) {
    if (!wake) return;
    close(wake->pipe[0]);
    close(wake->pipe[1]);
    delete wake;
}
