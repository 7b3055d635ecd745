// The sync device: track file paths, loading, saving, and the malformed files
// the loader must refuse.
#include "sync.h"
#include "device.h"
#include "file_size_limit.h"
#include "files.h"
#include "temp_cwd.h"
#include "track_bytes.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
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
    // The device each test makes. TearDown destroys it, and it may still be nullptr there, which
    // sync_destroy_device accepts.
    sync_device *d = nullptr;

    // The device is destroyed before TempCwdTest changes back and removes the folder, so it goes
    // while the folder it used still exists.
    void TearDown() override
    {
        sync_destroy_device(d);
        TempCwdTest::TearDown();
    }
};

// A failed write is reported with its path. The ASSERT ends only this helper, and the calling test
// carries on.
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
    // Sorting makes the result independent of readdir's order, so it can be compared with a fixed
    // vector.
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
// The process's file-creation mask.
mode_t current_umask()
{
    // umask can only be read by setting it, so 022 is set just to get the old mask back, and the
    // next line restores it at once.
    mode_t m = umask(022);
    umask(m);
    return m;
}
#endif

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

// Each byte other than a letter, digit, '.', '_' or '/' becomes '-' plus two upper-case hex digits
// of its value. 0xE9 gives "-E9", and '-' and '\\' are escaped too. The path is base, '_', encoded
// name and ".track".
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
        // Worked: 256 'a' plus ':' makes 256 + 3 = 259 characters, which fits. With 257 'a', the
        // escape would end at 260, so it is dropped whole and the result stops at 257.
        size_t plain;
        const char *tail;
        size_t want_len;
    } cases[] = {
        { 300, "", 259 },    // plain characters up to the limit
        { 256, ":", 259 },   // the escape just fits
        { 257, ":", 257 },   // it would need 260: dropped whole
        { 258, ":b", 258 },  // and nothing after it is taken either
    };
    for (const auto &c : cases) {
        std::string name = std::string(c.plain, 'a') + c.tail;
        std::string got = sync_path_encode(name.c_str());
        EXPECT_EQ(got.size(), c.want_len) << c.plain << c.tail;
        // Only where the escape fit does it end the result, at offsets 256 to 258.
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
    // With 300 'a' the name alone passes 259, so the path ends in the name's 'a's with no part of
    // ".track". From 245 down, each character fewer lets one more character of the suffix in.
    for (const auto &c : cases) {
        std::string name(c.name_len, 'a');
        std::string got = sync_track_path("sync/demo", name.c_str());
        std::string end = c.want_end;
        EXPECT_LE(got.size(), 259u) << c.name_len;
        EXPECT_EQ(got.substr(got.size() - end.size()), end) << c.name_len;
    }
}

// A null base, an absolute one and "/" all give no device. The kept base is encoded, so ':', '\\'
// and ' ' become escapes while '/' stays. A new device starts at row -1, with no transport and no
// tracks.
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
    // With an empty base the path is just '_', the encoded name and ".track", in the current
    // directory.
    EXPECT_STREQ(sync_track_path(d->base, "a:b"), "_a-3Ab.track");
    write_file("_a-3Ab.track", two_keys);
    const sync_track *t = sync_get_track(d, "a:b");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->num_keys, 2);
    // Saving writes back the same 22 bytes that were loaded.
    ASSERT_EQ(sync_save_tracks(d), 0);
    EXPECT_EQ(read_file("_a-3Ab.track"), two_keys);
}

// Counts the files read through io_cb.
int opens;
// Counts each load, then hands it to the stdio io, so a test can see how often the device reads a
// file.
int counting_load(const char *path, size_t max, char **data, size_t *size)
{
    opens++;
    return sync_stdio_io.load(path, max, data, size);
}

TEST_F(DeviceTest, SameNameTwiceGivesTheSameTrackAndReadsItsFileOnce)
{
    d = sync_create_device("sync/demo");
    ASSERT_NE(d, nullptr);
    sync_io_cb io = sync_stdio_io;
    io.load = counting_load;
    sync_set_io_cb(d, &io);
    opens = 0;
    const sync_track *a = sync_get_track(d, "x");
    const sync_track *b = sync_get_track(d, "y");
    const sync_track *again = sync_get_track(d, "x");
    // Three calls but only two names: the second "x" is served from the track already held,
    // without reading its file again.
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(a, again);
    EXPECT_NE(a, b);
    ASSERT_EQ(d->num_tracks, 2u);
    // Tracks are kept in the order they were first asked for.
    EXPECT_STREQ(d->tracks[0]->name, "x");
    EXPECT_STREQ(d->tracks[1]->name, "y");
    const sync_track *upper = sync_get_track(d, "X");
    ASSERT_EQ(d->num_tracks, 3u) << "names are case-sensitive";
    EXPECT_EQ(upper, d->tracks[2]);
}

TEST_F(DeviceTest, TwoKeyFileLoadsAndSavesByteForByte)
{
    ASSERT_EQ(two_keys.size(), 22u);
    // create_directory returns true only when it makes the folder, so this also checks that the
    // temporary folder starts without it.
    ASSERT_TRUE(std::filesystem::create_directory("sync"));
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

    // The file is removed before the save, so the bytes read afterwards can only come from the
    // save.
    ASSERT_EQ(remove("sync/demo_k.track"), 0);
    ASSERT_EQ(sync_save_tracks(d), 0);
    EXPECT_EQ(read_file("sync/demo_k.track"), two_keys);
    // No file with the track's name plus ".tmp" is left beside it after the save.
    EXPECT_FALSE(exists("sync/demo_k.track.tmp"));
}

TEST_F(DeviceTest, SaveCreatesTheDirectoriesAndWritesEmptyTracks)
{
    d = sync_create_device("sync/deep/demo");
    sync_get_track(d, "none");
    ASSERT_EQ(sync_save_tracks(d), 0);
    // The folders on the base's path are made by the save. A track with no keys still gets a file:
    // four zero bytes for its key count.
    EXPECT_EQ(read_file("sync/deep/demo_none.track"), Bytes(4, '\0'));
}

TEST_F(DeviceTest, SaveFailsWhereADirectoryIsARegularFile)
{
    // "sync" is a plain file where the base needs a folder, so neither track can be saved. The
    // save returns -1 and the file keeps its one byte.
    write_file("sync", Bytes("x"));
    d = sync_create_device("sync/demo");
    sync_get_track(d, "a");
    sync_get_track(d, "b");
    EXPECT_EQ(sync_save_tracks(d), -1);
    EXPECT_EQ(read_file("sync"), Bytes("x"));
}

TEST_F(DeviceTest, FailedSaveLeavesTheOldFileWhole)
{
    ASSERT_TRUE(std::filesystem::create_directory("sync"));
    write_file("sync/demo_k.track", two_keys);
    d = sync_create_device("sync/demo");
    sync_track *t = (sync_track *)sync_get_track(d, "k");
    // Twenty keys join the two loaded. At 4 bytes of count plus 9 per key, 22 keys make 4 + 198 =
    // 202 bytes, well over the 30-byte limit set below.
    for (int row = 20; row < 40; row++) {
        track_key k = { row, 1.0f, KEY_STEP };
        ASSERT_EQ(sync_set_key(t, &k), 0);
    }
    // A file-size limit below the new file's size makes its write fail
    // half-way: the old file must stay as it was, and no temporary file stay.
    std::vector<std::string> said;
    sync_set_report(d, collect_line, &said);
    int saved;
    {
        // The limit holds only inside this block, so it is lifted before the file is read back and
        // compared.
        support::FileSizeLimit limit(30);
        if (!limit.active())
            GTEST_SKIP() << "no file-size limit to make the write fail on this system";
        saved = sync_save_tracks(d);
    }
    EXPECT_EQ(saved, -1);
    // Exactly one report line, naming the track path and the system's text for the failed write.
    EXPECT_EQ(said, std::vector<std::string>{ "Cannot save sync/demo_k.track: File too large" });
    EXPECT_EQ(read_file("sync/demo_k.track"), two_keys);
    // Only the old track file is left in "sync": no partly written file stays behind.
    EXPECT_EQ(files_in("sync"), std::vector<std::string>{ "demo_k.track" });
}

TEST_F(DeviceTest, SavingWithoutASaveCallbackIsReportedAndWritesNothing)
{
    // A host that only reads (the three reading callbacks, no `save`).
    ASSERT_TRUE(std::filesystem::create_directory("sync"));
    write_file("sync/demo_k.track", two_keys);
    d = sync_create_device("sync/demo");
    ASSERT_NE(d, nullptr);
    sync_io_cb io = sync_stdio_io;
    // With no save callback, the save reports ENOSYS's text for the track and returns -1, and no
    // file is touched.
    io.save = nullptr;
    sync_set_io_cb(d, &io);
    std::vector<std::string> said;
    sync_set_report(d, collect_line, &said);
    ASSERT_EQ(sync_get_track(d, "k")->num_keys, 2);
    EXPECT_EQ(sync_save_tracks(d), -1);
    EXPECT_EQ(said,
              std::vector<std::string>{ "Cannot save sync/demo_k.track: " + std::string(strerror(ENOSYS)) });
    EXPECT_EQ(read_file("sync/demo_k.track"), two_keys);
    EXPECT_EQ(files_in("sync"), std::vector<std::string>{ "demo_k.track" });
}

// Closes recorded by the fake transport below.
int closes;
// Counts closes, and checks that the device passes back the context it was given, here the
// counter's own address.
void fake_close(void *ctxt)
{
    closes++;
    EXPECT_EQ(ctxt, (void *)&closes);
}

TEST_F(DeviceTest, DestroyClosesAnAttachedTransport)
{
    d = sync_create_device("sync/demo");
    // The transport is put into the device's fields by hand, so destroy sees a connection without
    // any socket.
    d->sockio_cb.close = fake_close;
    d->sockio_ctxt = &closes;
    closes = 0;
    sync_destroy_device(d);
    d = nullptr;
    EXPECT_EQ(closes, 1);
    // A null device is accepted and does nothing.
    sync_destroy_device(nullptr);
}

TEST_F(DeviceTest, FilesLoadOrGiveAnEmptyTrackAndDamageIsReportedOnce)
{
    const Bytes one_key = support::track_bytes({ { 1, 1.0f, KEY_STEP } });
    // Two keys with the last byte cut off, so the second key is incomplete.
    Bytes truncated = support::track_bytes({ { 1, 1.0f, KEY_STEP }, { 2, 1.0f, KEY_STEP } });
    truncated.pop_back();
    Bytes negative, huge_count, too_few;
    // An all-ones count read as a signed number is -1, the value its reason names.
    put_le32(&negative, 0xFFFFFFFFu);
    put_key(&negative, 1, 1.0f, KEY_STEP);
    put_le32(&huge_count, 0x7FFFFFFFu);
    put_key(&huge_count, 1, 1.0f, KEY_STEP);
    Bytes over_limit;
    // One key more than SYNC_MAX_KEYS. The reasons give that limit as 1048576, so this count is
    // 1048577.
    put_le32(&over_limit, SYNC_MAX_KEYS + 1u);
    put_key(&over_limit, 1, 1.0f, KEY_STEP);
    // The count says 3, but only two keys follow it.
    put_le32(&too_few, 3);
    put_key(&too_few, 1, 1.0f, KEY_STEP);
    put_key(&too_few, 2, 1.0f, KEY_STEP);

    const int kMissing = -1;  // no file at all
    struct {
        const char *what;
        Bytes bytes;
        int keys;         // keys loaded; kMissing: no file is written
        const char *why;  // the reason reported; empty: nothing is said
    } cases[] = {
        { "missing file", "", kMissing, "" },
        { "count 0", Bytes(4, '\0'), 0, "" },
        { "one key", one_key, 1, "" },
        { "rows at the int range's ends",
          support::track_bytes({ { INT32_MIN, 1, KEY_LINEAR }, { INT32_MAX, 2, KEY_STEP } }), 2, "" },
        { "zero-length file", "", 0, "shorter than its 4-byte key count" },
        { "short count", Bytes("\x01\x00\x00", 3), 0, "shorter than its 4-byte key count" },
        { "negative count", negative, 0, "negative key count -1" },
        { "huge count", huge_count, 0, "key count 2147483647, over the limit of 1048576" },
        { "count one over the key limit", over_limit, 0, "key count 1048577, over the limit of 1048576" },
        { "value not a number", support::track_bytes({ { 1, 1.0f, 0 }, { 2, NAN, 0 } }), 0,
          "key 2 has value nan" },
        { "infinite values", support::track_bytes({ { 1, -INFINITY, 0 }, { 2, INFINITY, 0 } }), 0,
          "key 1 has value -inf" },
        { "count larger than the file", too_few, 0, "key count 3, but the file ends after 2 keys" },
        { "truncated key", truncated, 0, "key count 2, but the file ends after 1 keys" },
        { "type 4", support::track_bytes({ { 1, 1.0f, KEY_STEP }, { 2, 1.0f, 4 } }), 0, "key 2 has type 4" },
        { "type 255", support::track_bytes({ { 1, 1.0f, 255 } }), 0, "key 1 has type -1" },
        { "rows out of order", support::track_bytes({ { 1, 1, 0 }, { 9, 2, 0 }, { 5, 3, 0 } }), 0,
          "key 3: row 5 does not ascend" },
        { "repeated row", support::track_bytes({ { 4, 1, 1 }, { 4, 2, 1 } }), 0,
          "key 2: row 4 does not ascend" },
        { "a byte after the last key", one_key + "x", 0, "bytes after the last key" },
        { "a key after the count 0", Bytes(4, '\0') + one_key.substr(4), 0, "bytes after the last key" },
        { "larger than the most keys take", Bytes(SYNC_TRACK_FILE_MAX + 1, '\0'), 0,
          "larger than the 9437188 bytes of 1048576 keys" },
    };
    d = sync_create_device("");
    std::vector<std::string> said;
    sync_set_report(d, collect_line, &said);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = std::string("case ") + c.what;
        const std::string path = sync_track_path(d->base, name.c_str());
        if (c.keys != kMissing)
            write_file(path.c_str(), c.bytes);
        // A case loads only if its file exists and no reason is expected. A missing file is no
        // damage, while a zero-length file is damaged.
        const bool loads = c.keys != kMissing && !*c.why;
        sync_track t = {};
        // Starting from "unset" shows that the reader writes the reason even when there is none:
        // every case that loads expects "" back.
        char why[SYNC_WHY_MAX] = "unset";
        // The reader is called straight on the file, and then the same file goes through
        // sync_get_track, so the two ways are checked to agree.
        EXPECT_EQ(sync_read_track_file(&d->io_cb, path.c_str(), &t, why), loads ? 0 : -1);
        EXPECT_STREQ(why, c.why);
        EXPECT_EQ(t.num_keys, loads ? c.keys : 0);
        EXPECT_EQ(t.keys == nullptr, t.num_keys == 0);
        sync_clear_track(&t);

        said.clear();
        const sync_track *got = sync_get_track(d, name.c_str());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->num_keys, loads ? c.keys : 0);
        if (!loads) {
            EXPECT_EQ(got->keys, nullptr);
            // A track whose file is refused holds no keys and evaluates to 0.
            EXPECT_EQ(sync_get_val(got, 1.0), 0.0);
        }
        // Asking again returns the same track and adds no second report, since `said` is compared
        // only after this: damage is reported once per track.
        EXPECT_EQ(sync_get_track(d, name.c_str()), got);
        std::vector<std::string> want;
        if (*c.why)
            want.push_back("Damaged track file " + path + " (" + c.why + "): the track stays empty.");
        EXPECT_EQ(said, want) << "once, naming the file and the reason";
    }
}

TEST_F(DeviceTest, AReloadedTrackTakesTheKeysReadAgainAndForgetsItsDamage)
{
    d = sync_create_device("");
    std::vector<std::string> said;
    sync_set_report(d, collect_line, &said);
    write_file("_bad.track", "garbage!");
    const sync_track *bad = sync_get_track(d, "bad");
    const sync_track *other = sync_get_track(d, "other");
    ASSERT_NE(bad, nullptr);
    // The damage reason stays with the track, so it can be asked for after the load.
    EXPECT_STREQ(sync_track_damage(bad), "key count 1651663207, over the limit of 1048576");
    EXPECT_STREQ(sync_track_damage(other), "") << "a missing file is no damage";

    write_file("_bad.track", two_keys);
    sync_track fresh = {};
    // Passing nullptr as `why` asks for no reason back.
    ASSERT_EQ(sync_read_track_file(&d->io_cb, "_bad.track", &fresh, nullptr), 0);
    sync_track stranger = {};
    // Only a track the device holds can take new keys.
    EXPECT_EQ(sync_replace_track_keys(d, &stranger, &fresh), -1) << "not the device's track";
    int connection = 0;
    d->sockio_ctxt = &connection;  // an editor holds the keys
    // While a transport context is set, the keys are refused.
    EXPECT_EQ(sync_replace_track_keys(d, bad, &fresh), -1) << "while connected";
    d->sockio_ctxt = nullptr;
    EXPECT_EQ(fresh.num_keys, 2);
    // The keys are swapped. The device's track takes the two read, and `fresh` gets the old ones
    // back (none here), so the caller must still clear it. The damage is cleared with the swap.
    ASSERT_EQ(sync_replace_track_keys(d, bad, &fresh), 0);
    EXPECT_EQ(bad->num_keys, 2);
    EXPECT_EQ(fresh.num_keys, 0) << "the old keys are handed back";
    EXPECT_STREQ(sync_track_damage(bad), "");
    sync_clear_track(&fresh);
}

TEST_F(DeviceTest, ATrackPathThatIsNoFileIsRefusedAtOnceAndSaidSo)
{
    // A pipe without a writer would block an open for reading for good.
    struct {
        const char *what;
        int (*make)(const char *path);
    } cases[] = {
        { "a folder", [](const char *path) { return std::filesystem::create_directory(path) ? 0 : -1; } },
#ifndef _WIN32
        { "a pipe", [](const char *path) { return mkfifo(path, 0600); } },
#endif
    };
    d = sync_create_device("");
    std::vector<std::string> said;
    sync_set_report(d, collect_line, &said);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("case ") + c.what;
        const std::string path = sync_track_path(d->base, name.c_str());
        // A folder or a pipe stands where the track file should be.
        ASSERT_EQ(c.make(path.c_str()), 0);
        sync_track t = {};
        char why[SYNC_WHY_MAX] = "unset";
        EXPECT_EQ(sync_read_track_file(&d->io_cb, path.c_str(), &t, why), -1);
        // Both give "not a file" at once. sync_get_track then reports it in the same form as a
        // damaged file and leaves the track empty.
        EXPECT_STREQ(why, "not a file");
        said.clear();
        const sync_track *got = sync_get_track(d, name.c_str());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->num_keys, 0);
        EXPECT_EQ(said, std::vector<std::string>{ "Damaged track file " + path +
                                                  " (not a file): the track stays empty." });
    }
}

TEST_F(DeviceTest, NamesAndBasesThatLeaveTheBaseFolderAreRefused)
{
    struct {
        const char *name;
        bool refused;
    } names[] = {
        { "../../x", true },                          // sync/demo_../../x.track is sync/x.track
        { "a/../../b", true },   { "ok/..", false },  // sync/demo_ok/...track: a file named "...track"
        { "/etc/passwd", true }, { "../x", false },   // sync/demo_../x.track stays inside sync/demo_..
        { "..x", false },        { "scene:dof.focus", false },
    };
    d = sync_create_device("sync/demo");
    for (const auto &c : names) {
        SCOPED_TRACE(c.name);
        // A refused name makes sync_get_track return nullptr instead of a track.
        EXPECT_EQ(sync_get_track(d, c.name) == nullptr, c.refused);
    }
    struct {
        const char *base;
        bool refused;
    } bases[] = {
        { "..", true },         { "../sync/demo", true }, { "sync/../../demo", true }, { "sync/..", true },
        { "/sync/demo", true }, { "sync/demo..", false }, { "..sync/demo", false },    { "sync/demo", false },
    };
    for (const auto &c : bases) {
        SCOPED_TRACE(c.base);
        sync_device *other = sync_create_device(c.base);
        EXPECT_EQ(other == nullptr, c.refused);
        // The null device of a refused base is passed to destroy as well, which accepts it.
        sync_destroy_device(other);
    }
}

TEST_F(DeviceTest, TracksWithTheLongestFileNamesAreSavedAndLoaded)
{
    // "sync/demo_" + name + ".track": the file name is the name plus 11
    // characters. 255 is the most a folder entry holds; a longer track path
    // is cut at 259 characters, which leaves a 254-character file name.
    struct {
        size_t name_len;
        size_t file_name_len;
    } cases[] = { { 241, 252 }, { 242, 253 }, { 243, 254 }, { 244, 254 }, { 300, 254 } };
    ASSERT_TRUE(std::filesystem::create_directory("sync"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name_len);
        d = sync_create_device("sync/demo");
        std::string name(c.name_len, 'n');
        sync_track *t = (sync_track *)sync_get_track(d, name.c_str());
        ASSERT_NE(t, nullptr);
        track_key k = { 4, 2.0f, KEY_SMOOTH };
        ASSERT_EQ(sync_set_key(t, &k), 0);
        std::vector<std::string> said;
        sync_set_report(d, collect_line, &said);
        EXPECT_EQ(sync_save_tracks(d), 0);
        EXPECT_EQ(said, std::vector<std::string>{});
        const std::string path = sync_track_path(d->base, name.c_str());
        // Removing the 5 characters of "sync/" leaves the file name. Worked: 243 + 11 = 254, the
        // most a cut path allows, so 244 and 300 are cut to 254 as well.
        EXPECT_EQ(path.size() - 5, c.file_name_len);
        EXPECT_EQ(read_file(path), support::track_bytes({ { 4, 2.0f, KEY_SMOOTH } }));
        sync_destroy_device(d);

        // A second device reads the file back from disk, so the cut path is the one that both save
        // and load use.
        d = sync_create_device("sync/demo");
        const sync_track *again = sync_get_track(d, name.c_str());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->num_keys, 1);
        sync_destroy_device(d);
        d = nullptr;
        ASSERT_EQ(remove(path.c_str()), 0);
        // Once the track file is removed, the folder is empty: the save left no other file.
        EXPECT_EQ(files_in("sync"), std::vector<std::string>{}) << "no temporary file stays";
    }
}

// Deeper than Windows' MAX_PATH (260 characters, full path), tracks are
// saved and loaded as anywhere: Windows is given such paths in their long
// form.
TEST_F(DeviceTest, TracksAreSavedAndLoadedWhereTheFullPathPassesMaxPath)
{
    // 245 characters from here, under the 259 of a track path; with the
    // temporary folder's own path, over 260.
    std::string deep;
    for (int i = 0; i < 4; ++i)
        deep += std::string(56, 'd') + "/";
    ASSERT_TRUE(std::filesystem::create_directories(deep + "sync"));
    const std::string path = deep + "sync/demo_k.track";
    // This checks the setup itself: the full path must pass 260 for the test to mean anything.
    ASSERT_GT(std::filesystem::absolute(path).string().size(), 260u);
    const Bytes one = support::track_bytes({ { 3, 0.5f, KEY_LINEAR } });
    d = sync_create_device((deep + "sync/demo").c_str());
    sync_track *t = (sync_track *)sync_get_track(d, "k");
    ASSERT_NE(t, nullptr);
    // The track path is the relative one built from the base, unchanged by the depth.
    ASSERT_EQ(sync_track_path(d->base, "k"), path);
    track_key k = { 3, 0.5f, KEY_LINEAR };
    ASSERT_EQ(sync_set_key(t, &k), 0);
    std::vector<std::string> said;
    sync_set_report(d, collect_line, &said);
    EXPECT_EQ(sync_save_tracks(d), 0);
    EXPECT_EQ(said, std::vector<std::string>{});
    EXPECT_EQ(read_file(path), one);
    sync_destroy_device(d);
    d = sync_create_device((deep + "sync/demo").c_str());
    ASSERT_EQ(sync_get_track(d, "k")->num_keys, 1);
}

TEST_F(DeviceTest, OneTrackThatCannotBeSavedStopsNoOther)
{
    ASSERT_TRUE(std::filesystem::create_directory("sync"));
    // A plain file named "demo_b" sits where tracks "b/x" and "b/y" need a folder.
    write_file("sync/demo_b", "a file where a folder is wanted");
    d = sync_create_device("sync/demo");
    for (const char *name : { "a", "b/x", "c", "b/y" }) {
        sync_track *t = (sync_track *)sync_get_track(d, name);
        ASSERT_NE(t, nullptr);
        track_key k = { 1, 1.0f, KEY_STEP };
        ASSERT_EQ(sync_set_key(t, &k), 0);
    }
    std::vector<std::string> said;
    sync_set_report(d, collect_line, &said);
    // The two tracks under "b/" fail, but "a" and "c", set before and between them, are still
    // saved. The overall result is still -1.
    EXPECT_EQ(sync_save_tracks(d), -1);
    // One report per failed track, in the order the tracks were made.
    EXPECT_EQ(said, (std::vector<std::string>{ "Cannot save sync/demo_b/x.track: Not a directory",
                                               "Cannot save sync/demo_b/y.track: Not a directory" }));
    const Bytes one = support::track_bytes({ { 1, 1.0f, KEY_STEP } });
    EXPECT_EQ(read_file("sync/demo_a.track"), one);
    EXPECT_EQ(read_file("sync/demo_c.track"), one);
}

// Symbolic links and POSIX permission bits: the Windows build (under wine)
// has neither in this form.
#ifndef _WIN32
TEST_F(DeviceTest, SaveWritesNoFileThroughAPlantedLinkAndKeepsPermissions)
{
    ASSERT_TRUE(std::filesystem::create_directory("sync"));
    write_file("victim", "not a track");
    write_file("sync/demo_k.track", two_keys);
    ASSERT_EQ(chmod("sync/demo_k.track", 0600), 0);
    // The temporary name of old, and a link standing in the target's place.
    ASSERT_EQ(symlink("../victim", "sync/demo_k.track.tmp"), 0);
    ASSERT_EQ(symlink("../victim", "sync/demo_l.track"), 0);
    d = sync_create_device("sync/demo");
    sync_get_track(d, "k");
    sync_get_track(d, "l");
    sync_get_track(d, "new");
    // The save succeeds and "victim" keeps its text: nothing is written through either link.
    ASSERT_EQ(sync_save_tracks(d), 0);
    EXPECT_EQ(read_file("victim"), "not a track");

    struct {
        const char *path;
        mode_t mode;
        Bytes bytes;
    } cases[] = {
        { "sync/demo_k.track", 0600, two_keys },
        { "sync/demo_l.track", 0666 & ~current_umask(), Bytes(4, '\0') },
        { "sync/demo_new.track", 0666 & ~current_umask(), Bytes(4, '\0') },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        struct stat st;
        // lstat looks at the entry itself, so a link left in place would fail the S_ISREG check.
        ASSERT_EQ(lstat(c.path, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "a file, not a link";
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(read_file(c.path), c.bytes);
    }
    // Another mode, kept as well.
    ASSERT_EQ(chmod("sync/demo_k.track", 0640), 0);
    // The mode is read again after a second save, so a mode set between saves is kept too.
    ASSERT_EQ(sync_save_tracks(d), 0);
    struct stat st;
    ASSERT_EQ(stat("sync/demo_k.track", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}
#endif

// A read-only track file (no write permission; on Windows the read-only
// attribute) is replaced whole by a save, as a rename over it allows, and
// the new file is read-only again: the same on every system.
TEST_F(DeviceTest, SaveReplacesAReadOnlyTrackFileAndKeepsItReadOnly)
{
    namespace fs = std::filesystem;
    const fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    ASSERT_TRUE(fs::create_directory("sync"));
    write_file("sync/demo_k.track", two_keys);
    // Every write bit is removed, so the file is read-only for everyone.
    fs::permissions("sync/demo_k.track", writable, fs::perm_options::remove);
    ASSERT_EQ(fs::status("sync/demo_k.track").permissions() & writable, fs::perms::none);
    d = sync_create_device("sync/demo");
    sync_track *t = (sync_track *)sync_get_track(d, "k");
    ASSERT_NE(t, nullptr);
    track_key k = { 20, 4.0f, KEY_STEP };
    ASSERT_EQ(sync_set_key(t, &k), 0);
    std::vector<std::string> said;
    sync_set_report(d, collect_line, &said);

    EXPECT_EQ(sync_save_tracks(d), 0);
    EXPECT_EQ(said, std::vector<std::string>{});
    EXPECT_EQ(
        read_file("sync/demo_k.track"),
        support::track_bytes({ { 0, 1.5f, KEY_LINEAR }, { 10, -2.0f, KEY_RAMP }, { 20, 4.0f, KEY_STEP } }));
    // No write bit is back on the replaced file.
    EXPECT_EQ(fs::status("sync/demo_k.track").permissions() & writable, fs::perms::none);
    EXPECT_EQ(files_in("sync"), std::vector<std::string>{ "demo_k.track" }) << "no temporary file stays";
    // Windows removes no read-only file: the folder's clean-up needs it writable.
    fs::permissions("sync/demo_k.track", fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(DeviceTest, SavingToAPathThatNamesNoFileFails)
{
    sync_track t = {};
    ASSERT_TRUE(std::filesystem::create_directory("dir"));
    struct {
        const char *path, *why;
    } cases[] = {
        { "", "Is a directory" },
        { "dir/", "Is a directory" },
        { "dir", "Is a directory" },
    };
    // Each path names a folder, even "" and a trailing '/'. The save fails with the system's text
    // and creates nothing: only "dir" is left, and it stays empty.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        char why[SYNC_WHY_MAX] = "";
        EXPECT_EQ(sync_save_track(&sync_stdio_io, &t, c.path, why), -1);
        EXPECT_STREQ(why, c.why);
    }
    EXPECT_EQ(files_in("."), std::vector<std::string>{ "dir" });
    EXPECT_EQ(files_in("dir"), std::vector<std::string>{});
}

TEST_F(DeviceTest, LoadingReplacesKeysAlreadyHeld)
{
    write_file("k.track", two_keys);
    sync_track t = {};
    track_key k = { 50, 9.0f, KEY_STEP };
    ASSERT_EQ(sync_set_key(&t, &k), 0);
    // Reading into a track that already holds a key at row 50 leaves only the file's two keys. The
    // old key is dropped, not merged, so keys[1] is row 10.
    ASSERT_EQ(sync_read_track_file(&sync_stdio_io, "k.track", &t, nullptr), 0);
    ASSERT_EQ(t.num_keys, 2);
    EXPECT_EQ(t.keys[1].row, 10);
    sync_clear_track(&t);
}

}  // namespace
