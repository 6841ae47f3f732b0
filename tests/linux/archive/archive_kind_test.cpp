// The table of archive kinds: each listing filters as its unpacking does, each
// kind is found again by its name ending and by its first bytes, and the
// Debian package and the install script bring every kind's decompressors.
#include "linux/archive/archive_kind.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/env_setting.h"
#include "support/files.h"
#include "support/machine.h"
#include "support/temp_dir.h"

namespace {

// The package names of each field of debian/control's binary package, as
// "Depends" -> {"lz4", "lzop", ...}: versions, substitutions and comments
// left out.
std::map<std::string, std::vector<std::string>> binary_package_fields(const std::string& control)
{
    std::map<std::string, std::string> fields;
    std::string field;
    bool binary = false;
    std::istringstream lines(control);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#")) continue;
        if (line.starts_with("Package:")) binary = true;
        if (!binary) continue;
        if (line.starts_with(" ") || line.starts_with("\t")) {
            fields[field] += line;
        } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
            field = line.substr(0, colon);
            fields[field] = line.substr(colon + 1);
        }
    }
    std::map<std::string, std::vector<std::string>> names;
    for (const auto& [name, value] : fields) {
        std::istringstream entries(value);
        for (std::string entry; std::getline(entries, entry, ',');) {
            std::istringstream words(entry);
            std::string package;
            if (words >> package && !package.starts_with("${")) names[name].push_back(package);
        }
    }
    return names;
}

// The words of the packages=( ... ) list of scripts/install-deps.sh, comments left out.
std::vector<std::string> install_script_packages(const std::string& script)
{
    std::vector<std::string> packages;
    const std::size_t start = script.find("packages=(");
    const std::size_t end = script.find("\n)", start);
    if (start == std::string::npos || end == std::string::npos) return packages;
    std::istringstream lines(script.substr(start + 10, end - start - 10));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        for (std::string word; words >> word;) packages.push_back(word);
    }
    return packages;
}

bool holds(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

TEST(ArchiveKind, ListingUsesTheUnpackingsFilterAndEachKindIsFoundByNameAndBytes)
{
    std::vector<const ArchiveKind*> rows;
    for (const ArchiveKind& kind : compressed_archive_kinds()) rows.push_back(&kind);
    rows.push_back(&archive_kind_named_by("/data/rootfs.tar.xz"));
    for (const ArchiveKind* kind : rows) {
        SCOPED_TRACE(kind->extension);
        // The listing is the unpacking's own arguments with the bundled x, v
        // and p left out, written out in the table rather than derived.
        std::vector<std::string> expected;
        for (std::string arg : kind->unpack_arguments) {
            if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg.back() == 'f') {
                std::erase_if(arg, [](char c) { return c == 'x' || c == 'v' || c == 'p'; });
            }
            expected.push_back(arg);
        }
        EXPECT_EQ(kind->listing_arguments, expected);
        if (kind->compression == Compression::none) continue;
        EXPECT_EQ(compression_named_by("/data/rootfs.tar." + kind->extension), kind->compression);
        EXPECT_EQ(&archive_kind_of(kind->compression), kind);
        ASSERT_FALSE(kind->magics.empty());
        for (const std::string& magic : kind->magics) EXPECT_EQ(compression_of(magic + "rest"), kind->compression);
    }
    EXPECT_EQ(compression_of("plain text"), Compression::none);
}

TEST(ArchiveKind, TheFileChoosersFilterNamesEveryKindsEnding) { EXPECT_EQ(archive_name_filter(), "*.{lzo,lz4,gz}"); }

// The .gz decompressor is the first of igzip and pigz on PATH that root owns,
// else gzip; the unpacking and the listing name it alike.
TEST(ArchiveKind, TheGzDecompressorIsTheFastestRootOwnedOneOnPath)
{
    const ArchiveKind& gz = archive_kind_of(Compression::gzip);
    const test_kit::TempDir bin;
    const test_kit::EnvSetting path("PATH", bin.path.c_str());
    EXPECT_EQ(decompressor_of(gz), "gzip");
    EXPECT_EQ(tar_arguments_for("/data/rootfs.tar.gz"), (std::vector<std::string>{"-I", "gzip", "-xvpf"}));

    test_kit::write_file(bin.file("pigz"), "#!/bin/sh\n", 0755);
    EXPECT_EQ(decompressor_of(gz), "pigz");
    test_kit::write_file(bin.file("igzip"), "#!/bin/sh\n", 0755);
    EXPECT_EQ(decompressor_of(gz), "igzip");
    EXPECT_EQ(tar_arguments_for("/data/rootfs.tar.gz"), (std::vector<std::string>{"-I", "igzip", "-xvpf"}));
    EXPECT_EQ(tar_listing_arguments_for("/data/rootfs.tar.gz"), (std::vector<std::string>{"-I", "igzip", "-f"}));
    // Only .gz has faster programs.
    EXPECT_EQ(tar_arguments_for("/data/rootfs.tar.lz4"), (std::vector<std::string>{"-I", "lz4", "-xvpf"}));

    // One the user put there, which root's sudo would not find.
    if (geteuid() == 0 && ::chown(bin.file("igzip").c_str(), 65534, 65534) == 0) {
        EXPECT_EQ(decompressor_of(gz), "pigz");
    }
}

// Each kind's decompressor comes with the package: its own program's package
// is a dependency (or essential to Debian, as gzip is, and so named nowhere),
// the faster ones' are recommended, and the install script installs them all
// for building and testing.
TEST(ArchiveKind, TheDebianPackageAndTheInstallScriptBringEveryKindsDecompressors)
{
    const std::string source = std::string(QUORVANE_TESTS_DIR) + "/..";
    std::map<std::string, std::vector<std::string>> control =
        binary_package_fields(test_kit::read_file(source + "/debian/control"));
    const std::vector<std::string> installed =
        install_script_packages(test_kit::read_file(source + "/scripts/install-deps.sh"));
    ASSERT_TRUE(holds(control["Depends"], "parted")) << "debian/control was not read";
    ASSERT_TRUE(holds(installed, "parted")) << "scripts/install-deps.sh was not read";
    for (const ArchiveKind& kind : compressed_archive_kinds()) {
        SCOPED_TRACE(kind.extension);
        ASSERT_FALSE(kind.package.empty());
        EXPECT_EQ(kind.faster_packages.size(), kind.faster_programs.size());
        if (!holds(control["Depends"], kind.package)) {
            EXPECT_EQ(test_kit::output_of("dpkg-query", {"-W", "-f=${Essential}", kind.package}), "yes")
                << kind.package << " is neither in Depends nor essential";
        }
        EXPECT_TRUE(holds(installed, kind.package)) << kind.package;
        for (const std::string& faster : kind.faster_packages) {
            EXPECT_TRUE(holds(control["Recommends"], faster)) << faster;
            EXPECT_TRUE(holds(installed, faster)) << faster;
        }
    }
}

// What the tests pack with each kind's arguments is that kind, by its name
// and by its first bytes.
TEST(ArchiveKind, EachKindsPackArgumentsMakeAnArchiveOfThatKind)
{
    const test_kit::TempDir dir;
    test_kit::write_file(dir.file("member"), "member\n");
    for (const ArchiveKind& kind : compressed_archive_kinds()) {
        SCOPED_TRACE(kind.extension);
        const std::string archive = dir.file("rootfs.tar." + kind.extension);
        std::vector<std::string> args{"-C", dir.path};
        args.insert(args.end(), kind.pack_arguments.begin(), kind.pack_arguments.end());
        args.insert(args.end(), {"-cf", archive, "member"});
        test_kit::output_of("tar", args);
        EXPECT_EQ(compression_named_by(archive), kind.compression);
        EXPECT_EQ(compression_of(test_kit::read_file(archive)), kind.compression);
    }
}
