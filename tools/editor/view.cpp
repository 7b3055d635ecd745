// view.cpp: see view.h.
#include "view.h"

#include "options.h"
#include "ruler.h"
#include "track_names.h"
#include "zoom.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace {

// Colours: one hue per key type, so a segment reads at a glance.
const ImU32 type_colour[KEY_TYPE_COUNT] = {
    IM_COL32(150, 150, 150, 255),  // step: grey
    IM_COL32(80, 150, 255, 255),   // linear: blue
    IM_COL32(90, 210, 120, 255),   // smooth: green
    IM_COL32(240, 120, 80, 255),   // ramp: orange
};
const ImU32 background = IM_COL32(22, 22, 28, 255);
const ImU32 beat_line = IM_COL32(255, 255, 255, 22);
const ImU32 bar_line = IM_COL32(255, 255, 255, 70);
const ImU32 cursor_row_colour = IM_COL32(255, 255, 255, 28);
const ImU32 cursor_cell_colour = IM_COL32(255, 210, 60, 255);
const ImU32 selection_colour = IM_COL32(120, 160, 255, 50);
const ImU32 text_colour = IM_COL32(230, 230, 230, 255);
const ImU32 dim_text = IM_COL32(150, 150, 160, 255);

// Sizes at scale 1: a column fits a value like "-0.1234" and a short name,
// so that 15 tracks show at 1280 pixels.
const float base_ruler_width = 70.0f;
const float base_curve_height = 90.0f;
float ruler_width = base_ruler_width;
float curve_height = base_curve_height;
float wave_width = waveform_column_width;
float column_scale = 1.0f;  // the UI scale, for the layout's widths
const ImU32 folded_colour = IM_COL32(255, 255, 255, 10);
const ImU32 wave_colour = IM_COL32(90, 200, 230, 200);
const ImU32 kick_colour = IM_COL32(240, 150, 50, 220);
const ImU32 bookmark_colour = IM_COL32(255, 120, 200, 200);
const ImU32 loop_colour = IM_COL32(120, 255, 140, 60);

// `colour` with its alpha replaced.
ImU32 with_alpha(ImU32 colour, int alpha)
{
    return (colour & ~IM_COL32_A_MASK) | ((ImU32)alpha << IM_COL32_A_SHIFT);
}

// Where the last frame drew the grid, for view_cell_at and view_header_at.
struct Shown {
    bool valid = false;
    float grid_x = 0, grid_y = 0, grid_bottom = 0, top = 0, line = 1;
    int row0 = 0, per = 1;
    std::vector<float> x0, x1;  // each drawn column's left and right edge
    std::vector<int> track;     // each drawn column's track
} shown;

// Where the last frame drew the curve view and its keys, for the mouse: a
// drag of a key's value keeps the value range it started with.
struct ShownCurve {
    bool valid = false;
    int track = 0;
    float top = 0, height = 1;
    double lo = 0, hi = 1;
    struct Point {
        float x, y;
        int row;
    };
    std::vector<Point> keys;
} curve;

// The first column shown, keeping the cursor's column on screen: `widths`
// are every column's, `room` the pixels there are for them.
int first_visible_column(int cursor, const std::vector<float>& widths, float room)
{
    static int first = 0;  // scrolls only when the cursor leaves the view
    const int n = (int)widths.size();
    first = std::max(0, std::min(first, n - 1));
    if (cursor < 0) return first;
    if (cursor < first) first = cursor;
    // Step right until the cursor's column fits whole (or is the first).
    for (;;) {
        float used = 0;
        for (int c = first; c <= cursor; c++) used += widths[(size_t)c];
        if (used <= room || first >= cursor) break;
        first++;
    }
    return first;
}

// `text` cut in the middle to fit in `width` pixels: its start and its end
// with "..." between, so that both the group and the parameter of a long
// name stay readable ("glitch.blockSize" -> "glitc...kSize"). Measured
// from each end, character by character, only as far as it fits.
std::string fit_middle(const std::string& text, float width)
{
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    const char *begin = text.c_str(), *end = begin + text.size(), *rest = begin;
    font->CalcTextSizeA(size, width, 0.0f, begin, end, &rest);
    if (rest == end) return text;
    const float dots = font->CalcTextSizeA(size, FLT_MAX, 0.0f, "...").x;
    const float room = std::max(0.0f, width - dots);
    // The head gets half the room; the tail what the head left.
    const float head_room = room * 0.5f;
    font->CalcTextSizeA(size, head_room, 0.0f, begin, end, &rest);
    const size_t head = (size_t)(rest - begin);
    const float used = font->CalcTextSizeA(size, FLT_MAX, 0.0f, begin, rest).x;
    size_t start = text.size();
    float tail_used = 0.0f;
    while (start > head) {
        size_t prev = start - 1;
        while (prev > head && ((unsigned char)text[prev] & 0xC0) == 0x80) prev--;
        tail_used += font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data() + prev, text.data() + start).x;
        if (used + tail_used > room) break;
        start = prev;
    }
    return text.substr(0, head) + "..." + text.substr(start);
}

// Width of `text` in pixels at the current font.
float text_width(const std::string& text)
{
    return ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0f, text.c_str()).x;
}

// The header labels of every column (track_labels()), worked out again only
// when the columns' names change.
const std::vector<TrackLabel>& column_labels(const EditorModel& m, const Layout& layout)
{
    static std::vector<std::string> names;
    static std::vector<TrackLabel> labels;
    std::vector<std::string> now;
    for (const LayoutColumn& c : layout.columns())
        now.push_back(c.group >= 0 ? layout.groups()[(size_t)c.group].name : m.track(c.track).name);
    if (now != names || labels.size() != now.size()) {
        names = std::move(now);
        labels = track_labels(names);
    }
    return labels;
}

// "1.25", short enough for a column.
void format_value(char* buf, size_t size, double v)
{
    std::snprintf(buf, size, "%.4g", v);
}

// The first key of track `t` in rows first..last, or null.
const track_key* key_in(const EditorModel& m, int t, int first, int last)
{
    const track_key* k = m.key_before(t, last);
    if (!k || k->row < first) return nullptr;
    // The first of them: step back while the key before is in the span.
    while (k > m.track(t).keys.data() && (k - 1)->row >= first) k--;
    return k;
}

// One track's cell: its key, or the value the demo plays between keys.
void draw_cell(const EditorModel& m, int t, int row, int last, int per, ImDrawList* dl, ImVec2 a, ImVec2 b,
               char* buf, size_t size)
{
    const track_key* key = per == 1 ? m.key_at(t, row) : key_in(m, t, row, last);
    const track_key* seg = m.key_before(t, row);
    const auto& keys = m.track(t).keys;
    const bool after_last = seg && seg == &keys.back();
    ImVec4 clip(a.x, a.y, b.x, b.y);
    if (key) {
        dl->AddRectFilled(a, ImVec2(a.x + 4.0f, b.y), type_colour[key->type]);
        format_value(buf, size, key->value);
        dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(a.x + 8.0f, a.y + 1.0f), text_colour, buf,
                    nullptr, 0.0f, &clip);
    } else if (seg && !after_last) {
        // Between keys: the value the demo plays, shaded by the type
        // that carries it there.
        dl->AddRectFilled(a, b, with_alpha(type_colour[seg->type], 40));
        format_value(buf, size, m.value_at(t, row));
        dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(a.x + 8.0f, a.y + 1.0f), dim_text, buf, nullptr,
                    0.0f, &clip);
    } else {
        dl->AddText(ImVec2(a.x + 8.0f, a.y + 1.0f), IM_COL32(80, 80, 90, 255), "---");
    }
}

void draw_grid(const EditorModel& m, const Layout& layout, const ViewState& s, ImDrawList* dl, ImVec2 origin,
               ImVec2 size)
{
    Waveform* wave = s.waveform;
    const int per = zoom_rows_per_line(s.zoom_level);
    const float line = ImGui::GetTextLineHeight() + 2.0f;
    const float header = line * 2.0f + 4.0f;
    const int visible_rows = std::max(1, (int)((size.y - header) / line));
    const int row0 = zoom_first_row(m.cursor_row(), visible_rows, per);
    const std::vector<LayoutColumn>& columns = layout.columns();
    const std::vector<TrackLabel>& labels = column_labels(m, layout);
    std::vector<float> widths;
    for (size_t c = 0; c < columns.size(); c++) {
        float w = columns[c].width * column_scale;
        if (columns[c].group >= 0) {
            // A folded column is as wide as "+ glitch" needs, up to a
            // track's default width.
            const TrackLabel& l = labels[c];
            const float need = text_width("+ " + fit_track_label(l, FLT_MAX, text_width)) + 12.0f;
            w = std::max(w, std::min(need, layout_default_width * column_scale));
        }
        widths.push_back(w);
    }
    const float grid_x = origin.x + ruler_width + wave_width;
    const int col0 = columns.empty() ? 0
                                     : first_visible_column(layout.column_of(m.cursor_track()), widths,
                                                            origin.x + size.x - grid_x);
    const Block sel = m.selection();
    char buf[64];
    shown.valid = true;
    shown.grid_x = grid_x;
    shown.grid_y = origin.y + header;
    shown.grid_bottom = origin.y + size.y;
    shown.top = origin.y;
    shown.line = line;
    shown.row0 = row0;
    shown.per = per;
    shown.x0.clear();
    shown.x1.clear();
    shown.track.clear();
    std::vector<const LayoutColumn*> drawn;
    std::vector<const TrackLabel*> drawn_labels;
    for (int c = col0, x = 0; c < (int)columns.size(); c++) {
        const float left = grid_x + (float)x;
        if (left >= origin.x + size.x) break;
        shown.x0.push_back(left);
        shown.x1.push_back(left + widths[(size_t)c]);
        shown.track.push_back(columns[(size_t)c].track);
        drawn.push_back(&columns[(size_t)c]);
        drawn_labels.push_back(&labels[(size_t)c]);
        x += (int)widths[(size_t)c];
    }

    // Track names across the top, in two lines: the name up to its last ':'
    // or '.' ("scene:bulb3.power") dim, cut in the middle when too long;
    // below it, bright, the parts that tell the column from the others
    // ("bulb3 mode", track_labels()) fitted to the column, a folded group's
    // after a '+' ("+ glitch"). The cursor's column is marked.
    for (size_t i = 0; i < drawn.size(); i++) {
        const LayoutColumn& col = *drawn[i];
        const float x = shown.x0[i], w = shown.x1[i] - shown.x0[i];
        ImVec4 clip(x, origin.y, x + w - 4.0f, origin.y + header);
        const std::string& name =
            col.group >= 0 ? layout.groups()[(size_t)col.group].name : m.track(col.track).name;
        size_t cut = name.find_last_of(":.");
        std::string group = fit_middle(cut == std::string::npos ? "" : name.substr(0, cut), w - 8.0f);
        const std::string plus = col.group >= 0 ? "+ " : "";
        std::string param = plus + fit_track_label(*drawn_labels[i], w - 8.0f - text_width(plus), text_width);
        if (col.group >= 0)
            dl->AddRectFilled(ImVec2(x, origin.y), ImVec2(x + w - 4.0f, origin.y + size.y), folded_colour);
        dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(x + 2.0f, origin.y + 1.0f), dim_text,
                    group.c_str(), nullptr, 0.0f, &clip);
        dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(x + 2.0f, origin.y + line),
                    col.track == m.cursor_track() ? cursor_cell_colour : text_colour, param.c_str(), nullptr, 0.0f,
                    &clip);
    }
    {
        // Above the ruler: how many tracks are hidden (a click shows them).
        int hidden = m.track_count();
        for (const LayoutColumn& c : columns) hidden -= (int)c.tracks.size();
        if (hidden > 0) {
            std::snprintf(buf, sizeof(buf), "%d hidden", hidden);
            ImVec4 clip(origin.x, origin.y, origin.x + ruler_width - 2.0f, origin.y + header);
            dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(origin.x + 2.0f, origin.y + 1.0f),
                        bookmark_colour, buf, nullptr, 0.0f, &clip);
        }
    }
    dl->AddLine(ImVec2(origin.x, origin.y + header - 2.0f), ImVec2(origin.x + size.x, origin.y + header - 2.0f),
                bar_line);

    // The soundtrack: each line's value as a bar about the column's middle;
    // without values, the column says why. Kicks are drawn above the median
    // of the lines shown (the bass and hats between them), scaled to the
    // largest shown but never past a quarter of the soundtrack's largest, so
    // that a quiet passage does not pass for a loud one.
    const float wx = origin.x + ruler_width;
    const bool kicks = s.wave_view == WAVE_KICKS;
    const std::vector<float>* peaks = nullptr;
    float wave_base = 0.0f, wave_scale = 1.0f;
    if (wave && wave->ready()) {
        peaks = &wave->lines(per / editor_rows_per_second, s.wave_view);
        const size_t first = (size_t)(row0 / per);
        if (kicks && first < peaks->size()) {
            std::vector<float> on_screen(peaks->begin() + (std::ptrdiff_t)first,
                                         peaks->begin() +
                                             (std::ptrdiff_t)std::min(peaks->size(), first + visible_rows));
            const float shown_max = *std::max_element(on_screen.begin(), on_screen.end());
            std::nth_element(on_screen.begin(), on_screen.begin() + (std::ptrdiff_t)(on_screen.size() / 2),
                             on_screen.end());
            wave_base = on_screen[on_screen.size() / 2];
            const float top = std::max(shown_max, 0.25f * *std::max_element(peaks->begin(), peaks->end()));
            wave_scale = top > wave_base ? 1.0f / (top - wave_base) : 0.0f;
        }
    }
    {
        ImVec4 clip(wx, origin.y, wx + wave_width - 4.0f, origin.y + size.y);
        dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(wx + 2.0f, origin.y + line), dim_text,
                    kicks ? "kicks" : "audio", nullptr, 0.0f, &clip);
        if (!peaks) {
            const std::string why = wave ? wave->status() : "No soundtrack.";
            dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(wx + 2.0f, origin.y + header + 2.0f),
                        dim_text, why.c_str(), nullptr, wave_width - 8.0f, &clip);
        }
    }

    for (int i = 0; i < visible_rows; i++) {
        // A line stands for rows row..last (one row unless zoomed out).
        const int row = row0 + i * per, last = row + per - 1;
        const float y = origin.y + header + (float)i * line;
        const LineMark mark = ruler_mark(m, row, per);
        const bool bar_starts = mark.bar >= 0, beat_starts = mark.beat >= 0;
        const bool cursor_line = m.cursor_row() >= row && m.cursor_row() <= last;
        if (bar_starts)
            dl->AddLine(ImVec2(origin.x, y), ImVec2(origin.x + size.x, y), bar_line, 2.0f);
        else if (beat_starts)
            dl->AddLine(ImVec2(origin.x, y), ImVec2(origin.x + size.x, y), beat_line);
        // The loop's rows in the ruler, and bookmarks across every track.
        if (m.has_loop() && last >= m.loop_start() && row <= m.loop_end())
            dl->AddRectFilled(ImVec2(origin.x, y), ImVec2(origin.x + ruler_width - 2.0f, y + line), loop_colour);
        {
            auto bm = std::lower_bound(m.bookmarks().begin(), m.bookmarks().end(), row);
            if (bm != m.bookmarks().end() && *bm <= last)
                dl->AddLine(ImVec2(origin.x, y + 1.0f), ImVec2(origin.x + size.x, y + 1.0f), bookmark_colour,
                            2.0f);
        }
        if (cursor_line)
            dl->AddRectFilled(ImVec2(origin.x, y), ImVec2(origin.x + size.x, y + line), cursor_row_colour);

        // The ruler: the row, and the bar or beat that starts in the line.
        const std::string label = ruler_label(row, mark);
        dl->AddText(ImVec2(origin.x + 2.0f, y + 1.0f), beat_starts ? text_colour : dim_text, label.c_str());
        if (peaks && (size_t)(row / per) < peaks->size()) {
            const float mid = wx + (wave_width - 4.0f) * 0.5f;
            const float value = std::clamp(((*peaks)[(size_t)(row / per)] - wave_base) * wave_scale, 0.0f, 1.0f);
            const float half = std::max(0.5f, value * (wave_width - 8.0f) * 0.5f);
            dl->AddRectFilled(ImVec2(mid - half, y + 1.0f), ImVec2(mid + half, y + line - 1.0f),
                              kicks ? kick_colour : wave_colour);
        }

        for (size_t c = 0; c < drawn.size(); c++) {
            const LayoutColumn& col = *drawn[c];
            const int t = col.track;
            const float x = shown.x0[c];
            const ImVec2 a(x, y), b(shown.x1[c] - 4.0f, y + line);
            if (t >= sel.track0 && t <= sel.track1 && last >= sel.row0 && row <= sel.row1 && m.has_selection())
                dl->AddRectFilled(a, b, selection_colour);
            if (col.group >= 0) {
                // A folded group: a mark where any of its tracks has a key.
                for (int g : col.tracks)
                    if (const track_key* key = key_in(m, g, row, last)) {
                        dl->AddRectFilled(ImVec2(a.x + 2.0f, a.y + 2.0f), ImVec2(b.x - 2.0f, b.y - 2.0f),
                                          type_colour[key->type]);
                        break;
                    }
            } else {
                draw_cell(m, t, row, last, per, dl, a, b, buf, sizeof(buf));
            }
            if (t == m.cursor_track() && cursor_line) {
                dl->AddRect(a, b, cursor_cell_colour, 0.0f, 0, 2.0f);
                if (!m.entry().empty() && m.prompt() == PROMPT_NONE) {
                    dl->AddRectFilled(ImVec2(a.x + 1, a.y + 1), ImVec2(b.x - 1, b.y - 1),
                                      IM_COL32(60, 50, 10, 255));
                    std::snprintf(buf, sizeof(buf), "%s_", m.entry().c_str());
                    dl->AddText(ImVec2(x + 8.0f, y + 1.0f), cursor_cell_colour, buf);
                }
            }
        }
    }
}

// The cursor's track over four bars before and after the cursor.
void draw_curve(const EditorModel& m, ImDrawList* dl, ImVec2 origin, ImVec2 size)
{
    dl->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y), IM_COL32(15, 15, 20, 255));
    if (m.track_count() == 0) return;
    const int t = m.cursor_track();
    const int span = std::max(8, m.bar_rows() * 4);
    const double first = m.cursor_row() - span, last = m.cursor_row() + span;
    const int samples = std::max(2, (int)size.x / 2);
    double lo = 1e30, hi = -1e30;
    std::vector<double> v((size_t)samples);
    for (int i = 0; i < samples; i++) {
        v[(size_t)i] = m.value_at(t, first + (last - first) * i / (samples - 1));
        lo = std::min(lo, v[(size_t)i]);
        hi = std::max(hi, v[(size_t)i]);
    }
    if (hi - lo < 1e-9) {
        lo -= 1.0;
        hi += 1.0;
    }
    if (m.dragging() && curve.valid && curve.track == t) {
        // A key's value being dragged: the range stays put under the pointer.
        lo = curve.lo;
        hi = curve.hi;
    }
    curve.valid = true;
    curve.track = t;
    curve.top = origin.y;
    curve.height = size.y;
    curve.lo = lo;
    curve.hi = hi;
    curve.keys.clear();
    auto y_of = [&](double value) {
        return origin.y + size.y - 6.0f - (float)((value - lo) / (hi - lo)) * (size.y - 12.0f);
    };
    dl->PushClipRect(origin, ImVec2(origin.x + size.x, origin.y + size.y), true);
    std::vector<ImVec2> points;
    for (int i = 0; i < samples; i++)
        points.push_back(ImVec2(origin.x + size.x * (float)i / (float)(samples - 1), y_of(v[(size_t)i])));
    const track_key* seg = m.key_before(t, m.cursor_row());
    dl->AddPolyline(points.data(), (int)points.size(), seg ? type_colour[seg->type] : text_colour, 0, 1.5f);
    // The keys as handles a drag moves up and down.
    for (const track_key* k = key_in(m, t, (int)std::ceil(first), (int)last);
         k && k < m.track(t).keys.data() + m.track(t).keys.size() && k->row <= last; k++) {
        const ImVec2 at(origin.x + size.x * (float)((k->row - first) / (last - first)), y_of(k->value));
        dl->AddCircleFilled(at, 3.5f, type_colour[k->type]);
        curve.keys.push_back(ShownCurve::Point{at.x, at.y, k->row});
        if (m.dragging() && k->row == m.dragged_row() && t == m.dragged_track()) {
            // The value being dragged, beside its handle.
            char value[32];
            std::snprintf(value, sizeof(value), "%.7g", (double)k->value);
            dl->AddText(ImVec2(at.x + 8.0f, at.y - ImGui::GetFontSize() * 0.5f), cursor_cell_colour, value);
        }
    }
    dl->PopClipRect();
    const float cx = origin.x + size.x * 0.5f;
    dl->AddLine(ImVec2(cx, origin.y), ImVec2(cx, origin.y + size.y), cursor_cell_colour);
    char buf[96];
    std::snprintf(buf, sizeof(buf), "%.4g .. %.4g", lo, hi);
    dl->AddText(ImVec2(origin.x + 4.0f, origin.y + 2.0f), dim_text, buf);
}

// Ctrl+F: what is typed, and the matches, the chosen one marked.
void draw_find(const EditorModel& m, const TrackFind& find, ImDrawList* dl, ImVec2 origin, float width)
{
    const float line = ImGui::GetTextLineHeight() + 2.0f;
    const std::vector<int> matches = find_tracks(m, find.text);
    dl->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + line * 2.0f + 4.0f), IM_COL32(40, 36, 20, 255));
    std::string text = "Find track: " + find.text + "_   " + std::to_string(matches.size()) +
                       " match(es)   Up/Down choose, Enter jumps, Escape leaves";
    dl->AddText(ImVec2(origin.x + 4.0f, origin.y + 2.0f), cursor_cell_colour, text.c_str());
    std::string list;
    const int choice = std::min(find.choice, (int)matches.size() - 1);
    for (int i = std::max(0, choice - 2); i < (int)matches.size() && list.size() < 300; i++)
        list +=
            (i == choice ? "[" + m.track(matches[(size_t)i]).name + "]" : m.track(matches[(size_t)i]).name) + "  ";
    dl->AddText(ImVec2(origin.x + 4.0f, origin.y + line + 2.0f), text_colour, list.c_str());
}

void draw_status(const EditorModel& m, const ViewState& s, ImDrawList* dl, ImVec2 origin)
{
    const float line = ImGui::GetTextLineHeight() + 2.0f;
    char buf[512];
    const int row = m.cursor_row();
    const char* name = m.track_count() > 0 ? m.track(m.cursor_track()).name.c_str() : "(no tracks)";
    char loop[48] = "";
    if (m.has_loop()) std::snprintf(loop, sizeof(loop), "  LOOP %d-%d", m.loop_start(), m.loop_end());
    std::snprintf(buf, sizeof(buf), "%s%s  %s  %s  %s%s", s.playing ? "PLAYING" : "PAUSED", loop,
                  ruler_place(m, row, editor_rows_per_second).c_str(), name,
                  m.track_count() > 0 ? std::to_string(m.value_at(m.cursor_track(), row)).c_str() : "",
                  m.modified() ? "  (modified)" : "");
    dl->AddText(origin, text_colour, printable_text(buf).c_str());
    if (m.prompt() != PROMPT_NONE) {
        // A block shaping's prompt takes the second line while it is open.
        const std::string ask =
            std::string(m.prompt_text()) + ": " + m.entry() + "_   (Enter applies it, Escape drops it)";
        dl->AddText(ImVec2(origin.x, origin.y + line), cursor_cell_colour, ask.c_str());
        return;
    }
    // The last command's word (the program keeps it in the note).
    std::string second = s.status;
    if (!s.note.empty()) second += "  " + s.note;
    // The status and the notes quote peers, paths and names.
    dl->AddText(ImVec2(origin.x, origin.y + line), s.connected ? IM_COL32(140, 220, 140, 255) : dim_text,
                printable_text(second).c_str());
}

}  // namespace

void view_frame(const EditorModel& model, const ViewState& state)
{
    const float scale = std::min(4.0f, std::max(0.5f, state.scale));
    ImGui::GetIO().FontGlobalScale = scale;
    ruler_width = base_ruler_width * scale;
    column_scale = scale;
    curve_height = base_curve_height * scale;
    wave_width = waveform_column_width * scale;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("tracks", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = vp->Pos, size = vp->Size;
    const float line = ImGui::GetTextLineHeight() + 2.0f;
    const float status_h = line * 2.0f + 6.0f;
    dl->AddRectFilled(o, ImVec2(o.x + size.x, o.y + size.y), background);
    const float grid_h = std::max(line * 4.0f, size.y - curve_height - status_h);
    // Without a layout, every track in the model's order.
    static Layout every_track;
    const Layout* layout = state.layout;
    if (!layout) {
        every_track.sync(model);
        layout = &every_track;
    }
    draw_grid(model, *layout, state, dl, o, ImVec2(size.x, grid_h));
    draw_curve(model, dl, ImVec2(o.x, o.y + grid_h), ImVec2(size.x, curve_height));
    draw_status(model, state, dl, ImVec2(o.x + 4.0f, o.y + grid_h + curve_height + 3.0f));
    if (state.find && state.find->active) draw_find(model, *state.find, dl, ImVec2(o.x, o.y + grid_h), size.x);
    ImGui::End();
    ImGui::PopStyleVar();
}

bool view_cell_at(float x, float y, int* track, int* row)
{
    if (!shown.valid || y < shown.grid_y || y >= shown.grid_bottom) return false;
    for (size_t i = 0; i < shown.track.size(); i++)
        if (x >= shown.x0[i] && x < shown.x1[i]) {
            *track = shown.track[i];
            *row = shown.row0 + (int)((y - shown.grid_y) / shown.line) * shown.per;
            return true;
        }
    return false;
}

bool view_header_at(float x, float y, int* track)
{
    if (!shown.valid || y < shown.top || y >= shown.grid_y) return false;
    if (x < shown.grid_x - wave_width) {
        *track = -1;
        return true;
    }
    for (size_t i = 0; i < shown.track.size(); i++)
        if (x >= shown.x0[i] && x < shown.x1[i]) {
            *track = shown.track[i];
            return true;
        }
    return false;
}

bool view_curve_key_at(float x, float y, int* track, int* row)
{
    // The nearest handle within a few pixels of the point.
    float best = 8.0f * 8.0f;
    bool found = false;
    for (const ShownCurve::Point& p : curve.keys) {
        const float d = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y);
        if (d <= best) {
            best = d;
            *track = curve.track;
            *row = p.row;
            found = true;
        }
    }
    return curve.valid && found;
}

double view_curve_step()
{
    return curve.valid ? drag_step(curve.lo, curve.hi, false) : 0.0;
}

double view_curve_value_at(float y)
{
    if (!curve.valid || curve.height <= 12.0f) return 0.0;
    const double above = (double)(curve.top + curve.height - 6.0f - y) / (double)(curve.height - 12.0f);
    return curve.lo + above * (curve.hi - curve.lo);
}
