// argv.h: an argument vector, as main receives it, over a test's words.
//
// argv_of points at the words (after `program`, when one is given) and ends
// with a null pointer; argc is its size less one. The parsers under test keep
// pointers into their argv, so the words and the program name must outlive
// the vector and whatever was parsed from it.
#ifndef QUILLMERE_SUPPORT_ARGV_H
#define QUILLMERE_SUPPORT_ARGV_H

#include <string>
#include <vector>

namespace support {

// A null-terminated argument vector over `program` (when not null) and `words`.
inline std::vector<char *> argv_of(std::vector<std::string> &words, char *program = nullptr)
{
    std::vector<char *> argv;
    if (program)
        argv.push_back(program);
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return argv;
}

}  // namespace support

#endif
