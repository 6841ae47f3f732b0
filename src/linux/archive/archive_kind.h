#pragma once
// Every kind of archive the tool unpacks, in one table: how its name ends,
// what unpacks it, what tar is told for it, the words its decompressors say
// damaged data and harmless trailing bytes with, the Debian packages that
// bring them and how the tests pack one. The file chooser's filter, tar's log
// check, the listing's verdict and the tests read it, so a new kind is one
// more row (with its value in Compression); its packages go in debian/control
// and scripts/install-deps.sh, which a test holds against the row.
// Where a faster decompressor of a kind is installed, every pass over the
// whole archive uses it, chosen from PATH each time.
#include <string>
#include <string_view>
#include <vector>

// What a name ending promises, or what the first bytes of a file show.
enum class Compression { none, gzip, lz4, lzop };

// One way a program words a line, as far as it tells the line apart.
struct LineWords {
    enum class Shape {
        starts,          // the line starts with `first`
        whole,           // the line is `first` and nothing more
        starts_holding,  // starts with `first` and holds `second` somewhere
        starts_ending,   // starts with `first` and ends with `second`
        numbered,        // `first`, a number, then `second`: "Error 68 : "
    };
    Shape shape;
    std::string first;
    std::string second = {};
};

// Whether `line` is worded as `words` say.
bool is_worded_as(std::string_view line, const LineWords& words);

struct ArchiveKind {
    Compression compression;
    std::string extension;                       // the text after the name's last ".": "gz"
    std::string program;                         // the decompressor, which takes -dc: "gzip"
    std::vector<std::string> magics;             // how a file of this kind starts
    std::vector<std::string> unpack_arguments;   // tar's, between the target directory and the archive
    std::vector<std::string> listing_arguments;  // the same filter for a listing: after -tvv, before the archive
    // Faster programs that do the same, the fastest first, each taking -dc
    // and -d as `program` does and unpacking the same data: "igzip", "pigz".
    // The first one on PATH stands for `program` wherever it appears in the
    // two argument lists.
    std::vector<std::string> faster_programs = {};
    // How its programs say that the data is damaged: cut short, a bad
    // checksum, data that does not decompress.
    std::vector<LineWords> damage_words = {};
    // A warning about bytes after or between its data, after which the
    // program may have given the whole tar: whether it did is the listing's
    // to find out.
    std::vector<LineWords> warning_words = {};
    // The Debian package that brings `program`, which the package Depends on
    // unless Debian holds it essential ("gzip"), and those that bring the
    // faster programs, which it Recommends.
    std::string package = {};
    std::vector<std::string> faster_packages = {};
    // tar's filter that packs an archive of this kind, as the tests make
    // theirs: "-z"; each is named rootfs.tar.<extension> there.
    std::vector<std::string> pack_arguments = {};
};

// The compressed kinds, each named by its own ending.
const std::vector<ArchiveKind>& compressed_archive_kinds();

// The file chooser's filter: every kind's ending, "*.{lzo,lz4,gz}".
std::string archive_name_filter();

// The kind the text after the last "." of `archive` names (exact,
// case-sensitive); any other ending gives the row with Compression::none,
// which leaves the choice of filter to tar.
const ArchiveKind& archive_kind_named_by(std::string_view archive);

// The row of `compression`; the Compression::none row for none.
const ArchiveKind& archive_kind_of(Compression compression);

// The text after the archive path's last '.', or the whole path when it has
// none: what names the archive's kind.
std::string_view extension_of(std::string_view archive);

// The decompressor that passes over the whole archive of `kind` now: the
// first of its faster programs found on PATH, else its own program.
std::string decompressor_of(const ArchiveKind& kind);

// Every program that may speak in tar's error output for a kind: the
// decompressor and its faster stand-ins.
std::vector<std::string> programs_of(const ArchiveKind& kind);

// tar's unpack arguments between the target directory and the archive, as
// the name of `archive` selects them, with the decompressor of now.
std::vector<std::string> tar_arguments_for(std::string_view archive);

// tar's filter for a listing of `archive`: after -tvv, before the archive,
// with the decompressor of now.
std::vector<std::string> tar_listing_arguments_for(std::string_view archive);

// The compression that the name of `archive` selects, as tar is told.
Compression compression_named_by(std::string_view archive);

// The compression whose magic bytes `start` begins with; none when no kind's.
Compression compression_of(std::string_view start);

// Whether `line` is a decompressor of some kind saying, in its damage words,
// that the data is damaged; a line that is also its warning is not.
bool is_decompressor_damage_line(std::string_view line);

// A decompressor's warning, in the warning words of some kind, about bytes
// after or between its data, after which it may have given the whole tar:
// gzip's "decompression OK, trailing garbage ignored", lzop's "ignoring
// trailing garbage in lzop file" and "this is a multipart archive". Whether
// it did is the listing's to find out.
bool is_decompressor_warning(std::string_view line);
