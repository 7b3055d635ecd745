// The editor's layout file: what it keeps, how a damaged one is refused
// whole, and what a missing one starts with.
#include "layout_file.h"

#include "editor_models.h"

#include "files.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// This header line must come first, ahead of any entries; the parse cases below refuse a missing
// header and one with a different version number.
const char* const magic = "quillmere-editor-layout 1\n";

// The columns' tracks' names, folded ones in brackets.
std::string shown(const Layout& l, const EditorModel& m)
{
    // Unlike the test_layout.cpp helper, this `shown` adds each unfolded column's width as an
    // integer, so widths are compared as well.
    std::string s;
    for (const LayoutColumn& c : l.columns())
        s += (s.empty() ? "" : " ") + (c.group >= 0
                                           ? "[" + l.groups()[(size_t)c.group].name + "]"
                                           : m.track(c.track).name + "/" + std::to_string((int)c.width));
    return s;
}

}  // namespace

TEST(LayoutFile, WhatIsWrittenReadsBackTheSame)
{
    EditorModel m = support::editor_model_named({"a.x", "a.y", "b c", "d.x", "d.y", "e"});
    Layout l;
    l.sync(m);
    l.move(m.find_track("e"), -1);
    l.set_folded("d", true);
    l.hide(m.find_track("a.y"));
    // Four steps of ten from the default 80 give the 120 expected for "b c".
    l.resize(m.find_track("b c"), 4);
    // The bookmarks are given out of order and read back sorted.
    m.set_bookmarks({0, 480, 96});
    const std::string text = format_layout(l, m);

    LayoutFile file;
    std::string err;
    ASSERT_TRUE(parse_layout(text.data(), text.size(), &file, &err)) << err;
    EditorModel m2 =
        support::editor_model_named({"e", "a.x", "a.y", "b c", "d.x", "d.y"});  // another load order
    Layout l2;
    l2.sync(m2);
    apply_layout(file, &l2, &m2);
    EXPECT_EQ(shown(l2, m2), "a.x/80 b c/120 [d] e/80");
    EXPECT_EQ(shown(l2, m2), shown(l, m));
    EXPECT_EQ(m2.bookmarks(), (std::vector<int>{0, 96, 480}));
    // Formatting again after the round trip must give byte for byte the same text.
    EXPECT_EQ(format_layout(l2, m2), text);
}

TEST(LayoutFile, ADamagedFileIsRefusedWholeSayingWhereAndWhy)
{
    const std::string many_entries = [] {
        std::string s = magic;
        for (int i = 0; i <= max_layout_entries; i++)
            s += "bookmark 1\n";
        return s;
    }();
    // Errors read "line N: why". Blank and comment lines before the header are passed over, so the
    // line named is the last one reached. Tab and NUL count as control bytes, and the NUL case
    // passes an explicit length so that the string keeps it. A bookmark must be a non-negative int
    // written in digits only, and a width must have no sign, lie within 40 to 400, and be followed
    // by a name.
    struct {
        std::string bytes;
        const char* err;  // "" when it parses
    } cases[] = {
        {"", "line 1: not a layout file (no \"quillmere-editor-layout 1\")"},
        {"# only a comment\n\n", "line 2: not a layout file (no \"quillmere-editor-layout 1\")"},
        {"quillmere-editor-layout 2\n", "line 1: not a layout file (no \"quillmere-editor-layout 1\")"},
        {"\x89PNG\r\n", "line 1: not a layout file (no \"quillmere-editor-layout 1\")"},
        {std::string(magic) + "order a\nshow b\n", "line 3: unknown entry 'show'"},
        {std::string(magic) + "order a\x01" + "b\n", "line 2: a control byte"},
        {std::string(magic) + "order a\tb\n", "line 2: a control byte"},
        {std::string(magic) + std::string("hide a\0b\n", 9), "line 2: a control byte"},
        {std::string(magic) + "order " + std::string(max_layout_line, 'n') + "\n",
         "line 2: longer than 300 bytes"},
        {std::string(magic) + "fold\n", "line 2: 'fold' without a name"},
        {std::string(magic) + "hide \n", "line 2: 'hide' without a name"},
        {std::string(magic) + "bookmark -1\n", "line 2: a bookmark's row is not a row"},
        {std::string(magic) + "bookmark 12x\n", "line 2: a bookmark's row is not a row"},
        {std::string(magic) + "bookmark 2147483648\n", "line 2: a bookmark's row is not a row"},
        {std::string(magic) + "bookmark 99999999999999999999\n", "line 2: a bookmark's row is not a row"},
        {std::string(magic) + "width 39 a\n", "line 2: a width is not 40 to 400 pixels and a name"},
        {std::string(magic) + "width 401 a\n", "line 2: a width is not 40 to 400 pixels and a name"},
        {std::string(magic) + "width 100\n", "line 2: a width is not 40 to 400 pixels and a name"},
        {std::string(magic) + "width +90 a\n", "line 2: a width is not 40 to 400 pixels and a name"},
        {many_entries, "line 20002: more than 20000 entries"},
        // What parses: CR LF ends, no last newline, names with spaces, and
        // names of tracks the editor does not hold.
        {"quillmere-editor-layout 1\r\nhide a b\r\nwidth 400 no such track\r\nbookmark 2147483647", ""},
    };
    for (const auto& c : cases) {
        LayoutFile file;
        // The order is seeded so that a refused parse can be seen to empty the result, not leave
        // stale entries in it.
        file.order.push_back("left over");
        std::string err;
        const bool ok = parse_layout(c.bytes.data(), c.bytes.size(), &file, &err);
        // An empty expected error marks the one case that should parse.
        EXPECT_EQ(ok, *c.err == '\0') << c.bytes.substr(0, 60);
        if (!ok) {
            EXPECT_EQ(err, c.err) << c.bytes.substr(0, 60);
            EXPECT_TRUE(file.order.empty() && file.hidden.empty() && file.bookmarks.empty());
        } else {
            // In the parsing case the hidden name keeps its inner space, and the width line for a
            // track that does not exist is still accepted.
            EXPECT_EQ(file.hidden, std::vector<std::string>{"a b"});
            EXPECT_EQ(file.bookmarks, std::vector<int>{2147483647});
        }
    }
}

TEST(LayoutFile, LoadingFallsBackToTheDefaultWithOneLine)
{
    support::TempDir dir;
    const std::string path = dir / layout_file_name;
    // Two track texts naming the piece's sections, as Vanterra's do.
    ASSERT_TRUE(support::write_file(dir / "a.x.txt",
                                    "# -- intro (bars 1-8) --\n0 1 step\n"
                                    "  # -- build (bars 9-16) --\n384 2 step\n"));
    ASSERT_TRUE(support::write_file(dir / "a.y.txt",
                                    "# -- build (bars 9-16) --\n# -- drop (bars 17-24) --\n"
                                    "0 1 step # (bars 30) is no section\n"));
    struct {
        const char* name;
        std::string bytes;  // "-" : no file; "/" : a folder there
        LayoutOutcome outcome;
        const char* status;
        const char* columns;
        std::vector<int> bookmarks;
    } cases[] = {
        {"missing",
         "-",
         LAYOUT_MISSING,
         "No layout file DIR/editor.layout yet: the default layout, bookmarks at 3 section(s).",
         "a.x a.y b",
         {0, 384, 768}},
        {"good",
         std::string(magic) + "order b\nfold a\nbookmark 5\n",
         LAYOUT_READ,
         "Layout from DIR/editor.layout.",
         "b [a]",
         {5}},
        {"damaged",
         std::string(magic) + "order b\nfold a\nbookmark x\n",
         LAYOUT_DAMAGED,
         "Layout file DIR/editor.layout: damaged (line 4: a bookmark's row is not a row); using the default "
         "layout.",
         "a.x a.y b",
         {7}},
        {"a folder",
         "/",
         LAYOUT_DAMAGED,
         "Layout file DIR/editor.layout: not a file; using the default layout.",
         "a.x a.y b",
         {7}},
        {"too large",
         std::string(magic) + std::string(max_layout_file_size, '#'),
         LAYOUT_DAMAGED,
         "Layout file DIR/editor.layout: larger than 1 MiB; using the default layout.",
         "a.x a.y b",
         {7}},
    };
    // Whatever the previous case left at the path, file or folder, is removed first.
    for (const auto& c : cases) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (c.bytes == "/") {
            std::filesystem::create_directory(path);
        } else if (c.bytes != "-") {
            ASSERT_TRUE(support::write_file(path, c.bytes));
        }
        EditorModel m = support::editor_model_named({"a.x", "a.y", "b"});
        // At 48 rows a bar, the section headings at bars 1, 9 and 17 fall on rows 0, 384 and 768.
        // The indented heading counts, "build" appearing in both texts gives one bookmark, and
        // "(bars 30)" after data on a line is no heading.
        m.rows_per_bar = 48;
        // The preset bookmark survives every refused file, since nothing from it is applied, not
        // even its valid "order" and "fold" lines. A good file's bookmarks replace it, and a
        // missing file gives the section bookmarks instead.
        m.set_bookmarks({7});
        Layout l;
        // The outcome is preset to LAYOUT_READ so the missing and damaged cases must overwrite it.
        LayoutOutcome outcome = LAYOUT_READ;
        std::string status = load_layout(dir.path(), &l, &m, &outcome);
        EXPECT_EQ(outcome, c.outcome) << c.name;
        // The temporary folder's path is replaced by "DIR" so the expected status text does not
        // depend on where the folder is.
        const size_t at = status.find(dir.path());
        if (at != std::string::npos)
            status.replace(at, dir.path().size(), "DIR");
        EXPECT_EQ(status, c.status) << c.name;
        std::string cols;
        for (const LayoutColumn& col : l.columns())
            cols +=
                (cols.empty() ? "" : " ") +
                (col.group >= 0 ? "[" + l.groups()[(size_t)col.group].name + "]" : m.track(col.track).name);
        EXPECT_EQ(cols, c.columns) << c.name;
        EXPECT_EQ(m.bookmarks(), c.bookmarks) << c.name;
    }
}

TEST(LayoutFile, SavingReplacesTheFileWhole)
{
    support::TempDir dir;
    // The old file is longer than the new text, so reading back exactly the new text shows that no
    // tail of the old content is left.
    ASSERT_TRUE(support::write_file(dir / layout_file_name, std::string(5000, 'x')));
    // An empty message means the save succeeded.
    EXPECT_EQ(save_layout(dir.path(), std::string(magic) + "bookmark 3\n"), "");
    EXPECT_EQ(support::read_file(dir / layout_file_name), std::string(magic) + "bookmark 3\n");
    // A file where the folder should be: the reason (the system's words),
    // and nothing written.
    ASSERT_TRUE(support::write_file(dir / "plain", "p"));
    // "plain" is a file, so the layout file inside it cannot be made; the message is this prefix
    // followed by the system's reason.
    const std::string said = save_layout(dir / "plain", "x");
    const std::string start = "Cannot save the layout " + (dir / "plain") + "/editor.layout: ";
    EXPECT_EQ(said.substr(0, start.size()), start);
    EXPECT_GT(said.size(), start.size());
    EXPECT_EQ(support::read_file(dir / "plain"), "p");
}

namespace {

// `line` with the folder's path as DIR.
std::string in_dir(std::string line, const std::string& dir)
{
    // Every occurrence is replaced, not just the first.
    for (size_t at; (at = line.find(dir)) != std::string::npos;)
        line.replace(at, dir.size(), "DIR");
    return line;
}

// The lines of `text` that start with `word`.
std::vector<std::string> lines_of(const std::string& text, const std::string& word)
{
    std::vector<std::string> out;
    // A last line without a newline ends at the text's size.
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        // The word is compared together with a following space, so "order" does not match a line
        // starting "orders".
        if (text.compare(at, word.size() + 1, word + " ") == 0)
            out.push_back(text.substr(at, end - at));
    }
    return out;
}

}  // namespace

TEST(LayoutFile, AWrittenLayoutNamesOnlyTracksThatAreHereAndStaysReadable)
{
    support::TempDir dir;
    const std::string path = dir / layout_file_name;
    // Thousands of names asked for by demos of earlier runs, which are
    // neither tracks now nor texts here: "t" has a text that does not load.
    std::string stale = std::string(magic) + "order b\n";
    for (int i = 0; i < 5000; i++)
        stale += "order gone." + std::to_string(i) + "\n";
    // Of the stale names, only "t" has a text in the folder, even one that does not load.
    stale += "order t\norder a.x\nfold a\nhide gone.7\nwidth 120 b\nbookmark 96\n";
    ASSERT_TRUE(support::write_file(path, stale));
    // The presence of "t.txt" is what keeps "order t" in the written file, while the thousands of
    // "gone." names are dropped from the order. "hide gone.7" is still written even though no such
    // track is here.
    ASSERT_TRUE(support::write_file(dir / "t.txt", "not a track\n"));
    EditorModel m = support::editor_model_named({"a.x", "a.y", "b"});
    Layout l;
    LayoutOutcome outcome;
    load_layout(dir.path(), &l, &m, &outcome);
    ASSERT_EQ(outcome, LAYOUT_READ);
    m.add_track("new");  // asked for by this run's demo
    l.sync(m);
    // `kept` remembers what was last written, so the second call below finds nothing changed and
    // writes nothing.
    LayoutKept kept;
    EXPECT_EQ(in_dir(keep_layout(dir.path(), l, m, &kept), dir.path()),
              "Saved the layout in DIR/editor.layout.");
    const std::string text = support::read_file(path);
    EXPECT_EQ(lines_of(text, "order"),
              (std::vector<std::string>{"order b", "order t", "order a.x", "order a.y", "order new"}));
    EXPECT_EQ(lines_of(text, "fold"), (std::vector<std::string>{"fold a"}));
    EXPECT_EQ(lines_of(text, "hide"), (std::vector<std::string>{"hide gone.7"}));
    EXPECT_EQ(lines_of(text, "width"), (std::vector<std::string>{"width 120 b"}));
    EXPECT_EQ(keep_layout(dir.path(), l, m, &kept), "") << "written once";

    // Layouts the reader would refuse are not written: the file stays.
    struct {
        const char* what;
        std::function<void(EditorModel*, Layout*)> grow;
        const char* line;
    } too_big[] = {
        {"over 1 MiB: thousands of long names hidden and widened",
         [](EditorModel*, Layout* bl) {
             // Each name is about 285 bytes, so its hide line (about 290 bytes) and its width line
             // (about 295 bytes) each stay under the 300-byte line limit. Across 2000 names,
             // roughly 1.17 MB, only the file's total size is too large.
             for (int i = 0; i < 2000; i++) {
                 const std::string name = std::to_string(i) + "." + std::string(280, 'n');
                 bl->set_hidden(name, true);
                 bl->set_width(name, 120.0f);
             }
         },
         "Layout not saved: DIR/editor.layout would be larger than 1 MiB, which the editor refuses to read; "
         "the file "
         "is left as it was."},
        {"more entries than the reader takes",
         [](EditorModel* big, Layout*) {
             std::vector<int> rows;
             // `max_layout_entries` + 1 bookmarks give one entry more than the reader accepts.
             for (int r = 0; r <= max_layout_entries; r++)
                 rows.push_back(r);
             big->set_bookmarks(rows);
         },
         "Layout not saved: DIR/editor.layout would be damaged (line 20003: more than 20000 entries), which "
         "the "
         "editor refuses to read; the file is left as it was."},
    };
    for (const auto& c : too_big) {
        SCOPED_TRACE(c.what);
        EditorModel big = support::editor_model_named({"a.x", "a.y", "b"});
        Layout bl;
        bl.sync(big);
        c.grow(&big, &bl);
        // A fresh `LayoutKept` for each case, so that nothing counts as already written.
        LayoutKept none;
        EXPECT_EQ(in_dir(keep_layout(dir.path(), bl, big, &none), dir.path()), c.line);
        // The file still holds the text from the first save.
        EXPECT_TRUE(support::read_file(path) == text) << "the file is left as it was";
    }
}

TEST(LayoutFile, ALayoutRefusedAtStartIsMovedAsideNeverWrittenOver)
{
    support::TempDir dir;
    const std::string path = dir / layout_file_name;
    // The "bookmark x" line makes the file be refused at load time, so it counts as damaged.
    const std::string refused = std::string(magic) + "fold a\nbookmark x\n";
    ASSERT_TRUE(support::write_file(path, refused));
    // A start that refuses it, twice: the second finds the first's .bad.
    const char* said[] = {
        "Moved the unreadable DIR/editor.layout to DIR/editor.layout.bad.  Saved the layout in "
        "DIR/editor.layout.",
        "Layout not saved: DIR/editor.layout could not be read at start and DIR/editor.layout.bad is taken; "
        "move "
        "one of them away.",
    };
    for (const char* line : said) {
        SCOPED_TRACE(line);
        // The refused file is written again before each pass, since the first pass moves it away.
        ASSERT_TRUE(support::write_file(path, refused));
        EditorModel m = support::editor_model_named({"a.x", "a.y", "b"});
        Layout l;
        LayoutOutcome outcome;
        load_layout(dir.path(), &l, &m, &outcome);
        ASSERT_EQ(outcome, LAYOUT_DAMAGED);
        // `kept` is seeded with the text of the default layout loaded in its place, so keeping
        // that unchanged layout writes nothing and leaves the refused file alone.
        LayoutKept kept{format_layout(l, m), true};
        EXPECT_EQ(keep_layout(dir.path(), l, m, &kept), "") << "unchanged: nothing written";
        // Hiding "b" changes the layout, so keeping must write. The first pass moves the refused
        // file to ".bad" before saving, and the second finds ".bad" already taken and writes
        // nothing.
        l.hide(m.find_track("b"));
        EXPECT_EQ(in_dir(keep_layout(dir.path(), l, m, &kept), dir.path()), line);
        // In both passes ".bad" holds the refused content: the first pass made it, and the second
        // left it alone.
        EXPECT_EQ(support::read_file(path + ".bad"), refused);
    }
    EXPECT_EQ(support::read_file(path), refused) << "the second start's file is left as it was";
}
