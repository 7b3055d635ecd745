// child.h: runs a program as a child process and collects what it says.
//
// run_child starts argv[0] (a path, or a name looked up in PATH; no shell,
// so arguments need no quoting)
// in the current folder, feeds it `input` on stdin, and returns its exit
// status with everything written to stdout and stderr. Both streams are read
// as they come, so a chatty child never blocks on a full pipe. A ChildSetup
// can name the program apart from argv[0] (which the child then sees as its
// own name) and give it an environment of its own.
#ifndef QUILLMERE_SUPPORT_CHILD_H
#define QUILLMERE_SUPPORT_CHILD_H

#include <string>
#include <vector>

namespace support {

// What a child did.
struct ChildRun {
    int status = -1;  // exit status; -1 when it did not exit normally or could not start
    std::string out;  // everything on its stdout
    std::string err;  // everything on its stderr
};

// How a child starts, beyond its arguments.
struct ChildSetup {
    std::string program;           // path of the program to run; empty: argv[0]
    std::vector<std::string> env;  // its whole environment, NAME=value; empty: ours
};

}  // namespace support

// run_child itself: fork and exec, or CreateProcess (the Windows build).
// ChildRun run_child(const std::vector<std::string> &argv, const std::string &input = "",
//                    const ChildSetup &setup = ChildSetup());
#ifdef _WIN32
#include "child_win32.h"
#else
#include "child_posix.h"
#endif

#endif
