// remote/slave.cpp: the slave mode's network side, from kit events to replies
// Owns:     the partly received requests, one per open connection
// Not here: the protocol (remote/request.cpp); sockets and the thread (platform/netkit.cpp)
// Errors:   kit errors are traced; a kit that cannot start ends the process
//
// A request is collected until its NUL byte or the end of the peer's data,
// at most REQUEST_MAX_LENGTH characters; a longer one is refused and closed.

#include "remote/slave.h"

#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "platform/netkit.h"
#include "remote/request.h"

#include <SDL/SDL.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// ---- module state ----

namespace {

enum { READ_CHUNK = 1024 };

// written by: the main thread only (event handling) / read by: the same
struct PendingRequest {
    int socket;   // 0 when the entry is free
    int length;   // bytes kept; one more than REQUEST_MAX_LENGTH means "too long"
    char text[REQUEST_MAX_LENGTH + 2];
};

PendingRequest pending[NETKIT_MAX_CONNECTIONS];

// ---- static helpers ----

PendingRequest* findPending(int socket, bool create) {
    for (PendingRequest& p : pending)
        if (p.socket == socket) return &p;
    if (!create) return nullptr;
    for (PendingRequest& p : pending) {
        if (p.socket == 0) {
            p.socket = socket;
            p.length = 0;
            return &p;
        }
    }
    return nullptr;
}

void forget(int socket) {
    if (PendingRequest* p = findPending(socket, false)) p->socket = 0;
}

void closeConnection(int socket) {
    forget(socket);
    netkit_close(socket);
}

void sendReply(int socket, const std::string& reply) {
    if (netkit_send(socket, reply.data(), (int)reply.size()) == -1)
        trace("Net2: NET2_TCPSend: Error: %s", netkit_error());
    closeConnection(socket);
}

// Moves what arrived on the socket into its pending request. Bytes beyond
// one more than the longest request are dropped: that one is enough to
// refuse the request.
PendingRequest* collect(int socket) {
    char chunk[READ_CHUNK];
    PendingRequest* p = findPending(socket, false);
    int n;
    while ((n = netkit_read(socket, chunk, sizeof chunk)) > 0) {
        if (!p) p = findPending(socket, true);
        if (!p) continue;  // cannot happen: the kit holds no more sockets than we have entries
        int room = REQUEST_MAX_LENGTH + 1 - p->length;
        int keep = n < room ? n : room;
        memcpy(p->text + p->length, chunk, keep);
        p->length += keep;
    }
    return p;
}

// Answers the request when it is complete: ended by a NUL, by the end of the
// peer's data (`ended`), or too long. True when the connection was closed.
bool answerIfComplete(int socket, PendingRequest* p, bool ended) {
    const char* nul = (const char*)memchr(p->text, 0, p->length);
    if (!nul && p->length <= REQUEST_MAX_LENGTH && !ended) return false;
    std::string reply;
    if (nul || p->length <= REQUEST_MAX_LENGTH) {
        p->text[nul ? nul - p->text : p->length] = 0;
        reply = handleRequest(p->text);
    } else {
        p->text[REQUEST_MAX_LENGTH] = 0;
        reply = refuseRequest(p->text);
    }
    sendReply(socket, reply);
    return true;
}

// The tag of `--slave-port-report TAG` after the demo folder (letters and
// digits only), or null.
const char* reportTag() {
    const char* tag = nullptr;
    for (int i = 2; i + 1 < dkernel.argc; i++)
        if (!strcmp(dkernel.argv[i], "--slave-port-report")) tag = dkernel.argv[i + 1];
    if (!tag || !*tag || strlen(tag) > 64) return nullptr;
    for (const char* c = tag; *c; c++)
        if (!isalnum((unsigned char)*c)) return nullptr;
    return tag;
}

}  // namespace

// ---- public ----

int slavePort() {
    // `--slave-port N` after the demo folder (editing tools starting their own
    // engine), else the tests' environment variable, else the fixed port.
    const char* text = nullptr;
    for (int i = 2; i + 1 < dkernel.argc; i++)
        if (!strcmp(dkernel.argv[i], "--slave-port")) text = dkernel.argv[i + 1];
    if (!text) text = getenv("VORLANT_TEST_SLAVE_PORT");
    if (!text || !*text) return SLAVE_PORT;
    char* end = nullptr;
    long port = strtol(text, &end, 10);  // 0: any free port (see netkit_listen_port)
    if (end == text || *end || port < 0 || port > 65535) fatalError("--slave-port: '%s' is not a port from 0 to 65535", text);
    return (int)port;
}

void networkInit() {
    if (netkit_init() != 0) {
        printf("Failed to initialize SDL error=%s\n", netkit_error());
        showMessageBox("ERROR", "Failed to initialize SDL");
        exit(1);
    }
    static bool registered = false;
    if (!registered) {
        atexit(netkit_quit);
        registered = true;
    }
    for (PendingRequest& p : pending) p.socket = 0;
    trace("Net2: SDLNet has been inited successfully");
    // A port that cannot be opened leaves the engine running, unreachable.
    if (netkit_listen(dkernel.slaveBind.c_str(), slavePort()) != 0) {
        warning("Net2: can't listen on %s port %d: %s", dkernel.slaveBind.c_str(), slavePort(), netkit_error());
        return;
    }
    // A tool that started this engine learns the port only from the engine,
    // once it listens there: nothing else can be listening in its place.
    if (const char* tag = reportTag()) {
        printf("vorlant: slave port %s %d\n", tag, netkit_listen_port());
        fflush(stdout);
    }
}

void networkClose() {
    trace("Network closed.\n");
    netkit_quit();
    for (PendingRequest& p : pending) p.socket = 0;
}

bool handleNetworkEvent(const SDL_Event* event) {
    if (!netkit_is_event(event)) return false;
    int socket = netkit_event_socket(event);
    switch (netkit_event_kind(event)) {
    case NETKIT_ERROR:
        trace("Net2: Error: %s(%d)\n", netkit_event_error(event), socket);
        netkit_dump_event(event);
        // An error on a connection (a timed-out client) ends it unanswered.
        if (socket > 0) closeConnection(socket);
        break;
    case NETKIT_ACCEPT:
        break;
    case NETKIT_DATA:
        if (PendingRequest* p = collect(socket)) answerIfComplete(socket, p, false);
        break;
    case NETKIT_CLOSED: {
        trace("Net2: Close(%d)\n", socket);
        PendingRequest* p = collect(socket);
        if (!p || !answerIfComplete(socket, p, true)) closeConnection(socket);
        fflush(nullptr);
        break;
    }
    default:
        trace("Net2: Unknown Network Event");
        break;
    }
    return true;
}
