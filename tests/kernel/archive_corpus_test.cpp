// The archive layer over a corpus of good and damaged zip archives
// (tests/support/archive_corpus.h): which files read whole, what folders list,
// how seeking answers and which failures name the archive, whichever zip
// library is underneath. The two places where the libraries part are listed
// with both answers; archive_table prints the same table for comparing builds.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "../support/archive_corpus.h"
#include "kernel/archive_backend.h"

using namespace archivecorpus;

namespace {

// What every probe gives on an archive holding usual() and nothing else.
std::string goodLine() {
    return "a.txt=3001:" + digest(letters()) + " SUB/B.TXT=4:" + digest("bee\n") + " Sub/c.txt=4:" + digest("sea\n") +
           " sub/caf\\xc3\\xa9.txt=no empty.txt=no seek=3001,2601,2bc,2997,16,16,5,3vwx,-1,24"
           " list(data)=[Sub,a.txt,sub] list(data/SUB)=[C.txt,b.txt]";
}

// Every probe refused because data.zip does not open.
std::string refusedLine() {
    std::string out;
    const char* probes[] = {"a.txt", "SUB/B.TXT", "Sub/c.txt", "sub/caf\\xc3\\xa9.txt", "empty.txt", "seek",
                            "list(data)", "list(data/SUB)"};
    for (const char* p : probes) out += std::string(out.empty() ? "" : " ") + p + "=no (archive 'data.zip' could not be read)";
    return out;
}

// "good", "refused", or fragments ("; " between them) the line must hold.
struct Expected {
    const char* archive;
    const char* outcome;
    const char* overLibzip;   // when libzip gives another outcome
};

const char* const MEMBER_REFUSED =
    "a.txt=no (archive 'data.zip' could not be read: member 'a.txt' does not open); SUB/B.TXT=4:; "
    "seek=no (archive 'data.zip' could not be read: member 'a.txt' does not open); list(data)=[Sub,a.txt,sub]";

const Expected EXPECTED[] = {
    {"stored members", "good", nullptr},
    {"deflated members", "good", nullptr},
    {"suffix .DAT", "good", nullptr},
    {"suffix .dat", "good", nullptr},
    {"upper-case name DATA.ZIP", "good", nullptr},
    // Passed over when the path is looked up; named when its folder is listed.
    {"damaged data.zip beside a good data.dat",
     "a.txt=3001:; empty.txt=no (archive 'data.zip' could not be read); "
     "list(data)=no (archive 'data.zip' could not be read) list(data/SUB)=[C.txt,b.txt]",
     nullptr},
    // A real folder wins; what it lacks is still found in the archive.
    {"plain folder beside the archive", "a.txt=6:; SUB/B.TXT=4:; list(data)=[a.txt]", nullptr},
    {"archive for a subfolder", "a.txt=no; list(data)=[sub.zip,x.txt] list(data/SUB)=[Sub,a.txt,sub]", nullptr},
    {"demo folder named in UTF-8", "good", nullptr},
    {"folder entries", "good", nullptr},
    {"a name twice (the first wins)", "good", nullptr},
    {"archive comment", "good", nullptr},
    {"empty member", "empty.txt=0:811c9dc5; list(data)=[Sub,a.txt,empty.txt,sub]", nullptr},
    {"name with ../ and ./", "good", nullptr},
    {"name in UTF-8, flagged", "caf\\xc3\\xa9.txt=5:; list(data/SUB)=[C.txt,b.txt,caf\\xc3\\xa9.txt]", nullptr},
    // Names are the stored bytes on both sides: no code page guessed.
    {"name in code page 437", "list(data/SUB)=[C.txt,b.txt,caf\\x82.txt]", nullptr},
    {"empty archive", "refused", nullptr},
    {"bytes in front (self-extractor)", "refused", nullptr},
    {"bytes after the end record", "good", nullptr},
    {"wrong CRC", "good", nullptr},
    {"empty file", "refused", nullptr},
    {"not an archive at all", "refused", nullptr},
    {"end record only half there", "refused", nullptr},
    {"cut in half", "refused", nullptr},
    {"first 40 bytes cut off", "refused", nullptr},
    {"every 7th byte flipped", "refused", nullptr},
    {"central directory flipped", "refused", nullptr},
    {"more entries announced than present", "refused", nullptr},
    {"directory offset past the end", "refused", nullptr},
    {"directory offset 1 early", "refused", nullptr},
    {"unknown compression method", MEMBER_REFUSED, nullptr},
    // zziplib reads an encrypted member's bytes as they are; libzip refuses it.
    {"encrypted member", "good", MEMBER_REFUSED},
    {"deflate stream of garbage",
     "a.txt=no ('data/a.txt' could not be read whole: 0 of 3001 bytes (damaged or truncated archive member?)); "
     "seek=3001,-1,-1,-1,-1,-1,-1,-1,-1,0",
     nullptr},
    {"deflate stream cut short", "a.txt=no ('data/a.txt' could not be read whole: 0 of 3001 bytes", nullptr},
    {"stored size larger than the data", "a.txt=no ('data/a.txt' could not be read whole: 3270 of 5001 bytes",
     nullptr},
    {"uncompressed size larger than inflated",
     "a.txt=no ('data/a.txt' could not be read whole: 3001 of 3101 bytes; seek=3101,2601,2bc,-1,", nullptr},
    {"uncompressed size smaller than inflated", "a.txt=2901:; seek=2901,2601,2bc,2897,", nullptr},
    {"compressed size past the end", "good", nullptr},
    {"local header name differs", "good", nullptr},
    // zziplib checks the local header's signature; libzip only its lengths.
    {"local header signature broken", MEMBER_REFUSED, "good"},
};

}  // namespace

TEST(ArchiveCorpus, EachArchiveReadsListsSeeksOrIsRefusedAsExpected) {
    bool libzip = std::string(arczip_library()).compare(0, 6, "libzip") == 0;
    std::map<std::string, const Expected*> expected;
    for (const Expected& e : EXPECTED) expected[e.archive] = &e;
    auto table = runAll();
    ASSERT_EQ(table.size(), sizeof EXPECTED / sizeof EXPECTED[0]) << "every archive of the corpus has its row";
    for (const auto& row : table) {
        SCOPED_TRACE(row.first + " (" + arczip_library() + "): " + row.second.line);
        ASSERT_TRUE(expected.count(row.first)) << "no expected outcome";
        const Expected& e = *expected[row.first];
        std::string want = libzip && e.overLibzip ? e.overLibzip : e.outcome;
        if (want == "good") {
            EXPECT_EQ(row.second.line, goodLine());
        } else if (want == "refused") {
            EXPECT_EQ(row.second.line, refusedLine());
            EXPECT_FALSE(row.second.reasons.empty()) << "the library's reason is passed on";
        } else {
            std::istringstream parts(want);
            std::string fragment;
            while (std::getline(parts, fragment, ';')) {
                if (!fragment.empty() && fragment[0] == ' ') fragment.erase(0, 1);
                EXPECT_NE(row.second.line.find(fragment), std::string::npos) << "missing: " << fragment;
            }
        }
    }
}
