// The renderer (src/renderer): the shader-file reader.
#include "renderer.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// read_text_file
// ---------------------------------------------------------------------------

class ReadTextFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/quillmere-read-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        for (const auto& f : files_)
            unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    std::string make(const char* name, const std::string& bytes)
    {
        std::string path = dir_ + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        files_.push_back(path);
        return path;
    }
    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(ReadTextFile, ReturnsTheBytesOfTheFileAndSaysNothing)
{
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain.frag", "void main() {}\r\n", "void main() {}\r\n"},  // no newline translation
        {"empty.frag", "", ""},
        {"nul.frag", std::string("abc\0def", 7), "abc"},  // the text ends at a NUL byte
    };
    for (const auto& c : cases) {
        const std::string path = make(c.name, c.bytes);
        testing::internal::CaptureStderr();
        char* text = read_text_file(path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        ASSERT_NE(text, nullptr) << c.name;
        EXPECT_EQ(std::string(text), c.text) << c.name;
        free(text);
    }
}

TEST_F(ReadTextFile, AFileOfTheLimitIsRead)
{
    const std::string path = make("limit.frag", "");
    ASSERT_EQ(truncate(path.c_str(), (off_t)kMaxTextFileBytes), 0);
    testing::internal::CaptureStderr();
    char* text = read_text_file(path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[kMaxTextFileBytes], '\0');
    free(text);
}

TEST_F(ReadTextFile, PathsThatGiveNoTextAreReportedWithTheirCause)
{
    const std::string folder = dir_ + "/shaders.frag";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string huge = make("huge.frag", "");
    ASSERT_EQ(truncate(huge.c_str(), (off_t)kMaxTextFileBytes + 1), 0);  // sparse: no disk used
    const struct {
        const char* label;
        std::string path;
        std::string err;
    } cases[] = {
        {"missing", dir_ + "/missing.frag", "Cannot open file: " + dir_ + "/missing.frag\n"},
        {"folder", folder, "Not a file: " + folder + "\n"},
        {"beyond the limit", huge, "File too large: " + huge + "\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        char* text = read_text_file(c.path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.label;
        EXPECT_EQ(text, nullptr) << c.label;
        free(text);
    }
    rmdir(folder.c_str());
}

} // namespace
