// files.h: whole files for tests: read one into a string, write one from
// bytes. Plain C runtime calls, so any test (GoogleTest or not) can use them.
#ifndef QUILLMERE_SUPPORT_FILES_H
#define QUILLMERE_SUPPORT_FILES_H

#include <stdio.h>

#include <string>

namespace support {

// The whole file at `path`; empty with *ok false when it cannot be read.
inline std::string read_file(const std::string &path, bool *ok = nullptr)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (ok)
        *ok = f != nullptr;
    if (!f)
        return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        s.append(buf, n);
    if (ferror(f) && ok)
        *ok = false;
    fclose(f);
    return s;
}

// The whole file at `path`, or `missing` when it cannot be read: a test
// that compares contents sees a file that is not there as that text.
inline std::string read_file_or(const std::string &path, const std::string &missing)
{
    bool ok = false;
    std::string s = read_file(path, &ok);
    return ok ? s : missing;
}

// Replaces the file at `path` with `bytes`; false when it cannot be written.
inline bool write_file(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// True when something (a file, a folder, a link) stands at `path`.
inline bool exists(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f)
        fclose(f);
    return f != nullptr;
}

}  // namespace support

#endif
