// tools/remote.cpp: vorlant-remote, drives an engine running in slave mode.
//
//   vorlant-remote [--host H] [--port P] [--tag T] [--json] command ping|pause|play|restart
//   vorlant-remote ... command startTime|currentTime|endTime SECONDS
//   vorlant-remote ... section new FILE            (FILE '-': standard input)
//   vorlant-remote ... section update ID FILE
//   vorlant-remote ... section toggle a,b | delete ID
//   vorlant-remote ... section setStartTime|setEndTime VALUE a,b | setLayer LAYER ID
//
// Sends one request and prints the reply's fields (as one JSON object with
// --json). Exits 0 on "OK", 1 on "NOK" or when the engine cannot be reached
// or a file cannot be read, 2 when the command line is wrong.

#include "kernel/version.h"
#include "platform/platform.h"
#include "platform/socket.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, CONNECT_TIMEOUT_MS = 10000, REPLY_TIMEOUT_MS = 10000 };

const char* const usageText =
    "usage: vorlant-remote [--host H] [--port P] [--tag T] [--json] KIND OPERATION [ARGUMENTS]\n"
    "Sends one request to an engine in slave mode and prints its reply.\n"
    "\n"
    "  command ping | pause | play | restart\n"
    "  command startTime | currentTime | endTime SECONDS\n"
    "  section new FILE                 (FILE '-' reads the section text from standard input)\n"
    "  section update ID FILE\n"
    "  section toggle ID[,ID...]\n"
    "  section delete ID\n"
    "  section setStartTime | setEndTime VALUE ID[,ID...]\n"
    "  section setLayer LAYER ID\n"
    "\n"
    "  --host H     the engine's address (default 127.0.0.1)\n"
    "  --port P     its port (default 28000)\n"
    "  --tag T      the request's tag (default remote)\n"
    "  --json       prints the reply as one JSON object\n"
    "  -h, --help   shows this text\n"
    "  --version    prints the version\n"
    "\n"
    "Exit codes: 0 the engine answered OK; 1 it answered NOK, could not be reached,\n"
    "or FILE could not be read; 2 the command line is wrong.\n";

int usage(const char* message) {
    fprintf(stderr, "vorlant-remote: %s\n%s", message, usageText);
    return EXIT_USAGE;
}

// A whole file, or standard input for "-".
bool readWhole(const std::string& path, std::string* out) {
    if (path == "-") {
        platform_binary_mode(stdin);
        std::stringstream ss;
        ss << std::cin.rdbuf();
        *out = ss.str();
        // An empty standard input gives an empty text here; main refuses it later, because every
        // word must be non-empty.
        return !std::cin.bad();
    }
    std::ifstream f(std::filesystem::u8path(path), std::ios::binary);
    // A file that opens is read whole with no further check, so an empty file also yields an empty
    // text, which main then refuses.
    if (!f) return false;
    std::stringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return true;
}

// Maps the number in the reply's fourth field to a name, and several numbers share a name. atoi in
// main turns a non-numeric field into 0, which prints as "loading"; any unlisted number prints as
// "unknown".
const char* playStateName(int state) {
    switch (state) {
    case 0: return "loading";
    case 2: return "playing";
    case 4: return "paused";
    case 8: case 12: return "rewinding";
    case 16: case 20: return "fast-forwarding";
    default: return "unknown";
    }
}

// Sends all `size` bytes; false on failure, with platform_socket_error().
bool sendAll(PlatformSocket sock, const char* data, long size) {
    // A partial send moves the pointer forward and retries at once.
    while (size > 0) {
        long n = platform_socket_send(sock, data, size);
        if (n > 0) {
            data += n;
            size -= n;
            continue;
        }
        // When nothing was sent, only PLATFORM_IO_AGAIN allows a retry, after waiting up to
        // REPLY_TIMEOUT_MS for the socket to become writable. Any other result, or an expired or
        // failed wait, returns false.
        PlatformPoll wait = {sock, false, true, false, false};
        if (n != PLATFORM_IO_AGAIN || platform_socket_poll(&wait, 1, REPLY_TIMEOUT_MS) <= 0) return false;
    }
    return true;
}

// Sends the request with its NUL and reads the reply until the engine closes.
bool exchange(const char* host, int port, const std::string& request, std::string* reply) {
    if (!platform_socket_startup()) {
        fprintf(stderr, "vorlant-remote: %s\n", platform_socket_error());
        return false;
    }
    // Stays false unless at least one reply byte arrived before the engine closed the connection.
    bool ok = false;
    uint32_t address = 0;
    // Starts as PLATFORM_NO_SOCKET so that every branch, including a failed resolve, reaches the
    // single close and cleanup at the end.
    PlatformSocket sock = PLATFORM_NO_SOCKET;
    if (!platform_resolve_ipv4(host, &address)) {
        fprintf(stderr, "vorlant-remote: can't resolve %s\n", host);
    } else if ((sock = platform_tcp_connect_ipv4(address, port, CONNECT_TIMEOUT_MS)) == PLATFORM_NO_SOCKET) {
        fprintf(stderr, "vorlant-remote: can't reach the engine at %s port %d: %s\n", host, port,
                platform_socket_error());
    } else if (!sendAll(sock, request.c_str(), (long)request.size() + 1)) {
        fprintf(stderr, "vorlant-remote: sending failed: %s\n", platform_socket_error());
    } else {
        char buffer[4096];
        // The reply carries no length or terminator, so only the engine closing the connection
        // ends it. Each poll waits up to REPLY_TIMEOUT_MS, so a reply that arrives in pieces can
        // take longer than that in total.
        for (;;) {
            PlatformPoll wait = {sock, true, false, false, false};
            // A timeout or poll failure discards any partial reply, because ok is still false
            // here.
            if (platform_socket_poll(&wait, 1, REPLY_TIMEOUT_MS) <= 0) {
                fprintf(stderr, "vorlant-remote: no reply from the engine\n");
                break;
            }
            long n = platform_socket_recv(sock, buffer, sizeof buffer);
            if (n == PLATFORM_IO_AGAIN) continue;
            if (n <= 0) {
                // A clean close and a receive error both end the loop; whatever bytes arrived
                // before either one count as the reply.
                ok = !reply->empty();
                if (!ok) fprintf(stderr, "vorlant-remote: the engine closed without a reply\n");
                break;
            }
            reply->append(buffer, (size_t)n);
        }
    }
    platform_socket_close(sock);
    platform_socket_cleanup();
    return ok;
}

// The reply's six fields; the detail keeps whatever follows the fifth "::".
std::vector<std::string> replyFields(const std::string& reply) {
    // For example, "remote::OK::60.000000::2::1.5::a::b" gives remote, OK, 60.000000, 2, 1.5 and
    // the detail "a::b". A reply with fewer than five separators gives fewer than six fields, and
    // main reports it as unreadable.
    std::vector<std::string> fields;
    size_t pos = 0;
    while (fields.size() < 5) {
        size_t sep = reply.find("::", pos);
        if (sep == std::string::npos) break;
        fields.push_back(reply.substr(pos, sep - pos));
        pos = sep + 2;
    }
    fields.push_back(reply.substr(pos));
    return fields;
}

void printJsonString(const std::string& text) {
    putchar('"');
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') printf("\\%c", c);
        else if (c == '\n') fputs("\\n", stdout);
        else if (c < 0x20 || c >= 0x7F) printf("\\u%04x", c);
        else putchar(c);
    }
    putchar('"');
}

// The reply's numbers as JSON numbers: the engine prints them with "%f", so
// they are plain decimals; anything else (a damaged reply) becomes null.
void printJsonNumber(const std::string& text) {
    char* end = nullptr;
    strtod(text.c_str(), &end);
    // strtod must consume the whole text, and the character filter then refuses forms that strtod
    // takes but JSON does not, such as "nan", "inf" or "1e5". For example, "12.500000" prints as
    // is and "nan" becomes null.
    bool plain = !text.empty() && end && !*end && text.find_first_not_of("-0123456789.") == std::string::npos;
    fputs(plain ? text.c_str() : "null", stdout);
}

}  // namespace

int main(int argc, char** argv) {
    platform_utf8_arguments(argc, argv);
    const char* host = "127.0.0.1";
    int port = 28000;
    std::string tag = "remote";
    bool json = false;
    std::vector<std::string> words;
    // Options may sit anywhere among the words, and a value option takes the next argument even
    // when it starts with '-'.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--host" || a == "--port" || a == "--tag") {
            if (i + 1 >= argc) return usage((a + " needs a value").c_str());
            if (a == "--host") host = argv[++i];
            else if (a == "--port") port = atoi(argv[++i]);
            else tag = argv[++i];
        } else if (a == "--help" || a == "-h") {
            fputs(usageText, stdout);
            return EXIT_OK;
        } else if (a == "--version") {
            printVersion("vorlant-remote");
            return EXIT_OK;
        } else if (a == "--json") {
            json = true;
        } else if (a.size() > 1 && a[0] == '-' && !isdigit((unsigned char)a[1]) && a[1] != '.') {
            // "-V" or "--bogus"; "-" (standard input) and "-3" (a value) are words.
            return usage(("unknown option " + a).c_str());
        } else {
            words.push_back(a);
        }
    }
    // atoi gives 0 for a non-number, so "--port abc" ends here as a bad port.
    if (port <= 0 || port > 65535) return usage("bad port");
    // KIND and OPERATION are not checked against the usage list; any pair is sent, and the
    // engine's reply decides the outcome.
    if (words.size() < 2) return usage("KIND and OPERATION are needed");
    const std::string& kind = words[0];
    const std::string& op = words[1];

    // The section text of "new" and "update" comes from a file.
    int fileArgument = -1;
    // FILE is the third word for "new" and the fourth for "update"; for example, "section update 7
    // s.txt" reads words[3].
    if (kind == "section" && op == "new") fileArgument = 2;
    if (kind == "section" && op == "update") fileArgument = 3;
    if (fileArgument >= 0) {
        if ((int)words.size() <= fileArgument) return usage("the section text's FILE is missing");
        std::string text;
        if (!readWhole(words[fileArgument], &text)) {
            fprintf(stderr, "vorlant-remote: can't read %s\n", words[fileArgument].c_str());
            return EXIT_FAILED;
        }
        // The file's text replaces the word, so it goes through the same checks below as any other
        // word: a text holding ':' or a NUL, or an empty one, is refused.
        words[fileArgument] = text;
    }

    // The tag and the words are joined with "::", so a ':' inside any of them would shift the
    // fields the engine splits.
    if (tag.empty() || tag.find(':') != std::string::npos) return usage("the tag must be non-empty without ':'");
    // For example, tag "remote" with words command, startTime, 12 gives
    // "remote::command::startTime::12".
    std::string request = tag;
    for (const std::string& w : words) {
        if (w.find(':') != std::string::npos || w.find('\0') != std::string::npos || w.empty()) {
            return usage("an argument is empty or holds ':' or a NUL, which the protocol cannot carry");
        }
        request += "::" + w;
    }
    // 4095 characters plus the NUL that exchange sends after them make at most 4096 bytes.
    if (request.size() > 4095) {
        fprintf(stderr, "vorlant-remote: the request is longer than 4095 characters\n");
        return EXIT_FAILED;
    }

    std::string reply;
    if (!exchange(host, port, request, &reply)) return EXIT_FAILED;
    std::vector<std::string> f = replyFields(reply);
    if (f.size() < 6) {
        fprintf(stderr, "vorlant-remote: unreadable reply: %s\n", reply.c_str());
        return EXIT_FAILED;
    }
    // A non-numeric fourth field becomes 0, so the JSON "state" is always an integer.
    int state = atoi(f[3].c_str());
    if (json) {
        fputs("{\"tag\": ", stdout);
        printJsonString(f[0]);
        fputs(", \"status\": ", stdout);
        printJsonString(f[1]);
        fputs(", \"fps\": ", stdout);
        printJsonNumber(f[2]);
        // The state name comes from a fixed list of plain words, so it needs no escaping.
        printf(", \"state\": %d, \"state_name\": \"%s\", \"time\": ", state, playStateName(state));
        printJsonNumber(f[4]);
        fputs(", \"detail\": ", stdout);
        printJsonString(f[5]);
        fputs("}\n", stdout);
        // The exit code depends only on the status being exactly "OK"; the object is printed
        // either way.
        return f[1] == "OK" ? EXIT_OK : EXIT_FAILED;
    }
    printf("tag:     %s\n", f[0].c_str());
    printf("status:  %s\n", f[1].c_str());
    printf("fps:     %s\n", f[2].c_str());
    printf("state:   %d (%s)\n", state, playStateName(state));
    printf("time:    %s\n", f[4].c_str());
    // Plain output leaves out an empty detail, while the JSON object always has a "detail" key.
    if (!f[5].empty()) printf("detail:  %s\n", f[5].c_str());
    return f[1] == "OK" ? EXIT_OK : EXIT_FAILED;
}
