// retime.cpp: see retime.h.
#include "retime.h"

#include "row_map.h"
#include "sync.h"
#include "track_text_lines.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// The largest text file taken: a million keys with their comments.
constexpr size_t kMaxTextBytes = 64u << 20;

// The options of one run.
struct RetimeArgs {
    long from_row = 0, from_bar = 0;  // from_bar 0: --from-row (or row 0)
    long num = 1, den = 1;
    long shift_rows = 0, shift_bars = 0;
    long rows_per_bar = 48;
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

// The whole file; false with the message printed.
bool read_file(const std::string& path, std::string* text)
{
    char* data = nullptr;
    size_t size = 0;
    const int e = sync_read_file(path.c_str(), kMaxTextBytes, &data, &size);
    if (e == SYNC_ENOTFILE)
        std::fprintf(stderr, "%s: not a file\n", path.c_str());
    else if (e == EFBIG)
        std::fprintf(stderr, "%s: larger than %zu MiB\n", path.c_str(), kMaxTextBytes >> 20);
    else if (e != 0)
        std::fprintf(stderr, "%s: cannot read\n", path.c_str());
    if (e != 0) return false;
    text->assign(data, size);
    std::free(data);
    return true;
}

// One file, retimed in memory.
struct Retimed {
    std::string path, text;
    int keys = 0, moved = 0;
};

// Reads and retimes one file; false with the message printed.
bool retime_file(const std::string& path, const RowMap& m, Retimed* out)
{
    std::string text, err;
    if (!read_file(path, &text)) return false;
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
    out->text = text_lines_join(lines);
    out->keys = (int)rows.size();
    return true;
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
    std::vector<const char*> paths;
    std::vector<const void*> data;
    std::vector<size_t> sizes;
    for (const Retimed& r : done)
        if (r.moved > 0) {
            paths.push_back(r.path.c_str());
            data.push_back(r.text.data());
            sizes.push_back(r.text.size());
        }
    size_t failed = 0;
    const int e = sync_replace_files(paths.size(), paths.data(), data.data(), sizes.data(), &failed);
    if (e != 0) {
        std::fprintf(stderr, "%s: cannot write: %s\n", paths[failed], std::strerror(e));
        return 1;
    }
    for (const Retimed& r : done) std::printf("%s: %d keys, %d moved\n", r.path.c_str(), r.keys, r.moved);
    return 0;
}
