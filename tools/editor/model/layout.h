// layout.h: which tracks the editor shows, in which order and how wide.
//
// Tracks group by their names' prefixes, as the names nest at ':' and '.':
// "scene:camera.pos.x" lies in "scene", "scene:camera" and
// "scene:camera.pos". A prefix is a group when at least two tracks share it
// (a group of one would only hide its track behind another name).
//
// A Layout keeps, by track name so that it survives a restart and other
// editors' track lists: the order of the columns (the model's order unless
// changed), the folded groups, the hidden tracks and each track's column
// width. columns() turns them into what the grid shows: one column per shown
// track, in order, except that a folded group shows as one narrow column,
// where its first shown track stands, marking the keys of all its shown
// tracks. A track counts by its index into the model (model.h), whose
// indices never change.
//
// The cursor always stands on a column's track: place_cursor() moves it off
// a hidden track or a folded group's other tracks after each change.
//
// find_tracks() is Ctrl+F's search: the tracks whose names hold a text.
//
// Nothing here knows about windows or files (layout_file.h reads and writes
// a Layout). Threads: one. Failures: none; unknown names are kept aside and
// never shown.
#ifndef QUILLMERE_EDITOR_LAYOUT_H
#define QUILLMERE_EDITOR_LAYOUT_H

#include "model.h"

#include <set>
#include <string>
#include <vector>

// One group of tracks: a prefix two or more track names share.
struct TrackGroup {
    std::string name;         // the prefix, e.g. "scene:camera"
    int parent = -1;          // the group it lies in (an index into the same list), or -1
    std::vector<int> tracks;  // its tracks (model indices), in the names' order
};

// The groups of `names`, outer groups before the groups inside them and
// otherwise in the order of the names' sorted prefixes.
std::vector<TrackGroup> group_tracks(const std::vector<std::string>& names);

// A column of the grid.
struct LayoutColumn {
    int track = 0;            // the track shown (a folded group: its first shown track)
    int group = -1;           // the folded group it stands for (index into groups()), or -1
    std::vector<int> tracks;  // the tracks whose keys it shows
    float width = 0;          // its width in pixels at scale 1
};

// Widths of a column at scale 1, in pixels.
const float layout_default_width = 80.0f;
const float layout_min_width = 40.0f;
const float layout_max_width = 400.0f;
const float layout_folded_width = 40.0f;

// The tracks the grid shows and how; see the top of this file.
class Layout {
public:
    // Takes in the model's tracks: new ones join the order (where the saved
    // order put them, else at the end); the groups are found again when the
    // tracks changed. Cheap when nothing changed.
    void sync(const EditorModel& model);

    // The groups of the model's tracks.
    const std::vector<TrackGroup>& groups() const { return groups_; }
    // The columns the grid shows, in order.
    const std::vector<LayoutColumn>& columns() const { return columns_; }
    // The column showing track `t`, or -1 when it is hidden.
    int column_of(int t) const;

    // Folds the innermost group of track `t` that is not folded (`outermost`:
    // its outermost group); a track of a folded column unfolds that group
    // instead. False when `t` lies in no group.
    bool toggle_fold(int t, bool outermost);
    // True when the group called `name` is folded.
    bool folded(const std::string& name) const { return folded_.count(name) > 0; }
    // Folds or unfolds the group called `name` (any name: unknown ones are
    // kept for tracks to come).
    void set_folded(const std::string& name, bool on);

    // Hides track `t`; false when it is hidden already.
    bool hide(int t);
    // Shows every hidden track; the number shown.
    int show_all();
    // True when track `t` is hidden.
    bool hidden(int t) const;
    // Hides or shows the track called `name` (unknown names kept, as above).
    void set_hidden(const std::string& name, bool on);

    // Moves the column of track `t` one column left (`direction` -1) or
    // right (1), its folded group's tracks with it; false at an end.
    bool move(int t, int direction);
    // The order of the track names (known and kept unknown ones).
    const std::vector<std::string>& order() const { return order_; }
    // Replaces the order: the names listed come first, in that order; the
    // rest follow as they stood.
    void set_order(const std::vector<std::string>& names);

    // Widens (`steps` > 0) or narrows track `t`'s column by 10 pixels a step.
    void resize(int t, int steps);
    // Track `t`'s column width at scale 1.
    float width(int t) const;
    // Sets the width of the track called `name` (clamped).
    void set_width(const std::string& name, float width);
    // The widths that differ from the default, by name.
    const std::vector<std::pair<std::string, float>> widths() const;
    // The folded groups' and the hidden tracks' names, sorted.
    const std::set<std::string>& folded_names() const { return folded_; }
    const std::set<std::string>& hidden_names() const { return hidden_; }

    // The track of the column `direction` columns away from the one that
    // shows track `t`, stopping at the ends; `t` when nothing shows.
    int step(int t, int direction) const;
    // Shows track `t`: unhides it and unfolds the groups it lies in.
    void reveal(int t);
    // Puts the model's cursor on the track of the column nearest to it
    // when its track is hidden or inside a folded group.
    void place_cursor(EditorModel* model) const;

private:
    void rebuild();
    int position(int t) const;  // t's place in order_, -1 if none

    std::vector<std::string> names_;  // the model's names, by index
    std::vector<TrackGroup> groups_;
    std::vector<std::string> order_;  // names, display order
    std::set<std::string> folded_, hidden_;
    std::vector<std::pair<std::string, float>> widths_;  // non-default widths
    std::vector<LayoutColumn> columns_;
    std::vector<int> column_of_;  // by track index
};

// Ctrl+F: the tracks whose names hold `text`, ignoring case, in the
// model's order; all of them for "".
std::vector<int> find_tracks(const EditorModel& model, const std::string& text);

// Ctrl+F's state: the text being looked for and the match chosen.
struct TrackFind {
    bool active = false;  // Ctrl+F was pressed and neither Enter nor Escape yet
    std::string text;     // what is typed
    int choice = 0;       // the match Enter jumps to (Up and Down move it)
};

#endif
