// model.cpp: see model.h.
#include "model.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The key of `keys` at `row`: its index, or where it would be inserted
// (found false).
size_t find_row(const std::vector<track_key>& keys, int row, bool* found)
{
    // Keys stay sorted by row (put_cell inserts at this same place), so a binary search finds the
    // row. With keys at rows 0, 4 and 8, row 4 gives index 1 and found true; row 5 gives index 2
    // and found false.
    auto it = std::lower_bound(keys.begin(), keys.end(), row, [](const track_key& k, int r) { return k.row < r; });
    *found = it != keys.end() && it->row == row;
    // When the row is missing this is the insertion point, which is keys.size() past the last key,
    // so callers check found before reading keys[i].
    return (size_t)(it - keys.begin());
}

// Highest row the cursor reaches; keeps row arithmetic far from overflow.
const int max_row = INT_MAX / 2;

// Words of the status line: "3 key(s)", "row 12 of 'a'", "1.86", "linear".
std::string keys_word(size_t n)
{
    return std::to_string(n) + " key(s)";
}

// %.7g keeps seven significant digits and drops trailing zeros, so 0.1f prints as "0.1" and 1e8 as
// "1e+08".
std::string value_word(float v)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.7g", (double)v);
    return buf;
}

const char* type_word(key_type t)
{
    // The names are looked up by the type's number, and any type that key_type_valid() refuses
    // prints as "?".
    static const char* const names[KEY_TYPE_COUNT] = {"step", "linear", "smooth", "ramp"};
    return key_type_valid(t) ? names[t] : "?";
}

// "rows 12-15", or "row 12" for one.
std::string rows_word(long long row0, long long row1)
{
    // Takes long long so that rows past an int, such as a paste's bottom, still print;
    // rows_word(12, 15) gives "rows 12-15".
    return row0 == row1 ? "row " + std::to_string(row0)
                        : "rows " + std::to_string(row0) + "-" + std::to_string(row1);
}

}  // namespace

// Each message replaces the last one, and said_ goes up each time, so telling the same text twice
// still counts as two messages.
void EditorModel::tell(std::string text)
{
    message_ = std::move(text);
    said_++;
}

std::string EditorModel::cell_word(int t, int row) const
{
    return "row " + std::to_string(row) + " of '" + tracks_[(size_t)t].name + "'";
}

int EditorModel::find_track(const std::string& name) const
{
    // A linear search that returns the first track with exactly this name.
    for (size_t i = 0; i < tracks_.size(); i++)
        if (tracks_[i].name == name) return (int)i;
    return -1;
}

int EditorModel::add_track(const std::string& name)
{
    // A name that already exists returns its own index, so adding a track twice is harmless.
    int i = find_track(name);
    if (i >= 0) return i;
    // At max_editor_tracks no track is added and -1 comes back; new tracks go at the end, so
    // existing indices never shift.
    if (track_count() >= max_editor_tracks) return -1;
    tracks_.push_back(EditorTrack{name, {}});
    return (int)tracks_.size() - 1;
}

namespace {

// Rows of a beat or bar, at least 1; exact multiples land on their row
// despite rounding in the division.
int whole_spans(double row, double span)
{
    // The span is at least 1, and the 1e-9 lets a quotient that rounding leaves just under a whole
    // number (4.9999999999) still count as 5.
    return (int)std::floor(row / std::max(1.0, span) + 1e-9);
}

}  // namespace

int EditorModel::beat_of(int row) const
{
    return whole_spans(row, rows_per_beat);
}

int EditorModel::bar_of(int row) const
{
    return whole_spans(row, rows_per_bar);
}

int EditorModel::beat_in_bar(int row) const
{
    // The row's place inside its bar, counted in beats. With 16 rows a bar and 4 a beat, row 21 is
    // in bar 1, 5 rows in, so it is beat 1.
    return whole_spans(row - bar_of(row) * std::max(1.0, rows_per_bar), rows_per_beat);
}

int EditorModel::bar_rows() const
{
    // Rows a bar rounded to whole rows, at least 1: 12.5 gives 13.
    return std::max(1, (int)std::lround(rows_per_bar));
}

void EditorModel::set_tracks(std::vector<EditorTrack> tracks)
{
    // Swapping in new tracks stops any drag without committing it, drops the selection and resets
    // the whole history with its ids, since old edits name cells of the old tracks.
    drag_.active = false;
    tracks_ = std::move(tracks);
    // Tracks beyond max_editor_tracks are cut off.
    if (tracks_.size() > (size_t)max_editor_tracks) tracks_.resize((size_t)max_editor_tracks);
    undo_.clear();
    redo_.clear();
    undo_ids_.clear();
    redo_ids_.clear();
    saved_id_ = 0;
    selecting_ = false;
    // Every key of every track is queued as a change, so whoever reads take_changes() learns all
    // the new cells. Changes queued earlier stay in front of them.
    for (size_t t = 0; t < tracks_.size(); t++)
        for (const track_key& k : tracks_[t].keys) changes_.push_back(CellChange{(int)t, k.row});
    // The track count may have shrunk under the cursor.
    clamp_cursor();
}

const track_key* EditorModel::key_at(int t, int row) const
{
    // Null for a track out of range or for no key exactly at that row. The pointer points into the
    // track's vector, so any insert into that track may leave it dangling.
    if (t < 0 || t >= track_count()) return nullptr;
    const auto& keys = tracks_[(size_t)t].keys;
    bool found;
    size_t i = find_row(keys, row, &found);
    return found ? &keys[i] : nullptr;
}

// The key at the row, else the last one before it. With keys at 0, 4 and 8, row 6 gives the key at
// 4 and row -1 gives null.
const track_key* EditorModel::key_before(int t, int row) const
{
    if (t < 0 || t >= track_count()) return nullptr;
    const auto& keys = tracks_[(size_t)t].keys;
    bool found;
    size_t i = find_row(keys, row, &found);
    if (found) return &keys[i];
    return i > 0 ? &keys[i - 1] : nullptr;
}

double EditorModel::value_at(int t, double row) const
{
    // An unknown track reads as 0.
    if (t < 0 || t >= track_count()) return 0.0;
    // The library's own evaluation, so the editor shows what the demo plays.
    const auto& keys = tracks_[(size_t)t].keys;
    // A sync_track that views the track's own key array without copying it; only keys and num_keys
    // are set, and the rest is zeroed.
    sync_track view = {};
    view.keys = const_cast<track_key*>(keys.data());
    view.num_keys = (int)keys.size();
    return sync_get_val(&view, row);
}

void EditorModel::clamp_cursor()
{
    // With no tracks, track_count() - 1 is -1, and the outer max still leaves the cursor on track
    // 0. The row stays in 0..max_row.
    cursor_track_ = std::max(0, std::min(cursor_track_, track_count() - 1));
    cursor_row_ = std::max(0, std::min(cursor_row_, max_row));
}

void EditorModel::set_cursor(int t, int row, bool extend)
{
    // Extending while no selection exists anchors a new selection at the cursor's old cell.
    // Extending again keeps that anchor, and a move without extend drops the selection.
    if (extend && !selecting_) {
        selecting_ = true;
        anchor_track_ = cursor_track_;
        anchor_row_ = cursor_row_;
    } else if (!extend) {
        selecting_ = false;
    }
    int old_row = cursor_row_;
    cursor_track_ = t;
    cursor_row_ = row;
    clamp_cursor();
    // The selection's moving end follows the cursor here, while follow_row() leaves it alone.
    head_row_ = cursor_row_;
    // Only a change of row raises the flag; take_row_moved() reads it and clears it.
    if (cursor_row_ != old_row) row_moved_ = true;
    // Any half-typed value is dropped when the cursor moves.
    cancel_entry();
}

void EditorModel::move_cursor(int dtrack, int drow, bool extend)
{
    // The sum is taken in long long, so a large drow cannot overflow before the clamp;
    // set_cursor() then clamps the track.
    long long row = (long long)cursor_row_ + drow;
    set_cursor(cursor_track_ + dtrack, (int)std::max<long long>(0, std::min<long long>(row, max_row)), extend);
}

void EditorModel::go_home(bool extend)
{
    set_cursor(cursor_track_, 0, extend);
}

void EditorModel::go_end(bool extend)
{
    // The row of the cursor track's last key, or row 0 when the track has no keys or no track
    // exists.
    int row = 0;
    if (cursor_track_ < track_count() && !tracks_[(size_t)cursor_track_].keys.empty())
        row = tracks_[(size_t)cursor_track_].keys.back().row;
    set_cursor(cursor_track_, row, extend);
}

// Only the cursor's row moves here: the selection's ends, row_moved_ and the typed entry are left
// untouched.
void EditorModel::follow_row(int row)
{
    // The selection keeps its rows: head_row_ stays where the user left it.
    cursor_row_ = std::max(0, std::min(row, max_row));
}

bool EditorModel::take_row_moved()
{
    bool moved = row_moved_;
    row_moved_ = false;
    return moved;
}

// Without a selection the block is the single cursor cell. Its rows span from the anchor to
// head_row_ rather than cursor_row_, because follow_row() can carry the cursor elsewhere.
Block EditorModel::selection() const
{
    Block b;
    b.track0 = b.track1 = cursor_track_;
    b.row0 = b.row1 = cursor_row_;
    if (selecting_) {
        b.track0 = std::min(anchor_track_, cursor_track_);
        b.track1 = std::max(anchor_track_, cursor_track_);
        b.row0 = std::min(anchor_row_, head_row_);
        b.row1 = std::max(anchor_row_, head_row_);
    }
    // With no tracks track1 becomes -1, so every loop from track0 to track1 runs zero times.
    b.track1 = std::min(b.track1, track_count() - 1);
    return b;
}

bool EditorModel::type_char(char c)
{
    // A space and a '/' are taken only inside a prompt, for "from to" pairs and factors such as
    // "3/2".
    const bool prompt_char = prompt_ != PROMPT_NONE && (c == ' ' || c == '/');
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || prompt_char)) return false;
    // Past 64 characters the character is dropped but still counts as taken.
    if (entry_.size() < 64) entry_ += c;
    return true;
}

void EditorModel::erase_char()
{
    if (!entry_.empty()) entry_.pop_back();
}

bool EditorModel::commit_entry(int rows_per_line)
{
    std::string text = entry_;
    const EntryPrompt p = prompt_;
    // The entry and the prompt are cleared before anything is checked, so a rejected value is gone
    // as well.
    cancel_entry();
    if (text.empty()) return false;
    if (p != PROMPT_NONE) return apply_prompt(p, text);
    char* end = nullptr;
    float v = std::strtof(text.c_str(), &end);
    // The whole text must parse and give a finite float: "1.5x" is refused, and so is "1e40",
    // which overflows a float.
    if (*end || !std::isfinite(v)) {
        tell("not a number: " + text);
        return false;
    }
    track_key k = {};
    k.row = cursor_row_;
    // When a line of the grid shows several rows, the key goes on the key that the line already
    // shows (the first in its rows), else on its first row. With 4 rows a line and the cursor on
    // row 10, first is 8; a key at 9 is replaced, otherwise the new key lands on 8.
    if (rows_per_line > 1) {
        // A line of several rows: the key it shows (its first), else its
        // first row.
        const int first = cursor_row_ - cursor_row_ % rows_per_line;
        k.row = first;
        const auto& keys = tracks_[(size_t)cursor_track_].keys;
        bool found;
        const size_t i = find_row(keys, first, &found);
        if (i < keys.size() && keys[i].row - first < rows_per_line) k.row = keys[i].row;
    }
    k.value = v;
    k.type = KEY_STEP;
    // The type comes from the key at this row or the one before it, so overwriting a key keeps its
    // type; with neither, it is step.
    if (const track_key* prev = key_before(cursor_track_, k.row)) k.type = prev->type;
    if (!set_key(cursor_track_, k)) return false;
    tell("Set " + cell_word(cursor_track_, k.row) + " to " + value_word(k.value) + ", " + type_word(k.type) + ".");
    return true;
}

void EditorModel::put_cell(int t, int row, const track_key* k)
{
    // A raw write without history: it replaces, inserts at the sorted place, or erases, then
    // queues the cell as a change. Every edit and every undo goes through here, which keeps the
    // keys sorted.
    auto& keys = tracks_[(size_t)t].keys;
    bool found;
    size_t i = find_row(keys, row, &found);
    if (k && found)
        keys[i] = *k;
    else if (k)
        keys.insert(keys.begin() + (long)i, *k);
    else if (found)
        keys.erase(keys.begin() + (long)i);
    changes_.push_back(CellChange{t, row});
}

// Both ends are inclusive; long long bounds let callers pass a bottom past an int.
std::vector<track_key> EditorModel::keys_in(int t, long long row0, long long row1) const
{
    std::vector<track_key> in;
    for (const track_key& k : tracks_[(size_t)t].keys)
        if (k.row >= row0 && k.row <= row1) in.push_back(k);
    return in;
}

void EditorModel::clear_rows(Edit* edit, int t, long long row0, long long row1)
{
    // It iterates over the copy from keys_in(), because write_cell() erases from the very vector
    // that is being cleared.
    for (const track_key& k : keys_in(t, row0, row1)) write_cell(edit, t, k.row, nullptr);
}

void EditorModel::write_cell(Edit* edit, int t, int row, const track_key* k)
{
    // Each write records what stood in the cell before and what stands after, so undo and redo can
    // replay it either way.
    CellWrite w = {};
    w.track = t;
    w.row = row;
    if (const track_key* old = key_at(t, row)) {
        w.had_before = true;
        w.before = *old;
    }
    if (k) {
        w.has_after = true;
        w.after = *k;
        // The key lands on `row` whatever its own row field says, which is how paste writes
        // clipboard keys whose rows are relative.
        w.after.row = row;
    }
    put_cell(t, row, k ? &w.after : nullptr);
    edit->push_back(w);
}

void EditorModel::commit(Edit edit)
{
    // An empty edit leaves the history alone. Otherwise the edit takes the next id, redo is
    // emptied because it no longer follows, and the old message is cleared.
    if (edit.empty()) return;
    undo_.push_back(std::move(edit));
    undo_ids_.push_back(next_id_++);
    redo_.clear();
    redo_ids_.clear();
    message_.clear();
}

bool EditorModel::set_key(int t, const track_key& k)
{
    // The same message covers a bad track and an invalid type.
    if (t < 0 || t >= track_count() || !key_type_valid(k.type)) {
        tell("no track to set a key in");
        return false;
    }
    Edit edit;
    write_cell(&edit, t, k.row, &k);
    commit(std::move(edit));
    return true;
}

void EditorModel::diff_into(Edit* edit, int t, const std::vector<track_key>& keys)
{
    // The old keys are copied because write_cell() changes the track while they are walked. This
    // first pass is a merge walk that needs `keys` sorted by row, and it erases every old row that
    // `keys` lacks.
    const std::vector<track_key> old = tracks_[(size_t)t].keys;
    size_t j = 0;
    for (const track_key& k : old) {
        while (j < keys.size() && keys[j].row < k.row) j++;
        if (j == keys.size() || keys[j].row != k.row) write_cell(edit, t, k.row, nullptr);
    }
    // Only new keys, or keys whose value or type differ, are written. Old {0: 1, 4: 2} against new
    // {4: 2, 8: 3} erases row 0, writes row 8 and leaves row 4 alone.
    for (const track_key& k : keys) {
        const track_key* cur = key_at(t, k.row);
        if (!cur || cur->value != k.value || cur->type != k.type) write_cell(edit, t, k.row, &k);
    }
}

bool EditorModel::replace_keys(int t, const std::vector<track_key>& keys)
{
    if (t < 0 || t >= track_count()) return false;
    // A running drag is committed first, so its edit comes before this one.
    finish_drag();
    const bool was_saved = !modified();
    Edit edit;
    diff_into(&edit, t, keys);
    if (edit.empty()) return false;
    commit(std::move(edit));
    // A model that was unmodified before stays marked saved, which matters for keys that come in
    // from outside.
    if (was_saved) mark_saved();
    return true;
}

// Inserting pushes every key at or below the block's top row down by the block's height; deleting
// removes the keys inside the block and pulls the later ones up. With rows 4-6 (height 3),
// inserting moves a key at 5 to 8 and leaves one at 2; deleting drops 5 and moves 9 to 6.
bool EditorModel::shape_rows(int insert)
{
    if (track_count() == 0) return false;
    const Block b = selection();
    const int height = b.row1 - b.row0 + 1;
    std::vector<std::vector<track_key>> out;
    for (int t = b.track0; t <= b.track1; t++) {
        out.emplace_back();
        for (track_key k : tracks_[(size_t)t].keys) {
            if (insert > 0) {
                if (k.row >= b.row0) {
                    // A key that would pass INT_MAX is left out instead of wrapping around.
                    if ((long long)k.row + height > INT_MAX) continue;
                    k.row += height;
                }
            } else {
                if (k.row >= b.row0 && k.row <= b.row1) continue;
                if (k.row > b.row1) k.row -= height;
            }
            out.back().push_back(k);
        }
    }
    if (!commit_block(b, out, "no keys to shift")) return false;
    const std::string tracks = " in " + std::to_string(b.track1 - b.track0 + 1) + " track(s).";
    tell(insert > 0 ? "Inserted " + std::to_string(height) + " row(s) at row " + std::to_string(b.row0) + tracks
                    : "Deleted " + rows_word(b.row0, b.row1) + tracks);
    return true;
}

bool EditorModel::set_types(key_type type)
{
    if (track_count() == 0 || !key_type_valid(type)) return false;
    const Block b = selection();
    std::vector<std::vector<track_key>> out;
    for (int t = b.track0; t <= b.track1; t++) {
        // The whole track is copied and only the block's types change, so the diff holds just the
        // keys whose type really changed; undo_.back().size() below counts exactly those.
        out.push_back(tracks_[(size_t)t].keys);
        for (track_key& k : out.back())
            if (k.row >= b.row0 && k.row <= b.row1) k.type = type;
    }
    if (!commit_block(b, out, "no key to change")) return false;
    tell("Set " + keys_word(undo_.back().size()) + " to " + type_word(type) + ".");
    return true;
}

bool EditorModel::commit_block(const Block& b, const std::vector<std::vector<track_key>>& keys, const char* none)
{
    Edit edit;
    // keys[i] belongs to track track0 + i.
    for (int t = b.track0; t <= b.track1; t++) diff_into(&edit, t, keys[(size_t)(t - b.track0)]);
    if (edit.empty()) {
        tell(none);
        return false;
    }
    commit(std::move(edit));
    return true;
}

bool EditorModel::map_block_values(double (*value)(double v, double at, const double* args), const double* args,
                                   const char* doing, const char* none)
{
    const Block b = selection();
    std::vector<std::vector<track_key>> out;
    for (int t = b.track0; t <= b.track1; t++) {
        out.push_back(tracks_[(size_t)t].keys);
        for (track_key& k : out.back()) {
            if (k.row < b.row0 || k.row > b.row1) continue;
            // at is the key's place in the block from 0 to 1: for rows 10-20, a key at 15 gets
            // 0.5. A block of one row gives 0.
            const double at = b.row1 > b.row0 ? (double)(k.row - b.row0) / (double)(b.row1 - b.row0) : 0.0;
            const float v = (float)value((double)k.value, at, args);
            // One non-finite result refuses the whole block before anything is committed.
            if (!std::isfinite(v)) {
                tell(std::string(doing) + " would overflow the key at row " + std::to_string(k.row) + " of '" +
                     tracks_[(size_t)t].name + "'");
                return false;
            }
            k.value = v;
        }
    }
    return commit_block(b, out, none);
}

bool EditorModel::scale_values(double factor)
{
    if (track_count() == 0) return false;
    if (!std::isfinite(factor)) {
        tell("the factor is not a finite number");
        return false;
    }
    // The lambda captures nothing, so it converts to the plain function pointer that
    // map_block_values() takes.
    auto scaled = [](double v, double, const double* by) { return v * by[0]; };
    if (!map_block_values(scaled, &factor, "scaling", "no key to scale")) return false;
    tell("Scaled " + keys_word(undo_.back().size()) + " by " + value_word((float)factor) + ".");
    return true;
}

bool EditorModel::ramp_values(double from, double to)
{
    if (track_count() == 0) return false;
    // Checked after conversion to float, so a double beyond float range is refused. Ramping 0 to 1
    // over rows 10-20 sets a key at 15 to 0.5.
    if (!std::isfinite((float)from) || !std::isfinite((float)to)) {
        tell("the ramp's values are not finite numbers");
        return false;
    }
    const double ends[2] = {from, to};
    auto ramped = [](double, double at, const double* e) { return e[0] + (e[1] - e[0]) * at; };
    if (!map_block_values(ramped, ends, "ramping", "no key to ramp")) return false;
    tell("Ramped " + keys_word(undo_.back().size()) + " from " + value_word((float)from) + " to " +
         value_word((float)to) + ".");
    return true;
}

bool EditorModel::stretch_rows(long num, long den)
{
    if (track_count() == 0) return false;
    if (num <= 0 || den <= 0) {
        tell("the rows' factor must be above 0");
        return false;
    }
    const Block b = selection();
    // An identity map whose from, num and den are set so that the block's rows scale from its top
    // row.
    RowMap map = row_map_identity();
    map.from = b.row0;
    map.num = num;
    map.den = den;
    // The stretched block ends where the row after it lands.
    int after = 0;
    // The block's new end is one before the place of the row after it. By the exact formula below,
    // doubling rows 4-7 sends row 8 to 12, so the block becomes rows 4-11.
    if (!row_map_apply(map, b.row1 + 1, &after) || after - 1 > max_row) {
        tell("the stretched block would leave the rows");
        return false;
    }
    const int end = std::max(b.row0, after - 1);
    std::vector<std::vector<track_key>> out;
    int merged = 0;
    for (int t = b.track0; t <= b.track1; t++) {
        std::vector<track_key> keys;
        double last_exact = 0;  // where the last moved key would lie unrounded
        bool moved_any = false;
        for (const track_key& k : tracks_[(size_t)t].keys) {
            // Keys outside the block stay put. If a key lies between the old end and the new end,
            // the stretch is refused rather than run over it.
            if (k.row < b.row0 || k.row > b.row1) {
                // Keys outside the block stay where they are, and the
                // stretched block may not reach them.
                if (k.row > b.row1 && k.row <= end) {
                    tell("stretching would reach the key at row " + std::to_string(k.row) + " of '" +
                         tracks_[(size_t)t].name + "'; nothing changed");
                    return false;
                }
                keys.push_back(k);
                continue;
            }
            track_key moved = k;
            row_map_apply(map, k.row, &moved.row);  // within the block's end, checked above
            const double exact = b.row0 + (double)(k.row - b.row0) * (double)num / (double)den;
            // Shrinking can map two keys to one row: the one whose exact place lies nearer that
            // row is kept, a tie keeps the later key, and merged counts the dropped ones.
            if (moved_any && keys.back().row == moved.row) {
                // Two keys on one row: the one nearer its exact place stays.
                merged++;
                if (std::fabs(exact - moved.row) <= std::fabs(last_exact - moved.row)) {
                    keys.back() = moved;
                    last_exact = exact;
                }
                continue;
            }
            keys.push_back(moved);
            last_exact = exact;
            moved_any = true;
        }
        // diff_into() walks rows in order, so the rebuilt list is sorted.
        std::sort(keys.begin(), keys.end(), [](const track_key& x, const track_key& y) { return x.row < y.row; });
        out.push_back(std::move(keys));
    }
    if (!commit_block(b, out, "no key to stretch")) return false;
    // The selection (or the cursor) spans the stretched block.
    const bool was_selecting = selecting_;
    const int anchor_track = anchor_track_;
    const int anchor_row = anchor_row_ == b.row1 ? end : anchor_row_;
    // A cursor that followed the playing demo away from the selection stays.
    const int head = head_row_ == b.row1 ? end : head_row_;
    set_cursor(cursor_track_, was_selecting && cursor_row_ == head_row_ ? head : cursor_row_, false);
    if (was_selecting) {
        selecting_ = true;
        anchor_track_ = anchor_track;
        anchor_row_ = anchor_row;
        head_row_ = head;
    }
    // Reads, for example, "Stretched rows 4-7 by 3/2 to rows 4-9".
    std::string said = "Stretched " + rows_word(b.row0, b.row1) + " by " + std::to_string(num) +
                       (den != 1 ? "/" + std::to_string(den) : "") + " to " + rows_word(b.row0, end);
    if (merged > 0) said += "; " + std::to_string(merged) + " key(s) merged into the rows they shared";
    tell(said + ".");
    return true;
}

void EditorModel::begin_prompt(EntryPrompt p)
{
    // Opening a prompt discards whatever was typed before.
    entry_.clear();
    prompt_ = p;
}

const char* EditorModel::prompt_text() const
{
    switch (prompt_) {
    case PROMPT_SCALE:
        return "Scale the selection's values by";
    case PROMPT_RAMP:
        return "Ramp the selection's values from, to";
    case PROMPT_STRETCH:
        return "Stretch the selection's rows by (2, 0.5, 3/2)";
    default:
        return "";
    }
}

namespace {

// The numbers of `text`, separated by spaces; false when anything else is
// there or a number is not finite.
bool read_numbers(const std::string& text, std::vector<double>* out)
{
    // Only spaces separate the numbers: "0 1" gives {0, 1}, while "0,1" fails. Empty text succeeds
    // with no numbers, and apply_prompt() then refuses the count.
    const char* p = text.c_str();
    for (;;) {
        while (*p == ' ') p++;
        if (!*p) return true;
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        // Each number must end at a space or at the end of the text and fit in a float.
        if (end == p || (*end && *end != ' ') || !std::isfinite((float)v)) return false;
        out->push_back(v);
        p = end;
    }
}

// A decimal without a sign of at most six places, as n / d.
bool read_decimal(const std::string& text, long long* n, long long* d)
{
    *n = 0;
    *d = 1;
    // Reads digits with at most one dot; a second dot, a sign or any other character fails. "1.25"
    // gives n 125 and d 100, and "." or "" gives false for lack of a digit.
    bool dot = false, digit = false;
    for (char c : text) {
        if (c == '.' && !dot) {
            dot = true;
            continue;
        }
        // Once n passes 1e8 any further digit fails, so n stays below about 1e9.
        if (c < '0' || c > '9' || *n > 100000000LL) return false;
        if (dot) {
            // A seventh decimal place fails.
            if (*d >= 1000000) return false;
            *d *= 10;
        }
        *n = *n * 10 + (c - '0');
        digit = true;
    }
    return digit;
}

}  // namespace

bool parse_row_factor(const std::string& text, long* num, long* den)
{
    std::string t = text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    // Surrounding spaces are trimmed; text of spaces only becomes empty and then fails in
    // read_decimal().
    t.erase(0, t.find_first_not_of(' ') == std::string::npos ? t.size() : t.find_first_not_of(' '));
    long long n, d, n2 = 1, d2 = 1;
    const size_t slash = t.find('/');
    // Without a slash, substr(0, npos) is the whole text and the divisor stays 1/1. A second slash
    // fails inside the divisor, since '/' is not a digit.
    if (!read_decimal(t.substr(0, slash), &n, &d)) return false;
    if (slash != std::string::npos && !read_decimal(t.substr(slash + 1), &n2, &d2)) return false;
    // (n / d) / (n2 / d2)
    n *= d2;
    // n is below about 1e9 and d2 is at most 1e6, so the products fit in long long.
    d *= n2;
    // A zero on either side, as in "0" or "2/0", is refused.
    if (n <= 0 || d <= 0) return false;
    long long a = n, b = d;
    // Euclid's algorithm leaves the greatest common divisor in a, which is above 0 because n and d
    // are.
    while (b) {
        const long long r = a % b;
        a = b;
        b = r;
    }
    n /= a;
    d /= a;
    // Reduced, both parts must be at most 1e6 and the factor must lie between 1/1000 and 1000.
    // "1.5" gives 15/10, which reduces to 3/2; "0.5" gives 1/2.
    if (n > 1000000 || d > 1000000 || n > 1000 * d || d > 1000 * n) return false;
    *num = (long)n;
    *den = (long)d;
    return true;
}

bool EditorModel::apply_prompt(EntryPrompt p, const std::string& text)
{
    std::vector<double> v;
    // Scale wants exactly one number and ramp exactly two; any other prompt is read as a stretch
    // factor.
    if (p == PROMPT_SCALE) {
        if (!read_numbers(text, &v) || v.size() != 1) {
            tell("not a number: " + text);
            return false;
        }
        return scale_values(v[0]);
    }
    if (p == PROMPT_RAMP) {
        if (!read_numbers(text, &v) || v.size() != 2) {
            tell("not two values, from and to: " + text);
            return false;
        }
        return ramp_values(v[0], v[1]);
    }
    long num = 1, den = 1;
    if (!parse_row_factor(text, &num, &den)) {
        tell("not a factor of rows from 1/1000 to 1000 (2, 0.5, 3/2): " + text);
        return false;
    }
    return stretch_rows(num, den);
}

bool EditorModel::begin_drag(int t, int row)
{
    // An earlier drag is committed before a new one starts.
    finish_drag();
    const track_key* k = key_at(t, row);
    if (!k) return false;
    drag_ = Drag();
    drag_.active = true;
    drag_.track = t;
    drag_.row = row;
    // The key's value at the start is kept as the edit's before for undo.
    drag_.before = *k;
    tell("Dragging " + cell_word(t, row) + ": " + value_word(k->value) + " (Shift: fine).");
    return true;
}

double drag_step(double lo, double hi, bool fine)
{
    const double span = std::fabs(hi - lo);
    // A zero or non-finite span falls back to 0.01, or 0.001 when fine.
    if (!std::isfinite(span) || span <= 0) return fine ? 0.001 : 0.01;
    // A power of ten, so that the values read as decimals.
    const double step = std::pow(10.0, std::floor(std::log10(span / 100.0) + 1e-9));
    return fine ? step / 10.0 : step;
}

void EditorModel::drag_to(double pointer, double now, double step, bool fine)
{
    if (!drag_.active || !std::isfinite(pointer)) return;
    // Fine: the value moves a tenth of the pointer's way from where it was.
    double value = pointer;
    // When fine, the value moves a tenth of the pointer's way from the last unrounded value. From
    // 1.0 with the pointer going from 2.0 to 3.0, it becomes 1.1.
    if (fine && drag_.has_pointer) value = drag_.exact + (pointer - drag_.pointer) / 10.0;
    drag_.has_pointer = true;
    drag_.pointer = pointer;
    // exact keeps the value before rounding, so rounding errors do not pile up from move to move.
    drag_.exact = value;
    if (step > 0 && std::isfinite(step)) {
        const double st = fine ? step / 10.0 : step;
        // Snaps to the step's grid, a tenth as fine when fine is set.
        value = std::round(value / st) * st;
    }
    if (!std::isfinite((float)value)) return;
    auto& keys = tracks_[(size_t)drag_.track].keys;
    bool found;
    const size_t i = find_row(keys, drag_.row, &found);
    // When no key stands at the drag's row any longer, the drag ends without a commit.
    if (!found) {
        drag_.active = false;
        return;
    }
    // The key is changed in place, outside the history. queued is cleared so the new value gets
    // reported.
    if (keys[i].value != (float)value) {
        keys[i].value = (float)value;
        drag_.queued = false;
        tell("Dragging " + cell_word(drag_.track, drag_.row) + ": " + value_word(keys[i].value) +
             " (Shift: fine).");
    }
    drag_tick(now);
}

void EditorModel::drag_tick(double now)
{
    if (!drag_.active || drag_.queued) return;
    // A value already waiting is not queued again, and sends come at most once every
    // drag_send_seconds.
    if (drag_.sent && now - drag_.sent_at < drag_send_seconds) return;
    changes_.push_back(CellChange{drag_.track, drag_.row});
    drag_.queued = drag_.sent = true;
    drag_.sent_at = now;
}

void EditorModel::end_drag()
{
    finish_drag();
}

void EditorModel::finish_drag()
{
    if (!drag_.active) return;
    drag_.active = false;
    const track_key* k = key_at(drag_.track, drag_.row);
    if (!k) return;
    // The last value goes out exactly, whenever the last one sent was older.
    if (!drag_.queued) changes_.push_back(CellChange{drag_.track, drag_.row});
    // A drag that ends on its starting value leaves no edit.
    if (k->value == drag_.before.value) {
        tell("Left " + cell_word(drag_.track, drag_.row) + " at " + value_word(k->value) + ".");
        return;
    }
    // The key already holds its new value, so the edit is committed directly, without another
    // put_cell().
    CellWrite w = {};
    w.track = drag_.track;
    w.row = drag_.row;
    w.had_before = w.has_after = true;
    w.before = drag_.before;
    w.after = *k;
    Edit edit;
    edit.push_back(w);
    commit(std::move(edit));
    tell("Dragged " + cell_word(drag_.track, drag_.row) + " to " + value_word(k->value) + ".");
}

void EditorModel::drop_entry_and_selection()
{
    // The selection's message wins when both a selection and a typed value are dropped.
    if (!entry_.empty() || selecting_) tell(selecting_ ? "Dropped the selection." : "Dropped the typed value.");
    cancel_entry();
    selecting_ = false;
}

bool EditorModel::delete_keys()
{
    if (track_count() == 0) return false;
    Block b = selection();
    Edit edit;
    for (int t = b.track0; t <= b.track1; t++) clear_rows(&edit, t, b.row0, b.row1);
    if (edit.empty()) {
        tell("no key to delete");
        return false;
    }
    const size_t n = edit.size();
    commit(std::move(edit));
    tell("Deleted " + keys_word(n) + ".");
    return true;
}

double nudge_step(double value, bool fine)
{
    const double mag = std::fabs(value);
    // A tenth of the value's power of ten: 3.7 steps by 0.1, 250 by 10, 0.05 by 0.001, and values
    // near 0 by 0.1. Fine is ten times smaller.
    double step = mag < 1e-6 ? 0.1 : std::pow(10.0, std::floor(std::log10(mag)) - 1.0);
    return fine ? step / 10.0 : step;
}

bool EditorModel::nudge(int direction, bool fine)
{
    if (track_count() == 0) return false;
    const Block b = selection();
    Edit edit;
    for (int t = b.track0; t <= b.track1; t++) {
        for (track_key k : keys_in(t, b.row0, b.row1)) {
            const double step = nudge_step(k.value, fine);
            // Kept on the step's grid, so nudges add no float dust.
            const double v = std::round(((double)k.value + direction * step) / step) * step;
            // A key that would overflow a float is skipped rather than failing the whole nudge.
            if (!std::isfinite((float)v)) continue;
            k.value = (float)v;
            write_cell(&edit, t, k.row, &k);
        }
    }
    if (edit.empty()) {
        tell("no key to nudge");
        return false;
    }
    const CellWrite one = edit.front();
    const size_t n = edit.size();
    commit(std::move(edit));
    tell(n == 1 ? "Nudged " + cell_word(one.track, one.row) + " to " + value_word(one.after.value) + "."
                : "Nudged " + keys_word(n) + (direction > 0 ? " up." : " down."));
    return true;
}

bool EditorModel::cycle_type()
{
    const track_key* k = key_at(cursor_track_, cursor_row_);
    if (!k) {
        tell("no key at the cursor");
        return false;
    }
    track_key next = *k;
    // Goes through the types in order and wraps from the last one back to the first.
    next.type = (key_type)((next.type + 1) % KEY_TYPE_COUNT);
    if (!set_key(cursor_track_, next)) return false;
    tell("The key at " + cell_word(cursor_track_, cursor_row_) + " is " + type_word(next.type) + ".");
    return true;
}

void EditorModel::copy()
{
    if (track_count() == 0) return;
    Block b = selection();
    clip_.clear();
    for (int t = b.track0; t <= b.track1; t++)
        for (const track_key& k : keys_in(t, b.row0, b.row1)) {
            // Clipboard keys store the track and row relative to the block's top-left cell.
            ClipKey c = {t - b.track0, k};
            c.key.row -= b.row0;
            clip_.push_back(c);
        }
    // The clipboard's size is the block's size even when it holds no keys, so pasting an empty
    // copy clears an area of that size.
    clip_tracks_ = b.track1 - b.track0 + 1;
    clip_rows_ = b.row1 - b.row0 + 1;
    tell("Copied " + keys_word(clip_.size()) + " (" + std::to_string(clip_tracks_) + " track(s), " +
         std::to_string(clip_rows_) + " row(s)).");
}

bool EditorModel::paste()
{
    // clip_rows_ stays 0 until the first copy.
    if (clip_rows_ == 0 || track_count() == 0) {
        tell("nothing to paste");
        return false;
    }
    Edit edit;
    // The target area is cut at the last track and at max_row. It is cleared first, and the keys
    // are written after, so every old key inside it goes.
    int last = std::min(cursor_track_ + clip_tracks_ - 1, track_count() - 1);
    long long bottom = std::min<long long>((long long)cursor_row_ + clip_rows_ - 1, max_row);
    for (int t = cursor_track_; t <= last; t++) clear_rows(&edit, t, cursor_row_, bottom);
    for (const ClipKey& c : clip_) {
        int t = cursor_track_ + c.dtrack;
        long long row = (long long)cursor_row_ + c.key.row;
        if (t <= last && row <= bottom) write_cell(&edit, t, (int)row, &c.key);
    }
    commit(std::move(edit));
    tell("Pasted " + keys_word(clip_.size()) + " at row " + std::to_string(cursor_row_) + ".");
    return true;
}

bool EditorModel::move_block(const RowMap& m)
{
    if (track_count() == 0) return false;
    Block b = selection();
    // Map the block's rows first, so that a refused move changes nothing.
    std::vector<std::vector<track_key>> moving((size_t)(b.track1 - b.track0 + 1));
    for (int t = b.track0; t <= b.track1; t++) {
        std::vector<track_key>& keys = moving[(size_t)(t - b.track0)];
        keys = keys_in(t, b.row0, b.row1);
        std::vector<int> rows;
        for (const track_key& k : keys) rows.push_back(k.row);
        if (!row_map_rows(m, &rows, &message_)) {
            said_++;
            return false;
        }
        for (size_t i = 0; i < rows.size(); i++) keys[i].row = rows[i];
    }
    int top, bottom;
    // The mapped top and bottom rows of the block say where the selection goes.
    if (!row_map_apply(m, b.row0, &top) || !row_map_apply(m, b.row1, &bottom) || top < 0) {
        tell("the block would leave the rows");
        return false;
    }
    size_t moved = 0;
    for (const auto& keys : moving) moved += keys.size();
    Edit edit;
    for (int t = b.track0; t <= b.track1; t++) {
        // Clearing and writing go into one edit, so a single undo restores both the source rows
        // and the target rows.
        clear_rows(&edit, t, b.row0, b.row1);
        for (const track_key& k : moving[(size_t)(t - b.track0)]) write_cell(&edit, t, k.row, &k);
    }
    commit(std::move(edit));
    // The selection (or the cursor) travels with the block.
    bool was_selecting = selecting_;
    int anchor_track = anchor_track_;
    // An anchor on the block's top row goes to top; an anchor on any other row goes to bottom.
    int anchor_row = anchor_row_ == b.row0 ? top : bottom;
    // A cursor that followed the playing demo away from the selection stays.
    const int head = (was_selecting ? head_row_ : cursor_row_) == b.row0 ? top : bottom;
    set_cursor(cursor_track_, !was_selecting || cursor_row_ == head_row_ ? head : cursor_row_, false);
    if (was_selecting) {
        selecting_ = true;
        anchor_track_ = anchor_track;
        anchor_row_ = anchor_row;
        head_row_ = head;
    }
    tell("Moved " + keys_word(moved) + ": " + rows_word(b.row0, b.row1) + " to " + rows_word(top, bottom) + ".");
    return true;
}

bool EditorModel::step_history(bool forward)
{
    // A running drag is committed first, so its change is part of the history being stepped.
    finish_drag();
    std::vector<Edit>& from = forward ? redo_ : undo_;
    std::vector<unsigned long>& from_ids = forward ? redo_ids_ : undo_ids_;
    if (from.empty()) {
        tell(forward ? "nothing to redo" : "nothing to undo");
        return false;
    }
    Edit edit = std::move(from.back());
    from.pop_back();
    (forward ? undo_ids_ : redo_ids_).push_back(from_ids.back());
    from_ids.pop_back();
    if (forward) {
        for (const CellWrite& w : edit) put_cell(w.track, w.row, w.has_after ? &w.after : nullptr);
    } else {
        // Undo replays the writes in reverse. When one edit writes a cell twice, such as
        // move_block() clearing a row and then writing it, this leaves the oldest before in the
        // cell.
        for (auto w = edit.rbegin(); w != edit.rend(); ++w)
            put_cell(w->track, w->row, w->had_before ? &w->before : nullptr);
    }
    const size_t n = edit.size();
    (forward ? undo_ : redo_).push_back(std::move(edit));
    tell(std::string(forward ? "Redid" : "Undid") + " an edit of " + std::to_string(n) + " cell(s).");
    return true;
}

std::vector<CellChange> EditorModel::take_changes()
{
    std::vector<CellChange> out;
    // The swap hands over the queue and leaves it empty.
    out.swap(changes_);
    return out;
}

void EditorModel::toggle_bookmark(int row)
{
    // Bookmarks stay sorted and unique. A negative row is never stored, so one toggled here
    // changes nothing.
    auto it = std::lower_bound(bookmarks_.begin(), bookmarks_.end(), row);
    if (it != bookmarks_.end() && *it == row) {
        bookmarks_.erase(it);
        tell("Removed the bookmark at row " + std::to_string(row) + ".");
    } else if (row >= 0) {
        bookmarks_.insert(it, row);
        tell("Bookmark at row " + std::to_string(row) + ".");
    }
}

void EditorModel::set_bookmarks(std::vector<int> rows)
{
    // Negative rows are dropped, then the rest are sorted and deduplicated.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](int r) { return r < 0; }), rows.end());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    bookmarks_ = std::move(rows);
}

bool EditorModel::jump_bookmark(int direction)
{
    if (direction > 0) {
        // Both directions look strictly past the cursor: with bookmarks at 8 and 16 and the cursor
        // on 8, forward goes to 16 and backward finds none.
        auto it = std::upper_bound(bookmarks_.begin(), bookmarks_.end(), cursor_row_);
        if (it == bookmarks_.end()) {
            tell("No bookmark after row " + std::to_string(cursor_row_) + ".");
            return false;
        }
        set_cursor(cursor_track_, *it, false);
    } else {
        auto it = std::lower_bound(bookmarks_.begin(), bookmarks_.end(), cursor_row_);
        if (it == bookmarks_.begin()) {
            tell("No bookmark before row " + std::to_string(cursor_row_) + ".");
            return false;
        }
        set_cursor(cursor_track_, *(it - 1), false);
    }
    return true;
}

void EditorModel::toggle_loop()
{
    if (has_loop()) {
        // A loop that exists is switched off by ending it at -1.
        loop_end_ = -1;
        return;
    }
    if (selecting_) {
        const Block b = selection();
        loop_start_ = b.row0;
        loop_end_ = b.row1;
    } else {
        const int bar = bar_of(cursor_row_);
        // Without a selection the loop covers the cursor's bar, rounded up to whole rows. With
        // 12.5 rows a bar and the cursor on row 20, bar 1 gives rows 13-24.
        loop_start_ = (int)std::ceil(bar * std::max(1.0, rows_per_bar) - 1e-9);
        loop_end_ = (int)std::ceil((bar + 1) * std::max(1.0, rows_per_bar) - 1e-9) - 1;
    }
}

int EditorModel::loop_back(int row) const
{
    // Only a row past the loop's end jumps back to its start; for any other row this gives -1.
    return has_loop() && row > loop_end_ ? loop_start_ : -1;
}
