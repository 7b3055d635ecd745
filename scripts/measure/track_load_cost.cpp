/* track_load_cost: what the track files cost the player at 10, 1,000 and
 * 100,000 keys per track, for the 45 tracks of the demo.
 *
 * Prints, for each size: the start-up load of all tracks (bridge_init, the
 * device reading every file; the best of three), and the editing build's
 * reload after one file changed and after all changed, driven frame by
 * frame through its workbench as the player drives it: the wall time until
 * the new keys are in use, the frames that took, and the longest frame.
 *
 * Build: cmake --build build --target track_load_cost; run it with no
 * arguments (it works in a temporary folder of its own). Figures only: no
 * limits are checked here.
 */
#include "controls.h"
#include "renderer.h"
#include "sync.h"
#include "sync_bridge.h"
#include "workbench.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

const char* const kBase = "sync/demo";

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

/* Track `id`'s file with `keys` keys, every value `value`. */
void write_track(int id, int keys, float value)
{
    sync_track t = {};
    std::vector<track_key> all((size_t)keys);
    for (int i = 0; i < keys; ++i)
        all[(size_t)i] = {i * 2, value, KEY_LINEAR};
    t.keys = all.data();
    t.num_keys = keys;
    t.max_keys = keys;
    const std::string base = sync_path_encode(kBase);
    const std::string path = sync_track_path(base.c_str(), g_demo_param_desc[id].track_name);
    if (sync_save_track(&sync_stdio_io, &t, path.c_str(), nullptr) != 0)
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

/* 1 when track `id` holds keys of `value`. */
int holds(const SyncBridge* br, int id, float value)
{
    const sync_track* t = br->tracks[id];
    return t && t->num_keys > 0 && t->keys[0].value == value;
}

struct Reload {
    double seconds; /* from the first frame after the change to the keys in use */
    int frames;     /* frames that took */
    double worst;   /* the longest of them, seconds */
};

/* Frames of the editing build's workbench until tracks first..last hold
 * `value`; the watch is due in every frame (its clock runs a second a frame). */
Reload run_reload(Workbench* wb, SyncBridge* br, double* clock, int first, int last, float value)
{
    Controls c = {};
    Renderer r = {};
    Reload out = {0.0, 0, 0.0};
    const double start = now();
    for (;;) {
        int done = 1;
        for (int i = first; i <= last; ++i)
            done &= holds(br, i, value);
        if (done || out.frames > 10000)
            break;
        *clock += 1.0;
        const double t0 = now();
        workbench_frame(wb, &c, &r, br, *clock);
        bridge_update(br, 0.0, *clock);
        const double t1 = now();
        out.worst = t1 - t0 > out.worst ? t1 - t0 : out.worst;
        out.frames++;
    }
    out.seconds = now() - start;
    return out;
}

void measure(int keys)
{
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
        write_track(i, keys, 1.0f);

    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        SyncBridge br = {};
        const double t0 = now();
        bridge_init(&br, nullptr, 0, nullptr, 1338, kBase, 24.0);
        const double t = now() - t0;
        best = t < best ? t : best;
        bridge_uninit(&br);
    }

    SyncBridge br = {};
    bridge_init(&br, nullptr, 0, nullptr, 1338, kBase, 24.0);
    Workbench wb = {};
    double clock = 0.0;
    Controls c = {};
    Renderer r = {};
    workbench_frame(&wb, &c, &r, &br, clock); /* the baseline */
    write_track(0, keys, 2.0f);
    const Reload one = run_reload(&wb, &br, &clock, 0, 0, 2.0f);
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
        write_track(i, keys, 3.0f);
    const Reload all = run_reload(&wb, &br, &clock, 0, DEMO_PARAM_COUNT - 1, 3.0f);
#ifndef TRACK_LOAD_COST_NO_RELEASE
    workbench_release(&wb);
#endif
    bridge_uninit(&br);

    std::printf(
        "%7d keys x %d tracks: start-up load %8.1f ms | reload one: %8.1f ms, %2d frames, "
        "longest frame %7.1f ms | reload all: %8.1f ms, %2d frames, longest frame %7.1f ms\n",
        keys, DEMO_PARAM_COUNT, best * 1e3, one.seconds * 1e3, one.frames, one.worst * 1e3, all.seconds * 1e3,
        all.frames, all.worst * 1e3);
    std::fflush(stdout);
}

}  // namespace

int main()
{
    std::error_code ec;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("track_load_cost." + std::to_string(now()));
    std::filesystem::create_directories(dir / "sync", ec);
    std::filesystem::current_path(dir, ec);
    if (ec) {
        std::fprintf(stderr, "cannot work in %s\n", dir.string().c_str());
        return 1;
    }
    for (int keys : {10, 1000, 100000})
        measure(keys);
    std::filesystem::current_path(dir.parent_path(), ec);
    std::filesystem::remove_all(dir, ec);
    return 0;
}
