// track_files.cpp: see track_files.h.
#include "track_files.h"

#include "track_text_lines.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Only upper-case hex digits count; 'a'..'f' give -1, so "-2f" is kept as three literal
// characters.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The file's bytes; false when it cannot be read (or is not there).
bool read_file(const std::string& path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    return !in.bad();
}

}  // namespace

// Turns a file name back into a track name: strips ".txt", turns each '-' with two hex digits
// after it into that byte, then keeps the result only if text_file_of_track gives back exactly
// this file name. Any other file, for example one with a differently spelled escape, yields "" and
// is not a track file.
std::string track_name_of_file(const std::string& file_name)
{
    const std::string ext = ".txt";
    // A bare ".txt", or a name not ending in it, is not a track file.
    if (file_name.size() <= ext.size() || file_name.compare(file_name.size() - ext.size(), ext.size(), ext) != 0)
        return "";
    std::string stem = file_name.substr(0, file_name.size() - ext.size());
    std::string name;
    for (size_t i = 0; i < stem.size(); i++) {
        if (stem[i] == '-' && i + 2 < stem.size() && hex_digit(stem[i + 1]) >= 0 && hex_digit(stem[i + 2]) >= 0) {
            char c = (char)(hex_digit(stem[i + 1]) * 16 + hex_digit(stem[i + 2]));
            // A "-00" escape would put a NUL in the name; such a file is refused.
            if (c == '\0') return "";
            name += c;
            i += 2;
        } else {
            name += stem[i];
        }
    }
    // Only the names that encoding gives back are track files.
    return text_file_of_track(name) == file_name ? name : "";
}

std::string text_file_of_track(const std::string& name)
{
    return std::string(sync_path_encode(name.c_str())) + ".txt";
}

std::vector<EditorTrack> load_text_tracks(const std::string& dir, std::vector<std::string>* problems)
{
    std::vector<std::string> files;
    std::error_code ec;
    // A listing error stops the walk; the files found before it still load and the error is
    // reported once below.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !track_name_of_file(it->path().filename().string()).empty())
            files.push_back(it->path().filename().string());
    if (ec) problems->push_back(dir + ": cannot list: " + ec.message());
    // Sorted by file name, so tracks load in the same order whatever order the directory gives.
    std::sort(files.begin(), files.end());

    std::vector<EditorTrack> tracks;
    for (const std::string& f : files) {
        std::string path = dir + "/" + f, text;
        sync_track t = {};
        char why[SYNC_WHY_MAX];
        if (!read_file(path, &text)) {
            problems->push_back(path + ": cannot read");
            continue;
        }
        // A file that does not parse is reported with the parser's reason and left out; the other
        // files still load.
        if (sync_parse_track_text(text.data(), text.size(), &t, why) != 0) {
            problems->push_back(path + ":" + why + "; left out");
            continue;
        }
        EditorTrack tr;
        tr.name = track_name_of_file(f);
        tr.keys.assign(t.keys, t.keys + t.num_keys);
        // The keys were copied into `tr` first, since clearing releases the parsed track.
        sync_clear_track(&t);
        tracks.push_back(tr);
    }
    return tracks;
}

// Writes each track's keys into its text file, merging them into the lines already there. Returns
// how many files were actually written; problems collect the rest.
int save_text_tracks(const std::string& dir, const EditorModel& model, std::vector<std::string>* problems)
{
    int written = 0;
    for (int i = 0; i < model.track_count(); i++) {
        const EditorTrack& tr = model.track(i);
        std::string path = dir + "/" + text_file_of_track(tr.name), old, err;
        bool exists = read_file(path, &old);
        // A track with no keys gets no new file. One whose file exists is still merged and
        // written, so emptying a track reaches its file.
        if (!exists && tr.keys.empty()) continue;
        std::vector<TextLine> lines;
        // An old file that cannot be split into lines is left as it is, not overwritten.
        if (exists && !text_lines_split(old, &lines, &err)) {
            problems->push_back(path + ":" + err + "; not saved");
            continue;
        }
        text_lines_merge(&lines, tr.keys);
        std::string text = text_lines_join(lines);
        // Unchanged text is neither written nor counted.
        if (exists && text == old) continue;
        // The nonzero result is an errno value, hence strerror.
        int e = sync_replace_file(path.c_str(), text.data(), text.size(), nullptr);
        if (e != 0) {
            problems->push_back(path + ": cannot write: " + std::strerror(e));
            continue;
        }
        written++;
    }
    return written;
}
