// platform/platform_socket.cpp: the parts of platform/socket.h shared by both sides
// Owns:     the text of the last failing socket call; host names to addresses
// Not here: the sockets themselves (platform_socket_posix.cpp, platform_socket_win32.cpp)
//
// getaddrinfo is the same call over BSD sockets and Winsock; only the headers
// that declare it differ (platform_socket_internal.h).

#include "platform/socket.h"

#include "platform/platform_socket_internal.h"

#include <cstdio>

// ---- module state ----

namespace {

thread_local char lastError[256];

}  // namespace

// ---- shared with the two sides ----

void platformSetSocketError(const char* what, const char* reason) {
    snprintf(lastError, sizeof lastError, "%s: %s", what, reason);
}

// ---- public ----

bool platform_resolve_ipv4(const char* host, uint32_t* address) {
    if (!host || !*host) {
        platformSetSocketError("resolve", "no host name");
        return false;
    }
    struct addrinfo hints, *found = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    int r = getaddrinfo(host, nullptr, &hints, &found);
    if (r != 0 || !found) {
        char what[160];
        snprintf(what, sizeof what, "resolve %s", host);
        platformSetSocketError(what, r != 0 ? gai_strerror(r) : "no IPv4 address");
        return false;
    }
    *address = ((const struct sockaddr_in*)found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

PlatformSocket platform_tcp_connect(const char* host, int port, int timeoutMs) {
    uint32_t address = 0;
    if (!platform_resolve_ipv4(host, &address)) return PLATFORM_NO_SOCKET;
    return platform_tcp_connect_ipv4(address, port, timeoutMs);
}

const char* platform_socket_error() { return lastError; }
