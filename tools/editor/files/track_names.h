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
// A column's header shows the parts of its name that tell it from the other
// columns' names (track_labels(), fit_track_label()): five columns
// `scene:bulb0.power.mode` .. `scene:bulb4.power.mode` read `bulb0 mode` ..
// `bulb4 mode`, a lone `post:fade.white` reads `white`.
//
// Pure functions, no state, but say(), which prints. Threads: any.
#ifndef QUILLMERE_EDITOR_TRACK_NAMES_H
#define QUILLMERE_EDITOR_TRACK_NAMES_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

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

// The parts of a name, split at ':' and '.', that a header shows.
struct TrackLabel {
    std::vector<std::string> distinct;  // earlier parts that tell it from the names ending alike, in order
    std::string last;                   // the name's last part ("mode")
};

// The label of each of `names` (the names the columns show: tracks, and
// folded groups by their prefix): its last part, and before it, for each
// other name with the same last part, the part nearest the end (the names
// lined up at their ends) where the two differ. Names alone in their last
// part get it only ("post:fade.white" -> "white").
std::vector<TrackLabel> track_labels(const std::vector<std::string>& names);

// `label` as text that fits `width` as measured by `measure` (characters in
// the tests, pixels on screen), keeping what tells it apart the longest:
// "bulb3 mode", then the last part shortened ("bulb3 mo."), then without it
// ("bulb3"), then the distinct parts losing their start ("lb3", "3").
// A label without distinct parts shortens its last part ("glit.", "g").
// The shortest form is returned when nothing fits. Cuts never split a
// UTF-8 sequence.
std::string fit_track_label(const TrackLabel& label, float width,
                            const std::function<float(const std::string&)>& measure);

// One line on stderr, as printable text: status lines and logs quote track
// names, paths and what peers sent.
void say(const std::string& line);

#endif
