// platform/netkit.h: a small TCP server kit over the platform sockets and SDL threads.
//
// One network thread accepts connections, receives their bytes into
// per-socket buffers and posts SDL user events through the event layer
// (platform/events.h). The main thread reads, sends and closes. The kit's
// thread never touches engine state.
//
// Sockets are numbers that are never reused while the kit runs, so an event
// still queued for a socket that has since been closed is harmless: reading
// it gives 0 bytes and closing it again does nothing.
#pragma once

union SDL_Event;

enum NetKitEventKind {
    NETKIT_ERROR = 0,     // an error, with a text; a socket number or -1
    NETKIT_ACCEPT = 1,    // a new connection
    NETKIT_DATA = 2,      // bytes are pending on the socket
    NETKIT_CLOSED = 3,    // the peer has finished sending (end of its data)
    NETKIT_DATAGRAM = 4,  // never posted: the kit has no datagram sockets
};

// A full table never holds new clients back: the next connection takes the
// place of the oldest one that can go (one being closed first, then one that
// has sent nothing, then the oldest still receiving), which ends with an
// NETKIT_ERROR event "connection dropped". So idle connections, however many,
// cost a waiting client nothing.
enum {
    NETKIT_MAX_CONNECTIONS = 64,      // held at once; see above for one more
    NETKIT_BUFFER_SIZE = 8192,        // per socket; a full buffer stops receiving
    NETKIT_CONNECTION_TIMEOUT_MS = 3000,  // a connection still open this long after its accept is timed out
    NETKIT_LINGER_MS = 2000,          // how long a closed socket drains its peer's data
};

// Initialises SDL (when its video is not up yet), the system's network
// layer, the event layer and the network thread. 0 on success, -1 on failure (see netkit_error()).
int netkit_init();
// Stops the thread, closes every socket, releases what netkit_init took.
// Harmless when the kit is not running.
void netkit_quit();
// Listens on TCP `port` of `address` (a dotted address or host name; null or
// empty for 127.0.0.1). 0 on success, -1 on failure.
int netkit_listen(const char* address, int port);

// Reading a posted event. netkit_is_event is true for the kit's user events.
bool netkit_is_event(const SDL_Event* event);
int netkit_event_kind(const SDL_Event* event);
int netkit_event_socket(const SDL_Event* event);
// The error text of an NETKIT_ERROR event ("" for other kinds).
const char* netkit_event_error(const SDL_Event* event);
// Writes a readable description of the event to standard output.
void netkit_dump_event(const SDL_Event* event);

// Copies up to `size` pending bytes of the socket into `buffer` and removes
// them. Returns the count, 0 when nothing is pending or the socket is gone.
int netkit_read(int socket, void* buffer, int size);
// Sends all `size` bytes; the count sent, or -1 on failure.
int netkit_send(int socket, const void* data, int size);
// Closes the socket. The kit first drains what the peer still sends (for
// NETKIT_LINGER_MS at most), so a reply already sent is not cut by a reset.
void netkit_close(int socket);
// The port the kit listens on (useful after listening on port 0), or -1.
int netkit_listen_port();
// The kit's text for its last failure.
const char* netkit_error();
// Number of sockets the kit holds open (accepted and not yet fully closed).
int netkit_open_count();
