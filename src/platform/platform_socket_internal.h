// platform/platform_socket_internal.h: shared by the files of platform/socket.h only
// (platform_socket.cpp and the two sides)
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <cstring>

// Sets the text platform_socket_error() returns: "what: reason".
void platformSetSocketError(const char* what, const char* reason);

// An IPv4 socket address; both numbers in network byte order.
inline sockaddr_in platformIpv4(uint32_t address, uint16_t port) {
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = port;
    return sa;
}
