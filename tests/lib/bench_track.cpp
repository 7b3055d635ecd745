// Evaluation cost: one track of 1,000 and of 100,000 keys, and the 45 tracks
// the player evaluates every frame. Insertion cost: a whole track of keys
// set one by one, in ascending and in descending row order (a sync editor
// may send a track's keys in any order, all within one frame), directly and
// as the updates of the editor protocol, in row order and in random order.
#include "editor_wire.h"
#include "scripted_transport.h"
#include "sync.h"
#include "device.h"

#include <benchmark/benchmark.h>

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

namespace {

// A track with `n` keys four rows apart, cycling through the four types.
sync_track make_track(int n)
{
    sync_track t = {};
    t.keys = (track_key *)malloc((size_t)n * sizeof(track_key));
    for (int i = 0; i < n; i++)
        t.keys[i] = { i * 4, (float)(i % 17), (key_type)(i % KEY_TYPE_COUNT) };
    t.num_keys = n;
    t.max_keys = n;  // no free room
    return t;
}

void BM_EvalOneTrack(benchmark::State &state)
{
    int n = (int)state.range(0);
    sync_track t = make_track(n);
    double row = 0.0, end = n * 4.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sync_get_val(&t, row));
        row += 3.37;
        if (row > end)
            row -= end;
    }
    sync_clear_track(&t);
}
BENCHMARK(BM_EvalOneTrack)->Arg(1000)->Arg(100000);

// One frame: 45 tracks of 200 keys each, evaluated at the frame's row.
void BM_EvalFrameOf45Tracks(benchmark::State &state)
{
    std::vector<sync_track> tracks;
    for (int i = 0; i < 45; i++)
        tracks.push_back(make_track(200));
    double row = 0.0, sum = 0.0;
    for (auto _ : state) {
        for (const sync_track &t : tracks)
            sum += sync_get_val(&t, row);
        benchmark::DoNotOptimize(sum);
        row += 80.0 * 24.0 / 4800.0;  // 80 s at 24 rows/s over 4800 frames
        if (row > 800.0)
            row = 0.0;
    }
    for (sync_track &t : tracks)
        sync_clear_track(&t);
}
BENCHMARK(BM_EvalFrameOf45Tracks);

// `n` keys set one by one, rows ascending (state.range(1) == 0) or
// descending; the time is for the whole track.
void BM_SetKeys(benchmark::State &state)
{
    const int n = (int)state.range(0);
    const bool descending = state.range(1) != 0;
    for (auto _ : state) {
        sync_track t = {};
        for (int i = 0; i < n; i++) {
            track_key k = { descending ? n - i : i, (float)i, KEY_LINEAR };
            if (sync_set_key(&t, &k) != 0)
                state.SkipWithError("out of memory");
        }
        benchmark::DoNotOptimize(t.keys);
        sync_clear_track(&t);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SetKeys)->ArgsProduct({ { 1000, 100000 }, { 0, 1 } })->Unit(benchmark::kMillisecond);

// The sync editor sends a whole track of `n` keys, in descending row order
// (state.range(1) == 0) or in random order; the updates that drain every
// SET_KEY (each within its per-update budget). "cpu_ms_per_update" is what one
// frame of the editing build spends on them: a random order of a million
// keys used to cost a move of half the keys per key.
void BM_OneUpdateOfSetKeys(benchmark::State &state)
{
    const int n = (int)state.range(0);
    std::vector<int> rows((size_t)n);
    for (int i = 0; i < n; i++)
        rows[(size_t)i] = n - i;
    if (state.range(1) != 0) {
        srand(1);
        for (int i = n - 1; i > 0; i--)
            std::swap(rows[(size_t)i],
                      rows[(size_t)(((unsigned)rand() << 16 ^ (unsigned)rand()) % (unsigned)(i + 1))]);
    }
    std::string keys;
    for (int i = 0; i < n; i++)
        keys += wire::set_key(0, rows[(size_t)i], (float)i, KEY_LINEAR);
    long total_updates = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sync_device *d = sync_create_device("bench");
        sync_io_cb io = sync_stdio_io;
        io.load = [](const char *, size_t, char **data, size_t *size) {
            *data = nullptr;
            *size = 0;
            return ENOENT;
        };
        sync_set_io_cb(d, &io);
        sync_get_track(d, "t");
        support::ScriptedWire w;
        w.in = wire::kReply;
        w.keep_out = false;
        support::ScriptedHandle h = { &w, false, false };
        if (sync_set_sockio_cb(d, &support::kScriptedCb, &h) != 0) {
            sync_destroy_device(d);
            state.SkipWithError("no connection");
            break;
        }
        w.in += keys;
        state.ResumeTiming();
        int updates = 0;
        while (d->tracks[0]->num_keys < n && updates++ <= n)
            if (sync_update(d, 0, nullptr, nullptr) != 0)
                break;
        state.PauseTiming();
        total_updates += updates;
        const bool arrived = d->tracks[0]->num_keys == n;
        sync_destroy_device(d);
        state.ResumeTiming();
        if (!arrived) {
            state.SkipWithError("the keys did not arrive");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["updates"] = benchmark::Counter((double)total_updates, benchmark::Counter::kAvgIterations);
    state.counters["cpu_ms_per_update"] = benchmark::Counter(
        (double)total_updates * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OneUpdateOfSetKeys)
    ->ArgsProduct({ { 100000, SYNC_MAX_KEYS }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
