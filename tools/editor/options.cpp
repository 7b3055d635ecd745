// options.cpp: see options.h.
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A whole decimal number in [lo, hi].
bool parse_int(const char* text, int lo, int hi, int* out)
{
    char* end = nullptr;
    // Cleared first so that an out-of-range result (ERANGE) is not confused with an error left by
    // an earlier call.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // Rejects empty text, trailing characters such as "8x", overflow and values outside [lo, hi];
    // strtol skips leading whitespace, so " 8" is taken.
    if (!*text || *end || errno || v < lo || v > hi) return false;
    *out = (int)v;
    return true;
}

// A finite decimal number in [lo, hi] ("11.25").
bool parse_number(const char* text, double lo, double hi, double* out)
{
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    // The negated comparison also rejects NaN, for which every comparison is false; "inf" parses
    // but fails the finite upper bound.
    if (!*text || *end || errno || !(v >= lo && v <= hi)) return false;
    *out = v;
    return true;
}

// An origin as a browser sends it: "null", or SCHEME://HOST[:PORT] of
// printable bytes, with no path, no space and no user.
bool valid_origin(const char* text)
{
    const std::string s = text;
    if (s == "null") return true;
    const size_t sep = s.find("://");
    // A scheme must come before "://" and something must follow it.
    if (sep == std::string::npos || sep == 0 || sep + 3 == s.size()) return false;
    // Control bytes, space and bytes from 0x7F up are refused, whether char is signed or not.
    for (char c : s)
        if (c <= 0x20 || c >= 0x7F) return false;
    return s.find_first_of("/?#@", sep + 3) == std::string::npos;
}

}  // namespace

const char* editor_usage()
{
    return "usage: quillmere-editor [--listen ADDR] [--port N] [--tracks DIR]\n"
           "                        [--rows-per-beat N] [--rows-per-bar N] [--scale F]\n"
           "                        [--audio PATH] [--allow-origin ORIGIN]...\n";
}

bool parse_editor_options(int argc, const char* const* argv, EditorOptions* out, std::string* err)
{
    *out = EditorOptions();
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // Help is only noted and parsing goes on, so a later bad argument still fails.
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            out->help = true;
            continue;
        }
        const bool takes_value = !std::strcmp(arg, "--listen") || !std::strcmp(arg, "--port") ||
                                 !std::strcmp(arg, "--tracks") || !std::strcmp(arg, "--rows-per-beat") ||
                                 !std::strcmp(arg, "--rows-per-bar") || !std::strcmp(arg, "--scale") ||
                                 !std::strcmp(arg, "--audio") || !std::strcmp(arg, "--allow-origin");
        // Every known option takes a value, so any other argument is unknown.
        if (!takes_value) {
            *err = std::string("unknown argument: ") + arg;
            return false;
        }
        if (i + 1 >= argc) {
            *err = std::string(arg) + " needs a value";
            return false;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (!std::strcmp(arg, "--listen"))
            out->listen = value;
        else if (!std::strcmp(arg, "--tracks"))
            out->tracks = value;
        else if (!std::strcmp(arg, "--audio"))
            out->audio = value;
        else if (!std::strcmp(arg, "--allow-origin")) {
            ok = valid_origin(value);
            out->allow_origins.push_back(value);
        } else if (!std::strcmp(arg, "--port"))
            ok = parse_int(value, 0, 65535, &out->port);
        else if (!std::strcmp(arg, "--rows-per-beat"))
            ok = parse_number(value, 1, 100000, &out->rows_per_beat);
        else if (!std::strcmp(arg, "--rows-per-bar"))
            ok = parse_number(value, 1, 100000, &out->rows_per_bar);
        else
            ok = parse_number(value, 0.5, 4, &out->scale);
        // Catches an empty value for the string options, which they would otherwise accept;
        // numbers already fail on empty text. The last branch above handles --scale, the only name
        // left.
        if (!ok || !*value) {
            *err = std::string("bad value for ") + arg + ": " + value;
            return false;
        }
    }
    return true;
}
