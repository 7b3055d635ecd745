// The renderer (src/renderer): the shader-file reader.
#include "renderer.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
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

TEST_F(ReadTextFile, MissingFileIsReportedWithItsPath)
{
    const std::string path = dir_ + "/missing.frag";
    testing::internal::CaptureStderr();
    char* text = read_text_file(path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot open file: " + path + "\n");
    EXPECT_EQ(text, nullptr);
}

} // namespace
