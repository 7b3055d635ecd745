// temp_cwd.h: a GoogleTest fixture that runs each test in a fresh temporary
// working folder and removes it afterwards. Track paths are relative to the
// current directory, so tests of files never touch the checkout.
#ifndef QUILLMERE_TESTS_TEMP_CWD_H
#define QUILLMERE_TESTS_TEMP_CWD_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

class TempCwdTest : public ::testing::Test {
protected:
    std::string old_cwd;  // where the test started
    std::string dir;      // the temporary folder it runs in

    void SetUp() override
    {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
        old_cwd = buf;
        char templ[] = "/tmp/quillmere_test_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }

    void TearDown() override
    {
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    }
};

#endif
