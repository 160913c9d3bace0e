// archive_table: prints what the archive layer makes of each archive of the
// corpus in tests/support/archive_corpus.h, one line per archive:
//
//   case name | outcome | the zip library's reasons for its refusals
//
// after a first line "# archive layer over <library> <version>".
// The first two columns must be the same in every build (zziplib on Linux,
// libzip on Linux with -DVORLANT_ARCHIVE=libzip, libzip on Windows under
// Wine); tests/windows/archive_compare.sh puts two such tables side by side.
// (A .cc file: the tests/<area>/*.cpp of an area become its test program.)
#include <cstdio>

#include "../support/archive_corpus.h"
#include "kernel/archive_backend.h"

int main() {
    printf("# archive layer over %s\n", arczip_library());
    for (const auto& row : archivecorpus::runAll()) {
        printf("%s | %s | %s\n", row.first.c_str(), row.second.line.c_str(), row.second.reasons.c_str());
    }
    return 0;
}
