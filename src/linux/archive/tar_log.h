#pragma once
// What tar's log says went wrong. The log lists every member tar unpacked;
// the lines that matter are the complaints of tar, of the decompressor it ran
// and sudo's refusals (never its warnings), and some of tar's complaints are about what FAT cannot hold.
#include <string>
#include <string_view>
#include <vector>

// A line spoken by tar, sudo or a decompressor, which name themselves
// ("gzip: stdin: not in gzip format"), or a decompressor's damage words that
// name no speaker (lz4's "Error 68 : Unfinished stream").
bool is_message_line(std::string_view line);

// A warning of tar's after which it goes on and leaves nothing out: a time
// stamp in the future, an unknown keyword in an extended header, "Removing
// leading '/' from member names" (and from hard link targets), and the like.
bool is_harmless_tar_warning(std::string_view line);

// The last of those lines in the log at `path` that matter, for a message box:
// FAT's complaints about boot files and tar's harmless warnings, which every
// run on a card may have, are left out while anything else is there. The
// log's last lines when it holds no such line, nothing when it cannot be read.
std::string last_messages_of_log(const std::string& path);

// True when tar's only complaints in the log at `path` are about owners,
// modes, extended attributes or ACLs of boot files, which FAT cannot keep,
// with at least one of them, besides warnings after which tar goes on and
// leaves nothing out (a time stamp in the future, an unknown keyword in an
// extended header): what a successful unpacking on a card that ended with
// status 2 leaves.
// `accepted` are the lines the listing found a whole archive brings (a
// decompressor's warning, a lone zero block at the very end): they, and tar's
// closing words after such a warning, are harmless here too, and such a
// warning explains status 2 as FAT's complaints do. A decompressor's warning
// counts also where tar's lines landed between the pieces it was written in.
bool only_harmless_complaints(const std::string& log_path, const std::vector<std::string>& accepted = {});

// True when the error output `errors` of a tar that ended with status 2
// holds no complaint but a decompressor's warning that the listing accepted
// (one of `accepted`) and tar's words on its filter's status after it: the
// same archive read a second time, whole.
bool only_accepted_complaints(std::string_view errors, const std::vector<std::string>& accepted);

// Whether an unpacking that ended with `exit_status` put every member in
// place, by its log at `log_path`: status 0 with no complaint beyond the
// harmless ones above (tar exits 0 after "A lone zero block", having read
// nothing past it, unless the listing accepted that line as the archive's
// end), or status 2 as only_harmless_complaints says. A log that cannot be
// read proves nothing.
bool unpacking_succeeded(const std::string& log_path, int exit_status, const std::vector<std::string>& accepted = {});
