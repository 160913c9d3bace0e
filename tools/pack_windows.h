// tools/pack_windows.h: the Windows release of a packed demo (vorlant-pack --windows).
//
// A release is one zip holding a folder NAME/ with the player renamed NAME.exe,
// the DLLs beside the player, the demo's data.zip and the licence texts of the
// bundled libraries. Unzipped anywhere, double-clicking NAME.exe plays data.zip:
// the engine started without arguments works in its own folder.
//
// The player comes from the Windows package (scripts/windows): on Windows the
// folder of vorlant-pack.exe itself; on Linux VORLANT_WINDOWS_PLAYER, the folder
// of vorlant-pack when it holds vorlant.exe, or out/windows/vorlant-win64 of the
// source tree the tool was built in. The zip is written here (deflate through
// zlib), so no zip program is needed on either system; vorlant-pack writes
// data.zip with the same writer.
#pragma once

#include "platform/platform.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace packwin {

namespace fs = std::filesystem;

// ---- the zip writer ----

struct ZipEntry {
    std::string name;
    uint32_t crc = 0, packedSize = 0, size = 0, offset = 0;
    uint16_t method = 0;
};

class ZipWriter {
public:
    explicit ZipWriter(const std::string& path) : out(platform_fopen(path.c_str(), "wb")) {}
    ~ZipWriter() {
        if (out) fclose(out);
    }
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    bool ok() const { return out && !failed; }

    // Adds `data` as member `name` (forward slashes), deflated when that is smaller.
    void add(const std::string& name, const std::vector<unsigned char>& data) {
        if (data.size() > 0xFFFFFFF0u || offset > 0xFFFFFFF0u) { failed = true; return; }
        ZipEntry e;
        e.name = name;
        e.size = (uint32_t)data.size();
        e.crc = (uint32_t)crc32(0L, data.data(), (uInt)data.size());
        std::vector<unsigned char> packed;
        if (deflateRaw(data, packed) && packed.size() < data.size()) {
            e.method = 8;
        } else {
            packed = data;
            e.method = 0;
        }
        e.packedSize = (uint32_t)packed.size();
        e.offset = offset;
        header(0x04034b50, e, false);
        write(packed.data(), packed.size());
        entries.push_back(e);
    }

    bool finish() {
        uint32_t start = offset;
        for (const ZipEntry& e : entries) header(0x02014b50, e, true);
        uint32_t size = offset - start;
        u32(0x06054b50); u16(0); u16(0);
        u16((uint16_t)entries.size()); u16((uint16_t)entries.size());
        u32(size); u32(start); u16(0);
        bool whole = ok() && fclose(out) == 0;
        out = nullptr;
        return whole && entries.size() < 0xFFFF;
    }

private:
    FILE* out;
    std::vector<ZipEntry> entries;
    uint32_t offset = 0;
    bool failed = false;

    static bool deflateRaw(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
        z_stream z{};
        if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
        out.resize(deflateBound(&z, (uLong)in.size()));
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = (uInt)in.size();
        z.next_out = out.data();
        z.avail_out = (uInt)out.size();
        int r = deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return r == Z_STREAM_END;
    }
    void write(const void* p, size_t n) {
        if (!out || (n && fwrite(p, 1, n, out) != n)) failed = true;
        offset += (uint32_t)n;
    }
    void u16(uint16_t v) { unsigned char b[2] = {(unsigned char)v, (unsigned char)(v >> 8)}; write(b, 2); }
    void u32(uint32_t v) { u16((uint16_t)v); u16((uint16_t)(v >> 16)); }
    // Local (central = false) or central-directory header; time stamps are
    // 1980-01-01 00:00 so the same input gives the same archive.
    void header(uint32_t signature, const ZipEntry& e, bool central) {
        u32(signature);
        if (central) u16(20);          // made by: MS-DOS attributes, zip 2.0
        u16(20);                       // needed to extract
        u16(0x0800);                   // names are UTF-8
        u16(e.method);
        u16(0); u16(0x21);             // time, date
        u32(e.crc); u32(e.packedSize); u32(e.size);
        u16((uint16_t)e.name.size());
        u16(0);                        // extra
        if (central) {
            u16(0); u16(0); u16(0);    // comment, disk, internal attributes
            u32(0x20);                 // external attributes: archive
            u32(e.offset);
        }
        write(e.name.data(), e.name.size());
    }
};

// ---- the release ----

// The whole file of a UTF-8 path.
inline bool readAll(const std::string& path, std::vector<unsigned char>& data) {
    FILE* in = platform_fopen(path.c_str(), "rb");
    if (!in) return false;
    data.clear();
    unsigned char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) data.insert(data.end(), buffer, buffer + n);
    bool ok = !ferror(in);
    fclose(in);
    return ok;
}

// The folder of the running tool: the program's file where the system tells
// it, else argv[0]'s.
inline fs::path toolFolder(const char* argv0) {
    std::error_code ec;
    fs::path self = fs::u8path(platform_program_path());
    if (self.empty()) self = fs::absolute(argv0 ? argv0 : "", ec);
    return self.parent_path();
}

inline bool hasPlayer(const fs::path& dir) {
    std::error_code ec;
    return !dir.empty() && fs::is_regular_file(dir / "vorlant.exe", ec);
}

// The folder holding vorlant.exe and its DLLs ("" when none is found).
// `toolDir` is the folder of the running vorlant-pack.
inline fs::path findPlayer(const fs::path& toolDir) {
    if (const char* env = getenv("VORLANT_WINDOWS_PLAYER"))
        return hasPlayer(env) ? fs::path(env) : fs::path();
    if (hasPlayer(toolDir)) return toolDir;
#ifdef VORLANT_SOURCE_TREE
    fs::path built = fs::path(VORLANT_SOURCE_TREE) / "out" / "windows" / "vorlant-win64";
    if (hasPlayer(built)) return built;
#endif
    return {};
}

// A file name from the demo's name: letters, digits, '-', '_' and '.' kept,
// the rest made '_'; "demo" when nothing is left.
inline std::string releaseName(const std::string& demoName, const std::string& dir) {
    std::string from = demoName.empty() ? fs::absolute(dir).lexically_normal().filename().string() : demoName;
    std::string out;
    for (unsigned char c : from) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.') out += (char)c;
        else if (!out.empty() && out.back() != '_') out += '_';
    }
    while (!out.empty() && (out.back() == '_' || out.back() == '.')) out.pop_back();
    return out.empty() ? "demo" : out;
}

// Writes `zipPath` with NAME/NAME.exe, the player's DLLs, `dataZip` and the
// licence texts. Returns "" or what went wrong.
inline std::string writeRelease(const fs::path& player, const std::string& name, const fs::path& dataZip,
                                const fs::path& zipPath, int& files) {
    std::vector<std::pair<std::string, fs::path>> members;   // member name, file
    members.push_back({name + "/" + name + ".exe", player / "vorlant.exe"});
    std::error_code ec;
    std::vector<fs::path> dlls;
    for (auto& e : fs::directory_iterator(player, ec)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".dll" && e.is_regular_file()) dlls.push_back(e.path());
    }
    if (ec) return "cannot list '" + player.string() + "': " + ec.message();
    std::sort(dlls.begin(), dlls.end());
    for (const fs::path& d : dlls) members.push_back({name + "/" + d.filename().string(), d});
    members.push_back({name + "/data.zip", dataZip});
    fs::path licences = player / "licenses";
    if (fs::is_directory(licences, ec)) {
        std::vector<fs::path> texts;
        for (auto& e : fs::recursive_directory_iterator(licences, ec))
            if (e.is_regular_file()) texts.push_back(e.path());
        std::sort(texts.begin(), texts.end());
        for (const fs::path& t : texts)
            members.push_back({name + "/licenses/" + t.lexically_relative(licences).generic_string(), t});
    }

    fs::path temp = zipPath;
    temp += ".part";
    ZipWriter zip(temp.u8string());
    std::vector<unsigned char> data;
    for (auto& m : members) {
        if (!readAll(m.second.u8string(), data)) {
            fs::remove(temp, ec);
            return "cannot read '" + m.second.string() + "'";
        }
        zip.add(m.first, data);
    }
    if (!zip.finish()) {
        fs::remove(temp, ec);
        return "cannot write '" + zipPath.string() + "'";
    }
    fs::rename(temp, zipPath, ec);
    if (ec) return "cannot write '" + zipPath.string() + "': " + ec.message();
    files = (int)members.size();
    return "";
}

}  // namespace packwin
