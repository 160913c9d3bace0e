// platform/platform_socket_posix.cpp: the POSIX side of platform/socket.h
#include "platform/socket.h"

#include "platform/platform_socket_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The start-up count, and whether the first start-up made SIGPIPE ignored.
std::mutex startLock;
// Counts startups not yet matched by platform_socket_cleanup. It is guarded by startLock, so only
// the first startup and the last matching cleanup touch SIGPIPE.
int starts = 0;
// True only while this module holds SIGPIPE ignored, which happens when the first startup found
// the default disposition. Cleanup restores the signal only in that case.
bool ignoringPipes = false;

// Records "what: " plus strerror(errno), so it must run before any other call can change errno. It
// returns PLATFORM_NO_SOCKET so callers can return its result directly.
PlatformSocket failed(const char* what) {
    platformSetSocketError(what, strerror(errno));
    return PLATFORM_NO_SOCKET;
}

// Records the failure of `what` on the new socket `fd` and closes it.
PlatformSocket closeFailed(int fd, const char* what) {
    // failed runs before close, so the recorded text comes from the errno of the failing call, not
    // from close.
    failed(what);
    close(fd);
    return PLATFORM_NO_SOCKET;
}

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

bool platform_socket_startup() {
    std::lock_guard<std::mutex> hold(startLock);
    if (starts++ == 0) {
        // signal installs SIG_IGN and returns the previous disposition. If that was anything but
        // the default, such as a handler set elsewhere or an earlier ignore, the next lines put it
        // back untouched.
        void (*handler)(int) = signal(SIGPIPE, SIG_IGN);
        ignoringPipes = handler == SIG_DFL;
        if (!ignoringPipes) signal(SIGPIPE, handler);
    }
    return true;
}

void platform_socket_cleanup() {
    std::lock_guard<std::mutex> hold(startLock);
    // A cleanup with no startup left does nothing, and a cleanup that leaves the count above zero
    // also returns. Example: startup, startup, cleanup leaves starts at 1 and SIGPIPE still
    // ignored.
    if (starts == 0 || --starts > 0 || !ignoringPipes) return;
    // Back to the default, unless someone has set a handler since.
    void (*handler)(int) = signal(SIGPIPE, SIG_DFL);
    if (handler != SIG_IGN) signal(SIGPIPE, handler);
    ignoringPipes = false;
}

PlatformSocket platform_tcp_listen(uint32_t address, uint16_t port, int backlog) {
    // SOCK_NONBLOCK makes accept on this listener return EAGAIN instead of waiting when no
    // connection is queued. SOCK_CLOEXEC keeps the socket out of programs started with exec.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed("socket");
    int yes = 1;
    // Lets a restarted listener bind a port still held by closed connections. The result is not
    // checked.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The port is used unconverted, so callers pass it already in network byte order.
    // platform_tcp_connect_ipv4, by contrast, takes a host-order int and applies htons.
    struct sockaddr_in sa = platformIpv4(address, port);
    if (bind(fd, (struct sockaddr*)&sa, sizeof sa) != 0) return closeFailed(fd, "bind");
    if (listen(fd, backlog) != 0) return closeFailed(fd, "listen");
    return fd;
}

PlatformSocket platform_tcp_accept(PlatformSocket listener, bool* transient) {
    // Accepted sockets are non-blocking and close-on-exec from the start. The peer's address is
    // not asked for.
    int fd = accept4((int)listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    // transient is written only on failure. EAGAIN (nobody waiting), EINTR and ECONNABORTED (a
    // peer gone before it was taken) leave the listener usable, so the caller can retry.
    if (transient) *transient = wouldBlock() || errno == EINTR || errno == ECONNABORTED;
    return failed("accept");
}

PlatformSocket platform_tcp_connect_ipv4(uint32_t address, int port, int timeoutMs) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed("socket");
    struct sockaddr_in sa = platformIpv4(address, htons((uint16_t)port));
    int r = connect(fd, (struct sockaddr*)&sa, sizeof sa);
    // A non-blocking connect normally fails with EINPROGRESS. Any other errno is a failure at
    // once.
    if (r != 0 && errno != EINPROGRESS) return closeFailed(fd, "connect");
    if (r != 0) {
        struct pollfd p = {fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        // Writability only says that the attempt ended; SO_ERROR then tells success (0) from
        // failure. A poll result of 0 means timeoutMs ran out, and a negative timeoutMs makes poll
        // wait without limit.
        if (poll(&p, 1, timeoutMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error) {
            // errno is set here so that failed, inside closeFailed, builds its text from the
            // pending error, or from ETIMEDOUT when none was reported.
            errno = error ? error : ETIMEDOUT;
            return closeFailed(fd, "connect");
        }
    }
    // Connected sockets are handed back blocking, unlike listeners and accepted sockets.
    platform_socket_set_blocking(fd, true);
    return fd;
}

int platform_socket_local_port(PlatformSocket socket) {
    struct sockaddr_in sa;
    socklen_t len = sizeof sa;
    // Returns the port in host order, which shows the port the system picked when port 0 was
    // bound. It returns -1 for a negative socket or a failed getsockname.
    if (socket < 0 || getsockname((int)socket, (struct sockaddr*)&sa, &len) != 0) return -1;
    return ntohs(sa.sin_port);
}

long platform_socket_recv(PlatformSocket socket, void* buffer, long size) {
    for (;;) {
        ssize_t n = recv((int)socket, buffer, (size_t)size, 0);
        // A result of 0 is passed on unchanged; recv gives 0 when the peer has closed its side.
        if (n >= 0) return (long)n;
        if (errno == EINTR) continue;
        if (wouldBlock()) return PLATFORM_IO_AGAIN;
        failed("recv");
        return PLATFORM_IO_FAILED;
    }
}

long platform_socket_send(PlatformSocket socket, const void* data, long size) {
    for (;;) {
        // MSG_NOSIGNAL makes writing to a closed connection fail with EPIPE instead of raising
        // SIGPIPE, whatever platform_socket_startup did with that signal.
        ssize_t n = send((int)socket, data, (size_t)size, MSG_NOSIGNAL);
        if (n >= 0) return (long)n;
        if (errno == EINTR) continue;
        if (wouldBlock()) return PLATFORM_IO_AGAIN;
        failed("send");
        return PLATFORM_IO_FAILED;
    }
}

bool platform_socket_set_blocking(PlatformSocket socket, bool blocking) {
    // The flags are read and written back so that only O_NONBLOCK changes.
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
    // With count 0 the set is empty, and poll only waits out timeoutMs.
    std::vector<struct pollfd> fds((size_t)count);
    for (int i = 0; i < count; i++) {
        fds[i].fd = (int)items[i].socket;
        fds[i].events = (short)((items[i].wantRead ? POLLIN : 0) | (items[i].wantWrite ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    int ready = poll(fds.data(), (nfds_t)count, timeoutMs);
    if (ready < 0) {
        // An interrupted wait counts as a timeout. Every revents is still zero, so every item
        // comes back neither readable nor writable.
        if (errno == EINTR) ready = 0;
        else {
            failed("poll");
            return -1;
        }
    }
    for (int i = 0; i < count; i++) {
        // An error, a hang-up or an invalid descriptor marks the item both readable and writable.
        // The caller's next recv or send then meets the failure and records its text.
        bool trouble = fds[i].revents & (POLLERR | POLLHUP | POLLNVAL);
        items[i].readable = (fds[i].revents & POLLIN) || trouble;
        items[i].writable = (fds[i].revents & POLLOUT) || trouble;
    }
    return ready;
}
