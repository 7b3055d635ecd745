// temp_cwd.h: a GoogleTest fixture that runs each test inside a fresh
// temporary folder (support::TempDir), for code that works with relative
// paths such as track files, so that tests never touch the checkout.
#ifndef QUILLMERE_SUPPORT_TEMP_CWD_H
#define QUILLMERE_SUPPORT_TEMP_CWD_H

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

// Runs each test in a fresh temporary working folder (`dir`).
class TempCwdTest : public ::testing::Test {
protected:
    std::string old_cwd;  // where the test started
    std::string dir;      // the temporary folder it runs in

    void SetUp() override
    {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
        old_cwd = buf;
        temp_.reset(new support::TempDir());
        dir = temp_->path();
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }

    void TearDown() override
    {
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        temp_.reset();
    }

private:
    std::unique_ptr<support::TempDir> temp_;
};

#endif
