// platform/process.h: starting child processes (the engine, ffmpeg, zip...)
//
// fork and exec on POSIX, CreateProcessW on Windows. A child's standard
// streams are inherited, sent to the null device, to a file, or to a pipe the
// caller reads or writes. Arguments are passed as given (the Win32 side
// quotes them so the child's C runtime reads them back unchanged).
#pragma once

#include <string>
#include <vector>

struct PlatformProcess;
struct PlatformPipe;

enum PlatformStream {
    PLATFORM_STREAM_INHERIT = 0,  // ours
    PLATFORM_STREAM_NULL,         // /dev/null, NUL
    PLATFORM_STREAM_PIPE,         // a pipe: we write its input or read its output
    PLATFORM_STREAM_FILE,         // the file named in the matching field, created or emptied
    PLATFORM_STREAM_AS_OUTPUT,    // standard error only: wherever standard output goes
    PLATFORM_STREAM_DESCRIPTOR,   // output only: the open descriptor in `outputFd` (ours stays open)
};

struct PlatformSpawn {
    std::vector<std::string> argv;          // argv[0]: a path, or a name looked up on PATH
    std::string directory;                  // its working directory; "" for ours
    std::vector<std::string> environment;   // "NAME=value" set on top of ours
    PlatformStream input = PLATFORM_STREAM_INHERIT;
    PlatformStream output = PLATFORM_STREAM_INHERIT;
    PlatformStream error = PLATFORM_STREAM_INHERIT;
    std::string outputFile, errorFile;      // for PLATFORM_STREAM_FILE
    bool appendFiles = false;               // add to the files instead of emptying them
    int outputFd = -1;                      // for PLATFORM_STREAM_DESCRIPTOR: a C-runtime descriptor of ours
    // The reading end of this pipe becomes the child's standard input
    // (instead of `input`), or the child may open its writing end by
    // platform_pipe_writer_name (the pipe stays open in that child).
    PlatformPipe* inputPipe = nullptr;
    PlatformPipe* writerPipe = nullptr;
    // In a group of its own: a Ctrl-C in the console reaches only us, and we
    // stop the child in order.
    bool ownGroup = true;
    // Ends when this process ends, however it ends (Linux: the parent-death
    // signal; Windows: a job object that kills its processes when closed).
    bool endWithParent = false;
};

// Starts the child; null on failure (platform_error() says why, for example
// "cannot run 'ffmpeg': No such file or directory").
PlatformProcess* platform_spawn(const PlatformSpawn& how);
long platform_process_pid(const PlatformProcess* process);

// The pipes of PLATFORM_STREAM_PIPE. Write: false when the child stopped
// reading. Read: the count, 0 at the end, -1 on failure; waits for data.
bool platform_process_write(PlatformProcess* process, const void* data, size_t size);
void platform_process_close_input(PlatformProcess* process);
long platform_process_read(PlatformProcess* process, void* buffer, size_t size);
long platform_process_read_error(PlatformProcess* process, void* buffer, size_t size);

// Waits up to timeoutMs (0: only looks, -1: no limit); true once it has ended.
bool platform_process_wait(PlatformProcess* process, int timeoutMs);
// After the end: true for exit code 0.
bool platform_process_succeeded(const PlatformProcess* process);
// After the end: its exit code, or -1 when a signal ended it.
int platform_process_exit_code(const PlatformProcess* process);
// After the end: the number of the signal that ended it (POSIX), 0 when it exited.
int platform_process_signal(const PlatformProcess* process);
// After the end: "exit code 3", "killed by signal 9"; "running" before.
std::string platform_process_status(const PlatformProcess* process);
// Asks the child (and its group) to stop, waits up to graceMs, then ends it
// by force; waits for the end. POSIX: SIGTERM then SIGKILL. Windows: Ctrl-Break
// to its console group, then TerminateProcess.
void platform_process_stop(PlatformProcess* process, int graceMs);
// Closes what we hold of the child (pipes, handles); a running child goes on.
void platform_process_free(PlatformProcess* process);

// A pipe between two children: one writes it by name, the other reads it as
// its standard input. `bufferBytes` is a wish for the pipe's capacity.
PlatformPipe* platform_pipe_create(size_t bufferBytes);
// The name the writer opens: "/dev/fd/N" on Linux, "\\.\pipe\..." on Windows.
const char* platform_pipe_writer_name(const PlatformPipe* pipe);
// Waits until the writer has opened the pipe (needed on Windows before the
// reader starts, since reading a pipe nobody opened yet fails there); false
// when `writer` ended first or timeoutMs passed. POSIX: true at once.
bool platform_pipe_wait_writer(PlatformPipe* pipe, PlatformProcess* writer, int timeoutMs);
// Closes our ends, once both children hold theirs.
void platform_pipe_free(PlatformPipe* pipe);
// For a pipe a child writes and we read (a server telling its display number
// on a descriptor, say): the writer's descriptor number in the child (-1 on
// Windows, where children get no numbers), closing our writing end so that we
// see the end once the child closes its own, and reading (0 at the end, -1 on
// failure).
int platform_pipe_writer_number(const PlatformPipe* pipe);
void platform_pipe_close_writer(PlatformPipe* pipe);
long platform_pipe_read(PlatformPipe* pipe, void* buffer, size_t size);
