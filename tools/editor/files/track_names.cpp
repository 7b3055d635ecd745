// track_names.cpp: see track_names.h.
#include "track_names.h"

#include "sync.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string track_name_refusal(const std::string& name)
{
    if (!name.empty() && is_separator(name[0])) return std::string("it starts with '") + name[0] + "'";
    for (size_t from = 0; from <= name.size();) {
        size_t end = from;
        while (end < name.size() && !is_separator(name[end])) end++;
        if (name.compare(from, end - from, "..") == 0) return "it holds a '..' segment";
        from = end + 1;
    }
    if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':')
        return "it starts with a drive letter ('" + name.substr(0, 2) + "')";
    for (char c : name)
        if (is_separator(c)) return std::string("it holds a path separator ('") + c + "')";
    // A NUL would cut the name where the library encodes it, so two tracks
    // could share a file; other control bytes make names nobody can read.
    for (char c : name) {
        if (c == '\0') return "it holds a NUL byte";
        if ((unsigned char)c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "0x%02X", (unsigned)(unsigned char)c);
            return std::string("it holds a control character (") + hex + ")";
        }
    }
    // The encoding takes at least a byte a byte, so a longer name is refused
    // before it is encoded (the encoder cuts what passes its buffer).
    const size_t ext = 4;  // ".txt"
    if (name.size() + ext > max_text_file_name ||
        std::strlen(sync_path_encode(name.c_str())) + ext > max_text_file_name)
        return "its file name would be longer than " + std::to_string(max_text_file_name) + " bytes";
    return "";
}

std::string shown_track_name(const std::string& name)
{
    const size_t keep = 48;
    std::string s = name.size() > keep ? name.substr(0, keep) : name;
    for (char& c : s)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
    return name.size() > keep ? s + "..." : s;
}

std::string printable_text(const std::string& text)
{
    std::string out(SYNC_PRINTABLE_SIZE(text.size()), '\0');
    sync_printable(text.c_str(), &out[0], out.size());
    out.resize(std::strlen(out.c_str()));
    return out;
}

void say(const std::string& line)
{
    std::fprintf(stderr, "%s\n", printable_text(line).c_str());
}

namespace {

// `name` cut at every ':' and '.'.
std::vector<std::string> name_parts(const std::string& name)
{
    std::vector<std::string> parts(1);
    for (char c : name) {
        if (c == ':' || c == '.')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// True when byte `i` of `s` starts a character (or is its end).
bool at_char(const std::string& s, size_t i)
{
    return i >= s.size() || ((unsigned char)s[i] & 0xC0) != 0x80;
}

// The largest n in 1..top for which fits(n) holds (fits is monotonic:
// true up to some n), or 0 when none does.
size_t largest_fitting(size_t top, const std::function<bool(size_t)>& fits)
{
    size_t lo = 0, hi = top;  // fits(lo) holds (0 by convention); the answer lies in lo..hi
    while (lo < hi) {
        const size_t mid = lo + (hi - lo + 1) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// The first `n` bytes of `s`, backed off to a character's start.
std::string head_of(const std::string& s, size_t n)
{
    while (n > 0 && !at_char(s, n)) n--;
    return s.substr(0, n);
}

// The last `n` bytes of `s`, moved on to a character's start.
std::string tail_of(const std::string& s, size_t n)
{
    size_t from = s.size() - std::min(n, s.size());
    while (from < s.size() && !at_char(s, from)) from++;
    return s.substr(from);
}

}  // namespace

std::vector<TrackLabel> track_labels(const std::vector<std::string>& names)
{
    std::vector<std::vector<std::string>> parts;
    std::map<std::string, std::vector<size_t>> by_last;
    for (size_t i = 0; i < names.size(); i++) {
        parts.push_back(name_parts(names[i]));
        by_last[parts.back().back()].push_back(i);
    }
    std::vector<TrackLabel> out(names.size());
    for (const auto& group : by_last) {
        for (size_t i : group.second) {
            const std::vector<std::string>& mine = parts[i];
            std::vector<bool> keep(mine.size(), false);
            for (size_t j : group.second) {
                if (j == i) continue;
                const std::vector<std::string>& theirs = parts[j];
                // From the end, the first part where the two differ.
                for (size_t k = 2; k <= std::max(mine.size(), theirs.size()); k++) {
                    const bool have = k <= mine.size(), they = k <= theirs.size();
                    if (have && they && mine[mine.size() - k] == theirs[theirs.size() - k]) continue;
                    if (have) keep[mine.size() - k] = true;
                    break;
                }
            }
            for (size_t p = 0; p + 1 < mine.size(); p++)
                if (keep[p]) out[i].distinct.push_back(mine[p]);
            out[i].last = mine.back();
        }
    }
    return out;
}

std::string fit_track_label(const TrackLabel& label, float width,
                            const std::function<float(const std::string&)>& measure)
{
    std::string distinct;
    for (const std::string& d : label.distinct) distinct += (distinct.empty() ? "" : " ") + d;
    const std::string lead = distinct.empty() ? "" : distinct + " ";
    const std::string whole = lead + label.last;
    if (measure(whole) <= width) return whole;
    // The last part shortened, marked by a '.'.
    auto shortened = [&](size_t n) { return lead + head_of(label.last, n) + "."; };
    const size_t n = largest_fitting(label.last.size() > 1 ? label.last.size() - 1 : 0,
                                     [&](size_t m) { return measure(shortened(m)) <= width; });
    if (n > 0 && !head_of(label.last, n).empty()) return shortened(n);
    if (distinct.empty()) {
        size_t first = 1;  // the first character, whole
        while (!at_char(label.last, first)) first++;
        return label.last.substr(0, first);
    }
    // Without the last part, the distinct parts losing their start.
    const size_t k =
        largest_fitting(distinct.size(), [&](size_t m) { return measure(tail_of(distinct, m)) <= width; });
    return tail_of(distinct, std::max<size_t>(1, k));
}
