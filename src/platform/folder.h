// platform/folder.h: folders opened once and worked in through what was opened
//
// A folder a stranger may write into (a shared folder, an unpacked archive)
// can hold links anywhere. The tools that work in such a folder open it one
// step at a time with no link followed, then create, rename, remove and read
// its entries through the opened folder: a link of an entry's name is
// removed or replaced as itself, never followed. POSIX keeps a descriptor
// and uses the *at calls (platform_folder_posix.cpp); Windows keeps a handle
// that stops the folder from being renamed or removed while it is open and
// opens each entry with its reparse point not followed
// (platform_folder_win32.cpp).
//
// Entry names are plain names ("a.spo", never "x/a.spo", "." or ".."). Files
// come back as C-runtime descriptors (not inherited by children), usable
// with platform_write_fd, platform_fd_kind and the reads below. Failures
// leave their reason in platform_error().
#pragma once

#include "platform/platform.h"

#include <string>
#include <vector>

struct PlatformFolder;

// Opens `root` (links allowed in it), then each name of `relative` (joined
// with '/', "" for root itself) one step at a time, none of them followed
// when it is a link; missing steps are made (mode 0755 on POSIX) when
// `create`. Null when a step is a link, not a folder or missing.
PlatformFolder* platform_folder_open(const std::string& root, const std::string& relative, bool create = false);
// The folder entry `name` of `parent`, not followed when it is a link.
PlatformFolder* platform_folder_open_in(PlatformFolder* parent, const std::string& name);
void platform_folder_close(PlatformFolder* folder);

// What the entry is, a link not followed (PLATFORM_LINK).
PlatformFileKind platform_folder_entry_kind(PlatformFolder* folder, const std::string& name);
// The permission bits of the entry (POSIX; 0644 for a file on Windows), -1 when missing.
int platform_folder_entry_mode(PlatformFolder* folder, const std::string& name);
// The names in the folder without "." and "..", in no particular order.
bool platform_folder_list(PlatformFolder* folder, std::vector<std::string>& names);
// Makes the folder `name` (mode 0700 when `privateFolder`, else 0755 on POSIX).
bool platform_folder_make(PlatformFolder* folder, const std::string& name, bool privateFolder);
// Removes the entry: a file or link (as itself), or an empty folder when
// `isFolder`. True also when it was missing.
bool platform_folder_remove(PlatformFolder* folder, const std::string& name, bool isFolder);
// Creates the file `name`, which must not exist yet (an entry of that name,
// link or not, makes it fail), with `mode` on POSIX; a descriptor for
// writing (and reading when `alsoRead`), or -1.
int platform_folder_create_file(PlatformFolder* folder, const std::string& name, int mode, bool alsoRead);
// Opens the file `name` for reading, failing when it is a link; a named pipe
// planted there never holds the reader. A descriptor, or -1.
int platform_folder_open_file(PlatformFolder* folder, const std::string& name);
// Renames an entry within the folder, replacing an entry of the new name
// (a link of that name is replaced, never written through).
bool platform_folder_rename(PlatformFolder* folder, const std::string& from, const std::string& to);
// Makes `name` a symbolic link holding `target` (see platform_make_link).
bool platform_folder_link(PlatformFolder* folder, const std::string& name, const std::string& target);
// Whether the folder belongs to the user running us (always on Windows).
bool platform_folder_is_users(PlatformFolder* folder);
// Lets only its owner into the folder (mode 0700 on POSIX; nothing on Windows).
bool platform_folder_make_private(PlatformFolder* folder);
// A path naming the opened folder itself, for a child's working folder: the
// descriptor's own name under /proc on Linux, the final path on Windows.
// Valid while the folder stays open.
std::string platform_folder_path(PlatformFolder* folder);

// Waits for the exclusive lock of this folder among all programs that take
// it (flock on POSIX, a named mutex of its real path on Windows); freed by
// platform_folder_unlock or when the folder is closed.
bool platform_folder_lock(PlatformFolder* folder);
void platform_folder_unlock(PlatformFolder* folder);

/* ==== Open files ==== */

// Opens an existing file by path for reading (links followed); a named pipe
// found there never holds the reader. A descriptor, or -1.
int platform_open_read_fd_no_wait(const char* path);

// Reads up to `size` bytes (at `offset` for the second); the count, 0 at
// the end, -1 on failure.
long platform_fd_read(int fd, void* buffer, size_t size);
long platform_fd_read_at(int fd, void* buffer, size_t size, long long offset);
// The real path of what the descriptor opened (links resolved, '/'
// separators), "" when the system does not say.
std::string platform_fd_real_path(int fd);
// Whether the open file belongs to the user running us (always on Windows).
bool platform_fd_is_users(int fd);
// Sets the permission bits (POSIX; nothing on Windows).
bool platform_fd_set_mode(int fd, int mode);
// Writes the file's data through to the disk.
bool platform_fd_sync(int fd);
// A descriptor of the same open file, or -1.
int platform_fd_duplicate(int fd);

// Fills `bytes` with random bytes from the system's source; false when it has none.
bool platform_random_bytes(void* bytes, size_t size);
