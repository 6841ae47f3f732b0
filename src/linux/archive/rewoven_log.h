#pragma once
// tar and its decompressor write into one log (or one error output), and a
// decompressor may write one message in pieces, between which tar's lines
// land; a whole archive's warning must still read as the warning the listing
// accepted.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Hands each line of the log at `path` to `visit`, as read_lines does, but
// with each of `pieced_lines` (a decompressor's warning) put back together
// where its pieces begin lines and tar's lines stand between them:
//   lzop: <stdin>: ./etc/hostname
//   ./etc/passwd
//   warning: this is a multipart archive (try option '-N')
// is handed on as the whole warning, then "./etc/hostname" and "./etc/passwd".
// Only a few lines are held at a time. False when the file cannot be read.
bool read_rewoven_lines(const std::string& path, const std::vector<std::string>& pieced_lines,
                        const std::function<bool(std::string_view line)>& visit);

// The same for a command's captured error output, where tar's own messages
// may land between a decompressor's pieces.
void for_each_rewoven_line(std::string_view text, const std::vector<std::string>& pieced_lines,
                           const std::function<bool(std::string_view line)>& visit);
