// temp_cwd.h: a GoogleTest fixture that runs each test inside a fresh
// temporary folder (support::TempDir), for code that works with relative
// paths such as track files, so that tests never touch the checkout.
#ifndef QUILLMERE_SUPPORT_TEMP_CWD_H
#define QUILLMERE_SUPPORT_TEMP_CWD_H

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

// Runs each test in a fresh temporary working folder (`dir`).
class TempCwdTest : public ::testing::Test {
protected:
    std::string old_cwd;  // where the test started
    std::string dir;      // the temporary folder it runs in

    void SetUp() override
    {
        std::error_code ec;
        old_cwd = std::filesystem::current_path(ec).string();
        ASSERT_FALSE(ec) << ec.message();
        temp_.reset(new support::TempDir());
        dir = temp_->path();
        ASSERT_FALSE(dir.empty());
        std::filesystem::current_path(dir, ec);
        ASSERT_FALSE(ec) << dir << ": " << ec.message();
    }

    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::current_path(old_cwd, ec);
        EXPECT_FALSE(ec) << old_cwd << ": " << ec.message();
        temp_.reset();
    }

private:
    std::unique_ptr<support::TempDir> temp_;
};

#endif
