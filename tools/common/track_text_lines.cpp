// track_text_lines.cpp: see track_text_lines.h.
#include "track_text_lines.h"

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

void text_lines_merge(std::vector<TextLine>* lines, const std::vector<track_key>& keys)
{
    std::vector<TextLine> out;
    size_t next = 0;  // the first key of `keys` not yet written
    std::string eol = "\n";
    const long long after_all = 1LL << 40;
    // New keys whose rows come before `row` get lines of their own here.
    auto add_before = [&](long long row) {
        while (next < keys.size() && keys[next].row < row) {
            if (!out.empty() && ending_of(out.back().text).empty()) out.back().text += eol;
            TextLine l;
            l.is_key = true;
            l.key = keys[next++];
            l.text = text_key_line(l.key) + eol;
            out.push_back(l);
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
        add_before(l.key.row);
        if (next < keys.size() && keys[next].row == l.key.row) {
            const track_key& k = keys[next++];
            if (k.value != l.key.value || k.type != l.key.type) {
                // The key is new text; its comment and line ending stay.
                size_t hash = l.text.find('#');
                std::string tail = hash == std::string::npos ? ending_of(l.text) : "  " + l.text.substr(hash);
                l.text = text_key_line(k) + tail;
                l.key = k;
            }
            out.push_back(l);
        }
        if (i == last_key_line) add_before(after_all);
    }
    add_before(after_all);
    *lines = out;
}
