// platform/platform_internal.h: shared between the files of src/platform only.
#pragma once

#include <string>

// True on the Win32 side: '\' separates names and drive letters make roots.
extern const bool platformWindowsPaths;

// Sets the text platform_error() returns: "what: reason".
void platformSetError(const std::string& what, const std::string& reason);

#ifdef _WIN32
// UTF-8 <-> UTF-16 for the wide Win32 calls (the Win32 side only).
std::wstring platformWide(const std::string& utf8);
std::string platformUtf8(const wchar_t* wide);
// "what: <FormatMessage text of GetLastError()>" into platform_error().
void platformSetWin32Error(const std::string& what);
#endif

#ifndef _WIN32
struct PlatformFolder;
// The descriptor of an opened folder (platform/folder.h), -1 for none.
int platformFolderDescriptor(PlatformFolder* folder);
#endif
