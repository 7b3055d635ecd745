// temp_dir.h: temporary folders for tests.
//
// TempDir makes a fresh folder under /tmp and removes it, with everything in
// it, when it goes. (temp_cwd.h runs GoogleTest tests inside one.)
#ifndef QUILLMERE_SUPPORT_TEMP_DIR_H
#define QUILLMERE_SUPPORT_TEMP_DIR_H

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace support {

// A fresh folder, removed with its contents when the object goes.
class TempDir {
public:
    explicit TempDir(const char *prefix = "quillmere_test")
    {
        std::string templ = std::string("/tmp/") + prefix + "_XXXXXX";
        if (mkdtemp(&templ[0]))
            path_ = templ;
    }
    ~TempDir()
    {
        if (!path_.empty())
            nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // The folder; empty when it could not be made.
    const std::string &path() const { return path_; }

    // A path inside the folder.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    static int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }
    std::string path_;
};

}  // namespace support

#endif
