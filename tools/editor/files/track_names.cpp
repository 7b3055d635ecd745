// track_names.cpp: see track_names.h.
#include "track_names.h"

#include "sync.h"

#include <cstdio>
#include <cstring>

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
