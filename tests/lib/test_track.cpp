// Keys of one track: search, floor index, insert/replace, delete, evaluation.
#include "sync.h"

#include "files.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A track owning a copy of the given keys, released at the end of the test.
struct Track {
    // Zero-initialised: no keys, no storage.
    sync_track t = {};
    explicit Track(const std::vector<track_key> &keys)
    {
        // EXPECT rather than ASSERT, so a refused key is reported without leaving the constructor
        // early.
        for (const track_key &k : keys)
            EXPECT_EQ(sync_set_key(&t, &k), 0);
    }
    // Releases the keys even when a test ends through a failed assertion.
    ~Track() { sync_clear_track(&t); }
};

std::vector<int> rows_of(const sync_track &t)
{
    std::vector<int> rows;
    for (int i = 0; i < t.num_keys; i++)
        rows.push_back(t.keys[i].row);
    return rows;
}

TEST(TrackSearch, FindsKeysAndInsertionPointsAroundRowsFiveAndNine)
{
    Track tr({ { 5, 1.0f, KEY_STEP }, { 9, 2.0f, KEY_STEP } });
    struct {
        int row, find, floor;
    } cases[] = {
        { 3, -1, -1 }, { 5, 0, 0 }, { 7, -2, 0 }, { 9, 1, 1 }, { 12, -3, 1 },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sync_find_key(&tr.t, c.row), c.find) << "row " << c.row;
        EXPECT_EQ(key_idx_floor(&tr.t, c.row), c.floor) << "row " << c.row;
    }
}

TEST(TrackSearch, EmptyTrackFindsNothingAndEvaluatesToZero)
{
    sync_track t = {};
    for (int row : { -100, 0, 7 }) {
        EXPECT_EQ(sync_find_key(&t, row), -1);
        EXPECT_EQ(key_idx_floor(&t, row), -1);
        // With no keys, every row evaluates to 0.
        EXPECT_EQ(sync_get_val(&t, row + 0.5), 0.0);
    }
}

TEST(TrackEval, WorkedExampleForEveryType)
{
    struct {
        key_type type;
        double at2, at5;
    } cases[] = {
        { KEY_LINEAR, 20.0, 50.0 },
        { KEY_SMOOTH, 10.4, 50.0 },
        { KEY_RAMP, 4.0, 25.0 },
        { KEY_STEP, 0.0, 0.0 },
    };
    for (const auto &c : cases) {
        Track tr({ { 0, 0.0f, c.type }, { 10, 100.0f, KEY_STEP } });
        EXPECT_NEAR(sync_get_val(&tr.t, 2.0), c.at2, 1e-9) << "type " << c.type;
        EXPECT_NEAR(sync_get_val(&tr.t, 5.0), c.at5, 1e-9) << "type " << c.type;
        EXPECT_EQ(sync_get_val(&tr.t, 0.0), 0.0) << "at the first key, type " << c.type;
        // At and past the last key the value is 100 for every type, and before the first key it is
        // 0.
        EXPECT_EQ(sync_get_val(&tr.t, 10.0), 100.0) << "type " << c.type;
        EXPECT_EQ(sync_get_val(&tr.t, 1e6), 100.0) << "type " << c.type;
        EXPECT_EQ(sync_get_val(&tr.t, -3.0), 0.0) << "type " << c.type;
    }
}

TEST(TrackEval, FractionalRowsUseTheSegmentTheyFloorInto)
{
    Track tr({ { 0, 0.0f, KEY_LINEAR }, { 10, 100.0f, KEY_LINEAR } });
    // Row 9.5 floors into segment 0–10 but keeps its fraction: t = 0.95 gives 95.
    EXPECT_NEAR(sync_get_val(&tr.t, 9.5), 95.0, 1e-9);
    EXPECT_NEAR(sync_get_val(&tr.t, 2.25), 22.5, 1e-9);
}

TEST(TrackEval, NegativeFractionalRowsFloorTowardsMinusInfinity)
{
    // Step keys at -1 (value 7) and 0 (value 3): -0.5 lies in row -1.
    Track tr({ { -1, 7.0f, KEY_STEP }, { 0, 3.0f, KEY_STEP } });
    struct {
        double row, want;
    } cases[] = { { -0.5, 7.0 }, { -0.0001, 7.0 }, { -1.0, 7.0 }, { -1.5, 7.0 }, { 0.0, 3.0 } };
    for (const auto &c : cases)
        EXPECT_EQ(sync_get_val(&tr.t, c.row), c.want) << "row " << c.row;

    Track lin({ { -4, 0.0f, KEY_LINEAR }, { 0, 8.0f, KEY_STEP } });
    // Segment -4 to 0 runs from 0 to 8: row -0.5 gives t = 3.5/4 = 0.875 and 8·0.875 = 7.
    EXPECT_NEAR(sync_get_val(&lin.t, -0.5), 7.0, 1e-9);
}

TEST(TrackEval, OneKeyGivesItsValueEverywhere)
{
    for (key_type type : { KEY_STEP, KEY_LINEAR, KEY_SMOOTH, KEY_RAMP }) {
        Track tr({ { 4, 2.5f, type } });
        // Rows before the only key, such as -10 and 3.9, also take its value.
        for (double row : { -10.0, 3.9, 4.0, 4.5, 1e9 })
            EXPECT_EQ(sync_get_val(&tr.t, row), 2.5) << "type " << type << " row " << row;
    }
}

TEST(TrackEval, KeysFurtherApartThanTheIntRangeStillBlend)
{
    // The span is 4e9 rows, beyond int. At row 0, t = 0.5 gives 50; at 1e9, t = 0.75 gives 75.
    Track tr({ { -2000000000, 0.0f, KEY_LINEAR }, { 2000000000, 100.0f, KEY_STEP } });
    EXPECT_NEAR(sync_get_val(&tr.t, 0.0), 50.0, 1e-9);
    EXPECT_NEAR(sync_get_val(&tr.t, 1000000000.0), 75.0, 1e-9);
}

TEST(TrackEval, RowsBeyondTheIntRangeClampToTheEnds)
{
    Track tr({ { -5, 1.0f, KEY_LINEAR }, { 5, 2.0f, KEY_LINEAR } });
    EXPECT_EQ(sync_get_val(&tr.t, -1e300), 1.0);
    EXPECT_EQ(sync_get_val(&tr.t, 1e300), 2.0);
    // NaN evaluates like the lowest row, giving the first key's value.
    EXPECT_EQ(sync_get_val(&tr.t, NAN), 1.0);
}

TEST(TrackEval, BelowAFirstKeyAtIntMinTheFirstValueHolds)
{
    // Rows below INT_MIN have INT_MIN as their whole row, where the first
    // key stands: the blend towards the next key must not run backwards.
    for (key_type type : { KEY_STEP, KEY_LINEAR, KEY_SMOOTH, KEY_RAMP }) {
        Track tr({ { INT_MIN, 3.0f, type }, { 0, 5.0f, KEY_STEP } });
        // Every one of these rows has INT_MIN as its whole row, as sync_whole_row's cases below
        // show.
        for (double row : { -1e300, -1e12, -2147483648.5, -2147483649.0, -(double)INFINITY, (double)NAN }) {
            SCOPED_TRACE(row);
            EXPECT_EQ(sync_get_val(&tr.t, row), 3.0) << "type " << type;
        }
        EXPECT_EQ(sync_get_val(&tr.t, (double)INT_MIN), 3.0) << "type " << type;
    }
}

TEST(TrackEval, WholeRowFloorsAndHoldsAtTheIntRangeEnds)
{
    const struct {
        double row;
        int whole;
    } cases[] = {
        { 47.76, 47 },
        { -0.01, -1 },
        { -0.5, -1 },
        { 2147483646.9, 2147483646 },
        { 2147483647.5, INT_MAX },
        { 1e300, INT_MAX },
        { -2147483648.5, INT_MIN },
        { -1e300, INT_MIN },
        { NAN, INT_MIN },
    };
    for (const auto &c : cases)
        EXPECT_EQ(sync_whole_row(c.row), c.whole) << "row " << c.row;
}

TEST(TrackEdit, SettingAnExistingRowReplacesValueAndType)
{
    Track tr({ { 0, 1.0f, KEY_STEP }, { 8, 2.0f, KEY_STEP } });
    track_key k = { 8, 5.0f, KEY_RAMP };
    ASSERT_EQ(sync_set_key(&tr.t, &k), 0);
    // Replacing a key does not add one.
    ASSERT_EQ(tr.t.num_keys, 2);
    EXPECT_EQ(tr.t.keys[1].value, 5.0f);
    EXPECT_EQ(tr.t.keys[1].type, KEY_RAMP);
}

TEST(TrackEdit, InsertsKeepAscendingOrder)
{
    struct {
        const char *where;
        int row;
        std::vector<int> want;
    } cases[] = {
        { "front", 1, { 1, 5, 9 } },
        { "middle", 7, { 5, 7, 9 } },
        { "end", 20, { 5, 9, 20 } },
    };
    for (const auto &c : cases) {
        Track tr({ { 5, 0.0f, KEY_STEP }, { 9, 0.0f, KEY_STEP } });
        track_key k = { c.row, 42.0f, KEY_LINEAR };
        ASSERT_EQ(sync_set_key(&tr.t, &k), 0) << c.where;
        EXPECT_EQ(rows_of(tr.t), c.want) << c.where;
        EXPECT_EQ(tr.t.keys[sync_find_key(&tr.t, c.row)].value, 42.0f) << c.where;
    }
}

TEST(TrackEdit, ManyKeysInAnyOrderKeepTheInvariants)
{
    // Keys set one by one in several orders, then deleted from both ends and
    // the middle; the array makes room on either side.
    const int n = 2000;
    // All four sequences hold distinct rows. Alternating puts even i at -3i and odd i at +3i, so
    // inserts jump between the two ends. Inward gives even i rising from 0 and odd i falling from
    // 5999, so inserts meet in the middle.
    std::vector<int> ascending, descending, alternating, inward;
    for (int i = 0; i < n; i++) {
        ascending.push_back(i * 3);
        descending.push_back((n - i) * 3);
        alternating.push_back(i % 2 ? i * 3 : -i * 3);
        inward.push_back(i % 2 ? n * 3 - i : i);
    }
    struct {
        const char *what;
        const std::vector<int> *rows;
    } cases[] = {
        { "ascending", &ascending },
        { "descending", &descending },
        { "alternating ends", &alternating },
        { "towards the middle", &inward },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Track tr({});
        for (int row : *c.rows) {
            track_key k = { row, (float)row, KEY_LINEAR };
            ASSERT_EQ(sync_set_key(&tr.t, &k), 0);
        }
        std::vector<int> want = *c.rows;
        std::sort(want.begin(), want.end());
        ASSERT_EQ(rows_of(tr.t), want);
        // max_keys is the capacity, never below the count.
        EXPECT_LE(tr.t.num_keys, tr.t.max_keys);
        // Each key must still carry its own value after the moves made by inserts.
        for (int i = 0; i < tr.t.num_keys; i++)
            ASSERT_EQ(tr.t.keys[i].value, (float)tr.t.keys[i].row);

        // Delete the first, the last and a middle key in turn.
        for (int i = 0; !want.empty(); i++) {
            // Turns through the first, the last and the middle index: i % 3 of 0, 1 and 2.
            size_t at = i % 3 == 0 ? 0 : i % 3 == 1 ? want.size() - 1 : want.size() / 2;
            ASSERT_EQ(sync_del_key(&tr.t, want[at]), 0);
            want.erase(want.begin() + (long)at);
            // The whole order is compared only when the size is a multiple of 97, to bound the
            // cost; that includes the final empty state.
            if (want.size() % 97 == 0) {
                ASSERT_EQ(rows_of(tr.t), want);
            }
        }
        EXPECT_EQ(tr.t.num_keys, 0);
        // After the last delete the storage is released.
        EXPECT_EQ(tr.t.keys, nullptr);
    }
}

TEST(TrackEdit, DeletesFromEachPlace)
{
    struct {
        int row;
        std::vector<int> want;
    } cases[] = { { 1, { 5, 9 } }, { 5, { 1, 9 } }, { 9, { 1, 5 } } };
    for (const auto &c : cases) {
        Track tr({ { 1, 0.0f, KEY_STEP }, { 5, 0.0f, KEY_STEP }, { 9, 0.0f, KEY_STEP } });
        ASSERT_EQ(sync_del_key(&tr.t, c.row), 0) << c.row;
        EXPECT_EQ(rows_of(tr.t), c.want) << c.row;
    }
}

TEST(TrackEdit, DeletingTheOnlyKeyLeavesNoStorage)
{
    Track tr({ { 3, 1.0f, KEY_LINEAR } });
    ASSERT_EQ(sync_del_key(&tr.t, 3), 0);
    EXPECT_EQ(tr.t.num_keys, 0);
    EXPECT_EQ(tr.t.keys, nullptr);
    EXPECT_EQ(sync_get_val(&tr.t, 3.0), 0.0);
}

TEST(TrackEdit, DeletingARowWithoutAKeyIsRefusedAndChangesNothing)
{
    Track tr({ { 1, 0.0f, KEY_STEP }, { 5, 0.0f, KEY_STEP } });
    // A refused delete leaves the rows as they were; an empty track refuses it too.
    EXPECT_EQ(sync_del_key(&tr.t, 3), -1);
    EXPECT_EQ(rows_of(tr.t), (std::vector<int>{ 1, 5 }));
    sync_track empty = {};
    EXPECT_EQ(sync_del_key(&empty, 0), -1);
}

TEST(TrackEdit, KeysThatBreakATracksRulesAreRefusedAndChangeNothing)
{
    struct {
        const char *what;
        track_key key;
    } cases[] = {
        { "type 4", { 7, 1.0f, (key_type)4 } },
        { "not a number", { 7, NAN, KEY_STEP } },
        { "infinity", { 7, INFINITY, KEY_LINEAR } },
        { "minus infinity, replacing a key", { 1, -INFINITY, KEY_LINEAR } },
    };
    for (const auto &c : cases) {
        Track tr({ { 1, 0.0f, KEY_STEP } });
        EXPECT_EQ(sync_set_key(&tr.t, &c.key), -1) << c.what;
        EXPECT_EQ(rows_of(tr.t), std::vector<int>{ 1 }) << c.what;
        EXPECT_EQ(tr.t.keys[0].value, 0.0f) << c.what;
    }
}

// The keys of `t` as (row, value, type) triples, for comparing whole tracks.
std::vector<std::vector<double>> keys_of(const sync_track &t)
{
    // Kept as doubles so row, value and type compare in one vector; a float widens to double
    // exactly.
    std::vector<std::vector<double>> v;
    for (int i = 0; i < t.num_keys; i++)
        v.push_back({ (double)t.keys[i].row, t.keys[i].value, (double)t.keys[i].type });
    return v;
}

TEST(TrackEdit, ARunOfEditsEndsAsTheSameEditsOneByOne)
{
    // Random runs of sets and deletes over a few rows, so that rows repeat
    // within a run, on tracks that start empty or full; and runs with a
    // refused edit, which must leave exactly the edits before it.
    srand(7);
    for (int round = 0; round < 400; round++) {
        SCOPED_TRACE(round);
        Track batched({}), single({});
        // Every third round starts empty, the others with up to 59 step keys at rows -20..59.
        // Repeated rows replace each other, so the start may hold fewer keys.
        const int start = round % 3 == 0 ? 0 : rand() % 60;
        for (int i = 0; i < start; i++) {
            track_key k = { rand() % 80 - 20, (float)i, KEY_STEP };
            ASSERT_EQ(sync_set_key(&batched.t, &k), 0);
            ASSERT_EQ(sync_set_key(&single.t, &k), 0);
        }
        // 1 to 40 edits over rows -20..59, all four types, with about one in three a delete.
        std::vector<track_edit> run(1 + rand() % 40);
        for (track_edit &e : run) {
            e.key = { rand() % 80 - 20, (float)(rand() % 100), (key_type)(rand() % 4) };
            e.del = rand() % 3 == 0;
        }
        // Set to the run's size, it means no edit is refused.
        int refused = (int)run.size();
        // In every fifth round one edit becomes a set of NaN, so the run must stop there.
        if (round % 5 == 4) {
            refused = rand() % (int)run.size();
            run[refused].del = 0;
            run[refused].key.value = NAN;
        }
        for (int i = 0; i < refused; i++) {
            if (run[i].del)
                (void)sync_del_key(&single.t, run[i].key.row);
            else
                ASSERT_EQ(sync_set_key(&single.t, &run[i].key), 0);
        }
        // Returns how many edits were applied before the refused one, or the whole count.
        EXPECT_EQ(sync_edit_keys(&batched.t, run.data(), (int)run.size()), refused);
        ASSERT_EQ(keys_of(batched.t), keys_of(single.t));
        EXPECT_EQ(batched.t.keys == nullptr, batched.t.num_keys == 0);
        EXPECT_LE(batched.t.num_keys, batched.t.max_keys);
    }
}

TEST(TrackEdit, ATrackStopsAtTheKeyLimitAndStillReplacesAndDeletes)
{
    Track tr({});
    std::vector<track_edit> fill(SYNC_MAX_KEYS);
    for (int i = 0; i < SYNC_MAX_KEYS; i++)
        fill[(size_t)i] = { { SYNC_MAX_KEYS - i, 1.0f, KEY_STEP }, 0 };  // in descending order
    ASSERT_EQ(sync_edit_keys(&tr.t, fill.data(), SYNC_MAX_KEYS), SYNC_MAX_KEYS);
    ASSERT_EQ(tr.t.num_keys, SYNC_MAX_KEYS);
    const track_key past = { 0, 1.0f, KEY_STEP }, again = { 1, 2.0f, KEY_RAMP };
    // Row 0 is new and the track is full, so it is refused. Row 1 exists, so it is replaced.
    EXPECT_EQ(sync_set_key(&tr.t, &past), -1);
    EXPECT_EQ(sync_set_key(&tr.t, &again), 0);
    // In a run: a delete makes room for one more, the next new row is refused.
    const track_edit run[] = { { { 2, 0, KEY_STEP }, 1 },
                               { { -1, 3, KEY_STEP }, 0 },
                               { { -2, 3, KEY_STEP }, 0 },
                               { { -3, 3, KEY_STEP }, 0 } };
    // Deleting row 2 makes room, -1 goes in, and -2 is refused, so 2 edits were applied and -3 is
    // never reached.
    EXPECT_EQ(sync_edit_keys(&tr.t, run, 4), 2);
    EXPECT_EQ(tr.t.num_keys, SYNC_MAX_KEYS);
    EXPECT_EQ(tr.t.keys[0].row, -1);
    // keys[1] is row 1, carrying the replaced value.
    EXPECT_EQ(tr.t.keys[1].value, 2.0f);
}

}  // namespace

TEST(ReadFile, EachFailureHasOneWordingWithItsBound)
{
    // Every reader of a whole file shows these words after the file's name.
    support::TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir / "folder"));
    ASSERT_TRUE(support::write_file(dir / "small", std::string(4097, 'x')));
    ASSERT_TRUE(support::write_file(dir / "large", ""));
    // 64 MiB plus one byte, one over a limit shown as 64 MiB; "small" is likewise one byte over
    // its 4096.
    std::filesystem::resize_file(dir / "large", (64u << 20) + 1);  // sparse: no disk used
    const struct {
        std::string path;
        size_t max;
        std::string why;
    } cases[] = {
        { dir / "folder", 1u << 20, "not a file" },
        { dir / "large", SYNC_TRACK_TEXT_MAX, "larger than 64 MiB" },
        { dir / "small", 4096, "larger than 4096 bytes" },
        { dir / "missing", 4096, std::string("cannot read: ") + strerror(ENOENT) },
    };
    for (const auto &c : cases) {
        char *data = NULL;
        size_t size = 0;
        // A failure yields an error code, turned into words with its bound below.
        const int err = sync_read_file(c.path.c_str(), c.max, &data, &size);
        // No data is handed back on any failure.
        EXPECT_EQ(data, nullptr) << c.path;
        char why[SYNC_WHY_MAX];
        // sync_read_failure writes the words into `why`, and its result is read as a C string.
        EXPECT_EQ(std::string(sync_read_failure(err, c.max, why)), c.why);
    }
}
