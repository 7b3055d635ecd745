// Cost of one frame's bridge_update: the 45 parameters bound to tracks of
// 1,000 keys each, offline, connected to an idle sync editor on loopback
// (one readiness poll more per frame), and connected to an editor that
// floods the link with key edits and rows as fast as it can (the frame then
// handles what its budget allows: at most 4 KB received and 1,024 messages).
// The track files are written to a temporary working folder first.
//
// BM_FramesWhileTheEditorSavesEverySecond is a run of frames paced at 60
// per second, for 20 s (SAVE_BENCH_SECONDS), while the editor asks for a
// save every second: the files of the 45 tracks are written and flushed
// each time. It reports the median and the worst time between the starts
// of two frames, and worst_over_median (goal: at most 2), the hitch a save
// would leave in the picture. Its run /0 is the same without saves: what
// the machine's own load does to the frames, for comparison.
#include "demo_params.h"
#include "sync.h"
#include "sync_bridge.h"
#include "files.h"
#include "loopback_editor.h"
#include "temp_dir.h"
#include "track_bytes.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kBase = "sync/demo";
const int kKeys = 1000;
const int kRowStep = 4;

// Every parameter's track file: kKeys keys kRowStep rows apart, the four
// interpolation types in turn.
void write_track_files()
{
    const std::string base = sync_path_encode(kBase);
    fs::create_directories("sync");
    for (int p = 0; p < DEMO_PARAM_COUNT; ++p) {
        std::vector<support::RawKey> keys;
        for (int i = 0; i < kKeys; ++i)
            keys.push_back({i * kRowStep, static_cast<float>((i * 7 + p) % 23), i % 4});
        support::write_file(sync_track_path(base.c_str(), g_demo_param_desc[p].track_name),
                            support::track_bytes(keys));
    }
}

// Moves into a fresh temporary folder holding the track files, and back.
struct TrackFolder {
    fs::path old_cwd = fs::current_path();
    support::TempDir dir{"quillmere-bench"};
    TrackFolder()
    {
        if (dir.path().empty())
            abort();
        fs::current_path(dir.path());
        write_track_files();
    }
    ~TrackFolder() { fs::current_path(old_cwd); }
};

// Frames at 60 per second along the whole span of the keys, over and over.
// With `check_keys`, an error unless the focus track holds its kKeys keys.
void run_frames(benchmark::State& state, SyncBridge* br, bool check_keys = true)
{
    const double end = kKeys * kRowStep / 24.0;
    double t = 0.0;
    for (auto _ : state) {
        bridge_update(br, t, 0.5);
        benchmark::DoNotOptimize(br->values[0]);
        t += 1.0 / 60.0;
        if (t > end)
            t = 0.0;
    }
    if (check_keys &&
        br->values[DEMO_SCENE_FOCUS_DIST] == g_demo_param_desc[DEMO_SCENE_FOCUS_DIST].default_value &&
        br->tracks[DEMO_SCENE_FOCUS_DIST]->num_keys != kKeys)
        state.SkipWithError("the tracks were not loaded");
}

void BM_BridgeUpdate45TracksOf1000Keys(benchmark::State& state)
{
    TrackFolder folder;
    SyncBridge br;
    if (!bridge_init(&br, nullptr, 0, nullptr, 1338, kBase, 24.0)) {
        state.SkipWithError("bridge_init failed");
        return;
    }
    run_frames(state, &br);
    bridge_uninit(&br);
}
BENCHMARK(BM_BridgeUpdate45TracksOf1000Keys);

// A live bridge on `editor`, once the editor has answered the greeting
// (read in the frames after init). False, with the benchmark skipped and
// the bridge ended, when that does not happen.
bool connect_bridge(benchmark::State& state, SyncBridge* br, support::TestEditor& editor)
{
    if (bridge_init(br, nullptr, 1, "127.0.0.1", editor.port(), kBase, 24.0)) {
        for (int tries = 0; tries < 5000 && !bridge_is_connected(br); ++tries) {
            bridge_update(br, 0.0, 0.5);
            usleep(200);
        }
        if (bridge_is_connected(br))
            return true;
    }
    state.SkipWithError("no connection to the editor");
    bridge_uninit(br);
    return false;
}

// The editor sends the same keys the files hold, one track at a time, each
// taken in before the next is sent.
void send_keys(support::EditorSession& session, SyncBridge* br)
{
    for (int p = 0; p < DEMO_PARAM_COUNT; ++p) {
        for (int i = 0; i < kKeys; ++i)
            session.set_key(static_cast<uint32_t>(p), i * kRowStep, static_cast<float>((i * 7 + p) % 23),
                            static_cast<uint8_t>(i % 4));
        for (int tries = 0; tries < 5000 && bridge_is_connected(br) && br->tracks[p]->num_keys < kKeys;
             ++tries) {
            bridge_update(br, 0.0, 0.5);
            usleep(200);
        }
    }
}

void BM_BridgeUpdateConnectedToAnIdleEditor(benchmark::State& state)
{
    TrackFolder folder;
    support::TestEditor editor(support::TestEditor::SERVE);
    SyncBridge br;
    if (!connect_bridge(state, &br, editor))
        return;
    support::EditorSession session = editor.take_session();
    send_keys(session, &br);
    run_frames(state, &br);
    if (!bridge_is_connected(&br))
        state.SkipWithError("the connection was lost");
    bridge_uninit(&br);
}
BENCHMARK(BM_BridgeUpdateConnectedToAnIdleEditor);

void BM_BridgeUpdateUnderAFloodingEditor(benchmark::State& state)
{
    TrackFolder folder;
    support::TestEditor editor(support::TestEditor::SERVE);
    SyncBridge br;
    if (!connect_bridge(state, &br, editor))
        return;
    support::EditorSession session = editor.take_session();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        for (int i = 0; !stop.load(); ++i) {
            const bool sent =
                (i % 2) ? session.set_row(i % 5000)
                        : session.set_key(static_cast<uint32_t>(i % DEMO_PARAM_COUNT), (i / 2) % 4000,
                                          static_cast<float>(i % 23), static_cast<uint8_t>(i % 4));
            if (!sent)
                return;
        }
    });
    run_frames(state, &br, false);
    const bool lost = !bridge_is_connected(&br);
    stop = true;
    bridge_uninit(&br);  // closes the link, which ends the flood's sends
    flood.join();
    if (lost)
        state.SkipWithError("the connection was lost");
}
BENCHMARK(BM_BridgeUpdateUnderAFloodingEditor);

// Seconds of the paced run: SAVE_BENCH_SECONDS, or 20.
double save_bench_seconds()
{
    const char* text = getenv("SAVE_BENCH_SECONDS");
    const double seconds = text ? atof(text) : 20.0;
    return seconds > 0.0 ? seconds : 20.0;
}

void BM_FramesWhileTheEditorSavesEverySecond(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    const double seconds = save_bench_seconds();
    const bool saving = state.range(0) != 0;
    const auto period = std::chrono::microseconds(16667);
    TrackFolder folder;
    support::TestEditor editor(support::TestEditor::SERVE);
    SyncBridge br;
    if (!connect_bridge(state, &br, editor))
        return;
    support::EditorSession session = editor.take_session();
    send_keys(session, &br);
    // The saves write the files again: gone, they show that they did.
    fs::remove_all("sync");

    std::vector<double> gaps;  // seconds between the starts of two frames
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::thread saver([&] {
            while (saving && !stop.load() && session.save_tracks())
                for (int i = 0; i < 100 && !stop.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        const auto start = clock::now();
        auto next = start, last = start;
        double t = 0.0;
        for (int frame = 0; std::chrono::duration<double>(last - start).count() < seconds; ++frame) {
            const auto now = clock::now();
            if (frame > 0)
                gaps.push_back(std::chrono::duration<double>(now - last).count());
            last = now;
            bridge_update(&br, t, std::chrono::duration<double>(now - start).count());
            benchmark::DoNotOptimize(br.values[0]);
            t += 1.0 / 60.0;
            // The next frame at its time, or at once when this one ran late.
            next = std::max(next + period, clock::now());
            std::this_thread::sleep_until(next);
        }
        stop = true;
        saver.join();
    }
    const bool lost = !bridge_is_connected(&br);
    bridge_uninit(&br);
    const std::string base = sync_path_encode(kBase);
    const std::string focus =
        sync_track_path(base.c_str(), g_demo_param_desc[DEMO_SCENE_FOCUS_DIST].track_name);
    if (lost || gaps.empty() || fs::exists(focus) != saving) {
        state.SkipWithError(lost ? "the connection was lost" : "the files are not as the saves left them");
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    const double median = gaps[gaps.size() / 2], worst = gaps.back();
    state.counters["frames"] = static_cast<double>(gaps.size() + 1);
    state.counters["median_ms"] = median * 1e3;
    state.counters["p99_ms"] = gaps[gaps.size() * 99 / 100] * 1e3;
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["worst_over_median"] = worst / median;
}
BENCHMARK(BM_FramesWhileTheEditorSavesEverySecond)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
