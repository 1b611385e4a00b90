// Writes, for the end-to-end scenario, an archive that no encryption makes: each name given
// holds a file twice, "premier" then "second", so that its restore keeps the second under
// another name and warns of it; or, with --once, a file "premier" once for each name, which
// then need not be one that a file system takes (too long, say). Written as the engine writes
// its own, at the cheapest cost.
//
//   crafted_archive <output.enc> <password> [--once] <name>...
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"

int main(int argc, char** argv) {
    const bool once = argc > 3 && std::string_view(argv[3]) == "--once";
    const int first = once ? 4 : 3;
    if (argc <= first) {
        std::fprintf(stderr, "usage: crafted_archive <output.enc> <password> [--once] <name>...\n");
        return 2;
    }
    std::vector<noctavel_test::StreamEntry> entries;
    for (int i = first; i < argc; ++i) {
        entries.push_back({argv[i], 0, "premier"});
        if (!once) entries.push_back({argv[i], 0, "second"});
    }
    noctavel_test::write_container_of_stream(argv[1], noctavel_test::archive_stream(entries), argv[2]);
    return 0;
}
