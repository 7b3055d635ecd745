// File stamps and the watches over them (src/platform/file_stamp, src/edit/file_watch).
#include "file_stamp.h"
#include "file_watch.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Each test in a temporary folder of its own (support::TempDir).
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    std::string path(const char* name) { return dir_ / name; }
    // Writes `text` and sets the modification time to `seconds` + `ns`.
    static void write(const std::string& p, const char* text, time_t seconds, long ns)
    {
        FILE* f = fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
        // Sets both the access and the modification time to the nanosecond, so two writes can
        // differ by 1 ns and nothing else.
        struct timespec times[2] = {{seconds, ns}, {seconds, ns}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }

    support::TempDir dir_{"quillmere-watch"};
};

TEST_F(TempFolder, StampChangesWithTheFileAndIsZeroWhenMissing)
{
    const std::string p = path("a.frag");
    // A missing file and a null path both stamp 0.
    EXPECT_EQ(file_stamp(p.c_str()), 0u);
    EXPECT_EQ(file_stamp(nullptr), 0u);

    write(p, "one", 1000, 0);
    const uint64_t first = file_stamp(p.c_str());
    EXPECT_NE(first, 0u);
    EXPECT_EQ(file_stamp(p.c_str()), first) << "an unchanged file keeps its stamp";

    struct Change {
        const char* what;
        const char* text;
        time_t seconds;
        long ns;
    };
    // Each step changes one property. "one" to "two" keeps 3 bytes and moves 1 ns. "three" keeps
    // that time and grows to 5 bytes. The last step moves only the seconds. So the stamp has to
    // depend on nanoseconds, size and seconds.
    const Change changes[] = {
        {"same size, a nanosecond later", "two", 1000, 1},
        {"same time, another size", "three", 1000, 1},
        {"a second later", "three", 1001, 1},
    };
    uint64_t before = first;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        write(p, c.text, c.seconds, c.ns);
        const uint64_t now = file_stamp(p.c_str());
        EXPECT_NE(now, before);
        EXPECT_NE(now, 0u);
        before = now;
    }
}

TEST(FileWatch, FirstStampIsTheBaselineAndOnlyADifferentOneIsAChange)
{
    FileWatch w = {};
    const struct {
        uint64_t stamp;
        int changed;
    } steps[] = {{5, 0}, {5, 0}, {6, 1}, {6, 0}, {0, 1}, {0, 0}, {5, 1}};
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(watch_changed(&w, steps[i].stamp), steps[i].changed);
    }
}

TEST(FileWatch, ChecksAreDueAtMostOncePerInterval)
{
    FileWatch w = {};
    const struct {
        double wall;
        // Due on the first call, then only once kWatchInterval has passed since the last due call.
        // At 10.9 intervals it is only 0.9 after the call due at 10, so it is not due.
        int due;
    } steps[] = {
        {0.0, 1},
        {0.0, 0},
        {kWatchInterval * 0.5, 0},
        {kWatchInterval, 1},
        {kWatchInterval * 1.5, 0},
        {kWatchInterval * 10, 1},
        {kWatchInterval * 10.9, 0},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(watch_due(&w, steps[i].wall), steps[i].due);
    }
}

TEST(FileWatch, MixingKeepsTheOrderOfTheFiles)
{
    // Mixing is order-sensitive: 1 then 2 differs from 2 then 1.
    EXPECT_NE(stamp_mix(stamp_mix(0, 1), 2), stamp_mix(stamp_mix(0, 2), 1));
    // Mixing in a 0 stamp still changes the result, so one missing file and two missing files give
    // different combined stamps.
    EXPECT_NE(stamp_mix(0, 0), stamp_mix(stamp_mix(0, 0), 0)) << "a second missing file still counts";
}

}  // namespace
