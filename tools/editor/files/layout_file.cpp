// layout_file.cpp: see layout_file.h.
#include "layout_file.h"

#include "sync.h"
#include "track_files.h"
#include "track_names.h"
#include "track_text_lines.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Must match the first line that is neither blank nor a '#' comment exactly; parse_layout refuses
// a file without it, and format_layout writes it right after its comment line.
const char* const layout_magic = "quillmere-editor-layout 1";

// The whole number `s` (digits only, at most `max`); false otherwise.
bool parse_count(const std::string& s, long long max, long long* out)
{
    // Ten digits at most keep v below 10^10, so the sum cannot overflow a long long before the max
    // check; "2147483648" passes the length test but is refused against INT_MAX.
    if (s.empty() || s.size() > 10) return false;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > max) return false;
    *out = v;
    return true;
}

// Moves the layout file refused at start aside to PATH.bad, so that the
// maker's file is never written over; "" (with `moved` saying so when there
// was a file), or the line saying why nothing may be written.
std::string move_aside(const std::string& path, std::string* moved)
{
    // Any entry at PATH.bad counts as taken, even a symbolic link that points nowhere, so an
    // earlier .bad file is never replaced.
    const std::string bad = path + ".bad";
    std::error_code ec;
    if (std::filesystem::symlink_status(bad, ec).type() != std::filesystem::file_type::not_found)
        return "Layout not saved: " + path + " could not be read at start and " + bad +
               " is taken; move one of them away.";
    std::filesystem::rename(path, bad, ec);
    if (!ec) {
        *moved = "Moved the unreadable " + path + " to " + bad + ".  ";
        return "";
    }
    if (ec == std::errc::no_such_file_or_directory) return "";  // gone meanwhile: nothing to keep
    return "Layout not saved: cannot move " + path + " aside to " + bad + ": " + ec.message();
}

}  // namespace

bool parse_layout(const char* data, size_t size, LayoutFile* out, std::string* err)
{
    *out = LayoutFile();
    size_t at = 0;
    int line_no = 0, entries = 0;
    bool magic = false;
    auto fail = [&](const std::string& why) {
        *err = "line " + std::to_string(std::max(1, line_no)) + ": " + why;
        *out = LayoutFile();
        return false;
    };
    while (at < size) {
        line_no++;
        // The search is bounded to the bytes left, and a last line with no newline runs to `size`.
        const char* nl = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
        size_t end = nl ? (size_t)(nl - data) : size;
        std::string line(data + at, end - at);
        at = nl ? end + 1 : size;
        // Only one trailing '\r' is dropped, before the length check, so "\r\n" ends a line and
        // the limit excludes the line's end.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > max_layout_line)
            return fail("longer than " + std::to_string(max_layout_line) + " bytes");
        // A tab or a lone '\r' inside a line is refused; bytes from 0x80 up pass, so UTF-8 names
        // are kept.
        for (unsigned char c : line)
            if (c < 0x20 || c == 0x7F) return fail("a control byte");
        // Comments and blanks may come before the magic line and never count as entries.
        if (line.empty() || line[0] == '#') continue;
        if (!magic) {
            if (line != layout_magic) return fail(std::string("not a layout file (no \"") + layout_magic + "\")");
            magic = true;
            continue;
        }
        // Entries are counted before their word is checked, so an unknown word also counts toward
        // the limit.
        if (++entries > max_layout_entries)
            return fail("more than " + std::to_string(max_layout_entries) + " entries");
        const size_t sp = line.find(' ');
        const std::string word = line.substr(0, sp);
        // With no space the whole line is the word and the rest is empty, so "order" alone fails
        // at the empty-name check below.
        const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (word == "bookmark") {
            long long row;
            if (!parse_count(rest, INT_MAX, &row)) return fail("a bookmark's row is not a row");
            out->bookmarks.push_back((int)row);
            continue;
        }
        if (word == "width") {
            const size_t sp2 = rest.find(' ');
            long long w;
            if (sp2 == std::string::npos || !parse_count(rest.substr(0, sp2), (long long)layout_max_width, &w) ||
                w < (long long)layout_min_width)
                return fail("a width is not 40 to 400 pixels and a name");
            out->widths.push_back({rest.substr(sp2 + 1), (float)w});
            continue;
        }
        // Duplicate names are kept as written; what they mean is left to the Layout setters.
        std::vector<std::string>* list = word == "order"  ? &out->order
                                         : word == "fold" ? &out->folded
                                         : word == "hide" ? &out->hidden
                                                          : nullptr;
        if (!list) return fail("unknown entry '" + word + "'");
        if (rest.empty()) return fail("'" + word + "' without a name");
        list->push_back(rest);
    }
    // A file holding only comments and blank lines is refused the same way as one with a wrong
    // first line.
    if (!magic) return fail(std::string("not a layout file (no \"") + layout_magic + "\")");
    return true;
}

std::string format_layout(const Layout& layout, const EditorModel& model, const std::set<std::string>& with_text)
{
    std::string s = "# The sync editor's columns and bookmarks (see README, \"The sync editor\").\n";
    s += layout_magic;
    s += "\n";
    // Only tracks that are here: names asked for once and gone since would
    // pile up over the runs.
    for (const std::string& n : layout.order())
        if (model.find_track(n) >= 0 || with_text.count(n)) s += "order " + n + "\n";
    // Folded and hidden names are written without the model filter that the order gets.
    for (const std::string& n : layout.folded_names()) s += "fold " + n + "\n";
    for (const std::string& n : layout.hidden_names()) s += "hide " + n + "\n";
    // The width is truncated to a whole number (123.7 becomes 123), because parse_layout reads
    // whole digits only.
    for (const auto& w : layout.widths()) s += "width " + std::to_string((int)w.second) + " " + w.first + "\n";
    for (int row : model.bookmarks()) s += "bookmark " + std::to_string(row) + "\n";
    return s;
}

void apply_layout(const LayoutFile& file, Layout* layout, EditorModel* model)
{
    // Every entry of the file is set before sync and place_cursor run, so those two see the file's
    // order, folds, widths and bookmarks together.
    layout->set_order(file.order);
    for (const std::string& n : file.folded) layout->set_folded(n, true);
    for (const std::string& n : file.hidden) layout->set_hidden(n, true);
    for (const auto& w : file.widths) layout->set_width(w.first, w.second);
    model->set_bookmarks(file.bookmarks);
    layout->sync(*model);
    layout->place_cursor(model);
}

std::string load_layout(const std::string& dir, Layout* layout, EditorModel* model, LayoutOutcome* outcome)
{
    const std::string path = dir + "/" + layout_file_name;
    LayoutOutcome ignored;
    if (!outcome) outcome = &ignored;
    *outcome = LAYOUT_DAMAGED;
    // The layout is synced first, so a refused file still leaves a default layout matching the
    // model's tracks.
    layout->sync(*model);
    char* data = nullptr;
    size_t size = 0;
    const int e = sync_read_file(path.c_str(), max_layout_file_size, &data, &size);
    // Only a missing file gives section bookmarks; any other read error keeps the model's
    // bookmarks as they are.
    if (e == ENOENT) {
        *outcome = LAYOUT_MISSING;
        model->set_bookmarks(section_rows(dir, model->rows_per_bar));
        return "No layout file " + path + " yet: the default layout, bookmarks at " +
               std::to_string(model->bookmarks().size()) + " section(s).";
    }
    std::string why;
    LayoutFile file;
    char failure[SYNC_WHY_MAX];
    if (e != 0)
        why = sync_read_failure(e, max_layout_file_size, failure);
    else if (!parse_layout(data, size, &file, &why))
        why = "damaged (" + why + ")";
    // Freed on every path after the read, whether it failed, parsed or not.
    std::free(data);
    if (!why.empty()) return "Layout file " + path + ": " + why + "; using the default layout.";
    apply_layout(file, layout, model);
    *outcome = LAYOUT_READ;
    return "Layout from " + path + ".";
}

std::string save_layout(const std::string& dir, const std::string& text)
{
    const std::string path = dir + "/" + layout_file_name;
    const int e = sync_replace_file(path.c_str(), text.data(), text.size(), nullptr);
    return e == 0 ? "" : "Cannot save the layout " + path + ": " + std::strerror(e);
}

std::string keep_layout(const std::string& dir, const Layout& layout, const EditorModel& model, LayoutKept* kept)
{
    std::set<std::string> with_text;
    // Tracks that have only a text file keep their place in the order even when the model has not
    // loaded them.
    for (const std::string& f : text_files_in(dir)) with_text.insert(track_name_of_file(f));
    const std::string text = format_layout(layout, model, with_text);
    // An unchanged text writes nothing and says nothing, so this can be called often.
    if (text == kept->text) return "";
    const std::string path = dir + "/" + layout_file_name;
    std::string line;
    // A file the next start would refuse is never written: it would cost
    // the maker the whole layout then.
    LayoutFile file;
    std::string why;
    char failure[SYNC_WHY_MAX];
    // Refused in the same words a read at the next start would use, with EFBIG standing for the
    // size limit.
    if (text.size() > max_layout_file_size)
        why = sync_read_failure(EFBIG, max_layout_file_size, failure);  // as a read would say
    else if (!parse_layout(text.data(), text.size(), &file, &why))
        why = "damaged (" + why + ")";
    if (!why.empty()) {
        line = "Layout not saved: " + path + " would be " + why +
               ", which the editor refuses to read; the file is left as it was.";
    } else {
        std::string moved;
        // If the move fails, `refused` stays set and nothing is written, so the next call tries
        // the move again.
        if (kept->refused) line = move_aside(path, &moved);
        if (line.empty()) {
            // Cleared once the old file is moved aside or gone; a failed write then has nothing
            // left to move.
            kept->refused = false;
            line = save_layout(dir, text);
            if (line.empty()) {
                // Remembered only on success, so a failed write differs next time and is tried
                // again.
                kept->text = text;
                line = "Saved the layout in " + path + ".";
            }
            // The note about the move is kept even when the write then fails.
            line = moved + line;
        }
    }
    say(line);
    return line;
}

std::vector<int> section_rows(const std::string& dir, double rows_per_bar)
{
    std::vector<int> rows;
    for (const std::string& f : text_files_in(dir)) {
        std::string text;
        if (read_text_file(dir + "/" + f, &text) != 0) continue;  // the track's load says why
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            // Only lines whose first character other than spaces and tabs is '#' can name a
            // section.
            const size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] != '#') continue;
            const int bar = text_section_bar(line);
            // Bar 9 with 4 rows a bar gives row 32; rows_per_bar below 1 counts as 1, the 1e-9
            // pulls a product a hair above a whole number back down to it, and bars of 0 or less
            // are ignored.
            if (bar > 0) rows.push_back((int)std::ceil((bar - 1) * std::max(1.0, rows_per_bar) - 1e-9));
        }
    }
    // Sorted and deduplicated, so a section named in several tracks gives one bookmark.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}
