// The save writer: the sync editor's saves written on a thread of their own,
// merged while one is under way, and written out before the writer stops.
// The track files are written through a gate (tests/support/save_gate.h)
// that holds a write as a slow disk would.
#include "save_writer.h"
#include "save_gate.h"
#include "sync.h"
#include "temp_cwd.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using support::SaveGate;

class SaveWriterTest : public TempCwdTest {
protected:
    void SetUp() override
    {
        TempCwdTest::SetUp();
        gate().reset();
        d_ = sync_create_device("sync/demo");
        ASSERT_NE(d_, nullptr);
        const sync_io_cb io = SaveGate::io();
        sync_set_io_cb(d_, &io);
    }

    void TearDown() override
    {
        gate().open();
        save_writer_stop(w_);
        sync_destroy_device(d_);
        TempCwdTest::TearDown();
    }

    static SaveGate& gate() { return SaveGate::instance(); }

    sync_track* track(const char* name) { return (sync_track*)sync_get_track(d_, name); }

    void set_key(sync_track* t, int row)
    {
        const track_key k = {row, (float)row, KEY_STEP};
        ASSERT_EQ(sync_set_key(t, &k), 0);
    }

    // Hands the writer the tracks as they stand now.
    void hand_over() { save_writer_take(w_, sync_take_snapshot(d_)); }

    sync_device* d_ = nullptr;
    SaveWriter* w_ = nullptr;
};

TEST_F(SaveWriterTest, SaveUnderWayIsFollowedByExactlyOneMoreOfTheNewestKeys)
{
    sync_track* t = track("a");
    w_ = save_writer_start();
    ASSERT_NE(w_, nullptr);
    gate().close();
    hand_over();
    ASSERT_TRUE(gate().wait_for_writes(1)) << "the first save never began";
    // Three more requests while the first is held: merged into one.
    for (int row = 1; row <= 3; row++) {
        set_key(t, row);
        hand_over();
    }
    gate().open();
    save_writer_stop(w_);
    w_ = nullptr;
    const std::vector<SaveGate::Write> writes = gate().writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].size, 4u) << "the first save had no key";
    EXPECT_EQ(writes[1].size, 4u + 3u * 9u) << "the second is not the newest";
    EXPECT_NE(writes[0].thread, std::this_thread::get_id());
    sync_track on_disk = {};
    ASSERT_EQ(sync_read_track_file(&sync_stdio_io, "sync/demo_a.track", &on_disk, nullptr), 0);
    EXPECT_EQ(on_disk.num_keys, 3);
    sync_clear_track(&on_disk);
}

TEST_F(SaveWriterTest, StopWritesWhatStillWaitsAndCopesWithNothing)
{
    save_writer_stop(nullptr);
    w_ = save_writer_start();
    ASSERT_NE(w_, nullptr);
    save_writer_stop(w_);
    EXPECT_TRUE(gate().writes().empty());

    set_key(track("a"), 7);
    w_ = save_writer_start();
    ASSERT_NE(w_, nullptr);
    gate().close();
    hand_over();
    ASSERT_TRUE(gate().wait_for_writes(1));
    hand_over();  // waits behind the held one
    gate().open();
    save_writer_stop(w_);
    w_ = nullptr;
    EXPECT_EQ(gate().writes().size(), 2u);
    // The device may go before the writer is done with its snapshots.
    w_ = save_writer_start();
    ASSERT_NE(w_, nullptr);
    hand_over();
    sync_destroy_device(d_);
    d_ = nullptr;
    save_writer_stop(w_);
    w_ = nullptr;
    EXPECT_EQ(gate().writes().size(), 3u);
}

// Collects the lines reported from the writer's thread.
struct Lines {
    std::mutex m;
    std::vector<std::string> lines;
};

void collect(void* p, const char* line)
{
    Lines* l = (Lines*)p;
    std::lock_guard<std::mutex> hold(l->m);
    l->lines.push_back(line);
}

TEST_F(SaveWriterTest, EachFileThatCannotBeWrittenIsReportedOnce)
{
    Lines said;
    sync_set_report(d_, collect, &said);
    track("a");
    track("b");
    gate().reset(ENOSPC);
    w_ = save_writer_start();
    ASSERT_NE(w_, nullptr);
    hand_over();
    save_writer_stop(w_);
    w_ = nullptr;
    EXPECT_EQ(said.lines,
              (std::vector<std::string>{"Cannot save sync/demo_a.track: No space left on device",
                                        "Cannot save sync/demo_b.track: No space left on device"}));
}

}  // namespace
