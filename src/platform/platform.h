// platform/platform.h: what the engine and its tools ask of the operating system
//
// One interface, two sides: platform_posix.cpp (Linux) and platform_win32.cpp
// (Windows), the right one compiled per system. Nothing outside src/platform
// includes a system header of either side; the kernel, the sections and the
// tools call these functions instead.
//
// Paths are UTF-8 text everywhere. '/' is the separator the engine writes;
// the Win32 side also takes '\' and drive letters ("C:\demo", "C:/demo") and
// turns names into UTF-16 for the system. Functions that can fail return
// false (or null, or -1) and leave a readable reason in platform_error().
//
// Processes (platform/process.h), sockets (platform/socket.h, and for a
// server platform/listen.h), file watching (platform/watch.h), free disk
// space (platform/disk.h) and folders worked in with no link followed
// (platform/folder.h) have headers of their own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

/* ==== Paths ==== */

// '\' becomes '/', runs of separators become one (a leading "//" of a network
// share stays), a drive letter keeps its colon ("c:\x\\y" -> "c:/x/y"). The
// same on both sides, so a script written on either system reads the same.
std::string platform_normalize_path(const std::string& path);
// "/x", "C:/x", "C:\x", "\\server\x" (the Win32 side) or "/x" (POSIX).
bool platform_is_absolute(const std::string& path);
// The folder part of a path up to its last separator: "." when there is
// none, "/" for a file at the root, "C:/" for one at a drive's root.
std::string platform_folder_of(const std::string& path);
// The part after the last separator ('/' or, on Windows, '\').
std::string platform_base_name(const std::string& path);
// `path` made absolute against the working directory ('/' separators). The
// file need not exist; "." and ".." are not resolved.
std::string platform_absolute_path(const std::string& path);
// The canonical absolute path of an existing file or folder (links resolved,
// '/' separators); "" when it does not exist.
std::string platform_real_path(const std::string& path);
// The path of the running program's file ("" when unknown).
std::string platform_program_path();

/* ==== Files and folders ==== */

enum PlatformFileKind {
    PLATFORM_MISSING = 0,
    PLATFORM_FILE,       // regular file
    PLATFORM_DIRECTORY,
    PLATFORM_LINK,       // only from platform_link_kind: the name itself is a symbolic link (or junction)
    PLATFORM_PIPE,       // named pipe
    PLATFORM_DEVICE,     // character or block device
    PLATFORM_SOCKET,
    PLATFORM_OTHER,
};

// What `path` names, links followed.
PlatformFileKind platform_file_kind(const char* path);
// What `path` names without following a final link (PLATFORM_LINK for one).
PlatformFileKind platform_link_kind(const char* path);
// What an open descriptor (from platform_open_read_fd or fileno) refers to.
PlatformFileKind platform_fd_kind(int fd);
// Size in bytes of a file (or of an open descriptor), -1 when it cannot be read.
long long platform_file_size(const char* path);
long long platform_fd_size(int fd);
// Modification time in nanoseconds since 1970 (0 when unknown).
long long platform_file_mtime_ns(const char* path);

// The names in a folder, without "." and "..", in no particular order.
bool platform_list_directory(const char* path, std::vector<std::string>& names);

// fopen with a UTF-8 name (binary on Windows unless mode says "t").
FILE* platform_fopen(const char* path, const char* mode);
// A C-runtime descriptor (binary, not inherited by children) for reading an
// existing file, or for writing into an existing one without truncating it
// (a pipe the caller was handed, for instance); -1 on failure.
int platform_open_read_fd(const char* path);
int platform_open_write_fd(const char* path);
// A descriptor for writing a file made new or emptied (mode 0644 on POSIX).
int platform_create_fd(const char* path);
int platform_close_fd(int fd);
// Writes everything; false when the reader went away or writing failed.
// A reader that goes away never ends the process with a signal.
bool platform_write_fd(int fd, const void* data, size_t size);
// Removes a file (not a folder); true when it is gone (also when it was missing).
bool platform_remove_file(const char* path);
// Removes an empty folder.
bool platform_remove_directory(const char* path);
// Renames, replacing a file of the new name.
bool platform_rename(const char* from, const char* to);
// Makes `link` a symbolic link to `target` (the text is stored as given). On
// Windows, where symbolic links may need rights the user lacks, a folder
// gets a junction to its real path and a file a hard link (same volume)
// instead, and with `orCopy` a copy of the file when neither can be made.
bool platform_make_link(const char* target, const char* link, bool orCopy = false);
// Makes one folder; true when it exists afterwards as a folder.
bool platform_make_directory(const char* path);
// A new private folder named `stem` followed by six random characters (only
// its owner may enter it on POSIX); its path, or "" on failure.
std::string platform_make_unique_directory(const std::string& stem);
// The same under the system's temporary folder, whose name starts with
// `prefix`; its absolute path (links resolved on POSIX), or "" on failure.
std::string platform_make_temp_directory(const char* prefix);
// Gives a private folder the usual permissions of a shared one (0755 less
// the umask on POSIX; nothing to do on Windows).
bool platform_default_permissions(const char* path);
// The system's temporary folder ($TMPDIR or /tmp; GetTempPath on Windows).
std::string platform_temp_directory();

bool platform_change_directory(const char* path);
// The working directory with '/' separators, "." when unknown.
std::string platform_working_directory();

// The last failure of a function above: "what 'path': reason".
const char* platform_error();
// Only the system's reason of that failure ("No such file or directory").
const char* platform_error_reason();

/* ==== Environment ==== */

// The program's arguments as UTF-8. POSIX keeps argv as it is; on Windows
// argv holds the ANSI code page's form, so the arguments are taken again
// from the wide command line. Call first in main.
void platform_utf8_arguments(int& argc, char**& argv);
// The value of an environment variable ("" and false when unset).
bool platform_get_env(const char* name, std::string& value);
// Sets a variable; with overwrite false an existing value stays.
void platform_set_env(const char* name, const char* value, bool overwrite);
// Points SDL at the video driver that gives OpenGL here unless the user chose
// one (X11 on POSIX; the Win32 side leaves SDL's choice).
void platform_choose_video_driver();
// The full path of an executable `name` found on PATH ("" when none). On
// Windows ".exe" is tried as well.
std::string platform_find_program(const char* name);
// Process id of the running program.
long platform_process_id();
// Whether a process of that id runs (true also when we may not ask).
bool platform_process_exists(long pid);
// Whether we may make files in `folder` (POSIX: write and search rights).
bool platform_can_write(const char* folder);
// Whether `path` is a program we may run (POSIX: the execute right; on
// Windows any existing file).
bool platform_can_execute(const char* path);

/* ==== Console and messages ==== */

// Where standard output and standard error go: the POSIX side leaves them as
// they are; the Win32 side sends them to stdout.txt and stderr.txt beside the
// program file. Either way standard output becomes line-buffered and standard
// error unbuffered. Call once, first thing in main.
void platform_setup_standard_streams();
// Makes a standard stream pass bytes unchanged (Windows opens them in text
// mode, which turns "\n" into "\r\n" and stops at ^Z); nothing on POSIX.
void platform_binary_mode(FILE* stream);
// Writing into a pipe or socket whose reader went away gives an error
// instead of ending the process (POSIX ignores SIGPIPE; Windows has none).
void platform_ignore_broken_pipes();
// True when standard error is a terminal or console.
bool platform_stderr_is_terminal();
// The system debugger channel: syslog (identity "vorlant", debug level) on
// POSIX, OutputDebugStringA on Windows. The text is sent as given.
void platform_debugger_output(const char* text);
// A modal box with one OK button and no owner window; returns when it is
// dismissed. The POSIX side has no box and shows nothing.
void platform_message_box(const char* caption, const char* text);
// Whether platform_message_box shows anything on this side.
bool platform_has_message_box();

/* ==== Interrupts ==== */

// Ctrl-C, SIGTERM (POSIX) and Ctrl-C, Ctrl-Break, closing the console window
// (Windows). The first one calls `handler` on a thread of its own, never in a
// signal context; a second one ends the process at once as the interrupt
// would have. Install before SDL starts: SDL keeps handlers it finds.
// False when the handlers could not be installed.
// Flags: PLATFORM_INTERRUPT_HANGUPS also takes SIGHUP on POSIX (a tool whose
// terminal went away stops its children in order); PLATFORM_INTERRUPT_EVERY_TIME
// calls the handler for every interrupt instead of ending at the second.
enum { PLATFORM_INTERRUPT_HANGUPS = 1, PLATFORM_INTERRUPT_EVERY_TIME = 2 };
bool platform_catch_interrupts(void (*handler)(), int flags = 0);
// The first interrupt's signal number (SIGINT 2, SIGTERM 15, SIGHUP 1; on
// Windows Ctrl-C 2, Ctrl-Break 21, a closed console 15); 0 before any.
int platform_interrupt_number();
// Ends the process as the first interrupt would have without a handler (the
// POSIX side re-raises the signal, the Win32 side exits with the code of an
// interrupted console program). Called by the handler when the engine did not
// stop in time.
[[noreturn]] void platform_end_by_interrupt();

/* ==== Display ==== */

// The size in pixels of the screen programs draw on now: X11's default screen
// (through libX11, when DISPLAY names one) on POSIX, the primary monitor on
// Windows. False when there is none.
bool platform_display_size(int& width, int& height);

/* ==== Time ==== */

// Seconds from an arbitrary start, never going back.
double platform_monotonic_seconds();
void platform_sleep_ms(int milliseconds);
