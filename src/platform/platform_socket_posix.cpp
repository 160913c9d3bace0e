// platform/platform_socket_posix.cpp: the POSIX side of platform/socket.h
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

thread_local char lastError[256];

PlatformSocket failed(const char* what) {
    snprintf(lastError, sizeof lastError, "%s: %s", what, strerror(errno));
    return PLATFORM_NO_SOCKET;
}

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

bool platform_socket_startup() { return true; }

void platform_socket_cleanup() {}

PlatformSocket platform_tcp_listen(uint32_t address, uint16_t port, int backlog) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed("socket");
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = port;
    if (bind(fd, (struct sockaddr*)&sa, sizeof sa) != 0) {
        failed("bind");
        close(fd);
        return PLATFORM_NO_SOCKET;
    }
    if (listen(fd, backlog) != 0) {
        failed("listen");
        close(fd);
        return PLATFORM_NO_SOCKET;
    }
    return fd;
}

PlatformSocket platform_tcp_accept(PlatformSocket listener, bool* transient) {
    int fd = accept4((int)listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (transient) *transient = wouldBlock() || errno == EINTR || errno == ECONNABORTED;
    return failed("accept");
}

PlatformSocket platform_tcp_connect(const char* host, int port, int timeoutMs) {
    struct addrinfo hints, *found = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    std::string service = std::to_string(port);
    if (getaddrinfo(host, service.c_str(), &hints, &found) != 0 || !found) {
        snprintf(lastError, sizeof lastError, "connect: cannot resolve %s", host);
        return PLATFORM_NO_SOCKET;
    }
    int fd = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0) {
        freeaddrinfo(found);
        return failed("socket");
    }
    int r = connect(fd, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    if (r != 0 && errno != EINPROGRESS) {
        failed("connect");
        close(fd);
        return PLATFORM_NO_SOCKET;
    }
    if (r != 0) {
        struct pollfd p = {fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (poll(&p, 1, timeoutMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error) {
            if (error) errno = error;
            else errno = ETIMEDOUT;
            failed("connect");
            close(fd);
            return PLATFORM_NO_SOCKET;
        }
    }
    platform_socket_set_blocking(fd, true);
    return fd;
}

int platform_socket_local_port(PlatformSocket socket) {
    struct sockaddr_in sa;
    socklen_t len = sizeof sa;
    if (socket < 0 || getsockname((int)socket, (struct sockaddr*)&sa, &len) != 0) return -1;
    return ntohs(sa.sin_port);
}

long platform_socket_recv(PlatformSocket socket, void* buffer, long size) {
    for (;;) {
        ssize_t n = recv((int)socket, buffer, (size_t)size, 0);
        if (n >= 0) return (long)n;
        if (errno == EINTR) continue;
        if (wouldBlock()) return PLATFORM_IO_AGAIN;
        failed("recv");
        return PLATFORM_IO_FAILED;
    }
}

long platform_socket_send(PlatformSocket socket, const void* data, long size) {
    for (;;) {
        ssize_t n = send((int)socket, data, (size_t)size, MSG_NOSIGNAL);
        if (n >= 0) return (long)n;
        if (errno == EINTR) continue;
        if (wouldBlock()) return PLATFORM_IO_AGAIN;
        failed("send");
        return PLATFORM_IO_FAILED;
    }
}

bool platform_socket_set_blocking(PlatformSocket socket, bool blocking) {
    int flags = fcntl((int)socket, F_GETFL);
    if (flags < 0) return false;
    flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return fcntl((int)socket, F_SETFL, flags) == 0;
}

void platform_socket_shutdown_send(PlatformSocket socket) { shutdown((int)socket, SHUT_WR); }

void platform_socket_close(PlatformSocket socket) {
    if (socket >= 0) close((int)socket);
}

int platform_socket_poll(PlatformPoll* items, int count, int timeoutMs) {
    std::vector<struct pollfd> fds((size_t)count);
    for (int i = 0; i < count; i++) {
        fds[i].fd = (int)items[i].socket;
        fds[i].events = (short)((items[i].wantRead ? POLLIN : 0) | (items[i].wantWrite ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    int ready = poll(fds.data(), (nfds_t)count, timeoutMs);
    if (ready < 0) {
        if (errno == EINTR) ready = 0;
        else {
            failed("poll");
            return -1;
        }
    }
    for (int i = 0; i < count; i++) {
        bool trouble = fds[i].revents & (POLLERR | POLLHUP | POLLNVAL);
        items[i].readable = (fds[i].revents & POLLIN) || trouble;
        items[i].writable = (fds[i].revents & POLLOUT) || trouble;
    }
    return ready;
}

const char* platform_socket_error() { return lastError; }
