// Prints the tool's table of archive kinds for the benchmark's scripts and the
// whole-program tests, so they pack, unpack and list each kind with the very
// arguments the table gives.
//
//   archive_kinds             one line per kind: its name ending, then its decompressor
//   archive_kinds --pack      one line per kind: its name ending, its own program, then
//                             tar's arguments that pack one, as the tests make theirs
//   archive_kinds <archive>   for that archive's name: "decompressor <program>",
//                             "unpack <tar arguments>", "listing <tar arguments>"
//
// No argument holds a blank, so a shell may split the lines into words.
#include <cstdio>
#include <string>
#include <vector>

#include "linux/archive/archive_kind.h"

namespace {

void print_line(const char* name, const std::vector<std::string>& words)
{
    std::printf("%s", name);
    for (const std::string& word : words) std::printf(" %s", word.c_str());
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 1) {
        for (const ArchiveKind& kind : compressed_archive_kinds()) {
            std::printf("%s %s\n", kind.extension.c_str(), decompressor_of(kind).c_str());
        }
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--pack") {
        for (const ArchiveKind& kind : compressed_archive_kinds()) {
            print_line((kind.extension + " " + kind.program).c_str(), kind.pack_arguments);
        }
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: archive_kinds [archive]\n");
        return 2;
    }
    const ArchiveKind& kind = archive_kind_named_by(argv[1]);
    print_line("decompressor", kind.program.empty() ? std::vector<std::string>{} : std::vector{decompressor_of(kind)});
    print_line("unpack", tar_arguments_for(argv[1]));
    print_line("listing", tar_listing_arguments_for(argv[1]));
    return 0;
}
