// retime.cpp: see retime.h.
#include "retime.h"

#include "row_map.h"
#include "sync.h"
#include "track_text_lines.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// A whole decimal number in [lo, hi].
bool parse_long(const std::string& text, long lo, long hi, long* out)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// The largest number of a ratio.
constexpr long kRatioMax = 1000000;

// "A:B" or "A/B" into two whole numbers from 1 to kRatioMax.
bool parse_ratio(const std::string& text, char sep, long* a, long* b)
{
    size_t at = text.find(sep);
    return at != std::string::npos && parse_long(text.substr(0, at), 1, kRatioMax, a) &&
           parse_long(text.substr(at + 1), 1, kRatioMax, b);
}

// The options of one run.
struct RetimeArgs {
    long from_row = 0, from_bar = 0;  // from_bar 0: --from-row (or row 0)
    long num = 1, den = 1;
    long shift_rows = 0, shift_bars = 0;
    long rows_per_bar = 48;
    std::vector<std::string> options;  // as given, for the command that finishes a run
    std::vector<std::string> files;
};

// Parses the arguments; false with a message for bad usage.
bool parse_args(int argc, char** argv, RetimeArgs* a, std::string* err)
{
    bool from = false, scale = false, shift = false;
    for (int i = 0; i < argc; i++) {
        std::string opt = argv[i];
        if (opt.empty() || opt[0] != '-' || opt == "-") {
            a->files.push_back(opt);
            continue;
        }
        if (i + 1 >= argc) {
            *err = opt + " needs a value";
            return false;
        }
        std::string v = argv[++i];
        a->options.push_back(opt);
        a->options.push_back(v);
        bool ok = true, twice = false;
        if (opt == "--from-row" || opt == "--from-bar") {
            twice = from;
            from = true;
            ok = opt == "--from-row" ? parse_long(v, INT_MIN, INT_MAX, &a->from_row)
                                     : parse_long(v, 1, INT_MAX, &a->from_bar);
        } else if (opt == "--bpm" || opt == "--scale") {
            twice = scale;
            scale = true;
            // A new tempo makes every beat shorter by old/new.
            ok = opt == "--bpm" ? parse_ratio(v, ':', &a->num, &a->den) : parse_ratio(v, '/', &a->num, &a->den);
        } else if (opt == "--shift-rows" || opt == "--shift-bars") {
            twice = shift;
            shift = true;
            ok = opt == "--shift-rows" ? parse_long(v, INT_MIN, INT_MAX, &a->shift_rows)
                                       : parse_long(v, -1000000, 1000000, &a->shift_bars);
        } else if (opt == "--rows-per-bar") {
            ok = parse_long(v, 1, 1000000, &a->rows_per_bar);
        } else {
            *err = "unknown option " + opt;
            return false;
        }
        if (twice) {
            *err = opt + ": the first row, the scale and the shift are each given once";
            return false;
        }
        if (!ok) {
            *err = "bad value for " + opt + ": " + v;
            if (opt == "--bpm" || opt == "--scale")
                *err += std::string(opt == "--bpm" ? " (OLD:NEW" : " (N/D") + ", whole numbers from 1 to " +
                        std::to_string(kRatioMax) + ")";
            return false;
        }
    }
    if (a->files.empty()) {
        *err = "no files";
        return false;
    }
    return true;
}

// The row map of the arguments; false when a row is out of range.
bool make_map(const RetimeArgs& a, RowMap* m, std::string* err)
{
    long long from = a.from_bar ? (long long)(a.from_bar - 1) * a.rows_per_bar : a.from_row;
    long long shift = a.shift_bars ? (long long)a.shift_bars * a.rows_per_bar : a.shift_rows;
    if (from < INT_MIN || from > INT_MAX || shift < INT_MIN || shift > INT_MAX) {
        *err = "the first row or the shift is beyond the row range";
        return false;
    }
    m->from = (int)from;
    m->num = a.num;
    m->den = a.den;
    m->shift = (long)shift;
    return true;
}

// One file, retimed in memory, with its old text kept to put it back.
struct Retimed {
    std::string path, old_text, text;
    int keys = 0, moved = 0;
};

// Reads and retimes one file; false with the message printed.
bool retime_file(const std::string& path, const RowMap& m, Retimed* out)
{
    std::string text, err;
    if (!tracktool_read_text(path, &text)) return false;
    std::vector<TextLine> lines;
    if (!text_lines_split(text, &lines, &err)) {
        std::fprintf(stderr, "%s:%s\n", path.c_str(), err.c_str());
        return false;
    }
    std::vector<int> rows;
    for (const TextLine& l : lines)
        if (l.is_key) rows.push_back(l.key.row);
    std::vector<int> old_rows = rows;
    if (!row_map_rows(m, &rows, &err)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), err.c_str());
        return false;
    }
    // Rows below 0 lie before the demo starts: a key is not moved there.
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i] < 0 && old_rows[i] >= 0) {
            std::fprintf(stderr, "%s: row %d would move to row %d, before row 0\n", path.c_str(), old_rows[i],
                         rows[i]);
            return false;
        }
    size_t k = 0;
    for (TextLine& l : lines)
        if (l.is_key) {
            if (rows[k] != old_rows[k]) {
                text_lines_set_row(&l, rows[k]);
                out->moved++;
            }
            k++;
        }
    out->path = path;
    out->old_text = std::move(text);
    out->text = text_lines_join(lines);
    out->keys = (int)rows.size();
    return true;
}

// `word` as one shell word: as it is when it holds only plain characters,
// else in single quotes.
std::string shell_word(const std::string& word)
{
    bool plain = !word.empty();
    for (char c : word) plain = plain && (std::isalnum((unsigned char)c) || std::strchr("_./:=+-,", c));
    if (plain) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The paths of `files`, each after a space.
std::string path_list(const std::vector<const Retimed*>& files)
{
    std::string list;
    for (const Retimed* r : files) list += " " + r->path;
    return list;
}

// After a rename failed with `replaced` of the `changed` files already
// renamed over: puts those back from their old texts, last first, so that
// the set is all old again. When one cannot be put back, says which files
// hold their new keys and which their old, and the command that finishes the
// run (the files not yet retimed, and only those, since a retimed file would
// move twice).
void put_back(const RetimeArgs& args, const std::vector<const Retimed*>& changed, size_t replaced)
{
    std::vector<bool> is_new(changed.size(), false);
    bool any_new = false;
    for (size_t i = replaced; i-- > 0;) {
        const int e = sync_replace_file(changed[i]->path.c_str(), changed[i]->old_text.data(),
                                        changed[i]->old_text.size(), nullptr);
        if (e != 0) {
            std::fprintf(stderr, "%s: cannot put back: %s\n", changed[i]->path.c_str(), std::strerror(e));
            is_new[i] = any_new = true;
        }
    }
    if (!any_new) {
        std::fprintf(stderr, "tracktool retime: no file changed (put back:%s)\n",
                     path_list(std::vector<const Retimed*>(changed.begin(), changed.begin() + replaced)).c_str());
        return;
    }
    std::vector<const Retimed*> done, left;
    for (size_t i = 0; i < changed.size(); i++) (is_new[i] ? done : left).push_back(changed[i]);
    std::string finish = "tracktool retime";
    for (const std::string& o : args.options) finish += " " + shell_word(o);
    for (const Retimed* r : left) finish += " " + shell_word(r->path);
    std::fprintf(stderr,
                 "tracktool retime: half done: retimed:%s; not retimed:%s\n"
                 "tracktool retime: to finish, run on the files not retimed only:\n  %s\n",
                 path_list(done).c_str(), path_list(left).c_str(), finish.c_str());
}

}  // namespace

const char* retime_usage()
{
    return "       tracktool retime [--from-row R | --from-bar B] [--bpm OLD:NEW | --scale N/D]\n"
           "                        [--shift-rows N | --shift-bars N] [--rows-per-bar N] FILE.txt...\n";
}

int retime_main(int argc, char** argv)
{
    RetimeArgs args;
    RowMap map;
    std::string err;
    if (!parse_args(argc, argv, &args, &err) || !make_map(args, &map, &err)) {
        std::fprintf(stderr, "tracktool retime: %s\nusage:\n%s", err.c_str(), retime_usage());
        return 2;
    }
    std::vector<Retimed> done(args.files.size());
    for (size_t i = 0; i < args.files.size(); i++)
        if (!retime_file(args.files[i], map, &done[i])) return 1;
    // Every changed file is written to its temporary before any is renamed,
    // so a disk that fills up changes nothing, and a second run never moves
    // half a set twice.
    // A rename that fails half way through the set (a file held open on
    // Windows, a folder planted meanwhile) has the renamed ones put back.
    std::vector<const Retimed*> changed;
    std::vector<const char*> paths;
    std::vector<const void*> data;
    std::vector<size_t> sizes;
    for (const Retimed& r : done)
        if (r.moved > 0) {
            changed.push_back(&r);
            paths.push_back(r.path.c_str());
            data.push_back(r.text.data());
            sizes.push_back(r.text.size());
        }
    size_t failed = 0, replaced = 0;
    const int e = sync_replace_files(paths.size(), paths.data(), data.data(), sizes.data(), &failed, &replaced);
    if (e != 0) {
        std::fprintf(stderr, "%s: cannot write: %s\n", paths[failed], std::strerror(e));
        if (replaced > 0) put_back(args, changed, replaced);
        return 1;
    }
    for (const Retimed& r : done) std::printf("%s: %d keys, %d moved\n", r.path.c_str(), r.keys, r.moved);
    return 0;
}
