// layout.cpp: see layout.h.
#include "layout.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace {

// The prefixes of `name` that end before a ':' or a '.', shortest first.
std::vector<std::string> prefixes_of(const std::string& name)
{
    // Each ':' or '.' after the first character ends one prefix, so "scene:camera.x" gives "scene"
    // then "scene:camera"; a separator at index 0 gives none.
    std::vector<std::string> out;
    for (size_t i = 1; i < name.size(); i++)
        if ((name[i] == ':' || name[i] == '.') && (out.empty() || out.back().size() != i))
            out.push_back(name.substr(0, i));
    return out;
}

}  // namespace

// Builds the nested groups that Layout folds. Each group's tracks are sorted by name, groups come
// in name order (outer before inner), and a group's parent is an index into the returned vector.
std::vector<TrackGroup> group_tracks(const std::vector<std::string>& names)
{
    // Every prefix with its tracks; a sorted map puts "scene" before
    // "scene:camera", so an outer group always comes first.
    std::map<std::string, std::vector<int>> by_prefix;
    for (size_t t = 0; t < names.size(); t++)
        for (const std::string& p : prefixes_of(names[t])) by_prefix[p].push_back((int)t);
    std::vector<TrackGroup> groups;
    std::map<std::string, int> index;
    for (auto& [prefix, tracks] : by_prefix) {
        // A prefix shared by only one track makes no group, so a lone "a:x" never folds.
        if (tracks.size() < 2) continue;
        TrackGroup g;
        g.name = prefix;
        g.tracks = tracks;
        std::sort(g.tracks.begin(), g.tracks.end(),
                  [&](int a, int b) { return names[(size_t)a] < names[(size_t)b]; });
        // The parent: the longest group among the group's own prefixes.
        for (const std::string& p : prefixes_of(prefix)) {
            auto it = index.find(p);
            // The prefixes come shortest first and are already indexed because of the map's order,
            // so the last one found is the nearest enclosing group.
            if (it != index.end()) g.parent = it->second;
        }
        index[prefix] = (int)groups.size();
        groups.push_back(g);
    }
    return groups;
}

void Layout::sync(const EditorModel& model)
{
    if ((int)names_.size() == model.track_count()) return;  // tracks are only ever added
    names_.clear();
    for (int t = 0; t < model.track_count(); t++) names_.push_back(model.track(t).name);
    // Names already in order_ keep their place; new tracks are appended at the end. Names in
    // order_ with no track stay there, so a saved order can name tracks that come later.
    std::set<std::string> listed(order_.begin(), order_.end());
    for (const std::string& n : names_)
        if (listed.insert(n).second) order_.push_back(n);
    groups_ = group_tracks(names_);
    rebuild();
}

// Recomputes columns_ and column_of_ from order_, hidden_, folded_ and names_. Every method that
// changes one of these calls it afterwards.
void Layout::rebuild()
{
    std::map<std::string, int> index;
    for (size_t t = 0; t < names_.size(); t++) index[names_[t]] = (int)t;
    // Each track's groups, outermost first (groups_ lists outer ones first).
    std::vector<std::vector<int>> groups_of(names_.size());
    for (size_t g = 0; g < groups_.size(); g++)
        for (int t : groups_[g].tracks) groups_of[(size_t)t].push_back((int)g);

    columns_.clear();
    // A track stays at -1 when it is hidden or missing from order_.
    column_of_.assign(names_.size(), -1);
    std::map<int, int> group_column;
    for (const std::string& name : order_) {
        auto it = index.find(name);
        if (it == index.end() || hidden_.count(name)) continue;
        const int t = it->second;
        int folded_group = -1;
        // Groups are outermost first, so when nested groups are both folded, the outer one takes
        // the track.
        for (int g : groups_of[(size_t)t])
            if (folded_.count(groups_[(size_t)g].name)) {
                folded_group = g;
                break;
            }
        // The first track of a folded group (in order_) opens the group's column and becomes its
        // representative `track`. Later members only join its `tracks`.
        if (folded_group >= 0) {
            auto c = group_column.find(folded_group);
            if (c != group_column.end()) {
                columns_[(size_t)c->second].tracks.push_back(t);
                column_of_[(size_t)t] = c->second;
                continue;
            }
            group_column[folded_group] = (int)columns_.size();
        }
        LayoutColumn col;
        col.track = t;
        col.group = folded_group;
        col.tracks.push_back(t);
        col.width = folded_group >= 0 ? layout_folded_width : width(t);
        column_of_[(size_t)t] = (int)columns_.size();
        columns_.push_back(col);
    }
}

int Layout::column_of(int t) const
{
    return t >= 0 && (size_t)t < column_of_.size() ? column_of_[(size_t)t] : -1;
}

int Layout::position(int t) const
{
    if (t < 0 || (size_t)t >= names_.size()) return -1;
    auto it = std::find(order_.begin(), order_.end(), names_[(size_t)t]);
    return it == order_.end() ? -1 : (int)(it - order_.begin());
}

bool Layout::toggle_fold(int t, bool outermost)
{
    const int c = column_of(t);
    // If the track sits in a folded column, the group doing the folding is unfolded. An inner
    // group that is also folded stays folded and takes over the track.
    if (c >= 0 && columns_[(size_t)c].group >= 0) {
        folded_.erase(groups_[(size_t)columns_[(size_t)c].group].name);
        rebuild();
        return true;
    }
    // The groups containing t are all prefixes of its name, so in groups_ order the first is the
    // outermost and the last the innermost.
    int inner = -1, outer = -1;
    for (size_t g = 0; g < groups_.size(); g++)
        if (std::find(groups_[g].tracks.begin(), groups_[g].tracks.end(), t) != groups_[g].tracks.end()) {
            if (outer < 0) outer = (int)g;
            inner = (int)g;
        }
    if (inner < 0) return false;
    folded_.insert(groups_[(size_t)(outermost ? outer : inner)].name);
    rebuild();
    return true;
}

void Layout::set_folded(const std::string& name, bool on)
{
    if (on)
        folded_.insert(name);
    else
        folded_.erase(name);
    rebuild();
}

bool Layout::hide(int t)
{
    // Returns false for an index out of range or a track that is already hidden, and then does not
    // rebuild.
    if (t < 0 || (size_t)t >= names_.size() || !hidden_.insert(names_[(size_t)t]).second) return false;
    rebuild();
    return true;
}

int Layout::show_all()
{
    // The count is taken before erasing, so it reports how many current tracks came back into
    // view.
    int shown = 0;
    for (const std::string& n : names_) shown += (int)hidden_.count(n);
    // Hidden names of tracks not (yet) here stay hidden.
    for (const std::string& n : names_) hidden_.erase(n);
    rebuild();
    return shown;
}

bool Layout::hidden(int t) const
{
    return t >= 0 && (size_t)t < names_.size() && hidden_.count(names_[(size_t)t]) > 0;
}

void Layout::set_hidden(const std::string& name, bool on)
{
    if (on)
        hidden_.insert(name);
    else
        hidden_.erase(name);
    rebuild();
}

bool Layout::move(int t, int direction)
{
    // A folded column moves as one block. Moving past either end returns false and leaves order_
    // unchanged.
    const int c = column_of(t), n = c + (direction < 0 ? -1 : 1);
    if (c < 0 || n < 0 || n >= (int)columns_.size()) return false;
    std::set<std::string> moving;
    for (int m : columns_[(size_t)c].tracks) moving.insert(names_[(size_t)m]);
    std::vector<std::string> moved, rest;
    for (const std::string& name : order_) (moving.count(name) ? moved : rest).push_back(name);
    // Where the neighbouring column's tracks start (moving left) or end
    // (moving right) once the moving ones are out.
    std::set<std::string> beside;
    for (int m : columns_[(size_t)n].tracks) beside.insert(names_[(size_t)m]);
    // Example: order [A,B,C], C moving left: rest [A,B], B is at 1, so the result is [A,C,B].
    // Moving right puts the block after the last of the neighbour's names.
    size_t at = direction < 0 ? rest.size() : 0;
    for (size_t i = 0; i < rest.size(); i++)
        if (beside.count(rest[i])) {
            if (direction < 0) {
                at = std::min(at, i);
            } else {
                at = i + 1;
            }
        }
    rest.insert(rest.begin() + (long)at, moved.begin(), moved.end());
    order_ = rest;
    rebuild();
    return true;
}

// The given names come first with duplicates dropped. Any other name from order_ keeps its
// relative order after them, so no track is lost from the order.
void Layout::set_order(const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    std::set<std::string> listed;
    for (const std::string& n : names)
        if (listed.insert(n).second) out.push_back(n);
    for (const std::string& n : order_)
        if (listed.insert(n).second) out.push_back(n);
    order_ = out;
    rebuild();
}

float Layout::width(int t) const
{
    if (t < 0 || (size_t)t >= names_.size()) return layout_default_width;
    for (const auto& w : widths_)
        if (w.first == names_[(size_t)t]) return w.second;
    return layout_default_width;
}

void Layout::set_width(const std::string& name, float width)
{
    // The width is clamped first, so a resize never leaves the allowed range. A width equal to the
    // default is not stored, which keeps widths() to the changed ones.
    width = std::min(layout_max_width, std::max(layout_min_width, width));
    widths_.erase(std::remove_if(widths_.begin(), widths_.end(), [&](const auto& w) { return w.first == name; }),
                  widths_.end());
    if (width != layout_default_width) widths_.push_back({name, width});
    rebuild();
}

void Layout::resize(int t, int steps)
{
    if (t < 0 || (size_t)t >= names_.size()) return;
    // Each step adds or removes 10; the clamp in set_width() stops it at the limits.
    set_width(names_[(size_t)t], width(t) + 10.0f * (float)steps);
}

const std::vector<std::pair<std::string, float>> Layout::widths() const
{
    auto out = widths_;
    // Sorted by name (then width), so the list comes out in the same order whatever order the
    // edits came in.
    std::sort(out.begin(), out.end());
    return out;
}

// Returns the representative track of the column `direction` columns away, clamped at the first
// and last column. A hidden track returns t itself.
int Layout::step(int t, int direction) const
{
    if (columns_.empty()) return t;
    int c = column_of(t);
    if (c < 0) return t;
    c = std::max(0, std::min((int)columns_.size() - 1, c + direction));
    return columns_[(size_t)c].track;
}

void Layout::reveal(int t)
{
    if (t < 0 || (size_t)t >= names_.size()) return;
    hidden_.erase(names_[(size_t)t]);
    // Every enclosing group is unfolded, outer ones included, so the track gets a column of its
    // own.
    for (const TrackGroup& g : groups_)
        if (std::find(g.tracks.begin(), g.tracks.end(), t) != g.tracks.end()) folded_.erase(g.name);
    rebuild();
}

void Layout::place_cursor(EditorModel* model) const
{
    const int t = model->cursor_track();
    if (columns_.empty() || model->track_count() == 0) return;
    const int c = column_of(t);
    if (c >= 0) {
        // Inside a folded group the cursor moves to the group's representative track on the same
        // row.
        if (columns_[(size_t)c].track != t)
            model->set_cursor(columns_[(size_t)c].track, model->cursor_row(), false);
        return;
    }
    // A hidden track: the column after it in the order, else the one before.
    const int at = position(t);
    std::map<std::string, int> index;
    for (size_t i = 0; i < names_.size(); i++) index[names_[i]] = (int)i;
    int before = -1;
    for (int i = 0; i < (int)order_.size(); i++) {
        auto it = index.find(order_[(size_t)i]);
        if (it == index.end() || column_of(it->second) < 0) continue;
        const int shown = columns_[(size_t)column_of(it->second)].track;
        // When t is not in order_, `at` is -1, so the first shown column is taken.
        if (i > at) {
            model->set_cursor(shown, model->cursor_row(), false);
            return;
        }
        before = shown;
    }
    // No shown track follows in the order, so the last shown track before it takes the cursor.
    if (before >= 0) model->set_cursor(before, model->cursor_row(), false);
}

std::vector<int> find_tracks(const EditorModel& model, const std::string& text)
{
    auto lower = [](std::string s) {
        for (char& c : s) c = (char)std::tolower((unsigned char)c);
        return s;
    };
    const std::string want = lower(text);
    std::vector<int> out;
    // The match is a case-insensitive substring one, and it returns tracks in model order, not
    // layout order.
    for (int t = 0; t < model.track_count(); t++)
        if (lower(model.track(t).name).find(want) != std::string::npos) out.push_back(t);
    return out;
}
