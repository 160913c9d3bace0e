// remote/request.cpp: the slave-mode protocol, one request to one reply
// Owns:     nothing (reads dkernel for the reply)
// Not here: the network (remote/slave.cpp); what section operations do (remote/sectionops.cpp)
// Errors:   refused requests are answered "NOK" with a detail text

#include "remote/request.h"

#include "kernel/kernel.h"
#include "kernel/timeline.h"
#include "remote/preview.h"
#include "remote/sectionops.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- static helpers ----

namespace {

enum Field { TAG, KIND, OPERATION, ARGUMENT1, ARGUMENT2 };

std::string formatReply(const std::string& tag, bool ok, const std::string& detail) {
    char numbers[256];
    snprintf(numbers, sizeof numbers, "::%s::%f::%d::%f::", ok ? "OK" : "NOK", dkernel.framesPerSecond,
             dkernel.playState, dkernel.demoTime);
    return tag + numbers + detail;
}

// "Unknown command (request)" and its kin, cut to REQUEST_DETAIL_MAX characters.
std::string unknownDetail(const char* what, const char* request) {
    std::string detail = std::string("Unknown ") + what + " (" + request + ")";
    if (detail.size() > REQUEST_DETAIL_MAX) detail.resize(REQUEST_DETAIL_MAX);
    return detail;
}

// A detail is one text without a line end of its own: engine messages that
// end in a line feed lose it (the reply's end is the connection's end).
std::string cutDetail(std::string detail) {
    if (detail.size() > REQUEST_DETAIL_MAX) detail.resize(REQUEST_DETAIL_MAX);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    return detail;
}

// A time in seconds: the whole field is one decimal number (blanks around it
// allowed) within REQUEST_TIME_LIMIT of 0. Anything else would seek to 0 (a
// text), stop the clock for good (nan, inf, 1e30: a frame step no longer
// moves a float that large) or hide every section behind one that starts at nan.
bool parseSeconds(const std::string& text, float* seconds) {
    const char* start = text.c_str();
    char* end = nullptr;
    double value = strtod(start, &end);
    if (end == start) return false;
    while (*end == ' ' || *end == '\t') end++;
    if (*end) return false;
    if (!std::isfinite(value) || std::fabs(value) > REQUEST_TIME_LIMIT) return false;
    *seconds = (float)value;
    return true;
}

bool readSeconds(const std::string& text, float* seconds) { return parseSeconds(text, seconds); }

// A section time as setSectionsStart/End will read it; false when it is no
// time at all (parseSeconds).
bool finiteSectionTime(const char* text) {
    float seconds;
    return parseSeconds(text, &seconds);
}

// What each command needs and does. Field 4 carries the seconds.
struct Command {
    const char* name;
    bool takesSeconds;
    void (*run)();
    void (*runWithSeconds)(float);
    bool (*answer)(std::string*) = nullptr;  // commands whose reply carries a detail (or a refusal)
};

void nothing() {}

const Command commands[] = {
    {"pause", false, pauseDemo, nullptr},
    {"play", false, playDemo, nullptr},
    {"restart", false, restartDemo, nullptr},
    {"startTime", true, nullptr, setDemoStart},
    {"currentTime", true, nullptr, setDemoTime},
    {"endTime", true, nullptr, setDemoEnd},
    {"ping", false, nothing, nullptr},
    {"screenshot", false, nullptr, nullptr, savePreviewFrame},
};

// Status and detail of one request, before the reply is formatted.
struct Outcome {
    bool ok = true;
    std::string detail;
    void refuse(std::string text) {
        ok = false;
        detail = cutDetail(std::move(text));
    }
};

void runCommand(const char* request, const std::string* f, int count, Outcome& out) {
    for (const Command& c : commands) {
        if (f[OPERATION] != c.name) continue;
        if (c.takesSeconds) {
            float seconds;
            if (count <= ARGUMENT1 || !readSeconds(f[ARGUMENT1], &seconds))
                return out.refuse(unknownDetail("message", request));
            c.runWithSeconds(seconds);
        } else if (c.answer) {
            std::string detail;
            if (c.answer(&detail)) out.detail = cutDetail(detail);
            else out.refuse(detail);
        } else {
            c.run();
        }
        return;
    }
    out.refuse(unknownDetail("command", request));
}

void runSectionOperation(const char* request, const std::string* f, int count, Outcome& out) {
    const std::string& op = f[OPERATION];
    int needed;
    if (op == "new" || op == "toggle" || op == "delete" || op == "references") needed = 1;
    else if (op == "update" || op == "setStartTime" || op == "setEndTime" || op == "setLayer") needed = 2;
    else return out.refuse(unknownDetail("section", request));
    if (count < OPERATION + 1 + needed) return out.refuse(unknownDetail("message", request));
    if ((op == "setStartTime" || op == "setEndTime") && !finiteSectionTime(f[ARGUMENT1].c_str()))
        return out.refuse(unknownDetail("message", request));

    const char* a1 = f[ARGUMENT1].c_str();
    const char* a2 = needed == 2 ? f[ARGUMENT2].c_str() : "";
    std::string error;
    if (op == "new") {
        if (addSectionFromText(a1, &error) != 0) out.refuse(error);
    } else if (op == "references") {
        // A list, not a message: longer than other details, but bounded.
        std::string list = sectionFileList(a1);
        if (list.size() > REFERENCES_DETAIL_MAX) out.refuse("Too many files to list: ask for fewer sections");
        else out.detail = list;
    } else if (op == "toggle") {
        toggleSections(a1);
    } else if (op == "delete") {
        deleteSection(a1);
    } else if (op == "update") {
        if (replaceSection(a1, a2, &error) != 0) out.refuse(error);
    } else if (op == "setStartTime") {
        setSectionsStart(a1, a2);
    } else if (op == "setEndTime") {
        setSectionsEnd(a1, a2);
    } else {
        setSectionLayer(a1, a2);
    }
}

// The requests whose first argument is a time in seconds.
const char* const timedRequests[][2] = {
    {"command", "startTime"}, {"command", "currentTime"}, {"command", "endTime"},
    {"section", "setStartTime"}, {"section", "setEndTime"},
};

// Refuses a timed request whose time is no time, before anything runs: the
// detail names the field. A request without the argument is left to the
// operation's own check.
bool refuseBadTime(const char* request, const std::string* f, int count, Outcome& out) {
    if (count <= ARGUMENT1) return false;
    for (const auto& timed : timedRequests) {
        if (f[KIND] != timed[0] || f[OPERATION] != timed[1]) continue;
        float seconds;
        if (parseSeconds(f[ARGUMENT1], &seconds)) return false;
        char limit[64];
        snprintf(limit, sizeof limit, "a number of seconds from %g to %g", -(double)REQUEST_TIME_LIMIT,
                 (double)REQUEST_TIME_LIMIT);
        out.refuse(unknownDetail("message", request) + ": " + f[OPERATION] + " needs " + limit + ", not '" +
                   f[ARGUMENT1] + "'");
        return true;
    }
    return false;
}

}  // namespace

// ---- public ----

int splitRequest(const char* request, std::string fields[REQUEST_MAX_FIELDS]) {
    int count = 0;
    const char* p = request;
    while (*p && count < REQUEST_MAX_FIELDS) {
        while (*p == ':') p++;
        if (!*p) break;
        const char* start = p;
        while (*p && *p != ':') p++;
        fields[count++].assign(start, p - start);
    }
    return count;
}

std::string handleRequest(const char* request) {
    std::string f[REQUEST_MAX_FIELDS];
    int count = splitRequest(request, f);
    Outcome out;
    if (count <= OPERATION) out.refuse(unknownDetail("message", request));
    else if (refuseBadTime(request, f, count, out)) return formatReply(f[TAG], out.ok, out.detail);
    else if (f[KIND] == "command") runCommand(request, f, count, out);
    else if (f[KIND] == "section") runSectionOperation(request, f, count, out);
    else out.refuse(unknownDetail("message", request));
    return formatReply(f[TAG], out.ok, out.detail);
}

std::string refuseRequest(const char* request) {
    std::string f[REQUEST_MAX_FIELDS];
    splitRequest(request, f);
    return formatReply(f[TAG], false, unknownDetail("message", request));
}
