// kernel/archive_libzip.cpp: the archive layer's zip side over libzip (Windows)
// Owns:     nothing between calls; each archive and member is the caller's handle
// Not here: which file stands in for which path, plain files, messages (archive.cpp)
// Errors:   reasons returned as text: libzip's, or the file system's when a file does not open
//
// Archive files are opened with platform_fopen (UTF-8 names on every system)
// and handed to libzip as a stdio source. Member names are taken as stored
// (no guessing of their code page), as the zziplib side does. A deflated
// member cannot seek in libzip 1.7: going back reopens it, going forward reads
// and drops the bytes between.
#include "kernel/archive_backend.h"

#include "platform/platform.h"

#include <zip.h>

#include <climits>
#include <cstdio>
#include <cstring>

// ---- constants and types ----

struct ArcZip {
    zip_t* zip;
};

struct ArcZipMember {
    zip_t* zip;
    zip_uint64_t index;
    zip_file_t* file;
    bool stored;   // not compressed: libzip seeks in it directly
    long size;
    long position;
};

namespace {

// ---- static helpers ----

std::string errorText(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text && *text ? text : "unknown libzip error";
}

// Reads and drops bytes until `target`; false when the member ends or fails first.
bool skipTo(ArcZipMember* m, long target) {
    char scratch[16384];
    while (m->position < target) {
        long want = target - m->position;
        if (want > (long)sizeof scratch) want = (long)sizeof scratch;
        zip_int64_t n = zip_fread(m->file, scratch, (zip_uint64_t)want);
        if (n <= 0) return false;
        m->position += (long)n;
    }
    return true;
}

// Starts the member again from its first byte.
bool reopen(ArcZipMember* m) {
    zip_file_t* again = zip_fopen_index(m->zip, m->index, 0);
    if (!again) return false;
    zip_fclose(m->file);
    m->file = again;
    m->position = 0;
    return true;
}

}  // namespace

// ---- public: archives ----

const char* arczip_library() {
    static const std::string name = std::string("libzip ") + zip_libzip_version();
    return name.c_str();
}

ArcZip* arczip_open(const char* path, ArcZipStatus& status, std::string& why) {
    FILE* file = platform_fopen(path, "rb");
    if (!file) {
        status = ARCZIP_NO_FILE;
        why = platform_error_reason();
        return nullptr;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
    if (!source) {
        fclose(file);
        status = ARCZIP_DAMAGED;
        why = errorText(&error);
        zip_error_fini(&error);
        return nullptr;
    }
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!zip) {
        zip_source_free(source);   // closes the file
        status = ARCZIP_DAMAGED;
        why = errorText(&error);
        zip_error_fini(&error);
        return nullptr;
    }
    zip_error_fini(&error);
    // As on the zziplib side, an archive without members is refused.
    if (zip_get_num_entries(zip, 0) <= 0) {
        zip_discard(zip);
        status = ARCZIP_DAMAGED;
        why = "it holds no files";
        return nullptr;
    }
    status = ARCZIP_OPENED;
    return new ArcZip{zip};
}

void arczip_close(ArcZip* zip) {
    if (!zip) return;
    zip_discard(zip->zip);   // read-only: nothing to write back
    delete zip;
}

void arczip_names(ArcZip* zip, std::vector<std::string>& names) {
    zip_int64_t count = zip_get_num_entries(zip->zip, 0);
    for (zip_int64_t i = 0; i < count; i++) {
        const char* name = zip_get_name(zip->zip, (zip_uint64_t)i, ZIP_FL_ENC_RAW);
        if (name) names.push_back(name);
    }
}

// ---- public: members ----

ArcZipMember* arczip_open_member(ArcZip* zip, const char* name, long& size, std::string& why) {
    zip_int64_t count = zip_get_num_entries(zip->zip, 0);
    zip_int64_t index = -1;
    for (zip_int64_t i = 0; i < count && index < 0; i++) {
        const char* stored = zip_get_name(zip->zip, (zip_uint64_t)i, ZIP_FL_ENC_RAW);
        if (stored && strcmp(stored, name) == 0) index = i;
    }
    if (index < 0) {
        why = "No such file";
        return nullptr;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip->zip, (zip_uint64_t)index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        why = errorText(zip_get_error(zip->zip));
        return nullptr;
    }
    // Stored and deflated members only, on every system and build of libzip
    // (the zziplib side reads no other).
    if (!(st.valid & ZIP_STAT_COMP_METHOD) || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
        why = "Unsupported compression method " + std::to_string((int)st.comp_method);
        return nullptr;
    }
    if (st.size > (zip_uint64_t)LONG_MAX) {
        why = "it is larger than " + std::to_string(LONG_MAX) + " bytes";
        return nullptr;
    }
    zip_file_t* file = zip_fopen_index(zip->zip, (zip_uint64_t)index, 0);
    if (!file) {
        why = errorText(zip_get_error(zip->zip));
        return nullptr;
    }
    size = (long)st.size;
    bool stored = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE &&
                  (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method == ZIP_EM_NONE);
    return new ArcZipMember{zip->zip, (zip_uint64_t)index, file, stored, size, 0};
}

long arczip_read(ArcZipMember* member, void* buffer, long size) {
    zip_int64_t n = zip_fread(member->file, buffer, (zip_uint64_t)size);
    if (n < 0) return -1;
    member->position += (long)n;
    return (long)n;
}

long arczip_seek(ArcZipMember* member, long position) {
    if (position < 0 || position > member->size) return -1;
    if (position == member->position) return position;
    if (member->stored) {
        if (zip_fseek(member->file, position, SEEK_SET) == 0) {
            member->position = position;
            return position;
        }
        // A failed seek leaves the file in error: start it again below.
        if (!reopen(member)) return -1;
    }
    if (position < member->position && !reopen(member)) return -1;
    return skipTo(member, position) ? position : -1;
}

void arczip_close_member(ArcZipMember* member) {
    if (!member) return;
    zip_fclose(member->file);
    delete member;
}
