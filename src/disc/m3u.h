// Playlists (.m3u, .m3u8): the discs of a game, one image a line, as emulators are pointed at
// them. Lines are paths relative to the playlist's folder, or absolute; '#' begins a comment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A playlist is a short text; anything longer is none.
constexpr std::uint32_t m3u_max_size = 65536;

// Whether name ends in .m3u or .m3u8, in any letter case: only such files are read as
// playlists, since any text of one line would otherwise be one.
bool m3u_named(std::string_view name);

// The images the playlist text names, in its order, as path text (paths.h): a byte-order
// mark, blank lines, '#' lines and the spaces around a name left out; a line that is not
// valid UTF-8 is taken in the system's code page (on Windows; elsewhere a path is its bytes
// anyway). Returns 0 with *entries set; -201 for a text that is no playlist: longer than
// m3u_max_size, holding a NUL, or naming nothing.
std::int32_t m3u_parse(std::string_view text, std::vector<std::string>* entries);
