// remote/request.h: one slave-mode request in, its reply out.
//
// A request is fields split at every run of ':' (runs at either end ignored):
// tag, kind ("command" or "section"), operation, up to two arguments. The
// reply is "tag::status::fps::playState::demoTime::detail".
#pragma once

#include <string>

enum { REQUEST_MAX_LENGTH = 4095, REQUEST_DETAIL_MAX = 1023, REQUEST_MAX_FIELDS = 5 };
// "section::references::IDS" answers a list of files, which may be longer.
enum { REFERENCES_DETAIL_MAX = 60000 };
// Times in requests lie within this many seconds of 0 (one day): every demo
// fits, and far beyond it a float demo clock no longer moves by a frame's step.
enum { REQUEST_TIME_LIMIT = 86400 };

// Splits a request into at most REQUEST_MAX_FIELDS fields; returns how many.
int splitRequest(const char* request, std::string fields[REQUEST_MAX_FIELDS]);
// Carries the request out on the running demo and returns the reply text.
std::string handleRequest(const char* request);
// The reply for a request refused before it could be read (too long).
std::string refuseRequest(const char* request);
