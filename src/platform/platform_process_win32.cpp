// platform/platform_process_win32.cpp: the Win32 side of platform/process.h
//
// Children get exactly the handles their standard streams need, made
// inheritable for them alone; everything else the program opens (files
// through the C runtime, sockets) is opened non-inheritable.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
// Sets the lowest Windows API level the headers expose, unless the build has already chosen one.
#define _WIN32_WINNT 0x0601
#endif

#include "platform/process.h"

#include "platform/platform.h"
#include "platform/platform_internal.h"

#include <windows.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <thread>

// One spawned child. process is the handle waited on and closed in free. exitCode is read once,
// when a wait first sees the child end.
struct PlatformProcess {
    HANDLE process = nullptr;
    DWORD pid = 0;
    bool ownGroup = false;
    HANDLE input = nullptr, output = nullptr, error = nullptr;   // our ends of its pipes
    bool ended = false;
    DWORD exitCode = 0;
};

// Only the server end is held here. The writer opens the pipe by writerName, and reads come from
// this handle.
struct PlatformPipe {
    HANDLE read = nullptr;   // the server end of a named pipe: the reader's standard input
    std::string writerName;
};

namespace {

// Accepts both null and INVALID_HANDLE_VALUE, the two failure values the API returns, and leaves
// the variable null.
void closeHandle(HANDLE& h) {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
}

// One argument as the C runtime of the child splits it back: quotes around
// anything with blanks or quotes, backslashes doubled before a quote.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
    // A non-empty argument without blanks or quotes goes in bare. An empty one takes the quoted
    // path and becomes "", so it still counts as an argument.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (size_t i = 0;; i++) {
        size_t slashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            i++;
            slashes++;
        }
        if (i == arg.size()) {
            line.append(slashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            line.append(slashes * 2 + 1, L'\\');
            line += L'"';
        } else {
            line.append(slashes, L'\\');
            line += arg[i];
        }
    }
    line += L'"';
}

// Makes a new inheritable handle to the same object for the caller to close; the original keeps
// its own setting. Returns null for a missing handle or a failed copy.
HANDLE inheritableCopy(HANDLE h) {
    if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, h, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
    return copy;
}

// Handles created with these attributes are inheritable from the start, as the child's ends must
// be.
SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES sa;
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = nullptr;
    sa.bInheritHandle = TRUE;
    return sa;
}

// The child's end of one standard stream (inheritable), and our end of its pipe.
bool childStream(PlatformStream kind, const std::string& file, bool append, bool writing, DWORD stdId,
                 HANDLE& child, HANDLE& ours, int descriptor = -1) {
    // Returns false when the stream cannot be set up. For the descriptor kind, _get_osfhandle maps
    // the C runtime descriptor to its handle. Inheriting duplicates our own standard handle, which
    // leaves child null when we have none. Kinds with no case give the child a null handle.
    SECURITY_ATTRIBUTES sa = inheritable();
    child = ours = nullptr;
    switch (kind) {
    case PLATFORM_STREAM_DESCRIPTOR:
        child = descriptor >= 0 ? inheritableCopy((HANDLE)_get_osfhandle(descriptor)) : nullptr;
        if (!child) platformSetError("cannot run", "the output descriptor is not open");
        return child != nullptr;
    case PLATFORM_STREAM_INHERIT: child = inheritableCopy(GetStdHandle(stdId)); return true;
    case PLATFORM_STREAM_NULL:
        child = CreateFileW(L"NUL", writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            OPEN_EXISTING, 0, nullptr);
        // On failure child still holds INVALID_HANDLE_VALUE, which closeHandle skips.
        return child != INVALID_HANDLE_VALUE;
    case PLATFORM_STREAM_FILE:
        child = CreateFileW(platformWide(file).c_str(), writing ? (append ? FILE_APPEND_DATA : GENERIC_WRITE) : GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                            writing ? (append ? OPEN_ALWAYS : CREATE_ALWAYS) : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
        if (child == INVALID_HANDLE_VALUE) {
            child = nullptr;
            platformSetWin32Error("cannot open '" + file + "'");
            return false;
        }
        return true;
    case PLATFORM_STREAM_PIPE: {
        HANDLE r = nullptr, w = nullptr;
        if (!CreatePipe(&r, &w, &sa, 0)) return false;
        child = writing ? w : r;
        ours = writing ? r : w;
        // Both ends came out inheritable. Ours is made private so the child holds no copy of it,
        // and our end sees a broken pipe once the child's end closes.
        SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
        return true;
    }
    default: return true;
    }
}

// The environment block of the child: ours, with the given settings on top.
std::wstring environmentBlock(const std::vector<std::string>& settings) {
    // Our current variables are copied. Each setting then removes every entry with the same name,
    // compared without case, and is appended, so "Path=x" replaces an existing "PATH=...". The
    // name search starts at index 1 because some entries begin with '='. The block ends with one
    // extra null after the last entry's own.
    std::vector<std::wstring> entries;
    if (wchar_t* ours = GetEnvironmentStringsW()) {
        for (const wchar_t* p = ours; *p; p += wcslen(p) + 1) entries.push_back(p);
        FreeEnvironmentStringsW(ours);
    }
    for (const std::string& s : settings) {
        std::wstring entry = platformWide(s);
        size_t eq = entry.find(L'=', 1);
        std::wstring name = entry.substr(0, eq);
        for (auto it = entries.begin(); it != entries.end();) {
            size_t e = it->find(L'=', 1);
            if (_wcsicmp(it->substr(0, e).c_str(), name.c_str()) == 0) it = entries.erase(it);
            else ++it;
        }
        entries.push_back(entry);
    }
    std::wstring block;
    for (const std::wstring& e : entries) {
        block += e;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// The children that end with us belong to one job, closed only by our end.
HANDLE parentJob() {
    // The job is created on the first call only. Its handle is never closed, so the system closes
    // it when our process ends, and the kill-on-close limit then ends every process in the job. If
    // creation fails, null is kept and no child is assigned.
    static HANDLE job = [] {
        HANDLE j = CreateJobObjectW(nullptr, nullptr);
        if (j) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
            ZeroMemory(&limits, sizeof limits);
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
        return j;
    }();
    return job;
}

}  // namespace

PlatformProcess* platform_spawn(const PlatformSpawn& how) {
    if (how.argv.empty()) {
        platformSetError("cannot run", "no program given");
        return nullptr;
    }
    // An empty result from the search is taken as not found, before any handle is made.
    std::string program = platform_find_program(how.argv[0].c_str());
    if (program.empty()) {
        platformSetError("cannot run '" + how.argv[0] + "'", "the program was not found");
        return nullptr;
    }
    HANDLE childIn = nullptr, childOut = nullptr, childErr = nullptr;
    HANDLE ourIn = nullptr, ourOut = nullptr, ourErr = nullptr;
    bool ok = true;
    if (how.inputPipe) childIn = inheritableCopy(how.inputPipe->read);
    else ok = childStream(how.input, "", false, false, STD_INPUT_HANDLE, childIn, ourIn);
    ok = ok && childStream(how.output, how.outputFile, how.appendFiles, true, STD_OUTPUT_HANDLE, childOut, ourOut,
                           how.outputFd);
    // A separate copy is made so that childOut and childErr can each be closed once below.
    if (ok && how.error == PLATFORM_STREAM_AS_OUTPUT) childErr = inheritableCopy(childOut);
    else ok = ok && childStream(how.error, how.errorFile, how.appendFiles, true, STD_ERROR_HANDLE, childErr, ourErr);

    // argv[0] goes into the command line as well, since the child's runtime takes all its
    // arguments from that line.
    std::wstring line;
    for (size_t i = 0; i < how.argv.size(); i++) {
        if (i) line += L' ';
        appendQuoted(line, platformWide(how.argv[i]));
    }
    std::wstring environment = environmentBlock(how.environment);
    std::wstring directory = platformWide(how.directory);
    std::wstring application = platformWide(program);
    for (wchar_t& c : application)
        if (c == L'/') c = L'\\';

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    // With this flag, each null stream handle reaches the child as null rather than being replaced
    // by the console's.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = childErr;
    PROCESS_INFORMATION info;
    ZeroMemory(&info, sizeof info);
    // The child starts suspended so it runs no code before it joins the job below; processes it
    // starts after that belong to the job too.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    if (how.ownGroup) flags |= CREATE_NEW_PROCESS_GROUP;
    if (ok) {
        // The command line and the environment are passed as writable buffers. Handle inheritance
        // is on, so every inheritable handle of ours reaches the child.
        ok = CreateProcessW(application.c_str(), &line[0], nullptr, nullptr, TRUE, flags, &environment[0],
                            directory.empty() ? nullptr : directory.c_str(), &startup, &info) != 0;
        if (!ok) platformSetWin32Error("cannot run '" + how.argv[0] + "'");
    }
    // Our copies of the child's ends are closed whether or not the child started. Kept open, they
    // would hold the pipes open past the child's exit.
    closeHandle(childIn);
    closeHandle(childOut);
    closeHandle(childErr);
    if (!ok) {
        closeHandle(ourIn);
        closeHandle(ourOut);
        closeHandle(ourErr);
        return nullptr;
    }
    // parentJob returns the same static handle on both calls. The assignment happens before the
    // resume, so the program's first instruction already runs inside the job.
    if (how.endWithParent && parentJob()) AssignProcessToJobObject(parentJob(), info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    PlatformProcess* p = new PlatformProcess;
    p->process = info.hProcess;
    p->pid = info.dwProcessId;
    p->ownGroup = how.ownGroup;
    p->input = ourIn;
    p->output = ourOut;
    p->error = ourErr;
    return p;
}

long platform_process_pid(const PlatformProcess* process) { return process ? (long)process->pid : -1; }

// Fails when input is not a pipe or has been closed. Each WriteFile call sends at most 1 GiB
// because it takes a DWORD count, and the loop continues after partial writes, so 3 GiB takes at
// least three calls. A call that writes nothing counts as failure, so the loop cannot spin.
bool platform_process_write(PlatformProcess* process, const void* data, size_t size) {
    if (!process || !process->input) return false;
    const char* p = (const char*)data;
    while (size > 0) {
        DWORD chunk = size > (1u << 30) ? (1u << 30) : (DWORD)size, written = 0;
        if (!WriteFile(process->input, p, chunk, &written, nullptr) || written == 0) {
            platformSetWin32Error("write");
            return false;
        }
        p += written;
        size -= written;
    }
    return true;
}

void platform_process_close_input(PlatformProcess* process) {
    if (process) closeHandle(process->input);
}

namespace {

// Does one ReadFile of at most 1 GiB, which may return fewer bytes. A broken pipe means the
// child's end is closed; it is reported as 0, end of file, matching the POSIX side.
long readFrom(HANDLE h, void* buffer, size_t size) {
    if (!h) return -1;
    DWORD got = 0;
    DWORD chunk = size > (1u << 30) ? (1u << 30) : (DWORD)size;
    if (ReadFile(h, buffer, chunk, &got, nullptr)) return (long)got;
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

}  // namespace

long platform_process_read(PlatformProcess* process, void* buffer, size_t size) {
    return process ? readFrom(process->output, buffer, size) : -1;
}

long platform_process_read_error(PlatformProcess* process, void* buffer, size_t size) {
    return process ? readFrom(process->error, buffer, size) : -1;
}

// A negative timeout waits without limit, and 0 only polls. The exit code is fetched on the first
// wait that sees the end, and later calls return true at once.
bool platform_process_wait(PlatformProcess* process, int timeoutMs) {
    if (!process || process->ended) return true;
    if (WaitForSingleObject(process->process, timeoutMs < 0 ? INFINITE : (DWORD)timeoutMs) != WAIT_OBJECT_0)
        return false;
    GetExitCodeProcess(process->process, &process->exitCode);
    process->ended = true;
    return true;
}

bool platform_process_succeeded(const PlatformProcess* process) {
    return process && process->ended && process->exitCode == 0;
}

int platform_process_exit_code(const PlatformProcess* process) {
    if (!process || !process->ended) return -1;
    return (int)process->exitCode;
}

// Windows has no signals here, so a child is never reported as killed by one.
int platform_process_signal(const PlatformProcess*) { return 0; }

std::string platform_process_status(const PlatformProcess* process) {
    if (!process || !process->ended) return "running";
    char text[64];
    // Codes from 0xC0000000 up are the system's reasons (an access violation...).
    if (process->exitCode >= 0xC0000000u) snprintf(text, sizeof text, "exit code 0x%08lX", (unsigned long)process->exitCode);
    else snprintf(text, sizeof text, "exit code %lu", (unsigned long)process->exitCode);
    return text;
}

// The zero wait both checks for an end that already happened and records it. Ctrl-Break is tried
// only for a child in its own group, since the event goes to the group named by the child's id. If
// the event cannot be sent, or the child outlives graceMs, the child is terminated with exit code
// 1 and the final wait blocks until it is gone.
void platform_process_stop(PlatformProcess* process, int graceMs) {
    if (!process || platform_process_wait(process, 0)) return;
    // Ctrl-Break reaches a console program of our console in its own group;
    // without a shared console there is no polite way, only the force.
    bool asked = process->ownGroup && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process->pid);
    if (asked && platform_process_wait(process, graceMs)) return;
    TerminateProcess(process->process, 1);
    platform_process_wait(process, -1);
}

// Closes our handles and frees the record; the child is not stopped.
void platform_process_free(PlatformProcess* process) {
    if (!process) return;
    closeHandle(process->input);
    closeHandle(process->output);
    closeHandle(process->error);
    closeHandle(process->process);
    delete process;
}

PlatformPipe* platform_pipe_create(size_t bufferBytes) {
    // The counter is shared across threads, so two pipes made at once still get different names.
    static std::atomic<unsigned> counter{0};
    char name[96];
    snprintf(name, sizeof name, "\\\\.\\pipe\\vorlant-%lu-%u", (unsigned long)GetCurrentProcessId(), counter++);
    // The input buffer requested is capped at 64 MiB, so 100 MiB becomes 64 MiB; smaller values
    // are used as given.
    DWORD size = bufferBytes > (1u << 26) ? (1u << 26) : (DWORD)bufferBytes;
    // FIRST_PIPE_INSTANCE with a single instance makes creation fail if the name already exists,
    // so no other process holds the server side. Data flows only toward us, and remote clients are
    // rejected. Without security attributes this handle is not inheritable; spawn hands the reader
    // an inheritable copy.
    HANDLE h = CreateNamedPipeW(platformWide(name).c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, size,
                                0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        platformSetWin32Error("pipe");
        return nullptr;
    }
    PlatformPipe* p = new PlatformPipe;
    p->read = h;
    p->writerName = name;
    return p;
}

const char* platform_pipe_writer_name(const PlatformPipe* pipe) { return pipe ? pipe->writerName.c_str() : ""; }

// ConnectNamedPipe blocks, so it runs on a helper thread while this loop checks every 10 ms
// whether the writer process has ended or the timeout has passed. A negative timeout waits until
// the writer connects or ends. Returns true only once a writer has connected.
bool platform_pipe_wait_writer(PlatformPipe* pipe, PlatformProcess* writer, int timeoutMs) {
    if (!pipe || !pipe->read) return false;
    std::atomic<int> result{-1};   // -1 waiting, 1 connected, 0 failed
    HANDLE server = pipe->read;
    std::thread waiter([&] {
        BOOL connected = ConnectNamedPipe(server, nullptr);
        // ERROR_PIPE_CONNECTED means the writer opened the pipe before the call was made, which
        // counts as connected.
        result = connected || GetLastError() == ERROR_PIPE_CONNECTED ? 1 : 0;
    });
    double until = platform_monotonic_seconds() + timeoutMs / 1000.0;
    while (result < 0) {
        bool writerGone = writer && platform_process_wait(writer, 0);
        bool late = timeoutMs >= 0 && platform_monotonic_seconds() >= until;
        // Both checks run before any sleep, so with timeoutMs 0, a writer that has not yet
        // connected fails on the first pass.
        if (writerGone || late) {
            // Wake the waiting thread by connecting ourselves, then give up.
            HANDLE self = CreateFileW(platformWide(pipe->writerName).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
            // The thread holds references to result and server, so it is joined before either goes
            // out of scope.
            waiter.join();
            closeHandle(self);
            platformSetError("pipe", writerGone ? "the writer ended before opening it" : "the writer did not open it");
            return false;
        }
        platform_sleep_ms(10);
    }
    waiter.join();
    return result == 1;
}

void platform_pipe_free(PlatformPipe* pipe) {
    if (!pipe) return;
    closeHandle(pipe->read);
    delete pipe;
}

// Pipes here have no descriptor number for the writer, which -1 reports.
int platform_pipe_writer_number(const PlatformPipe*) { return -1; }

// There is nothing to close: this side never holds a writer end.
void platform_pipe_close_writer(PlatformPipe*) {}

long platform_pipe_read(PlatformPipe* pipe, void* buffer, size_t size) {
    return pipe ? readFrom(pipe->read, buffer, size) : -1;
}
