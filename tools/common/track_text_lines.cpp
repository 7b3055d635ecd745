// track_text_lines.cpp: see track_text_lines.h.
#include "track_text_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The key of one line, if it holds one: the library parses the line alone.
bool line_key(const std::string& line, track_key* key)
{
    sync_track t = {};
    char why[SYNC_WHY_MAX];
    bool is_key = sync_parse_track_text(line.data(), line.size(), &t, why) == 0 && t.num_keys == 1;
    if (is_key) *key = t.keys[0];
    sync_clear_track(&t);
    return is_key;
}

// Where the row word of a key line starts and ends.
void row_span(const std::string& text, size_t* begin, size_t* end)
{
    size_t b = 0;
    while (b < text.size() && (text[b] == ' ' || text[b] == '\t')) b++;
    size_t e = b;
    while (e < text.size() && text[e] != ' ' && text[e] != '\t' && text[e] != '#' && text[e] != '\r' &&
           text[e] != '\n')
        e++;
    *begin = b;
    *end = e;
}

// The line ending of `text`: "\r\n", "\n" or "".
std::string ending_of(const std::string& text)
{
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) return "\r\n";
    if (!text.empty() && text.back() == '\n') return "\n";
    return "";
}

}  // namespace

bool text_lines_split(const std::string& text, std::vector<TextLine>* lines, std::string* err)
{
    sync_track whole = {};
    char why[SYNC_WHY_MAX];
    if (sync_parse_track_text(text.data(), text.size(), &whole, why) != 0) {
        *err = why;
        return false;
    }
    sync_clear_track(&whole);
    lines->clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        TextLine line;
        line.text = text.substr(at, end - at);
        line.is_key = line_key(line.text, &line.key);
        lines->push_back(line);
        at = end;
    }
    return true;
}

std::string text_lines_join(const std::vector<TextLine>& lines)
{
    std::string out;
    for (const TextLine& l : lines) out += l.text;
    return out;
}

void text_lines_set_row(TextLine* line, int row)
{
    size_t b, e;
    row_span(line->text, &b, &e);
    line->text.replace(b, e - b, std::to_string(row));
    line->key.row = row;
}

std::string text_key_line(const track_key& k)
{
    char value[32];
    sync_format_value(k.value, value);
    return std::to_string(k.row) + " " + value + " " + sync_key_type_names[k.type];
}

std::string text_bar_beat(int row, const TextGrid& grid)
{
    const double bar = std::max(1.0, grid.rows_per_bar), beat = std::max(1.0, grid.rows_per_beat);
    const int b = (int)std::floor(row / bar + 1e-9);
    const double in_bar = row - b * bar;
    const int bt = (int)std::floor(in_bar / beat + 1e-9);
    const int start = (int)std::ceil(b * bar + bt * beat - 1e-9);
    std::string s = "bar " + std::to_string(b + 1) + " beat " + std::to_string(bt + 1);
    if (row > start) s += " +" + std::to_string(row - start);
    return s;
}

namespace {

// The column a key line's comment starts at; npos when it has none.
size_t comment_column(const std::string& text)
{
    return text.find('#');
}

// `key` followed by `comment` starting at `column` (or two spaces after the
// key when the key is too long for it), then `eol`.
std::string with_comment(const std::string& key, const std::string& comment, size_t column, const std::string& eol)
{
    std::string s = key;
    s += column != std::string::npos && column > key.size() ? std::string(column - key.size(), ' ') : "  ";
    return s + comment + eol;
}

}  // namespace

int text_section_bar(const std::string& text)
{
    size_t at = text.find("(bars ");
    if (at == std::string::npos || comment_column(text) == std::string::npos) return 0;
    // A bar far past any piece is no section (and no overflow).
    const long bar = std::strtol(text.c_str() + at + 6, nullptr, 10);
    return bar > 0 && bar < 1000000 ? (int)bar : 0;
}

void text_lines_merge(std::vector<TextLine>* lines, const std::vector<track_key>& keys, const TextGrid& grid)
{
    const bool gridded = grid.rows_per_beat > 0 && grid.rows_per_bar > 0;
    std::vector<TextLine> out;
    size_t next = 0;  // the first key of `keys` not yet written
    std::string eol = "\n";
    const long long after_all = 1LL << 40;
    size_t after_key = 0;  // in `out`, just past the last key line (0: none yet)
    // The "# bar" comment of the nearest key line, to copy its form.
    auto bar_comment_near = [&](size_t old_index) -> size_t {
        for (size_t i = out.size(); i-- > 0;)
            if (out[i].is_key) {
                size_t c = comment_column(out[i].text);
                if (c != std::string::npos && out[i].text.compare(c, 6, "# bar ") == 0) return c;
                break;
            }
        for (size_t i = old_index; i < lines->size(); i++)
            if ((*lines)[i].is_key) {
                const std::string& t = (*lines)[i].text;
                size_t c = comment_column(t);
                if (c != std::string::npos && t.compare(c, 6, "# bar ") == 0) return c;
                break;
            }
        return std::string::npos;
    };
    auto new_line = [&](const track_key& k, size_t old_index) {
        TextLine l;
        l.is_key = true;
        l.key = k;
        size_t column = gridded ? bar_comment_near(old_index) : std::string::npos;
        l.text = column == std::string::npos
                     ? text_key_line(k) + eol
                     : with_comment(text_key_line(k), "# " + text_bar_beat(k.row, grid), column, eol);
        return l;
    };
    // New keys whose rows come before `row` get lines of their own here:
    // those before the section that begins since the last key line stay
    // above its comments.
    auto add_before = [&](long long row, size_t old_index) {
        long long section_start = -1;
        size_t section_at = out.size();
        if (gridded)
            for (size_t i = after_key; i < out.size(); i++) {
                const int bar = text_section_bar(out[i].text);
                if (bar > 0) {
                    section_start = (long long)std::ceil((bar - 1) * grid.rows_per_bar - 1e-9);
                    section_at = i;
                    // Blank lines before the section's comment stay with it.
                    while (section_at > after_key &&
                           out[section_at - 1].text.find_first_not_of(" \t\r\n") == std::string::npos)
                        section_at--;
                    break;
                }
            }
        while (next < keys.size() && keys[next].row < row) {
            if (!out.empty() && ending_of(out.back().text).empty()) out.back().text += eol;
            const track_key& k = keys[next++];
            if (section_start >= 0 && k.row < section_start) {
                out.insert(out.begin() + (long)section_at, new_line(k, old_index));
                section_at++;
            } else {
                out.push_back(new_line(k, old_index));
            }
        }
    };
    // Keys after the last old key line go right after it, before any
    // comment that closes the file.
    size_t last_key_line = lines->size();
    for (size_t i = 0; i < lines->size(); i++)
        if ((*lines)[i].is_key) last_key_line = i;

    for (size_t i = 0; i < lines->size(); i++) {
        TextLine l = (*lines)[i];
        if (!ending_of(l.text).empty()) eol = ending_of(l.text);
        if (!l.is_key) {
            out.push_back(l);
            continue;
        }
        add_before(l.key.row, i);
        if (next < keys.size() && keys[next].row == l.key.row) {
            const track_key& k = keys[next++];
            if (k.value != l.key.value || k.type != l.key.type) {
                // The key is new text; its comment stays, in its column,
                // and so does the line ending.
                size_t hash = comment_column(l.text);
                l.text = hash == std::string::npos
                             ? text_key_line(k) + ending_of(l.text)
                             : with_comment(text_key_line(k),
                                            l.text.substr(hash, l.text.size() - hash - ending_of(l.text).size()),
                                            hash, ending_of(l.text));
                l.key = k;
            }
            out.push_back(l);
            after_key = out.size();
        }
        if (i == last_key_line) {
            add_before(after_all, lines->size());
            after_key = out.size();
        }
    }
    add_before(after_all, lines->size());
    *lines = out;
}
