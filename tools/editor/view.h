// view.h: the editor's window contents, drawn with Dear ImGui.
//
// view_frame() draws the tracker over the whole window: track names across
// the top, each shortened to what tells it from the others (track_names.h;
// a folded group as one narrow column marking its tracks' keys,
// hidden tracks left out: layout.h), rows down the left with a ruler (a faint line every beat, a
// strong one and the bar's number every bar), the soundtrack's waveform
// beside it (waveform.h: its peaks, or its kicks scaled to the largest
// shown), one column per track with each
// key's value and, between keys, the interpolated value shaded by the key's
// type; a small curve of the cursor's track, its keys drawn as handles to
// drag; and the status line (or a block shaping's prompt). The keys are
// handled before it, by apply_input (keys.h).
//
// Threads: the window's thread, between ImGui::NewFrame and ImGui::Render.
#ifndef QUILLMERE_EDITOR_VIEW_H
#define QUILLMERE_EDITOR_VIEW_H

#include "layout.h"
#include "model.h"
#include "waveform.h"

#include <string>

// What the frame around the view knows and shows.
struct ViewState {
    bool playing = false;             // the demo plays (Space pauses it)
    bool connected = false;           // a demo is connected
    std::string status;               // the server's status line
    std::string note;                 // the last command's word: a save's, a load's, an edit's
    float scale = 1.0f;               // size of text and columns (0.5 to 4)
    Waveform* waveform = nullptr;     // the soundtrack's column; null: none
    WaveView wave_view = WAVE_PEAKS;  // what the column shows (w switches)
    int zoom_level = 0;               // rows a line: zoom.h
    const Layout* layout = nullptr;   // the columns (layout.h); null: every track in order
    const TrackFind* find = nullptr;  // Ctrl+F while it is open; null: none
};

// Draws the editor over the whole window.
void view_frame(const EditorModel& model, const ViewState& state);

// The track and row of the cell at window point (x, y) as the last frame
// drew them; false outside the grid's cells.
bool view_cell_at(float x, float y, int* track, int* row);

// The track and row of the key whose handle in the curve view lies within
// a few pixels of window point (x, y), as the last frame drew it.
bool view_curve_key_at(float x, float y, int* track, int* row);

// The value at height `y` of the curve view, on the scale the last frame
// drew (held while a key's value is dragged).
double view_curve_value_at(float y);

// The track whose name the last frame drew at window point (x, y): -1
// above the ruler (where the hidden tracks are counted); false elsewhere.
bool view_header_at(float x, float y, int* track);

// The step a drag of the curve view's keys rounds to, on the scale the last
// frame drew (drag_step(); the model takes a tenth of it for Shift).
double view_curve_step();

// Width of the waveform column at scale 1, in pixels.
const float waveform_column_width = 56.0f;

#endif
