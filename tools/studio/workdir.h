// tools/studio/workdir.h: files the studio creates, removes and reads, with no link followed out of DIR
// Owns:     DIR/.studio opened once and reached through what was opened afterwards;
//           walks that never follow a link (each step opened as itself, platform/folder.h);
//           reads of DIR's files checked after opening (the opened file's real path)
// Not here: the scripts' atomic saves (project.cpp)
//
// A folder handed out by the studio may hold anything a stranger put there
// (a shared folder, a clone, an unpacked archive): a `.studio` that is a link,
// an `engine.log` linking to a file of the user's. Every operation here works
// on the entry itself: a link is removed, never followed.
#pragma once

#include "platform/folder.h"

#include <string>

// DIR/.studio, opened. `folder` is null when not open.
struct WorkDir {
    PlatformFolder* folder = nullptr;
    std::string path;  // for messages only
};

// Opens (creating, mode 0700) DIR/.studio; refuses one that is a link, not a
// folder, or not the user's. DIR is the demo's real path.
bool wd_open(const std::string& demoDir, WorkDir& out, std::string& error);
void wd_close(WorkDir& dir);
// Removes the entry `name` of the folder `dir` (a whole tree when it is a
// folder), links removed as links. True when nothing is left of it.
bool wd_remove(PlatformFolder* dir, const std::string& name, std::string& error);
// Makes the folder `name` (mode 0700) in `dir` and opens it, or null.
PlatformFolder* wd_make_dir(PlatformFolder* dir, const std::string& name, std::string& error);
// Writes a new file `name` in `dir` (it must not exist).
bool wd_write_new(PlatformFolder* dir, const std::string& name, const std::string& bytes, std::string& error,
                  int mode = 0600);
// Opens the folder `relative` (names joined with '/') under `root`, one step
// at a time with no link followed, making missing ones (mode 0755) when
// `create`; null on failure.
PlatformFolder* wd_open_folder(const std::string& root, const std::string& relative, bool create, std::string& error);
// Replaces (or creates) the file `name` in `dir` whole: written under a
// temporary name beside it, then renamed over it; a link of that name is
// replaced, never written through.
bool wd_replace(PlatformFolder* dir, const std::string& name, const std::string& bytes, std::string& error);
// Makes `name` a link to `target` in `dir`, replacing an entry of that name that is not a folder.
bool wd_link(PlatformFolder* dir, const std::string& name, const std::string& target, std::string& error);
// Creates `name` in `dir` afresh (an old entry of that name removed first)
// for reading and writing: its descriptor, or -1.
int wd_create(PlatformFolder* dir, const std::string& name, std::string& error);
// Reads `relative` (names joined with '/') under `dir`, no link followed on
// the way, a regular file of the user's of at most `limit` bytes.
bool wd_read_inside(PlatformFolder* dir, const std::string& relative, size_t limit, std::string& bytes, std::string& error);
// Reads `relative` under `root` (links allowed while they stay inside root):
// the file is opened first, then its real path is checked to lie in root, so
// a link swapped meanwhile cannot give a file from outside.
bool wd_read_confined(const std::string& root, const std::string& relative, size_t limit, std::string& bytes,
                      std::string& error);
// True when `dir` holds an entry `name` (a link counts as itself).
bool wd_exists(PlatformFolder* dir, const std::string& name);
// Closes a folder or a descriptor these functions gave.
void wd_close_folder(PlatformFolder* dir);
void wd_close_fd(int fd);
// Up to the last `maxBytes` bytes of an open file.
std::string wd_tail(int fd, size_t maxBytes);
// The first `maxBytes` bytes of an open file.
std::string wd_head(int fd, size_t maxBytes);
