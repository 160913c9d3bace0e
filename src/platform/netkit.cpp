// platform/netkit.cpp: TCP server kit, one network thread posting SDL user events
// Owns:     the listening socket, the connection table with its receive buffers,
//           the network thread and the kit lock
// Not here: what the bytes mean (remote/slave.cpp); the queue lock (platform/events.cpp)
// Errors:   -1 returns with netkit_error(); the thread's own failures become
//           NETKIT_ERROR events
//
// The listening and connection sockets, the address to listen on and the
// start-up of the system's network layer all come from platform/socket.h.

#include "platform/netkit.h"

#include "platform/events.h"
#include "platform/socket.h"

#include <SDL/SDL.h>
#include <SDL/SDL_endian.h>
#include <SDL/SDL_thread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

// ---- constants and types ----

namespace {

enum {
    POLL_INTERVAL_MS = 10,
    SEND_TIMEOUT_MS = 1000,
    ERROR_RING_SIZE = 32,
    ERROR_TEXT_SIZE = 160,
    // per round: accepts, drops, data or ends, time-outs, at most one of each per slot
    MAX_PENDING_EVENTS = 4 * NETKIT_MAX_CONNECTIONS + 8,
};

enum SlotState {
    SLOT_FREE,
    SLOT_OPEN,       // receiving
    SLOT_PEER_DONE,  // the peer ended its data; waits for the main thread's close
    SLOT_TIMED_OUT,  // open too long; waits for the main thread's close
    SLOT_CLOSING,    // closed by the main thread; draining the peer, then the fd goes
};

struct Slot {
    int id;            // socket number; 0 when free
    PlatformSocket fd;
    SlotState state;
    Uint32 since;      // tick of the accept, or of the close while closing
    bool dataPosted;   // a data event is queued and its bytes not yet read
    bool received;     // a byte has arrived since the accept
    int length;
    unsigned char buffer[NETKIT_BUFFER_SIZE];
};

struct PendingEvent {
    int kind;
    int socket;
    const char* text;
};

// written by: the network thread and the main thread, always under `lock`
// (`error` and the life fields: main thread only)
struct NetKit {
    SDL_mutex* lock;
    SDL_Thread* thread;
    std::atomic<bool> stop;
    bool running;
    bool ownVideo;     // we started SDL's video (and with it the event queue)
    bool ownNet;       // we started the system's network layer
    PlatformSocket listenFd;
    int nextId;
    Slot slots[NETKIT_MAX_CONNECTIONS];
    char errorRing[ERROR_RING_SIZE][ERROR_TEXT_SIZE];  // texts of error events
    int errorNext;
    char error[256];
};

NetKit kit;

// ---- static helpers ----

Slot* findSlot(int id) {
    if (id <= 0) return nullptr;
    for (Slot& s : kit.slots)
        if (s.id == id) return &s;
    return nullptr;
}

Slot* freeSlot() {
    for (Slot& s : kit.slots)
        if (s.state == SLOT_FREE) return &s;
    return nullptr;
}

int usedSlots() {
    int n = 0;
    for (const Slot& s : kit.slots)
        if (s.state != SLOT_FREE) n++;
    return n;
}

void releaseSlot(Slot* s) {
    if (s->fd != PLATFORM_NO_SOCKET) platform_socket_close(s->fd);
    s->fd = PLATFORM_NO_SOCKET;
    s->id = 0;
    s->state = SLOT_FREE;
    s->length = 0;
    s->dataPosted = false;
    s->received = false;
}

// How willingly a held slot gives its place to a new connection: 0 never
// (its end is queued for the main thread, which closes it soon), then in
// rising order one still receiving a request, one that has sent nothing, one
// already answered and draining.
int dropRank(const Slot& s) {
    switch (s.state) {
    case SLOT_CLOSING: return 3;
    case SLOT_OPEN: return s.received ? 1 : 2;
    default: return 0;
    }
}

// The slot a new connection may take when none is free: the oldest of the
// highest rank, or null.
Slot* slotToDrop(Uint32 now) {
    Slot* best = nullptr;
    for (Slot& s : kit.slots) {
        int rank = dropRank(s);
        if (rank == 0) continue;
        if (!best || rank > dropRank(*best) || (rank == dropRank(*best) && now - s.since > now - best->since))
            best = &s;
    }
    return best;
}

void setError(const char* format, const char* detail) {
    snprintf(kit.error, sizeof kit.error, format, detail);
}

// Error texts stay readable until ERROR_RING_SIZE later errors (under the lock).
const char* keepErrorText(const char* what, const char* detail) {
    char* text = kit.errorRing[kit.errorNext];
    kit.errorNext = (kit.errorNext + 1) % ERROR_RING_SIZE;
    snprintf(text, ERROR_TEXT_SIZE, "%s%s", what, detail);
    return text;
}

struct EventBatch {
    PendingEvent events[MAX_PENDING_EVENTS];
    int count;
    void add(int kind, int socket, const char* text = "") {
        if (count < MAX_PENDING_EVENTS) events[count++] = {kind, socket, text};
    }
};

// Network thread, under the lock: take the waiting connections, at most a
// table's worth per round. With the table full each takes the place of the
// slot slotToDrop picks: the main thread learns of the drop by an error event
// on the dropped socket, which it closes as it closes a timed-out one.
void acceptConnections(EventBatch& batch, Uint32 now) {
    for (int round = 0; round < NETKIT_MAX_CONNECTIONS && kit.listenFd != PLATFORM_NO_SOCKET; round++) {
        Slot* slot = freeSlot();
        if (!slot) slot = slotToDrop(now);
        if (!slot) return;
        bool transient = false;
        PlatformSocket fd = platform_tcp_accept(kit.listenFd, &transient);
        if (fd == PLATFORM_NO_SOCKET) {
            if (!transient) batch.add(NETKIT_ERROR, -1, keepErrorText(platform_socket_error(), ""));
            return;
        }
        if (slot->state != SLOT_FREE) {
            if (slot->state != SLOT_CLOSING) batch.add(NETKIT_ERROR, slot->id, keepErrorText("connection dropped", ""));
            releaseSlot(slot);
        }
        slot->id = kit.nextId++;
        if (kit.nextId <= 0) kit.nextId = 1;
        slot->fd = fd;
        slot->state = SLOT_OPEN;
        slot->since = now;
        slot->length = 0;
        slot->dataPosted = false;
        slot->received = false;
        batch.add(NETKIT_ACCEPT, slot->id);
    }
}

// Network thread, under the lock: the socket is readable.
void receive(Slot* s, EventBatch& batch) {
    if (s->state == SLOT_CLOSING) {
        unsigned char scratch[4096];
        long n = platform_socket_recv(s->fd, scratch, sizeof scratch);
        if (n == 0 || n == PLATFORM_IO_FAILED) releaseSlot(s);
        return;
    }
    if (s->state != SLOT_OPEN || s->length >= NETKIT_BUFFER_SIZE) return;
    long n = platform_socket_recv(s->fd, s->buffer + s->length, NETKIT_BUFFER_SIZE - s->length);
    if (n > 0) {
        s->length += (int)n;
        s->received = true;
        if (!s->dataPosted) {
            s->dataPosted = true;
            batch.add(NETKIT_DATA, s->id);
        }
    } else if (n == 0 || n == PLATFORM_IO_FAILED) {
        // A reset ends the peer's data just as an orderly end does.
        s->state = SLOT_PEER_DONE;
        batch.add(NETKIT_CLOSED, s->id);
    }
}

int networkThread(void*) {
    PlatformPoll fds[NETKIT_MAX_CONNECTIONS + 1];
    int ids[NETKIT_MAX_CONNECTIONS + 1];
    EventBatch batch;
    while (!kit.stop.load()) {
        int n = 0;
        SDL_mutexP(kit.lock);
        if (kit.listenFd != PLATFORM_NO_SOCKET && (freeSlot() || slotToDrop(SDL_GetTicks()))) {
            fds[n] = {kit.listenFd, true, false, false, false};
            ids[n++] = 0;
        }
        for (const Slot& s : kit.slots) {
            bool wanted = s.state == SLOT_CLOSING || (s.state == SLOT_OPEN && s.length < NETKIT_BUFFER_SIZE);
            if (!wanted) continue;
            fds[n] = {s.fd, true, false, false, false};
            ids[n++] = s.id;
        }
        SDL_mutexV(kit.lock);

        int ready = platform_socket_poll(fds, n, POLL_INTERVAL_MS);

        batch.count = 0;
        SDL_mutexP(kit.lock);
        Uint32 now = SDL_GetTicks();
        for (int i = 0; ready > 0 && i < n; i++) {
            if (!fds[i].readable) continue;
            if (ids[i] == 0) {
                if (fds[i].socket == kit.listenFd) acceptConnections(batch, now);
                continue;
            }
            Slot* s = findSlot(ids[i]);
            if (s && s->fd == fds[i].socket) receive(s, batch);
        }
        for (Slot& s : kit.slots) {
            if (s.state == SLOT_OPEN && now - s.since > (Uint32)NETKIT_CONNECTION_TIMEOUT_MS) {
                s.state = SLOT_TIMED_OUT;
                batch.add(NETKIT_ERROR, s.id, keepErrorText("connection timed out", ""));
            } else if (s.state == SLOT_CLOSING && now - s.since > (Uint32)NETKIT_LINGER_MS) {
                releaseSlot(&s);
            }
        }
        SDL_mutexV(kit.lock);

        // Posting may wait for room in the queue, so never under the kit lock:
        // the main thread needs that lock to read.
        for (int i = 0; i < batch.count; i++) {
            SDL_Event e;
            memset(&e, 0, sizeof e);
            e.type = SDL_USEREVENT;
            e.user.code = batch.events[i].kind;
            e.user.data1 = (void*)(intptr_t)batch.events[i].socket;
            e.user.data2 = (void*)batch.events[i].text;
            if (events_push(&e) != 0) break;
        }
    }
    return 0;
}

const char* kindName(int kind) {
    switch (kind) {
    case NETKIT_ERROR: return "error";
    case NETKIT_ACCEPT: return "accept";
    case NETKIT_DATA: return "data";
    case NETKIT_CLOSED: return "closed";
    case NETKIT_DATAGRAM: return "datagram";
    default: return "unknown";
    }
}

}  // namespace

// ---- public: life ----

int netkit_init() {
    if (kit.running) return 0;
    kit.error[0] = 0;
    kit.ownVideo = kit.ownNet = false;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE | SDL_INIT_EVENTTHREAD) != 0) {
            setError("%s", SDL_GetError());
            return -1;
        }
        kit.ownVideo = true;
    }
    if (!platform_socket_startup()) {
        setError("%s", platform_socket_error());
        netkit_quit();
        return -1;
    }
    kit.ownNet = true;
    if (events_init() != 0) {
        setError("%s", events_error());
        netkit_quit();
        return -1;
    }
    kit.lock = SDL_CreateMutex();
    if (!kit.lock) {
        setError("can't create the kit lock: %s", SDL_GetError());
        netkit_quit();
        events_quit();
        return -1;
    }
    kit.listenFd = PLATFORM_NO_SOCKET;
    kit.nextId = 1;
    kit.errorNext = 0;
    for (Slot& s : kit.slots) {
        s.id = 0;
        s.fd = PLATFORM_NO_SOCKET;
        s.state = SLOT_FREE;
        s.length = 0;
        s.dataPosted = false;
        s.received = false;
    }
    kit.stop = false;
    kit.thread = SDL_CreateThread(networkThread, nullptr);
    if (!kit.thread) {
        setError("can't start the network thread: %s", SDL_GetError());
        SDL_DestroyMutex(kit.lock);
        kit.lock = nullptr;
        netkit_quit();
        events_quit();
        return -1;
    }
    kit.running = true;
    return 0;
}

void netkit_quit() {
    if (kit.running) {
        kit.stop = true;
        events_cancel();  // the thread may be waiting for room in a full queue
        SDL_WaitThread(kit.thread, nullptr);
        kit.thread = nullptr;
        if (kit.listenFd != PLATFORM_NO_SOCKET) platform_socket_close(kit.listenFd);
        kit.listenFd = PLATFORM_NO_SOCKET;
        for (Slot& s : kit.slots)
            if (s.state != SLOT_FREE) releaseSlot(&s);
        SDL_DestroyMutex(kit.lock);
        kit.lock = nullptr;
    }
    // SDL's event thread, started with the video we own, also runs SDL's
    // timers: it stops first. Were the event layer to remove its timer and
    // quit the timer subsystem under it, the thread could lock the freed timer
    // mutex and never end, and quitting the video would wait for it forever.
    if (kit.ownVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (kit.running) {
        events_quit();
        kit.running = false;
    }
    if (kit.ownNet) platform_socket_cleanup();
    kit.ownNet = kit.ownVideo = false;
}

int netkit_listen(const char* address, int port) {
    if (!kit.running) {
        setError("%s", "the network kit is not running");
        return -1;
    }
    if (!address || !*address) address = "127.0.0.1";
    uint32_t host = 0;
    if (!platform_resolve_ipv4(address, &host)) {
        setError("can't resolve the address %s", address);
        return -1;
    }
    // Both in network byte order.
    PlatformSocket fd = platform_tcp_listen(host, SDL_SwapBE16((Uint16)port), NETKIT_MAX_CONNECTIONS);
    if (fd == PLATFORM_NO_SOCKET) {
        setError("%s", platform_socket_error());
        return -1;
    }
    SDL_mutexP(kit.lock);
    PlatformSocket old = kit.listenFd;
    kit.listenFd = fd;
    SDL_mutexV(kit.lock);
    // The thread may still be polling the old socket; it matches fds by value
    // only for the current listening socket, so closing it now is safe.
    if (old != PLATFORM_NO_SOCKET) platform_socket_close(old);
    return 0;
}

int netkit_listen_port() {
    if (!kit.running || kit.listenFd == PLATFORM_NO_SOCKET) return -1;
    return platform_socket_local_port(kit.listenFd);
}

const char* netkit_error() { return kit.error; }

int netkit_open_count() {
    if (!kit.running) return 0;
    SDL_mutexP(kit.lock);
    int n = usedSlots();
    SDL_mutexV(kit.lock);
    return n;
}

// ---- public: events ----

bool netkit_is_event(const SDL_Event* event) { return event && event->type == SDL_USEREVENT; }

int netkit_event_kind(const SDL_Event* event) { return event->user.code; }

int netkit_event_socket(const SDL_Event* event) { return (int)(intptr_t)event->user.data1; }

const char* netkit_event_error(const SDL_Event* event) {
    if (event->user.code != NETKIT_ERROR || !event->user.data2) return "";
    return (const char*)event->user.data2;
}

void netkit_dump_event(const SDL_Event* event) {
    int kind = netkit_event_kind(event);
    printf("NetKit event: kind %d (%s), socket %d", kind, kindName(kind), netkit_event_socket(event));
    if (kind == NETKIT_ERROR) printf(", error \"%s\"", netkit_event_error(event));
    printf("\n");
}

// ---- public: sockets ----

int netkit_read(int socket, void* buffer, int size) {
    if (!kit.running || size <= 0) return 0;
    SDL_mutexP(kit.lock);
    int n = 0;
    Slot* s = findSlot(socket);
    if (s && s->state != SLOT_CLOSING) {
        n = s->length < size ? s->length : size;
        memcpy(buffer, s->buffer, n);
        memmove(s->buffer, s->buffer + n, s->length - n);
        s->length -= n;
        if (s->length == 0) s->dataPosted = false;
    }
    SDL_mutexV(kit.lock);
    return n;
}

int netkit_send(int socket, const void* data, int size) {
    if (!kit.running) {
        setError("%s", "the network kit is not running");
        return -1;
    }
    SDL_mutexP(kit.lock);
    Slot* s = findSlot(socket);
    PlatformSocket fd = s && s->state != SLOT_CLOSING ? s->fd : PLATFORM_NO_SOCKET;
    SDL_mutexV(kit.lock);
    if (fd == PLATFORM_NO_SOCKET) {
        setError("%s", "send: no such socket");
        return -1;
    }
    // Only the main thread closes a socket that is not closing, so the fd
    // stays ours while we send without the lock.
    const char* p = (const char*)data;
    int left = size;
    while (left > 0) {
        long n = platform_socket_send(fd, p, left);
        if (n > 0) {
            p += n;
            left -= (int)n;
            continue;
        }
        if (n == PLATFORM_IO_AGAIN) {
            PlatformPoll pfd = {fd, false, true, false, false};
            if (platform_socket_poll(&pfd, 1, SEND_TIMEOUT_MS) > 0) continue;
            setError("%s", "send: timed out");
            return -1;
        }
        setError("%s", n == 0 ? "send: nothing sent" : platform_socket_error());
        return -1;
    }
    return size;
}

void netkit_close(int socket) {
    if (!kit.running) return;
    SDL_mutexP(kit.lock);
    Slot* s = findSlot(socket);
    if (s && s->state != SLOT_CLOSING) {
        s->length = 0;
        s->dataPosted = false;
        if (s->state == SLOT_PEER_DONE) {
            releaseSlot(s);
        } else {
            // Closing with unread bytes would reset the connection and could
            // destroy the reply before the peer reads it: end our side, then let
            // the thread drain the peer until it closes or lingers too long.
            platform_socket_shutdown_send(s->fd);
            s->state = SLOT_CLOSING;
            s->since = SDL_GetTicks();
        }
    }
    SDL_mutexV(kit.lock);
}
