// A corpus of zip archives, good and damaged, and one line per archive telling
// what the archive layer makes of it: which files read (size and checksum),
// what a folder lists, how seeking answers, which failures say "archive ...
// could not be read". Shared by test_kernel (the expected table) and the
// archive_table program (tests/windows/archive_table.cc), which prints the
// table so that a build over another zip library, or the Windows build under
// Wine, can be compared line by line with the Linux one.
//
// Only archive.h and the platform layer are used, so it builds for Windows too.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel/archive.h"
#include "platform/platform.h"

namespace archivecorpus {

// ---- writing archives ----

inline uint32_t crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline void put16(std::string& out, unsigned v) {
    out += (char)(v & 0xFF);
    out += (char)((v >> 8) & 0xFF);
}

inline void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The text of a.txt in every archive: 3000 letters and a newline.
inline std::string letters() {
    std::string s;
    for (int i = 0; i < 3000; i++) s += (char)('a' + i % 26);
    return s + "\n";
}

// letters() as raw deflate (zlib level 9).
inline std::string lettersDeflated() {
    static const char bytes[] =
        "\xed\xc9\x4b\x02\x40\x20\x14\x40\xd1\xb9\x5d\x3e\xa5\x52\x44\xa5\x9f\xd5\xdb\x86\xc1\x3d\xd3\x23\xab\xd2"
        "\x9b\xb1\x6e\xf7\xe1\x38\xe3\x75\xa7\x5c\x9e\xda\xfa\x98\xaf\x30\x0c\xc3\x30\x0c\xc3\x30\x0c\xf3\x93\x59"
        "\x3e";
    return std::string(bytes, sizeof bytes - 1);
}

// Any text as deflate made of stored blocks (valid for every inflater).
inline std::string deflateStored(const std::string& data) {
    std::string out;
    size_t i = 0;
    do {
        size_t n = data.size() - i < 65535 ? data.size() - i : 65535;
        out += (char)(i + n == data.size() ? 1 : 0);
        put16(out, (unsigned)n);
        put16(out, (unsigned)(~n & 0xFFFF));
        out += data.substr(i, n);
        i += n;
    } while (i < data.size());
    return out;
}

struct Member {
    std::string name;
    std::string data;            // uncompressed
    int method = 0;              // 0 stored, 8 deflated, others as given
    std::string packed;          // the bytes written (default: data for stored)
    unsigned flags = 0;          // general purpose bits (0x800 UTF-8 name, 1 encrypted)
    long crcDelta = 0;           // added to the right CRC
    long sizeDelta = 0;          // added to the uncompressed size in both headers
    long packedDelta = 0;        // added to the compressed size in both headers
    std::string localName;       // the local header's name when it differs
};

struct Zip {
    std::vector<Member> members;
    std::string comment;
    long countDelta = 0;         // added to the entry counts of the end record
    long directoryOffsetDelta = 0;
    std::string before;          // bytes in front of the first member
};

inline Member stored(const std::string& name, const std::string& data) {
    Member m;
    m.name = name;
    m.data = data;
    return m;
}

inline Member deflated(const std::string& name, const std::string& data, const std::string& packed) {
    Member m = stored(name, data);
    m.method = 8;
    m.packed = packed;
    return m;
}

inline std::string build(const Zip& zip) {
    std::string body = zip.before, directory;
    for (const Member& m : zip.members) {
        std::string packed = m.method == 0 && m.packed.empty() ? m.data : m.packed;
        uint32_t offset = (uint32_t)(body.size() - zip.before.size());
        std::string local = m.localName.empty() ? m.name : m.localName;
        auto common = [&](const std::string& name) {
            std::string c;
            put16(c, 20);   // version needed
            put16(c, m.flags);
            put16(c, (unsigned)m.method);
            put32(c, 0x5A210000u);   // 1 Jan 2025, midnight
            put32(c, crc32(m.data) + (uint32_t)m.crcDelta);
            put32(c, (uint32_t)((long)packed.size() + m.packedDelta));
            put32(c, (uint32_t)((long)m.data.size() + m.sizeDelta));
            put16(c, (unsigned)name.size());
            put16(c, 0);   // extra
            return c;
        };
        body += "PK\x03\x04" + common(local) + local + packed;
        directory += "PK\x01\x02";
        put16(directory, 20);   // version made by
        directory += common(m.name);
        put16(directory, 0);   // comment
        put16(directory, 0);   // disk
        put16(directory, 0);   // internal attributes
        put32(directory, 0);   // external attributes
        put32(directory, offset);
        directory += m.name;
    }
    std::string end = "PK\x05\x06";
    put16(end, 0);
    put16(end, 0);
    put16(end, (unsigned)((long)zip.members.size() + zip.countDelta));
    put16(end, (unsigned)((long)zip.members.size() + zip.countDelta));
    put32(end, (uint32_t)directory.size());
    put32(end, (uint32_t)((long)(body.size() - zip.before.size()) + zip.directoryOffsetDelta));
    put16(end, (unsigned)zip.comment.size());
    return body + directory + end + zip.comment;
}

// ---- the corpus ----

// One case: files (path under the case's folder -> bytes) making a demo folder,
// probed there or in the subfolder `under`.
struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string under;
};

inline std::vector<Member> usual(bool deflate) {
    std::vector<Member> m;
    m.push_back(deflate ? deflated("a.txt", letters(), lettersDeflated()) : stored("a.txt", letters()));
    m.push_back(stored("sub/b.txt", "bee\n"));
    m.push_back(deflate ? deflated("Sub/C.txt", "sea\n", deflateStored("sea\n")) : stored("Sub/C.txt", "sea\n"));
    return m;
}

inline std::string usualZip(bool deflate = true) {
    Zip z;
    z.members = usual(deflate);
    return build(z);
}

// Every byte of `bytes` from `from` on, every `step`, inverted.
inline std::string flipped(std::string bytes, size_t from, size_t step) {
    for (size_t i = from; i < bytes.size(); i += step) bytes[i] = (char)~bytes[i];
    return bytes;
}

inline std::vector<Case> cases() {
    std::vector<Case> out;
    auto one = [&](const std::string& name, const std::string& zip, const std::string& file = "data.zip") {
        out.push_back({name, {{file, zip}}, ""});
    };
    auto withMembers = [&](const std::string& name, std::function<void(Zip&)> change) {
        Zip z;
        z.members = usual(true);
        change(z);
        one(name, build(z));
    };
    const std::string good = usualZip();

    // Archives that read.
    one("stored members", usualZip(false));
    one("deflated members", good);
    one("suffix .DAT", good, "data.DAT");
    one("suffix .dat", good, "data.dat");
    one("upper-case name DATA.ZIP", good, "DATA.ZIP");
    out.push_back({"damaged data.zip beside a good data.dat", {{"data.zip", good.substr(0, 60)}, {"data.dat", good}}, ""});
    out.push_back({"plain folder beside the archive", {{"data/a.txt", "plain\n"}, {"data.zip", good}}, ""});
    out.push_back({"archive for a subfolder", {{"data/x.txt", "x\n"}, {"data/sub.zip", usualZip()}}, ""});
    // UTF-8 names reach the system as such (UTF-16 on Windows).
    out.push_back({"demo folder named in UTF-8", {{"d\xc3\xa9mo \xe2\x99\xab/data.zip", good}}, "d\xc3\xa9mo \xe2\x99\xab"});
    withMembers("folder entries", [](Zip& z) {
        z.members.insert(z.members.begin(), stored("sub/", ""));
        z.members.insert(z.members.begin(), stored("Sub/", ""));
    });
    withMembers("a name twice (the first wins)", [](Zip& z) { z.members.push_back(stored("a.txt", "second\n")); });
    withMembers("archive comment", [](Zip& z) { z.comment = "made by hand"; });
    withMembers("empty member", [](Zip& z) { z.members.push_back(stored("empty.txt", "")); });
    withMembers("name with ../ and ./", [](Zip& z) {
        z.members.push_back(stored("../up.txt", "up\n"));
        z.members.push_back(stored("./dot.txt", "dot\n"));
    });
    withMembers("name in UTF-8, flagged", [](Zip& z) {
        Member m = stored("sub/caf\xc3\xa9.txt", "utf8\n");
        m.flags = 0x800;
        z.members.push_back(m);
    });
    withMembers("name in code page 437", [](Zip& z) { z.members.push_back(stored("sub/caf\x82.txt", "cp437\n")); });
    {
        Zip z;
        one("empty archive", build(z));
    }
    withMembers("bytes in front (self-extractor)", [](Zip& z) { z.before = std::string(512, 'M'); });
    one("bytes after the end record", good + std::string(100, '\0'));
    withMembers("wrong CRC", [](Zip& z) { z.members[0].crcDelta = 1; });

    // Archives that are damaged.
    one("empty file", "");
    one("not an archive at all", "not an archive at all");
    one("end record only half there", good.substr(0, good.size() - 10));
    one("cut in half", good.substr(0, good.size() / 2));
    one("first 40 bytes cut off", good.substr(40));
    one("every 7th byte flipped", flipped(good, 30, 7));
    one("central directory flipped", flipped(good, good.size() - 22 - 60, 11));
    withMembers("more entries announced than present", [](Zip& z) { z.countDelta = 2; });
    withMembers("directory offset past the end", [](Zip& z) { z.directoryOffsetDelta = 100000; });
    withMembers("directory offset 1 early", [](Zip& z) { z.directoryOffsetDelta = -1; });
    withMembers("unknown compression method", [](Zip& z) { z.members[0].method = 12; });
    withMembers("encrypted member", [](Zip& z) { z.members[0].flags = 1; });
    withMembers("deflate stream of garbage", [](Zip& z) { z.members[0].packed = std::string(53, '\xff'); });
    withMembers("deflate stream cut short", [](Zip& z) { z.members[0].packed = lettersDeflated().substr(0, 20); });
    withMembers("stored size larger than the data", [](Zip& z) {
        z.members = usual(false);
        z.members[0].sizeDelta = 2000;
        z.members[0].packedDelta = 2000;
    });
    withMembers("uncompressed size larger than inflated", [](Zip& z) { z.members[0].sizeDelta = 100; });
    withMembers("uncompressed size smaller than inflated", [](Zip& z) { z.members[0].sizeDelta = -100; });
    withMembers("compressed size past the end", [](Zip& z) { z.members[0].packedDelta = 1000000; });
    withMembers("local header name differs", [](Zip& z) { z.members[0].localName = "b.txt"; });
    {
        std::string bad = good;
        bad[1] = 'Q';   // the first local header's signature
        one("local header signature broken", bad);
    }
    return out;
}

// ---- running a case ----

// A short stable checksum of some bytes (FNV-1a, 32 bits).
inline std::string digest(const std::string& bytes) {
    uint32_t h = 2166136261u;
    for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
    char text[16];
    snprintf(text, sizeof text, "%08x", (unsigned)h);
    return text;
}

// Printable bytes: anything outside ASCII as \xNN.
inline std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += (char)c;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// arc_error() without the root folder and without the library's own reason
// (which differs between zip libraries): "archive 'data.zip' could not be
// read", "archive 'data.zip' could not be read: member 'a.txt' does not open".
inline std::string failureKind(const std::string& root) {
    std::string e = arc_error();
    if (e.empty()) return "";
    for (size_t at; (at = e.find(root + "/")) != std::string::npos;) e.erase(at, root.size() + 1);
    size_t colon = e.find("could not be read: ");
    if (colon != std::string::npos) {
        std::string reason = e.substr(colon + 19);
        e.resize(colon + 17);
        if (reason.compare(0, 8, "member '") == 0) e += ": " + reason.substr(0, reason.find(" does not open") + 14);
    }
    return e;
}

// The library's reason of the last failure, for the table's last column.
inline std::string reason(const std::string& root) {
    std::string e = arc_error();
    for (size_t at; (at = e.find(root + "/")) != std::string::npos;) e.erase(at, root.size() + 1);
    size_t colon = e.find("could not be read: ");
    return colon == std::string::npos ? e : e.substr(colon + 19);
}

struct Outcome {
    std::string line;      // compared between builds
    std::string reasons;   // the libraries' own words (informative)
};

// What the archive layer makes of the demo folder `root` (its files written).
inline Outcome probe(const std::string& root) {
    Outcome out;
    // After a failure: what kind it was, and the library's words once.
    auto note = [&]() {
        std::string kind = failureKind(root);
        if (kind.empty()) return;
        out.line += " (" + kind + ")";
        std::string why = printable(reason(root));
        if (out.reasons.find(why) == std::string::npos) out.reasons += (out.reasons.empty() ? "" : "; ") + why;
    };
    for (const char* path : {"data/a.txt", "DATA/SUB/B.TXT", "data/Sub/c.txt", "data/sub/caf\xc3\xa9.txt",
                             "data/empty.txt"}) {
        std::vector<unsigned char> bytes;
        bool ok = arc_read_file((root + "/" + path).c_str(), bytes);
        out.line += std::string(out.line.empty() ? "" : " ") + printable(path).substr(5) + "=";
        if (ok) {
            out.line += std::to_string(bytes.size()) + ":" + digest(std::string(bytes.begin(), bytes.end()));
        } else {
            out.line += "no";
            note();
        }
    }
    // Seeking and bounded reads in a.txt.
    ArchiveFile* f = arc_open((root + "/data/a.txt").c_str());
    out.line += " seek=";
    if (f) {
        char buffer[16] = {0};
        std::string s = std::to_string(arc_size(f));
        s += "," + std::to_string(arc_seek(f, 2601, SEEK_SET));
        long n = arc_read(f, buffer, 2);
        s += "," + std::to_string(n) + (n == 2 ? std::string(buffer, 2) : "");
        s += "," + std::to_string(arc_seek(f, -4, SEEK_END)) + "," + std::to_string(arc_read(f, buffer, 16));
        s += "," + std::to_string(arc_read(f, buffer, 16)) + "," + std::to_string(arc_seek(f, 5, SEEK_SET));
        n = arc_read(f, buffer, 3);
        s += "," + std::to_string(n) + (n == 3 ? std::string(buffer, 3) : "");
        s += "," + std::to_string(arc_seek(f, 1, SEEK_END)) + "," + std::to_string(arc_tell(f));
        arc_close(f);
        out.line += s;
    } else {
        out.line += "no";
        note();
    }
    for (const char* folder : {"data", "data/SUB"}) {
        std::vector<std::string> names;
        out.line += std::string(" list(") + folder + ")=";
        if (arc_list((root + "/" + folder).c_str(), names)) {
            std::string joined;
            for (const std::string& n : names) joined += (joined.empty() ? "" : ",") + printable(n);
            out.line += "[" + joined + "]";
        } else {
            out.line += "no";
            note();
        }
    }
    return out;
}

// Writes every case into a new temporary folder, probes it and removes it
// again; the outcomes in case order.
inline std::vector<std::pair<std::string, Outcome>> runAll() {
    std::vector<std::pair<std::string, Outcome>> table;
    for (const Case& c : cases()) {
        std::string root = platform_make_temp_directory("vorlant-archive-corpus");
        std::vector<std::string> made;   // files, then folders, to remove afterwards
        for (const auto& file : c.files) {
            std::string path = root + "/" + file.first;
            std::string folder = path.substr(0, path.rfind('/'));
            if (folder != root && platform_make_directory(folder.c_str())) made.push_back(folder);
            FILE* out = platform_fopen(path.c_str(), "wb");
            if (out) {
                fwrite(file.second.data(), 1, file.second.size(), out);
                fclose(out);
            }
            made.insert(made.begin(), path);
        }
        table.push_back({c.name, probe(c.under.empty() ? root : root + "/" + c.under)});
        for (const std::string& path : made) {
            if (!platform_remove_file(path.c_str())) platform_remove_directory(path.c_str());
        }
        platform_remove_directory(root.c_str());
    }
    return table;
}

}  // namespace archivecorpus
