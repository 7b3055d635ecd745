// track_files.h: the editor's tracks as the text files of a folder.
//
// Each track is one file in the tracks folder (sync/text by default) named
// after the track as track files name it, with ".txt" instead of ".track":
// "scene:dof.focus" is "scene-3Adof.focus.txt" (sync_path_encode). The text
// is the tracktool format, read with the library's parser.
//
// Loading reads every *.txt of the folder in file-name order, at most
// max_editor_tracks of them. Saving writes only what changed and keeps what
// people wrote in the files: headers, comments on keys and blank lines
// (track_text_lines.h). A track without keys and without a file gets no file.
//
// Only regular files are read, and never with a wait: a FIFO, a folder or a
// device under a track's name is named ("not a file") and left out, or left
// alone when saving. A track whose name track_name_refusal() refuses is
// neither loaded nor saved, so nothing is written outside the folder.
//
// Failures are reported in words, one line each, for the status line; a file
// that does not parse is left out when loading and left alone when saving.
// Threads: one.
#ifndef QUILLMERE_EDITOR_TRACK_FILES_H
#define QUILLMERE_EDITOR_TRACK_FILES_H

#include "model.h"
#include "sync.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Largest text file read, in bytes; a larger one is left out.
const size_t max_text_file_size = SYNC_TRACK_TEXT_MAX;

// The bytes of the regular file at `path`, up to max_text_file_size: 0, or
// an errno value (ENOENT: nothing there) or SYNC_ENOTFILE. Nothing else is
// opened, so a FIFO cannot block the editor.
int read_text_file(const std::string& path, std::string* text);

// The track name of a file name ("scene-3Adof.focus.txt" -> "scene:dof.focus");
// "" when it is not a track's text file.
std::string track_name_of_file(const std::string& file_name);

// The file name of a track's text ("scene:dof.focus" -> "scene-3Adof.focus.txt").
std::string text_file_of_track(const std::string& name);

// The file names of the track texts in folder `dir` (whatever stands under
// them), sorted; `problem`, when given, says why the folder could not be
// listed (to the end).
std::vector<std::string> text_files_in(const std::string& dir, std::string* problem = nullptr);

// Loads the tracks of folder `dir`; `problems` gets one line per file left out.
std::vector<EditorTrack> load_text_tracks(const std::string& dir, std::vector<std::string>* problems);

// Saves the model's tracks into `dir`; the number of files written, with
// `problems` holding one line per file that could not be saved. The tracks
// whose `skip` entry is true are left alone (text_watch.h: their files
// changed on disk too). `unchanged`, when given, is asked about track t
// just before its file is replaced (TextWatch::unchanged): false leaves the
// file alone, as a skipped track's, with the same line, since it was edited
// by hand while the save ran.
int save_text_tracks(const std::string& dir, const EditorModel& model, std::vector<std::string>* problems,
                     const std::vector<bool>& skip = {}, const std::function<bool(int t)>& unchanged = {});

// The base of the demo's binary track files beside a tracks folder: the
// folder's parent and "demo" ("sync/text" -> "sync/demo", whose files are
// "sync/demo_scene-3Adof.focus.track"; "text" -> "demo").
std::string binary_base_of(const std::string& dir);

// Writes the binary track files of the model's tracks under `base` through
// the library (sync_save_track), as the demo's SAVE_TRACKS does, so that a
// save without a demo leaves no stale file for the release player: every
// track with keys, and every track without keys whose text file is there
// (it says the track is empty). A track neither has is left alone, and so
// are refused names and the tracks whose `skip` entry is true. The number of
// files written; `problems` gets one line per file that could not be.
int save_binary_tracks(const std::string& base, const std::string& dir, const EditorModel& model,
                       std::vector<std::string>* problems, const std::vector<bool>& skip = {});
// The same for tracks kept aside (a save's keys, editor_save.h).
int save_binary_tracks(const std::string& base, const std::string& dir, const std::vector<EditorTrack>& tracks,
                       std::vector<std::string>* problems, const std::vector<bool>& skip = {});

// The binary file of track `name` under `base` ("sync/demo" and "post:a" ->
// "sync/demo_post-3Aa.track"), as the library names it; "" when the library
// would cut the path (it would name another file).
std::string binary_track_path(const std::string& base, const std::string& name);

// The names of the tracks a save would leave without keys where keys may
// stand now, in the model's order: a track without keys whose text file
// holds keys, and a track of `served` (model indices: the tracks a demo
// asked for, which it saves too) without keys and without a text file, whose
// keys the editor never had (a text that cannot be read or parsed counts as
// none).
std::vector<std::string> tracks_emptied_by_save(const std::string& dir, const EditorModel& model,
                                                const std::vector<int>& served);

#endif
