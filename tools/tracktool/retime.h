// retime.h: `tracktool retime`, moving the keys of text tracks when the music
// changes tempo or gains bars.
//
//   tracktool retime [--from-row R | --from-bar B] [--bpm OLD:NEW | --scale N/D]
//                    [--shift-rows N | --shift-bars N] [--rows-per-bar N] FILE.txt...
//
// Every key from the first row on is scaled, then shifted (row_map.h); keys
// before it stay. Every other line, comments and blank lines included, stays
// as written, and a key line only changes its row. All files are read and
// checked, then all are written to temporary files, and only then is each
// renamed over its file, so a refused run or a full disk changes nothing.
// A rename that fails half way through the set (a file held open on
// Windows) has the files already renamed put back from their old texts,
// kept in memory until the end: all old or all new. Only when one of them
// cannot be put back either does a run stop half done, and then it says so
// (below) with the command that finishes it.
//
// Messages on stderr: "FILE:LINE: ..." for bad text, "FILE: row 50 would move
// to row 30, not after row 40 (from row 40)" when two keys would meet,
// "FILE: row 10 would move to row -38, before row 0", "FILE: cannot read" /
// "FILE: not a file" / "FILE: larger than 64 MiB" / "FILE: cannot write:
// REASON". On stdout, one line a file: "FILE: 12 keys, 5 moved". Exit
// status: 0 done, 1 refused, 2 bad usage.
#ifndef QUILLMERE_RETIME_H
#define QUILLMERE_RETIME_H

#include <string>

// Runs `tracktool retime` with its own arguments (argv[0] is the first one
// after "retime"); the exit status.
int retime_main(int argc, char** argv);

// The usage lines of retime, ending in a newline.
const char* retime_usage();

// The whole text file at `path` (at most SYNC_TRACK_TEXT_MAX bytes) in
// *text, as every subcommand of tracktool reads one (tracktool.cpp); false
// with "FILE: not a file", "FILE: larger than 64 MiB" or "FILE: cannot read"
// on stderr.
bool tracktool_read_text(const std::string& path, std::string* text);

#endif
