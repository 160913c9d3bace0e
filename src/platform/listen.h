// platform/listen.h: what a server needs beyond platform/socket.h
//
// vorlant-studio serves its page on an address the user names (IPv4 or
// IPv6, "localhost" resolved), tells each client's address to its guard, and
// wakes its socket poll from worker threads. BSD sockets and a pipe on POSIX
// (platform_listen_posix.cpp), Winsock and a loopback socket pair on Windows
// (platform_listen_win32.cpp). Call platform_socket_startup first.
#pragma once

#include "platform/socket.h"

#include <string>

// A non-blocking socket listening on `address` (text: "127.0.0.1", "::1",
// "localhost") and `port` (0: any free one); PLATFORM_NO_SOCKET with the
// reason in `error` ("cannot resolve ADDR", "Address already in use").
PlatformSocket platform_tcp_listen_at(const std::string& address, int port, int backlog, std::string& error);
// Accepts one waiting connection (non-blocking) and tells the address and
// port of its peer and of our end ("127.0.0.1", "::1"); PLATFORM_NO_SOCKET
// when none is waiting.
PlatformSocket platform_tcp_accept_from(PlatformSocket listener, std::string& peer, int& peerPort, std::string& local,
                                        int& localPort);
// The address and port a socket is bound to; false when unknown.
bool platform_socket_local_address(PlatformSocket socket, std::string& address, int& port);
// Small writes leave at once (TCP_NODELAY).
void platform_socket_no_delay(PlatformSocket socket);

// A wake-up for platform_socket_poll: its socket turns readable when
// platform_wake_signal is called from any thread, until drained.
struct PlatformWake;
PlatformWake* platform_wake_create(std::string& error);
PlatformSocket platform_wake_socket(const PlatformWake* wake);
void platform_wake_signal(PlatformWake* wake);
void platform_wake_drain(PlatformWake* wake);
void platform_wake_free(PlatformWake* wake);
