// platform/platform_socket_win32.cpp: the Winsock side of platform/socket.h
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif

#include "platform/socket.h"

#include "platform/platform_socket_internal.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Turns a Winsock code into the system's message text, cutting trailing line breaks, spaces and
// full stops so the text fits after "what: ". When the system has no message, the text is "Winsock
// error " followed by the number.
std::string winsockText(int code) {
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, (DWORD)code, 0, (char*)&text, 0, nullptr);
    std::string out = n && text ? text : "Winsock error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

// Used where the code comes from somewhere other than WSAGetLastError, such as the return value of
// WSAStartup, or a code saved before closing a socket.
PlatformSocket failedWith(const char* what, int code) {
    platformSetSocketError(what, winsockText(code).c_str());
    return PLATFORM_NO_SOCKET;
}

// Reads WSAGetLastError at once, so it must be called right after the failing Winsock call.
PlatformSocket failed(const char* what) { return failedWith(what, WSAGetLastError()); }

// Records the failure of `what` (a Winsock code) on the new socket `s` and closes it.
PlatformSocket closeFailed(SOCKET s, const char* what, int code) {
    // The code is passed in rather than read here because closesocket could replace the last
    // error. Callers evaluate WSAGetLastError in the argument list, before this runs.
    failedWith(what, code);
    closesocket(s);
    return PLATFORM_NO_SOCKET;
}

// A new socket of ours: kept from children started with inherited handles,
// which must not hold our sockets open, and made non-blocking.
void adopt(SOCKET s) {
    // The handle is made non-inheritable, and the result is not checked.
    SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT, 0);
    platform_socket_set_blocking((PlatformSocket)s, false);
}

}  // namespace

// WSAStartup reports failure through its return value, not through WSAGetLastError. Each
// successful startup is meant to be matched by one platform_socket_cleanup, because Winsock counts
// them.
bool platform_socket_startup() {
    WSADATA data;
    int r = WSAStartup(MAKEWORD(2, 2), &data);
    if (r != 0) {
        failedWith("WSAStartup", r);
        return false;
    }
    return true;
}

// Winsock counts startups, so each call undoes one successful platform_socket_startup.
void platform_socket_cleanup() { WSACleanup(); }

PlatformSocket platform_tcp_listen(uint32_t address, uint16_t port, int backlog) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return failed("socket");
    // Windows sockets start out blocking. adopt makes the listener non-blocking as on POSIX, so
    // accept answers WSAEWOULDBLOCK when nothing is queued.
    adopt(s);
    // Windows lets SO_REUSEADDR take a port another program listens on; the
    // exclusive flag keeps a second listener out instead.
    BOOL yes = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, (const char*)&yes, sizeof yes);
    // As on POSIX, the port must already be in network byte order.
    sockaddr_in sa = platformIpv4(address, port);
    if (bind(s, (sockaddr*)&sa, sizeof sa) != 0) return closeFailed(s, "bind", WSAGetLastError());
    if (listen(s, backlog) != 0) return closeFailed(s, "listen", WSAGetLastError());
    return (PlatformSocket)s;
}

PlatformSocket platform_tcp_accept(PlatformSocket listener, bool* transient) {
    SOCKET s = accept((SOCKET)listener, nullptr, nullptr);
    if (s != INVALID_SOCKET) {
        adopt(s);
        return (PlatformSocket)s;
    }
    int e = WSAGetLastError();
    // transient is written only on failure. Besides the POSIX cases, WSAECONNRESET counts as
    // transient: a peer that reset before being accepted leaves the listener usable.
    if (transient) *transient = e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAECONNRESET || e == WSAECONNABORTED;
    return failedWith("accept", e);
}

PlatformSocket platform_tcp_connect_ipv4(uint32_t address, int port, int timeoutMs) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return failed("socket");
    adopt(s);
    sockaddr_in sa = platformIpv4(address, htons((uint16_t)port));
    int r = connect(s, (sockaddr*)&sa, sizeof sa);
    // A non-blocking connect here answers WSAEWOULDBLOCK where POSIX says EINPROGRESS. The second
    // WSAGetLastError is evaluated before closesocket can change it.
    if (r != 0 && WSAGetLastError() != WSAEWOULDBLOCK) return closeFailed(s, "connect", WSAGetLastError());
    if (r != 0) {
        // select, not WSAPoll: WSAPoll does not report a refused connection.
        fd_set writable, broken;
        FD_ZERO(&writable);
        FD_ZERO(&broken);
        FD_SET(s, &writable);
        FD_SET(s, &broken);
        // Splits milliseconds into seconds and microseconds, so 2500 becomes {2, 500000}. A
        // negative timeoutMs passes no limit at all, and select then waits until the attempt ends.
        timeval limit = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        // Winsock ignores the first argument. A successful attempt shows in the write set and a
        // failed one in the except set.
        int ready = select(0, nullptr, &writable, &broken, timeoutMs < 0 ? nullptr : &limit);
        int error = 0;
        int length = sizeof error;
        // Picks the reported code: SO_ERROR's code when it is set; otherwise WSAETIMEDOUT when
        // ready is 0, and WSAECONNREFUSED when select failed or the socket turned up only in the
        // except set.
        if (ready != 1 || !FD_ISSET(s, &writable) ||
            getsockopt(s, SOL_SOCKET, SO_ERROR, (char*)&error, &length) != 0 || error)
            return closeFailed(s, "connect", error ? error : ready == 0 ? WSAETIMEDOUT : WSAECONNREFUSED);
    }
    // Connected sockets are handed back blocking, as on POSIX.
    platform_socket_set_blocking((PlatformSocket)s, true);
    return (PlatformSocket)s;
}

int platform_socket_local_port(PlatformSocket socket) {
    sockaddr_in sa;
    int len = sizeof sa;
    // Returns -1 for PLATFORM_NO_SOCKET or a failed getsockname, otherwise the port in host order.
    if (socket == PLATFORM_NO_SOCKET || getsockname((SOCKET)socket, (sockaddr*)&sa, &len) != 0) return -1;
    return ntohs(sa.sin_port);
}

long platform_socket_recv(PlatformSocket socket, void* buffer, long size) {
    int n = recv((SOCKET)socket, (char*)buffer, (int)size, 0);
    if (n >= 0) return n;
    int e = WSAGetLastError();
    // Unlike POSIX, an interrupted call is not retried here; it is reported as PLATFORM_IO_AGAIN
    // for the caller to repeat. size is narrowed to int.
    if (e == WSAEWOULDBLOCK || e == WSAEINTR) return PLATFORM_IO_AGAIN;
    failedWith("recv", e);
    return PLATFORM_IO_FAILED;
}

long platform_socket_send(PlatformSocket socket, const void* data, long size) {
    // No flag is passed; unlike the POSIX side, there is no SIGPIPE to keep away.
    int n = send((SOCKET)socket, (const char*)data, (int)size, 0);
    if (n >= 0) return n;
    int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK || e == WSAEINTR) return PLATFORM_IO_AGAIN;
    failedWith("send", e);
    return PLATFORM_IO_FAILED;
}

bool platform_socket_set_blocking(PlatformSocket socket, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    // FIONBIO takes nonzero for non-blocking, so the value is the inverse of blocking.
    return ioctlsocket((SOCKET)socket, FIONBIO, &nonBlocking) == 0;
}

void platform_socket_shutdown_send(PlatformSocket socket) { shutdown((SOCKET)socket, SD_SEND); }

void platform_socket_close(PlatformSocket socket) {
    // Closing PLATFORM_NO_SOCKET is a no-op, so a failed open can be closed without a check.
    if (socket != PLATFORM_NO_SOCKET) closesocket((SOCKET)socket);
}

int platform_socket_poll(PlatformPoll* items, int count, int timeoutMs) {
    if (count <= 0) {
        // WSAPoll refuses an empty set.
        if (timeoutMs > 0) Sleep((DWORD)timeoutMs);
        return 0;
    }
    std::vector<WSAPOLLFD> fds((size_t)count);
    for (int i = 0; i < count; i++) {
        fds[i].fd = (SOCKET)items[i].socket;
        // Asks for normal data only. Readiness is read back by accepting either normal or priority
        // data.
        fds[i].events = (SHORT)((items[i].wantRead ? POLLRDNORM : 0) | (items[i].wantWrite ? POLLWRNORM : 0));
        fds[i].revents = 0;
    }
    int ready = WSAPoll(fds.data(), (ULONG)count, timeoutMs);
    // There is no interrupted-wait branch here: any failure is recorded through WSAGetLastError
    // and gives -1.
    if (ready == SOCKET_ERROR) {
        failed("poll");
        return -1;
    }
    for (int i = 0; i < count; i++) {
        // As on POSIX, an error, a hang-up or an invalid socket marks the item both readable and
        // writable, so the next recv or send reports it.
        bool trouble = fds[i].revents & (POLLERR | POLLHUP | POLLNVAL);
        items[i].readable = (fds[i].revents & (POLLRDNORM | POLLRDBAND)) || trouble;
        items[i].writable = (fds[i].revents & POLLWRNORM) || trouble;
    }
    return ready;
}
