// The editor's layout: groups from the names, folds, hidden tracks, the
// columns' order and widths, the cursor kept on a shown column, and Ctrl+F.
#include "layout.h"

#include "editor_models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A few of Vanterra's names, nested as the real ones are (in file order).
const std::vector<std::string> names = {
    "post:chroma.amount", "post:chroma.radius",     "post:fade.black",
    "scene:bulb0.power",  "scene:bulb0.power.mode", "scene:camera.pos.x",
    "scene:camera.pos.y", "scene:camera.target.x",  "scene:vignette",
};

// The columns as "name" or "[group]" for a folded one.
std::string shown(const Layout& l, const EditorModel& m)
{
    std::string s;
    for (const LayoutColumn& c : l.columns()) {
        if (!s.empty())
            s += " ";
        // A folded column (group >= 0) prints its group's name in brackets instead of a track
        // name, and `c.group` is then an index into `l.groups()`.
        s += c.group >= 0 ? "[" + l.groups()[(size_t)c.group].name + "]" : m.track(c.track).name;
    }
    return s;
}

}  // namespace

TEST(Layout, TracksGroupByThePrefixesTwoOrMoreNamesShare)
{
    struct {
        std::vector<std::string> names;
        std::vector<std::string> groups;  // "name<parent count"
    } cases[] = {
        // scene:bulb0.power is a prefix of one track only: no group.
        {names,
         {"post<-1:3", "post:chroma<0:2", "scene<-1:6", "scene:bulb0<2:2", "scene:camera<2:3",
          "scene:camera.pos<4:2"}},
        {{"a", "b"}, {}},
        {{"a.x", "b.x"}, {}},
        {{"a.x", "a.y", "a"}, {"a<-1:2"}},
        {{"a:b.c", "a.b"}, {"a<-1:2"}},
        {{":x", ":y", "z."}, {}},  // a separator first or last makes no empty prefix
    };
    // The expected strings show that `parent` is an index into the same returned vector, with -1
    // for a top-level group. For example, "scene:camera.pos<4:2" points at entry 4,
    // "scene:camera", and the trailing count is how many tracks the group holds, six for "scene".
    for (const auto& c : cases) {
        std::vector<TrackGroup> gs = group_tracks(c.names);
        std::vector<std::string> got;
        for (const TrackGroup& g : gs)
            got.push_back(g.name + "<" + std::to_string(g.parent) + ":" + std::to_string(g.tracks.size()));
        // The first name of the case is streamed so that a failure says which case it was.
        EXPECT_EQ(got, c.groups) << c.names.front();
    }
}

TEST(Layout, AFoldedGroupIsOneNarrowColumnWithAllItsTracks)
{
    EditorModel m = support::editor_model_named(names);
    Layout l;
    l.sync(m);
    // Synced with nothing folded, each track is its own column: nine here.
    EXPECT_EQ(l.columns().size(), names.size());
    struct {
        const char* track;  // toggle_fold on it
        bool outermost;
        const char* after;
    } steps[] = {
        {"scene:camera.pos.y", false,
         "post:chroma.amount post:chroma.radius post:fade.black scene:bulb0.power scene:bulb0.power.mode "
         "[scene:camera.pos] scene:camera.target.x scene:vignette"},
        {"scene:camera.target.x", false,
         "post:chroma.amount post:chroma.radius post:fade.black scene:bulb0.power scene:bulb0.power.mode "
         "[scene:camera] scene:vignette"},
        {"post:fade.black", true,
         "[post] scene:bulb0.power scene:bulb0.power.mode [scene:camera] scene:vignette"},
        {"scene:camera.pos.x", false,  // on a folded column: unfolds it
         "[post] scene:bulb0.power scene:bulb0.power.mode [scene:camera.pos] scene:camera.target.x "
         "scene:vignette"},
        {"scene:vignette", true, "[post] [scene]"},
    };
    // With `outermost` false the fold goes to the innermost group around the track: pos.y folds
    // "scene:camera.pos", and target.x, which is in no deeper group, folds "scene:camera". With
    // true it goes to the top group, "post" or "scene". Unfolding "[scene:camera]" in step four
    // brings back "[scene:camera.pos]" still folded, so inner folds survive an outer one.
    for (const auto& s : steps) {
        EXPECT_TRUE(l.toggle_fold(m.find_track(s.track), s.outermost)) << s.track;
        EXPECT_EQ(shown(l, m), s.after) << s.track;
    }
    // After the last step the columns are "[post] [scene]", so index 1 is the scene column
    // carrying all six scene tracks at the folded width.
    const LayoutColumn& scene = l.columns()[1];
    EXPECT_EQ(scene.tracks.size(), 6u);
    EXPECT_EQ(scene.width, layout_folded_width);
    // Any track inside a folded group maps to that group's single column.
    EXPECT_EQ(l.column_of(m.find_track("scene:camera.pos.y")), 1);
    // Stepping left from the [scene] column lands on the [post] column, which is reported through
    // its track "post:chroma.amount".
    EXPECT_EQ(l.step(m.find_track("scene:vignette"), -1), m.find_track("post:chroma.amount"));
    Layout flat;
    flat.sync(support::editor_model_named({"a", "b.x"}));
    // "a" and "b.x" share no prefix, so there is no group to fold: the toggle returns false and
    // the two columns stay.
    EXPECT_FALSE(flat.toggle_fold(1, false));
    EXPECT_EQ(flat.columns().size(), 2u);
}

TEST(Layout, HiddenTracksShowNoColumnAndTheCursorLeavesThem)
{
    EditorModel m = support::editor_model_named(names);
    // Row 7 is set so that the cursor can be seen to keep its row when it changes column.
    m.set_cursor(m.find_track("post:fade.black"), 7, false);
    Layout l;
    l.sync(m);
    EXPECT_TRUE(l.hide(m.cursor_track()));
    // Hiding an already hidden track reports false.
    EXPECT_FALSE(l.hide(m.cursor_track()));
    EXPECT_EQ(l.column_of(m.cursor_track()), -1);
    // The cursor's track has no column now, so `place_cursor` moves it to the next shown column.
    l.place_cursor(&m);
    EXPECT_EQ(m.track(m.cursor_track()).name, "scene:bulb0.power");  // the next column
    EXPECT_EQ(m.cursor_row(), 7);
    // The last column hidden: the one before it.
    m.set_cursor(m.find_track("scene:vignette"), 0, false);
    l.hide(m.cursor_track());
    l.place_cursor(&m);
    EXPECT_EQ(m.track(m.cursor_track()).name, "scene:camera.target.x");
    // Inside a folded group: its column's track.
    m.set_cursor(m.find_track("scene:camera.pos.y"), 0, false);
    // Folding "scene:camera.pos" leaves pos.y inside a column whose own track is pos.x, and
    // `place_cursor` moves the cursor there.
    l.toggle_fold(m.cursor_track(), false);
    l.place_cursor(&m);
    EXPECT_EQ(m.track(m.cursor_track()).name, "scene:camera.pos.x");
    // Two tracks were hidden, fade.black and vignette, and `show_all` returns how many it brought
    // back.
    EXPECT_EQ(l.show_all(), 2);
    EXPECT_EQ(l.columns().size(), names.size() - 1);  // the fold stays
    // `reveal` unfolds the group holding the track, so the fold's two tracks become two columns
    // again.
    l.reveal(m.find_track("scene:camera.pos.y"));
    EXPECT_EQ(l.columns().size(), names.size());
}

// Each case starts from a fresh five-track layout, applies its folds, then moves one column. An
// unfolded "a.x" swaps only with "a.y", while a folded group travels as one column: with a and c
// folded, b moving right passes "[c]" to give "[a] [c] b". A move off either end returns false and
// changes nothing.
TEST(Layout, ColumnsMoveOneColumnAtATimeWithTheirFoldedTracks)
{
    struct {
        std::vector<std::string> folds;
        const char* track;
        int direction;
        bool moved;
        const char* after;
    } cases[] = {
        {{}, "a.x", 1, true, "a.y a.x b c.x c.y"},  {{}, "a.x", -1, false, "a.x a.y b c.x c.y"},
        {{}, "c.y", 1, false, "a.x a.y b c.x c.y"}, {{}, "b", -1, true, "a.x b a.y c.x c.y"},
        {{"a"}, "a.x", 1, true, "b [a] c.x c.y"},   {{"a", "c"}, "b", 1, true, "[a] [c] b"},
        {{"c"}, "c.x", -1, true, "a.x a.y [c] b"},
    };
    for (const auto& c : cases) {
        EditorModel m = support::editor_model_named({"a.x", "a.y", "b", "c.x", "c.y"});
        Layout l;
        l.sync(m);
        for (const std::string& f : c.folds)
            l.set_folded(f, true);
        EXPECT_EQ(l.move(m.find_track(c.track), c.direction), c.moved) << c.track << c.direction;
        EXPECT_EQ(shown(l, m), c.after) << c.track << c.direction;
    }
}

TEST(Layout, SavedOrderPlacesKnownNewAndUnknownNames)
{
    EditorModel m = support::editor_model_named({"b", "a"});
    Layout l;
    // The order is set before the first sync, and it includes a name with no track ("gone"), one
    // not yet added ("c") and a duplicate "a".
    l.set_order({"gone", "c", "a", "a"});
    l.sync(m);
    // "a" takes its place from the saved order, and "b", which the order does not know, comes
    // after it.
    EXPECT_EQ(shown(l, m), "a b");
    m.add_track("c");  // a demo asks for it later: where the order said
    l.sync(m);
    EXPECT_EQ(shown(l, m), "c a b");
    // Unknown names keep their places, the duplicate "a" appears once, and "b" is appended at the
    // end.
    EXPECT_EQ(l.order(), (std::vector<std::string>{"gone", "c", "a", "b"}));
}

TEST(Layout, WidthsStepByTenPixelsWithinTheirLimits)
{
    EditorModel m = support::editor_model_named({"a", "b"});
    Layout l;
    l.sync(m);
    struct {
        int steps;
        float width;
    } cases[] = {{2, 100}, {-3, 70}, {-100, layout_min_width}, {100, layout_max_width}, {-32, 80}};
    for (const auto& c : cases) {
        l.resize(0, c.steps);
        // The width is read both through `width()` and on the column itself, so the two must
        // agree.
        EXPECT_EQ(l.width(0), c.width) << c.steps;
        EXPECT_EQ(l.columns()[0].width, c.width) << c.steps;
    }
    // The final 80 equals the default, so no width entry is kept for column 0.
    EXPECT_TRUE(l.widths().empty());  // back at the default: nothing to keep
    EXPECT_EQ(l.width(1), layout_default_width);
}

TEST(Layout, FindMatchesAnyPartOfANameIgnoringCase)
{
    EditorModel m = support::editor_model_named(names);
    struct {
        const char* text;
        std::vector<int> found;
    } cases[] = {
        {"RADIUS", {1}},
        {".pos", {5, 6}},
        {"power", {3, 4}},
        {"nothing", {}},
        {"", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {":c", {0, 1, 5, 6, 7}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_tracks(m, c.text), c.found) << c.text;
}
