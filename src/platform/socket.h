// platform/socket.h: TCP sockets over BSD sockets (POSIX) or Winsock (Windows)
//
// Just what the network kit and the tools need: host names to IPv4
// addresses, a listening socket on one address, non-blocking accepted
// connections, a client connection, a poll over several sockets. Sockets are never inherited by child processes
// and a peer that goes away never raises a signal. Failing calls leave a text
// in platform_socket_error() ("bind: Address already in use").
#pragma once

#include <cstdint>

typedef intptr_t PlatformSocket;
const PlatformSocket PLATFORM_NO_SOCKET = -1;

// Results of platform_socket_recv and platform_socket_send besides a count.
enum {
    PLATFORM_IO_AGAIN = -1,   // nothing now: the socket would block
    PLATFORM_IO_FAILED = -2,  // the connection failed (reset, aborted...)
};

// Starts the system's socket layer (Winsock); counted, harmless to repeat.
// On POSIX, from the first start-up to the last clean-up SIGPIPE is ignored
// (unless the program has its own handler), so a pipe whose reader went away
// gives a write error instead of ending the process.
bool platform_socket_startup();
void platform_socket_cleanup();

// The IPv4 address (network byte order) of `host`, a dotted address or a
// name. False when it has none.
bool platform_resolve_ipv4(const char* host, uint32_t* address);

// A non-blocking socket listening on `address` (IPv4, network byte order)
// and `port` (network byte order, 0 for any free one).
PlatformSocket platform_tcp_listen(uint32_t address, uint16_t port, int backlog);
// Takes one waiting connection (non-blocking). PLATFORM_NO_SOCKET when there
// is none; `transient` then tells whether that is only "nothing now" (or a
// connection the peer gave up) rather than a failure of the listening socket.
PlatformSocket platform_tcp_accept(PlatformSocket listener, bool* transient);
// A blocking connection to `address` (network byte order) and `port` made
// within `timeoutMs` (-1: no limit); PLATFORM_NO_SOCKET on failure.
PlatformSocket platform_tcp_connect_ipv4(uint32_t address, int port, int timeoutMs);
// The same to host:port, the host a dotted address or a name.
PlatformSocket platform_tcp_connect(const char* host, int port, int timeoutMs);
// The port a socket is bound to, -1 when unknown.
int platform_socket_local_port(PlatformSocket socket);

// Bytes received (> 0), 0 at the peer's orderly end, or PLATFORM_IO_AGAIN /
// PLATFORM_IO_FAILED.
long platform_socket_recv(PlatformSocket socket, void* buffer, long size);
// Bytes sent (> 0), or PLATFORM_IO_AGAIN / PLATFORM_IO_FAILED.
long platform_socket_send(PlatformSocket socket, const void* data, long size);
// Sets whether calls on the socket wait.
bool platform_socket_set_blocking(PlatformSocket socket, bool blocking);
// Ends our sending side (the peer reads its end of data); receiving goes on.
void platform_socket_shutdown_send(PlatformSocket socket);
void platform_socket_close(PlatformSocket socket);

struct PlatformPoll {
    PlatformSocket socket;
    bool wantRead, wantWrite;
    bool readable, writable;   // set by platform_socket_poll; an error or hang-up counts as both
};
// Waits up to timeoutMs (-1: no limit) until one of the sockets is ready.
// The number ready, 0 on time-out, -1 on failure. With no sockets it sleeps.
int platform_socket_poll(PlatformPoll* items, int count, int timeoutMs);

// Text of the last failing call of this header.
const char* platform_socket_error();
