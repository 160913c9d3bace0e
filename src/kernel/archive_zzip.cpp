// kernel/archive_zzip.cpp: the archive layer's zip side over zziplib (Linux)
// Owns:     nothing between calls; each archive and member is the caller's handle
// Not here: which file stands in for which path, plain files, messages (archive.cpp)
// Errors:   reasons returned as text: zziplib's, or the file system's for read failures
//
// Archive files are opened through the platform layer (platform_open_read_fd),
// so names are UTF-8 as everywhere in the engine.
#include "kernel/archive_backend.h"

#include "platform/platform.h"

#include <zzip/lib.h>
#include <zzip/plugin.h>
#include <zzip/zzip.h>

#include <cerrno>
#include <cstring>

// ---- constants and types ----

struct ArcZip {
    ZZIP_DIR* dir;
};

struct ArcZipMember {
    ZZIP_FILE* file;
};

namespace {

// ---- static helpers ----

int openForZzip(zzip_char_t* name, int, ...) { return platform_open_read_fd(name); }

zzip_plugin_io_t fileIo() {
    static zzip_plugin_io_handlers io;
    static bool ready = false;
    if (!ready) {
        zzip_init_io(&io, 0);
        io.fd.open = openForZzip;
        ready = true;
    }
    return &io;
}

// zziplib's reason for a failure, or the file system's.
std::string zzipReason(zzip_error_t error) {
    if (error == ZZIP_DIR_OPEN || error == ZZIP_DIR_STAT || error == ZZIP_DIR_READ) return strerror(errno);
    const char* text = zzip_strerror(error);
    return text && *text ? text : "unknown zziplib error";
}

}  // namespace

// ---- public: archives ----

const char* arczip_library() {
#ifdef ZZIP_PACKAGE_VERSION
    return "zziplib " ZZIP_PACKAGE_VERSION;
#else
    return "zziplib";
#endif
}

ArcZip* arczip_open(const char* path, ArcZipStatus& status, std::string& why) {
    int fd = platform_open_read_fd(path);
    if (fd < 0) {
        status = ARCZIP_NO_FILE;
        why = platform_error_reason();
        return nullptr;
    }
    zzip_error_t error = ZZIP_NO_ERROR;
    ZZIP_DIR* dir = zzip_dir_fdopen_ext_io(fd, &error, nullptr, fileIo());
    if (!dir) {
        status = ARCZIP_DAMAGED;
        why = zzipReason(error);   // (zziplib has closed the descriptor)
        return nullptr;
    }
    status = ARCZIP_OPENED;
    return new ArcZip{dir};
}

void arczip_close(ArcZip* zip) {
    if (!zip) return;
    zzip_dir_close(zip->dir);
    delete zip;
}

void arczip_names(ArcZip* zip, std::vector<std::string>& names) {
    zzip_rewinddir(zip->dir);
    ZZIP_DIRENT entry;
    while (zzip_dir_read(zip->dir, &entry)) names.push_back(entry.d_name);
}

// ---- public: members ----

ArcZipMember* arczip_open_member(ArcZip* zip, const char* name, long& size, std::string& why) {
    ZZIP_FILE* file = zzip_file_open(zip->dir, name, 0);
    if (!file) {
        why = zzipReason((zzip_error_t)zzip_error(zip->dir));
        return nullptr;
    }
    ZZIP_STAT st;
    memset(&st, 0, sizeof st);
    if (zzip_fstat(file, &st) != 0 || st.st_size < 0) {
        zzip_file_close(file);
        why = "its size cannot be read";
        return nullptr;
    }
    size = (long)st.st_size;
    return new ArcZipMember{file};
}

long arczip_read(ArcZipMember* member, void* buffer, long size) {
    zzip_ssize_t n = zzip_read(member->file, buffer, (zzip_size_t)size);
    return n < 0 ? -1 : (long)n;
}

long arczip_seek(ArcZipMember* member, long position) {
    zzip_off_t at = zzip_seek(member->file, (zzip_off_t)position, SEEK_SET);
    return at < 0 ? -1 : (long)at;
}

void arczip_close_member(ArcZipMember* member) {
    if (!member) return;
    zzip_file_close(member->file);
    delete member;
}
