// tools/studio/engine.h: the studio's side of the slave-mode protocol, and the engine process
// Owns:     one request per connection to the engine; starting, watching and stopping the
//           engine the studio runs itself (with its working copy of the demo's scripts)
// Not here: what the requests mean to the demo (project.cpp)
#pragma once

#include "workdir.h"

#include "platform/process.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

struct EngineReply {
    bool reached = false;  // false: no connection or no reply
    bool ok = false;
    double fps = 0, time = 0;
    int state = 0;
    std::string detail;    // the refusal, or the reason the engine was not reached
};

// Sends "studio::KIND::..." (the fields joined with "::") and reads the reply.
EngineReply eng_request(const std::string& host, int port, const std::string& body, int timeoutMs);

// The engine the studio started. The scripts are copied into DIR/.studio/data
// with an id given to every section that has none (so that every section can
// be reached by the protocol), the other entries of DIR/data are linked there,
// and one more script turns slave mode and looping on.
//
// The engine listens first and then says on its output which port it got
// (a line carrying a tag made for this start), so no other program can be
// listening there in its place; until it has said so, `port` is 0 and no
// request goes out.
struct EngineProcess {
    std::string program;   // the vorlant binary
    std::string demoDir;   // DIR (absolute)
    int askedPort = 0;     // --engine-port (0: any free port)
    std::atomic<int> port{0};  // where this run of the engine listens; 0: not known (yet)
    PlatformProcess* process = nullptr;   // null when no engine of ours runs
    std::string lastExit;  // how the previous run ended, for the page
    WorkDir work;          // DIR/.studio, opened once
    int logFd = -1;        // DIR/.studio/engine.log
    std::string tag;       // the tag of this run's port line
};

// Prepares DIR/.studio with `scripts` (name, text) and starts the engine;
// false with the reason in `error`.
bool eng_start(EngineProcess& p, const std::vector<std::pair<std::string, std::string>>& scripts,
               std::string& error);
// Opens DIR/.studio (see wd_open) unless it is open already; false with the reason.
bool eng_work_folder(EngineProcess& p, std::string& error);
// Links entries added to DIR/data since the start into the engine's copy, so
// that files and folders made meanwhile can be read at once; the count linked.
int eng_link_new(const EngineProcess& p);
// True while it runs (and learns its port once it has said it); reaps it
// and fills lastExit when it has ended.
bool eng_alive(EngineProcess& p);
void eng_stop(EngineProcess& p);
// The last lines the engine wrote (its log in DIR/.studio/engine.log).
std::string eng_log_tail(const EngineProcess& p, size_t maxBytes);
// The frame preview the engine named in its reply to `command::screenshot`,
// read from the engine's own folder only (DIR/.studio/vorlant-preview-*/frame.tga).
bool eng_read_frame(const EngineProcess& p, const std::string& reply, std::string& bytes, std::string& error);
