// temp_dir.h: temporary folders for tests.
//
// TempDir makes a fresh folder in the system's temporary folder (/tmp, or
// TMPDIR; on Windows the user's) and removes it, with everything in it, when
// it goes. (temp_cwd.h runs GoogleTest tests inside one.) Built on
// std::filesystem, so the Windows build uses it as it is.
#ifndef QUILLMERE_SUPPORT_TEMP_DIR_H
#define QUILLMERE_SUPPORT_TEMP_DIR_H

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace support {

// A fresh folder, removed with its contents when the object goes.
class TempDir {
public:
    explicit TempDir(const char *prefix = "quillmere_test")
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        // create_directory says whether this call made the folder, so a name
        // that someone else holds is never shared.
        std::random_device random;
        for (int i = 0; !ec && i < 100 && path_.empty(); i++) {
            const fs::path p = base / (std::string(prefix) + "_" + std::to_string(random()));
            if (fs::create_directory(p, ec))
                path_ = p.string();
        }
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // The folder; empty when it could not be made.
    const std::string &path() const { return path_; }

    // A path inside the folder.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace support

#endif
