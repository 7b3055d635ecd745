// The sync device: track file paths, loading, saving, and the malformed files
// the loader must refuse.
#include "sync.h"
#include "files.h"
#include "temp_cwd.h"
#include "track_bytes.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The bytes of a file.
typedef std::string Bytes;

using support::exists;
using support::read_file;

// Runs each test in a fresh temporary directory, since track paths are relative.
class DeviceTest : public TempCwdTest {
protected:
    sync_device *d = nullptr;

    void TearDown() override
    {
        sync_destroy_device(d);
        TempCwdTest::TearDown();
    }
};

void write_file(const char *path, const Bytes &b)
{
    ASSERT_TRUE(support::write_file(path, b)) << path;
}

// The names in folder `dir`, sorted, without "." and "..".
std::vector<std::string> files_in(const char *dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir);
    if (!d)
        return names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// A report hook that keeps every line in the vector it is given.
void collect_line(void *lines, const char *line)
{
    ((std::vector<std::string> *)lines)->push_back(line);
}

using support::put_key;
using support::put_le32;

// Two keys: (0, 1.5, linear) and (10, -2, ramp): 22 bytes.
const Bytes two_keys("\x02\x00\x00\x00"
                     "\x00\x00\x00\x00\x00\x00\xC0\x3F\x01"
                     "\x0A\x00\x00\x00\x00\x00\x00\xC0\x03",
                     22);

TEST(DevicePath, EncodesNamesByteForByte)
{
    struct {
        const char *name, *want;
    } cases[] = {
        { "scene:dof.focus", "sync/demo_scene-3Adof.focus.track" },
        { "post:glitch.seed", "sync/demo_post-3Aglitch.seed.track" },
        { "a b", "sync/demo_a-20b.track" },
        { "a-b", "sync/demo_a-2Db.track" },
        { "caf\xE9", "sync/demo_caf-E9.track" },
        { "Az09._/", "sync/demo_Az09._/.track" },
        { "\\\x01\x7F", "sync/demo_-5C-01-7F.track" },
    };
    for (const auto &c : cases)
        EXPECT_STREQ(sync_track_path("sync/demo", c.name), c.want) << c.name;
}

TEST(DevicePath, EncoderStopsAt259CharactersWithoutSplittingAnEscape)
{
    struct {
        size_t plain;
        const char *tail;
        size_t want_len;
    } cases[] = {
        { 300, "", 259 },   // plain characters up to the limit
        { 256, ":", 259 },  // the escape just fits
        { 257, ":", 257 },  // it would need 260: dropped whole
        { 258, ":b", 258 }, // and nothing after it is taken either
    };
    for (const auto &c : cases) {
        std::string name = std::string(c.plain, 'a') + c.tail;
        std::string got = sync_path_encode(name.c_str());
        EXPECT_EQ(got.size(), c.want_len) << c.plain << c.tail;
        if (c.want_len == 259 && *c.tail) {
            EXPECT_EQ(got.substr(256), "-3A");
        }
    }
}

TEST(DevicePath, TrackPathIsCutAt259Characters)
{
    // "sync/demo_" is 10 characters; 245 more leave room for ".tra" only.
    struct {
        size_t name_len;
        const char *want_end;
    } cases[] = { { 300, "aaaa" }, { 245, "a.tra" }, { 244, "a.trac" }, { 243, "a.track" } };
    for (const auto &c : cases) {
        std::string name(c.name_len, 'a');
        std::string got = sync_track_path("sync/demo", name.c_str());
        std::string end = c.want_end;
        EXPECT_LE(got.size(), 259u) << c.name_len;
        EXPECT_EQ(got.substr(got.size() - end.size()), end) << c.name_len;
    }
}

TEST_F(DeviceTest, BaseIsRelativeAndStoredEncoded)
{
    EXPECT_EQ(sync_create_device(nullptr), nullptr);
    EXPECT_EQ(sync_create_device("/abs/demo"), nullptr);
    EXPECT_EQ(sync_create_device("/"), nullptr);

    d = sync_create_device("C:\\my demo/x");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->base, "C-3A-5Cmy-20demo/x");
    EXPECT_EQ(d->row, -1);
    EXPECT_EQ(d->sockio_ctxt, nullptr);
    EXPECT_EQ(d->num_tracks, 0u);
}

TEST_F(DeviceTest, EmptyBasePutsTrackFilesInTheCurrentDirectory)
{
    d = sync_create_device("");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(sync_track_path(d->base, "a:b"), "_a-3Ab.track");
    write_file("_a-3Ab.track", two_keys);
    const sync_track *t = sync_get_track(d, "a:b");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->num_keys, 2);
    ASSERT_EQ(sync_save_tracks(d), 0);
    EXPECT_EQ(read_file("_a-3Ab.track"), two_keys);
}

// Counts the files opened through io_cb.
int opens;
void *counting_open(const char *path, const char *mode)
{
    opens++;
    return sync_stdio_io.open(path, mode);
}

TEST_F(DeviceTest, SameNameTwiceGivesTheSameTrackAndReadsItsFileOnce)
{
    d = sync_create_device("sync/demo");
    ASSERT_NE(d, nullptr);
    sync_io_cb io = sync_stdio_io;
    io.open = counting_open;
    sync_set_io_cb(d, &io);
    opens = 0;
    const sync_track *a = sync_get_track(d, "x");
    const sync_track *b = sync_get_track(d, "y");
    const sync_track *again = sync_get_track(d, "x");
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(a, again);
    EXPECT_NE(a, b);
    ASSERT_EQ(d->num_tracks, 2u);
    EXPECT_STREQ(d->tracks[0]->name, "x");
    EXPECT_STREQ(d->tracks[1]->name, "y");
    const sync_track *upper = sync_get_track(d, "X");
    ASSERT_EQ(d->num_tracks, 3u) << "names are case-sensitive";
    EXPECT_EQ(upper, d->tracks[2]);
}

TEST_F(DeviceTest, TwoKeyFileLoadsAndSavesByteForByte)
{
    ASSERT_EQ(two_keys.size(), 22u);
    ASSERT_EQ(mkdir("sync", 0777), 0);
    write_file("sync/demo_k.track", two_keys);
    d = sync_create_device("sync/demo");
    const sync_track *t = sync_get_track(d, "k");
    ASSERT_EQ(t->num_keys, 2);
    EXPECT_EQ(t->keys[0].row, 0);
    EXPECT_EQ(t->keys[0].value, 1.5f);
    EXPECT_EQ(t->keys[0].type, KEY_LINEAR);
    EXPECT_EQ(t->keys[1].row, 10);
    EXPECT_EQ(t->keys[1].value, -2.0f);
    EXPECT_EQ(t->keys[1].type, KEY_RAMP);

    ASSERT_EQ(remove("sync/demo_k.track"), 0);
    ASSERT_EQ(sync_save_tracks(d), 0);
    EXPECT_EQ(read_file("sync/demo_k.track"), two_keys);
    EXPECT_FALSE(exists("sync/demo_k.track.tmp"));
}

TEST_F(DeviceTest, SaveCreatesTheDirectoriesAndWritesEmptyTracks)
{
    d = sync_create_device("sync/deep/demo");
    sync_get_track(d, "none");
    ASSERT_EQ(sync_save_tracks(d), 0);
    EXPECT_EQ(read_file("sync/deep/demo_none.track"), Bytes(4, '\0'));
}

TEST_F(DeviceTest, SaveFailsWhereADirectoryIsARegularFile)
{
    write_file("sync", Bytes("x"));
    d = sync_create_device("sync/demo");
    sync_get_track(d, "a");
    sync_get_track(d, "b");
    EXPECT_EQ(sync_save_tracks(d), -1);
    EXPECT_EQ(read_file("sync"), Bytes("x"));
}

TEST_F(DeviceTest, FailedSaveLeavesTheOldFileWhole)
{
    ASSERT_EQ(mkdir("sync", 0777), 0);
    write_file("sync/demo_k.track", two_keys);
    d = sync_create_device("sync/demo");
    sync_track *t = (sync_track *)sync_get_track(d, "k");
    for (int row = 20; row < 40; row++) {
        track_key k = { row, 1.0f, KEY_STEP };
        ASSERT_EQ(sync_set_key(t, &k), 0);
    }
    // A file-size limit below the new file's size makes its write fail
    // half-way: the old file must stay as it was, and no temporary file stay.
    struct rlimit old_limit, limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    limit = old_limit;
    limit.rlim_cur = 30;
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::vector<std::string> said;
    sync_set_report(d, collect_line, &said);
    int saved = sync_save_tracks(d);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(saved, -1);
    EXPECT_EQ(said, std::vector<std::string>{ "Cannot save sync/demo_k.track: File too large" });
    EXPECT_EQ(read_file("sync/demo_k.track"), two_keys);
    EXPECT_EQ(files_in("sync"), std::vector<std::string>{ "demo_k.track" });
}

// Closes recorded by the fake transport below.
int closes;
void fake_close(void *ctxt)
{
    closes++;
    EXPECT_EQ(ctxt, (void *)&closes);
}

TEST_F(DeviceTest, DestroyClosesAnAttachedTransport)
{
    d = sync_create_device("sync/demo");
    d->sockio_cb.close = fake_close;
    d->sockio_ctxt = &closes;
    closes = 0;
    sync_destroy_device(d);
    d = nullptr;
    EXPECT_EQ(closes, 1);
    sync_destroy_device(nullptr);
}

TEST_F(DeviceTest, MissingShortAndBadFilesGiveAnEmptyTrack)
{
    Bytes empty, short_count("\x01\x00\x00", 3);
    Bytes huge_count, negative, too_few, truncated, type4, type255, unsorted, repeated, count0;
    put_le32(&count0, 0);
    put_le32(&negative, 0xFFFFFFFFu);
    put_key(&negative, 1, 1.0f, KEY_STEP);
    put_le32(&huge_count, 0x7FFFFFFFu);
    put_key(&huge_count, 1, 1.0f, KEY_STEP);
    put_le32(&too_few, 3);
    put_key(&too_few, 1, 1.0f, KEY_STEP);
    put_key(&too_few, 2, 1.0f, KEY_STEP);
    put_le32(&truncated, 2);
    put_key(&truncated, 1, 1.0f, KEY_STEP);
    put_key(&truncated, 2, 1.0f, KEY_STEP);
    truncated.pop_back();
    put_le32(&type4, 2);
    put_key(&type4, 1, 1.0f, KEY_STEP);
    put_key(&type4, 2, 1.0f, 4);
    put_le32(&type255, 1);
    put_key(&type255, 1, 1.0f, 255);
    put_le32(&unsorted, 3);
    put_key(&unsorted, 1, 1.0f, KEY_STEP);
    put_key(&unsorted, 9, 2.0f, KEY_STEP);
    put_key(&unsorted, 5, 3.0f, KEY_STEP);
    put_le32(&repeated, 2);
    put_key(&repeated, 4, 1.0f, KEY_LINEAR);
    put_key(&repeated, 4, 2.0f, KEY_LINEAR);

    struct {
        const char *what;
        const Bytes *bytes; // null: no file at all
        int want_read;
    } cases[] = {
        { "missing file", nullptr, -1 },
        { "zero-length file", &empty, -1 },
        { "short count", &short_count, -1 },
        { "count 0", &count0, 0 },
        { "negative count", &negative, -1 },
        { "huge count", &huge_count, -1 },
        { "count larger than the file", &too_few, -1 },
        { "truncated key", &truncated, -1 },
        { "type 4", &type4, -1 },
        { "type 255", &type255, -1 },
        { "rows out of order", &unsorted, -1 },
        { "repeated row", &repeated, -1 },
    };
    d = sync_create_device("");
    for (const auto &c : cases) {
        std::string name = std::string("case ") + c.what;
        const char *path = sync_track_path(d->base, name.c_str());
        if (c.bytes)
            write_file(path, *c.bytes);
        sync_track t = {};
        EXPECT_EQ(sync_read_track_file(&d->io_cb, path, &t, nullptr), c.want_read) << c.what;
        EXPECT_EQ(t.num_keys, 0) << c.what;
        EXPECT_EQ(t.keys, nullptr) << c.what;

        const sync_track *got = sync_get_track(d, name.c_str());
        ASSERT_NE(got, nullptr) << c.what;
        EXPECT_EQ(got->num_keys, 0) << c.what;
        EXPECT_EQ(got->keys, nullptr) << c.what;
        EXPECT_EQ(sync_get_val(got, 1.0), 0.0) << c.what;
    }
}

TEST_F(DeviceTest, LoadingReplacesKeysAlreadyHeld)
{
    write_file("k.track", two_keys);
    sync_track t = {};
    track_key k = { 50, 9.0f, KEY_STEP };
    ASSERT_EQ(sync_set_key(&t, &k), 0);
    ASSERT_EQ(sync_read_track_file(&sync_stdio_io, "k.track", &t, nullptr), 0);
    ASSERT_EQ(t.num_keys, 2);
    EXPECT_EQ(t.keys[1].row, 10);
    sync_clear_track(&t);
}

} // namespace
