// Writes, for the end-to-end scenario, an archive that no encryption makes: each name given
// holds a file twice, "premier" then "second", so that its restore keeps the second under
// another name and warns of it. Written as the engine writes its own, at the cheapest cost.
//
//   crafted_archive <output.enc> <password> <name>...
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.hpp"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: crafted_archive <output.enc> <password> <name>...\n");
        return 2;
    }
    std::vector<noctavel_test::StreamEntry> entries;
    for (int i = 3; i < argc; ++i)
        entries.insert(entries.end(), {{argv[i], 0, "premier"}, {argv[i], 0, "second"}});
    noctavel_test::write_container_of_stream(argv[1], noctavel_test::archive_stream(entries), argv[2]);
    return 0;
}
