// platform/platform_process_posix.cpp: the POSIX side of platform/process.h
#include "platform/process.h"

#include "platform/platform.h"
#include "platform/platform_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// One spawned child. ended and status are set by platform_process_wait. status holds the raw
// waitpid value that the exit-code, signal and status functions decode, and it stays 0 until then.
struct PlatformProcess {
    pid_t pid = -1;
    bool ownGroup = false;
    int input = -1, output = -1, error = -1;   // our ends of its pipes
    bool ended = false;
    int status = 0;
};

// Both ends of an anonymous pipe. writerName is the /dev/fd path of the write end, which resolves
// only in a process that has that same descriptor number open.
struct PlatformPipe {
    int read = -1, write = -1;
    std::string writerName;
};

namespace {

// Resets the variable to -1 after closing, so a second call on the same field closes nothing.
void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// In the child: the descriptor a stream setting asks for, or -1 to keep ours.
int childStream(PlatformStream kind, const std::string& file, bool append, bool writing, int pipeEnd,
                int descriptor = -1) {
    // Any kind without a case here, such as inheriting, yields -1, and the child keeps the stream
    // it got from us. A failed open also yields -1, with the same result.
    switch (kind) {
    case PLATFORM_STREAM_DESCRIPTOR: return descriptor;
    case PLATFORM_STREAM_NULL: return open("/dev/null", writing ? O_WRONLY : O_RDONLY);
    case PLATFORM_STREAM_PIPE: return pipeEnd;
    case PLATFORM_STREAM_FILE:
        return writing ? open(file.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644)
                       : open(file.c_str(), O_RDONLY);
    default: return -1;
    }
}

// Close-on-exec keeps every pipe end out of the executed program. The copies that dup2 puts on 0,
// 1 and 2 do not carry the flag, so of these pipes only those copies survive exec.
bool makePipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

}  // namespace

PlatformProcess* platform_spawn(const PlatformSpawn& how) {
    if (how.argv.empty()) {
        platformSetError("cannot run", "no program given");
        return nullptr;
    }
    // report carries an errno from the child when chdir or exec fails. in, out and err are made
    // only for streams set to pipe, and in is not made when inputPipe supplies the read end.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    bool ok = makePipe(report);
    if (ok && how.input == PLATFORM_STREAM_PIPE && !how.inputPipe) ok = makePipe(in);
    if (ok && how.output == PLATFORM_STREAM_PIPE) ok = makePipe(out);
    if (ok && how.error == PLATFORM_STREAM_PIPE) ok = makePipe(err);
    // Any pipe made before the failing one is closed; slots never filled still hold -1 and are
    // skipped.
    if (!ok) {
        platformSetError("cannot run '" + how.argv[0] + "'", strerror(errno));
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], report[0], report[1]})
            if (fd >= 0) close(fd);
        return nullptr;
    }
    // The argument array points into the strings of how.argv and is built before fork, so the
    // child allocates nothing before exec.
    std::vector<char*> args;
    for (const std::string& a : how.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Taken before fork so the child can tell whether its parent has already changed.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // The child: only async-signal-safe calls until exec.
        if (how.ownGroup) setpgid(0, 0);
#ifdef __linux__
        // PR_SET_PDEATHSIG covers only a parent that dies after the call. If the parent ended
        // between fork and prctl, getppid no longer matches, and the child quits with 127 instead
        // of running on.
        if (how.endWithParent) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
        }
#endif
        // Ignored signals stay ignored across exec, so these are reset so the program can be
        // stopped by them as usual.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        // Indexes 0, 1 and 2 are the target streams. -2 marks standard error as a copy of standard
        // output, and -1 leaves the inherited stream. Only output takes how.outputFd.
        int streams[3] = {
            how.inputPipe ? how.inputPipe->read : childStream(how.input, "", false, false, in[0]),
            childStream(how.output, how.outputFile, how.appendFiles, true, out[1], how.outputFd),
            how.error == PLATFORM_STREAM_AS_OUTPUT ? -2
                                                   : childStream(how.error, how.errorFile, how.appendFiles, true, err[1]),
        };
        // Standard output is set up before index 2, so with -2, dup2(1, 2) copies the redirected
        // output rather than the original one.
        for (int i = 0; i < 3; i++) {
            if (streams[i] >= 0) dup2(streams[i], i);
            else if (streams[i] == -2) dup2(1, 2);
        }
        if (how.writerPipe) {
            // Its name is /dev/fd/N: N stays open in this child.
            int flags = fcntl(how.writerPipe->write, F_GETFD);
            fcntl(how.writerPipe->write, F_SETFD, flags & ~FD_CLOEXEC);
        }
        // The errno goes through the report pipe so the parent can fail platform_spawn with it;
        // 127 is the child's exit code either way.
        if (!how.directory.empty() && chdir(how.directory.c_str()) != 0) {
            int e = errno;
            if (write(report[1], &e, sizeof e) < 0) {}
            _exit(127);
        }
        // After fork these strings are the child's own copy, so putenv changes only the child's
        // environment, which execvp passes on.
        for (const std::string& kv : how.environment) putenv(const_cast<char*>(kv.c_str()));
        execvp(args[0], args.data());
        // execvp returns only on failure.
        int e = errno;
        if (write(report[1], &e, sizeof e) < 0) {}
        _exit(127);
    }
    int spawnErrno = pid < 0 ? errno : 0;
    // The parent drops its write end so that the read below gets zero bytes once exec closes the
    // child's copy or the child exits.
    close(report[1]);
    if (pid > 0) {
        // The group is set from both sides, so it exists before either process relies on it,
        // whichever runs first.
        if (how.ownGroup) setpgid(pid, pid);
        // exec closes the report pipe: nothing read means the program runs.
        int e = 0;
        ssize_t n;
        // Retries a read cut short by a signal. Zero bytes means exec succeeded; a whole int is
        // the child's errno.
        while ((n = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {}
        if (n == (ssize_t)sizeof e) {
            spawnErrno = e;
            // Reaps the child that failed, so no zombie is left.
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    close(report[0]);
    // These are the child's ends. While the parent held out[1] or err[1], reads on out[0] and
    // err[0] would never see end of file.
    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(err[1]);
    // pid is -1 after a failed fork or after the child reported a chdir or exec error.
    if (pid < 0) {
        closeFd(in[1]);
        closeFd(out[0]);
        closeFd(err[0]);
        platformSetError("cannot run '" + how.argv[0] + "'", strerror(spawnErrno));
        return nullptr;
    }
    PlatformProcess* p = new PlatformProcess;
    p->pid = pid;
    p->ownGroup = how.ownGroup;
    p->input = in[1];
    p->output = out[0];
    p->error = err[0];
    return p;
}

long platform_process_pid(const PlatformProcess* process) { return process ? (long)process->pid : -1; }

bool platform_process_write(PlatformProcess* process, const void* data, size_t size) {
    // Fails when input was not a pipe or has already been closed.
    return process && process->input >= 0 && platform_write_fd(process->input, data, size);
}

// Closing our end gives the child end of file on its standard input.
void platform_process_close_input(PlatformProcess* process) {
    if (process) closeFd(process->input);
}

namespace {

// Returns the bytes read, 0 at end of file, or -1 for a missing descriptor or any error other than
// an interrupting signal.
long readFrom(int fd, void* buffer, size_t size) {
    if (fd < 0) return -1;
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        if (n >= 0) return (long)n;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

long platform_process_read(PlatformProcess* process, void* buffer, size_t size) {
    return process ? readFrom(process->output, buffer, size) : -1;
}

long platform_process_read_error(PlatformProcess* process, void* buffer, size_t size) {
    return process ? readFrom(process->error, buffer, size) : -1;
}

// A negative timeout blocks in waitpid; otherwise it polls with WNOHANG every 10 ms. With
// timeoutMs 0 the child is checked once, and if it is still running the deadline has already
// passed, so false is returned. Once ended is set, later calls return at once without touching the
// pid again.
bool platform_process_wait(PlatformProcess* process, int timeoutMs) {
    if (!process) return true;
    if (process->ended) return true;
    double until = platform_monotonic_seconds() + timeoutMs / 1000.0;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(process->pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (r == process->pid) {
            process->ended = true;
            process->status = status;
            return true;
        }
        if (r < 0 && errno != EINTR) {
            // Not our child any more (reaped elsewhere): take it as ended.
            process->ended = true;
            // A status of 0 makes such a child count as having exited with code 0.
            process->status = 0;
            return true;
        }
        if (timeoutMs >= 0 && platform_monotonic_seconds() >= until) return false;
        if (timeoutMs >= 0) platform_sleep_ms(10);
    }
}

bool platform_process_succeeded(const PlatformProcess* process) {
    return process && process->ended && WIFEXITED(process->status) && WEXITSTATUS(process->status) == 0;
}

int platform_process_exit_code(const PlatformProcess* process) {
    if (!process || !process->ended || !WIFEXITED(process->status)) return -1;
    return WEXITSTATUS(process->status);
}

int platform_process_signal(const PlatformProcess* process) {
    if (!process || !process->ended || !WIFSIGNALED(process->status)) return 0;
    return WTERMSIG(process->status);
}

// Produces "running", "exit code N", "killed by signal N", or the raw status number otherwise.
std::string platform_process_status(const PlatformProcess* process) {
    if (!process || !process->ended) return "running";
    char text[64];
    int status = process->status;
    if (WIFEXITED(status)) snprintf(text, sizeof text, "exit code %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) snprintf(text, sizeof text, "killed by signal %d", WTERMSIG(status));
    else snprintf(text, sizeof text, "status %d", status);
    return text;
}

// With its own group, the whole group gets each signal through the negative pid, and then the
// child itself does. SIGKILL follows only if the child outlives graceMs, and the final wait blocks
// until the child is reaped.
void platform_process_stop(PlatformProcess* process, int graceMs) {
    if (!process || process->ended) return;
    if (process->ownGroup) kill(-process->pid, SIGTERM);
    kill(process->pid, SIGTERM);
    if (platform_process_wait(process, graceMs)) return;
    if (process->ownGroup) kill(-process->pid, SIGKILL);
    kill(process->pid, SIGKILL);
    platform_process_wait(process, -1);
}

// Closes our pipe ends and frees the record without signalling or waiting for the child.
void platform_process_free(PlatformProcess* process) {
    if (!process) return;
    closeFd(process->input);
    closeFd(process->output);
    closeFd(process->error);
    delete process;
}

// When bufferBytes is at least 64 KiB, the pipe is asked for that size, halving on refusal down to
// 64 KiB. For 1 MiB it tries 1 MiB, 512 KiB, 256 KiB, 128 KiB and 64 KiB, keeping the first size
// accepted. Smaller requests keep the default size.
PlatformPipe* platform_pipe_create(size_t bufferBytes) {
    int fds[2];
    if (!makePipe(fds)) {
        platformSetError("pipe", strerror(errno));
        return nullptr;
    }
#ifdef F_SETPIPE_SZ
    // Room for a whole frame or more lets the writer go on while the reader works.
    for (size_t bytes = bufferBytes; bytes >= (1u << 16); bytes >>= 1)
        if (fcntl(fds[1], F_SETPIPE_SZ, (int)bytes) >= 0) break;
#else
    (void)bufferBytes;
#endif
    PlatformPipe* p = new PlatformPipe;
    p->read = fds[0];
    p->write = fds[1];
    p->writerName = "/dev/fd/" + std::to_string(fds[1]);
    return p;
}

const char* platform_pipe_writer_name(const PlatformPipe* pipe) { return pipe ? pipe->writerName.c_str() : ""; }

// The writer reaches this pipe through its inherited descriptor number, so there is no connection
// to wait for and this always reports success.
bool platform_pipe_wait_writer(PlatformPipe*, PlatformProcess*, int) { return true; }

void platform_pipe_free(PlatformPipe* pipe) {
    if (!pipe) return;
    closeFd(pipe->read);
    closeFd(pipe->write);
    delete pipe;
}

int platform_pipe_writer_number(const PlatformPipe* pipe) { return pipe ? pipe->write : -1; }

// Closing our write end after spawning the writer lets reads on the read end see end of file once
// the writer's copy closes.
void platform_pipe_close_writer(PlatformPipe* pipe) {
    if (pipe) closeFd(pipe->write);
}

long platform_pipe_read(PlatformPipe* pipe, void* buffer, size_t size) {
    return pipe ? readFrom(pipe->read, buffer, size) : -1;
}
