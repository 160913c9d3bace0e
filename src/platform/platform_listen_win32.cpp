// platform/platform_listen_win32.cpp: the Winsock side of platform/listen.h
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif

#include "platform/listen.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>

// Winsock polls sockets only: the wake-up is a connected loopback pair.
struct PlatformWake {
    // The reader is what gets polled, and the writer is what sends the wake-up byte. Both are
    // INVALID_SOCKET until made, which is what platform_wake_free checks.
    SOCKET reader = INVALID_SOCKET, writer = INVALID_SOCKET;
};

// ---- static helpers ----

namespace {

// FormatMessageA allocates the text, and LocalFree releases it. If there is no text, a numbered
// fallback is used instead.
std::string winsockText(int code) {
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, (DWORD)code, 0, (char*)&text, 0, nullptr);
    std::string out = n && text ? text : "Winsock error " + std::to_string(code);
    if (text) LocalFree(text);
    // Trailing line breaks, spaces and the period are cut, so the text reads well after "what: ".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

void prepare(SOCKET s) {
    SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT, 0);   // children never hold it
    u_long nonBlocking = 1;
    // Non-blocking mode is set per socket: accept and recv return at once when there is nothing to
    // take.
    ioctlsocket(s, FIONBIO, &nonBlocking);
}

void addressOf(const sockaddr_storage& sa, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (sa.ss_family == AF_INET6) {
        auto* a = (const sockaddr_in6*)&sa;
        inet_ntop(AF_INET6, (void*)&a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    } else {
        auto* a = (const sockaddr_in*)&sa;
        inet_ntop(AF_INET, (void*)&a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    }
    ip = text;
}

}  // namespace

// ---- public ----

PlatformSocket platform_tcp_listen_at(const std::string& address, int port, int backlog, std::string& error) {
    addrinfo hints;
    ZeroMemory(&hints, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(address.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
        error = "cannot resolve " + address;
        return PLATFORM_NO_SOCKET;
    }
    SOCKET s = socket(list->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
        prepare(s);
        // SO_REUSEADDR would let another program take the port: keep it ours.
        BOOL yes = TRUE;
        // SO_EXCLUSIVEADDRUSE works only when set before bind, which is why it is placed here.
        setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, (const char*)&yes, sizeof yes);
    }
    // The error text is taken from the call that failed among socket, bind and listen.
    if (s == INVALID_SOCKET || bind(s, list->ai_addr, (int)list->ai_addrlen) != 0 || listen(s, backlog) != 0) {
        error = winsockText(WSAGetLastError());
        if (s != INVALID_SOCKET) closesocket(s);
        freeaddrinfo(list);
        return PLATFORM_NO_SOCKET;
    }
    freeaddrinfo(list);
    return (PlatformSocket)s;
}

PlatformSocket platform_tcp_accept_from(PlatformSocket listener, std::string& peer, int& peerPort, std::string& local,
                                        int& localPort) {
    sockaddr_storage sa;
    ZeroMemory(&sa, sizeof sa);
    int len = sizeof sa;
    // Returns PLATFORM_NO_SOCKET when nothing is waiting, because the listener is non-blocking.
    SOCKET s = accept((SOCKET)listener, (sockaddr*)&sa, &len);
    if (s == INVALID_SOCKET) return PLATFORM_NO_SOCKET;
    // The accepted socket is made non-blocking and non-inheritable, like the listener.
    prepare(s);
    addressOf(sa, peer, peerPort);
    platform_socket_local_address((PlatformSocket)s, local, localPort);
    return (PlatformSocket)s;
}

bool platform_socket_local_address(PlatformSocket socket, std::string& address, int& port) {
    sockaddr_storage sa;
    ZeroMemory(&sa, sizeof sa);
    int len = sizeof sa;
    if (getsockname((SOCKET)socket, (sockaddr*)&sa, &len) != 0) return false;
    addressOf(sa, address, port);
    return true;
}

void platform_socket_no_delay(PlatformSocket socket) {
    BOOL one = TRUE;
    setsockopt((SOCKET)socket, IPPROTO_TCP, TCP_NODELAY, (const char*)&one, sizeof one);
}

PlatformWake* platform_wake_create(std::string& error) {
    // The listener only exists long enough to pair the two sockets, and it is closed before
    // return.
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in sa;
    ZeroMemory(&sa, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof sa;
    PlatformWake* wake = new PlatformWake;
    // Port 0 in sa makes bind choose a free port. getsockname then writes the chosen port back
    // into sa, so connect reaches it.
    bool ok = listener != INVALID_SOCKET && bind(listener, (sockaddr*)&sa, sizeof sa) == 0 && listen(listener, 1) == 0 &&
              getsockname(listener, (sockaddr*)&sa, &len) == 0;
    if (ok) {
        wake->writer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The sockets are still blocking here. The loopback connect completes against the backlog
        // of 1 and waits there until accept takes it.
        ok = wake->writer != INVALID_SOCKET && connect(wake->writer, (sockaddr*)&sa, sizeof sa) == 0;
    }
    if (ok) {
        wake->reader = accept(listener, nullptr, nullptr);
        ok = wake->reader != INVALID_SOCKET;
    }
    // WSAGetLastError holds the code of the step that failed.
    if (!ok) error = winsockText(WSAGetLastError());
    if (listener != INVALID_SOCKET) closesocket(listener);
    if (!ok) {
        // platform_wake_free closes whichever of the two sockets were made.
        platform_wake_free(wake);
        return nullptr;
    }
    // Both ends become non-blocking only after the pairing, so that signal and drain never wait.
    prepare(wake->reader);
    prepare(wake->writer);
    // TCP_NODELAY sends the single wake byte at once instead of holding it back to join a later
    // write.
    platform_socket_no_delay((PlatformSocket)wake->writer);
    return wake;
}

PlatformSocket platform_wake_socket(const PlatformWake* wake) {
    return wake ? (PlatformSocket)wake->reader : PLATFORM_NO_SOCKET;
}

void platform_wake_signal(PlatformWake* wake) {
    if (!wake) return;
    char b = 1;
    send(wake->writer, &b, 1, 0);   // a full buffer wakes the poll already
}

void platform_wake_drain(PlatformWake* wake) {
    if (!wake) return;
    char drain[256];
    // The loop ends on 0 or SOCKET_ERROR, which is would-block once everything is read.
    while (recv(wake->reader, drain, sizeof drain, 0) > 0) {
    }
}

void platform_wake_free(PlatformWake* wake) {
    if (!wake) return;
    if (wake->reader != INVALID_SOCKET) closesocket(wake->reader);
    if (wake->writer != INVALID_SOCKET) closesocket(wake->writer);
    delete wake;
}
