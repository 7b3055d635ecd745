// track_names.h: which track names the editor takes, and how it shows them
// (and any text from files or peers).
//
// A track's name becomes the name of its text file in the tracks folder
// (track_files.h), so a name a demo asks for is checked before the editor
// holds it, when the folder is loaded, and again before every save. A name
// that could reach outside the folder, or whose file name would not be kept
// whole, is refused, with the reason in words:
//
//   a leading '/' or '\'         "it starts with '/'"
//   a ".." segment               "it holds a '..' segment"
//   a drive letter ("C:...")     "it starts with a drive letter ('C:')"
//   any other '/' or '\'         "it holds a path separator ('\')"
//   a NUL byte                   "it holds a NUL byte"
//   another control byte         "it holds a control character (0x0A)"
//   a file name too long         "its file name would be longer than 255 bytes"
//
// Pure functions, no state, but say(), which prints. Threads: any.
#ifndef QUILLMERE_EDITOR_TRACK_NAMES_H
#define QUILLMERE_EDITOR_TRACK_NAMES_H

#include <cstddef>
#include <string>

// Longest file name of a track's text ("scene-3Adof.focus.txt"), in bytes:
// what common file systems keep whole. A name of plain letters, digits, '.'
// and '_' may thus have 251 bytes; other bytes take three in a file name.
const size_t max_text_file_name = 255;

// Why the editor refuses a track called `name`, or "" when it takes it.
std::string track_name_refusal(const std::string& name);

// `name` for a status or log line: control bytes as '?', and a long name
// cut to its first 48 bytes and "...".
std::string shown_track_name(const std::string& name);

// Text from a file or a peer (a status line, a log line, a name) as it may
// reach a terminal or the screen: every byte outside 0x20-0x7E, tab and
// newline aside, as a "\xHH" escape (sync_printable).
std::string printable_text(const std::string& text);

// One line on stderr, as printable text: status lines and logs quote track
// names, paths and what peers sent.
void say(const std::string& line);

#endif
