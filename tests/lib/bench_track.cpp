// Evaluation cost: one track of 1,000 and of 100,000 keys, and the 45 tracks
// the player evaluates every frame.
#include "sync.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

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
    t.max_keys = n;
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
    free(t.keys);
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
        row += 80.0 * 24.0 / 4800.0; // 80 s at 24 rows/s over 4800 frames
        if (row > 800.0)
            row = 0.0;
    }
    for (sync_track &t : tracks)
        free(t.keys);
}
BENCHMARK(BM_EvalFrameOf45Tracks);

} // namespace

BENCHMARK_MAIN();
