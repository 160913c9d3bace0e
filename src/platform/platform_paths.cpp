// platform/platform_paths.cpp: path text shared by both sides
// Owns:     the pure text work on paths (separators, drive letters, folder and base name)
// Not here: anything that asks the system (platform_posix.cpp, platform_win32.cpp)
//
// Both sides compile this file. The Win32 side also splits at '\'; the POSIX
// side splits at '/' only, since '\' is an ordinary character of a Linux name.

#include "platform/platform.h"

#include "platform/platform_internal.h"

namespace {

bool isSeparator(char c) { return c == '/' || (platformWindowsPaths && c == '\\'); }

bool hasDriveLetter(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

}  // namespace

std::string platform_normalize_path(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    size_t i = 0;
    // A network share keeps its two leading separators ("\\server\share").
    if (path.size() >= 2 && (path[0] == '/' || path[0] == '\\') && (path[1] == '/' || path[1] == '\\') &&
        (path.size() == 2 || (path[2] != '/' && path[2] != '\\'))) {
        out = "//";
        i = 2;
    }
    for (; i < path.size(); i++) {
        char c = path[i] == '\\' ? '/' : path[i];
        if (c == '/' && !out.empty() && out.back() == '/' && out != "//") continue;
        out += c;
    }
    return out;
}

std::string platform_folder_of(const std::string& path) {
    size_t cut = std::string::npos;
    for (size_t i = path.size(); i-- > 0;)
        if (isSeparator(path[i])) {
            cut = i;
            break;
        }
    size_t rootEnd = hasDriveLetter(path) ? 2 : 0;   // "C:" is part of the root
    if (cut == std::string::npos) return rootEnd ? path.substr(0, 2) : ".";
    if (cut == rootEnd) return path.substr(0, rootEnd) + "/";
    return path.substr(0, cut);
}

std::string platform_base_name(const std::string& path) {
    for (size_t i = path.size(); i-- > 0;)
        if (isSeparator(path[i])) return path.substr(i + 1);
    if (platformWindowsPaths && hasDriveLetter(path)) return path.substr(2);
    return path;
}

bool platform_is_absolute(const std::string& path) {
    if (path.empty()) return false;
    if (path[0] == '/') return true;
    if (!platformWindowsPaths) return false;
    if (path[0] == '\\') return true;
    return hasDriveLetter(path) && path.size() >= 3 && (path[2] == '/' || path[2] == '\\');
}

std::string platform_absolute_path(const std::string& path) {
    if (platform_is_absolute(path)) return platformWindowsPaths ? platform_normalize_path(path) : path;
    std::string base = platform_working_directory();
    std::string rel = path;
    while (rel.compare(0, 2, "./") == 0 || (platformWindowsPaths && rel.compare(0, 2, ".\\") == 0)) rel.erase(0, 2);
    if (rel.empty() || rel == ".") return base;
    if (platformWindowsPaths) rel = platform_normalize_path(rel);
    return base + (base.empty() || base.back() == '/' ? "" : "/") + rel;
}
