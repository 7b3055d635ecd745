// options.h: the editor's command line.
//
//   quillmere-editor [--listen ADDR] [--port N] [--tracks DIR]
//                    [--rows-per-beat N] [--rows-per-bar N] [--scale F]
//                    [--audio PATH] [--allow-origin ORIGIN]...
//
// Pure parsing: no I/O, so the tests check it as a table. A zero-filled
// (default) record is the defaults: 127.0.0.1, port 1338, sync/text,
// 12 rows a beat, 48 a bar, scale 1, soundtrack vanterra.mp3. Rows of a beat and of a bar may be
// fractions (11.25 rows is a beat at 128 BPM with 24 rows a second).
// --allow-origin may be given again and again: each ORIGIN is a page's
// origin as a browser sends it, SCHEME://HOST[:PORT] without a path (or
// "null"), allowed to connect over WebSocket besides loopback pages
// (websocket.h).
#ifndef QUILLMERE_EDITOR_OPTIONS_H
#define QUILLMERE_EDITOR_OPTIONS_H

#include <string>
#include <vector>

// What the command line asked for.
struct EditorOptions {
    std::string listen = "127.0.0.1";        // address to listen on (numeric)
    int port = 1338;                         // port to listen on; 0 lets the system pick
    std::string tracks = "sync/text";        // folder of the tracks' text files
    double rows_per_beat = 12;               // ruler: rows of a beat (a fraction allowed)
    double rows_per_bar = 48;                // ruler and Page Up/Down: rows of a bar
    double scale = 1.0;                      // size of the text and columns, 0.5 to 4
    std::string audio = "vanterra.mp3";      // the soundtrack of the waveform column
    std::vector<std::string> allow_origins;  // --allow-origin, in order
    bool help = false;                       // --help or -h
};

// Rows a second of the demo's timeline, as the player runs it.
const double editor_rows_per_second = 24.0;

// The usage text, ending in a newline.
const char* editor_usage();

// Parses argv[1..argc-1]; false with `err` naming the bad argument.
bool parse_editor_options(int argc, const char* const* argv, EditorOptions* out, std::string* err);

#endif
