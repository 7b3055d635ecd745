// Two sets of Vanterra shaders compared: speed and look.
//
//   bench_vanterra_shaders speed [OPTIONS] OLD_DIR NEW_DIR
//   bench_vanterra_shaders look  [OPTIONS] --out DIR OLD_DIR NEW_DIR TIME...
//
// Each DIR holds fullscreen.vert, scene.frag and post.frag. Both sets are
// built in one OpenGL context and draw the same frames (scene pass into a
// half-float target, post pass into an 8-bit one, as the player does).
//
// speed: ROUNDS rounds; in each, OLD then NEW draw FRAMES frames at times
// spread evenly over 1..77 s, each frame finished before the next starts,
// so a busy machine hurts both sets alike. Prints each round's frame rate
// and CPU time per frame (llvmpipe renders on the process's threads; CPU
// time suffers less than the frame rate when other work shares the
// machine), then the totals and the NEW / OLD ratios.
// look: one frame per TIME from each set; writes OUT/old-T.ppm and
// OUT/new-T.ppm and prints the SSIM of each pair (luminance, 11x11
// Gaussian window of sigma 1.5, the usual constants) and the lowest.
//
// Options:
//   --sync BASE     parameters from the track files BASE_*.track evaluated
//                   at each frame's time (e.g. sync/demo); without it every
//                   parameter holds its default
//   --size WxH      frame size, default 320x180
//   --rounds N      speed rounds, default 4
//   --frames N      frames per set and round, default 24
//
// Needs a display (run it inside Xvfb for llvmpipe). Exit code 0 after a
// measurement, 1 when a shader set does not build, 2 for a bad command line.
#include "sync_bridge.h"
#include "vanterra_rig.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

const float kFrameTime = 1.0f / 60.0f;
const double kRowsPerSecond = 24.0;     // the player's track rate: 120 BPM, 12 rows a beat
const unsigned short kSyncPort = 1338;  // unused: the bridge never goes live here
const double kFirstTime = 1.0;          // speed frames cover kFirstTime..kLastTime
const double kLastTime = 77.0;

struct Options {
    std::string command;
    std::string sync_base;  // empty: defaults
    std::string out_dir;
    std::string dirs[2];  // old, new
    std::vector<double> times;
    int width = 320;
    int height = 180;
    int rounds = 4;
    int frames = 24;
};

void usage()
{
    std::fputs(
        "usage: bench_vanterra_shaders speed [--sync BASE] [--size WxH] [--rounds N] [--frames N] OLD NEW\n"
        "       bench_vanterra_shaders look [--sync BASE] [--size WxH] --out DIR OLD NEW TIME...\n",
        stderr);
}

// Reads a whole positive number; false for anything else.
bool parse_count(const char* text, int* out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end || v <= 0 || v > 100000)
        return false;
    *out = int(v);
    return true;
}

bool parse_options(int argc, char** argv, Options* o)
{
    if (argc < 2)
        return false;
    o->command = argv[1];
    if (o->command != "speed" && o->command != "look")
        return false;
    std::vector<std::string> rest;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--sync" && has_value) {
            o->sync_base = argv[++i];
        } else if (a == "--out" && has_value) {
            o->out_dir = argv[++i];
        } else if (a == "--size" && has_value) {
            if (std::sscanf(argv[++i], "%dx%d", &o->width, &o->height) != 2 || o->width <= 0 ||
                o->height <= 0 || o->width > 8192 || o->height > 8192)
                return false;
        } else if (a == "--rounds" && has_value) {
            if (!parse_count(argv[++i], &o->rounds))
                return false;
        } else if (a == "--frames" && has_value) {
            if (!parse_count(argv[++i], &o->frames))
                return false;
        } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
            return false;
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() < 2)
        return false;
    o->dirs[0] = rest[0];
    o->dirs[1] = rest[1];
    for (size_t i = 2; i < rest.size(); ++i) {
        char* end = nullptr;
        const double t = std::strtod(rest[i].c_str(), &end);
        if (end == rest[i].c_str() || *end || !(t >= 0.0 && t < 1e5))
            return false;
        o->times.push_back(t);
    }
    if (o->command == "speed")
        return o->times.empty();
    return !o->out_dir.empty() && !o->times.empty();
}

// The parameter values at `time`: the tracks' when a bridge is given, else
// the table's defaults.
void values_at(SyncBridge* bridge, double time, float* values)
{
    if (bridge) {
        bridge_update(bridge, time, 0.0);
        for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
            values[i] = bridge_value(bridge, DemoParamId(i));
        return;
    }
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
        values[i] = g_demo_param_desc[i].default_value;
}

double clock_seconds(clockid_t id)
{
    timespec ts;
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Tally {
    long frames = 0;
    double wall = 0.0;
    double cpu = 0.0;
};

// Draws one round of frames with `rig`; adds to `total` and returns the round's figures.
Tally time_round(VanterraRig* rig, SyncBridge* bridge, const Options& o, Tally* total)
{
    float values[DEMO_PARAM_COUNT];
    glFinish();
    const double wall0 = clock_seconds(CLOCK_MONOTONIC);
    const double cpu0 = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int j = 0; j < o.frames; ++j) {
        const double t = kFirstTime + (kLastTime - kFirstTime) * j / o.frames;
        values_at(bridge, t, values);
        rig_draw(rig, values, float(t), kFrameTime);
        glFinish();
    }
    Tally r;
    r.frames = o.frames;
    r.wall = clock_seconds(CLOCK_MONOTONIC) - wall0;
    r.cpu = clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    total->frames += r.frames;
    total->wall += r.wall;
    total->cpu += r.cpu;
    return r;
}

void run_speed(VanterraRig rigs[2], SyncBridge* bridge, const Options& o)
{
    static const char* const names[2] = {"old", "new"};
    float values[DEMO_PARAM_COUNT];
    values_at(bridge, kFirstTime, values);
    for (int s = 0; s < 2; ++s) {  // the driver builds its code on the first draw
        rig_draw(&rigs[s], values, float(kFirstTime), kFrameTime);
        glFinish();
    }
    std::printf("%s, %dx%d, %d frames over %.0f..%.0f s per set and round\n",
                bridge ? "choreography" : "defaults", o.width, o.height, o.frames, kFirstTime, kLastTime);
    Tally total[2];
    for (int round = 1; round <= o.rounds; ++round) {
        std::printf("round %d:", round);
        for (int s = 0; s < 2; ++s) {
            const Tally r = time_round(&rigs[s], bridge, o, &total[s]);
            std::printf("  %s %6.2f fps %7.1f ms CPU/frame", names[s], r.frames / r.wall,
                        1000.0 * r.cpu / r.frames);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    double fps[2], cpu[2];
    for (int s = 0; s < 2; ++s) {
        fps[s] = total[s].frames / total[s].wall;
        cpu[s] = 1000.0 * total[s].cpu / total[s].frames;
        std::printf("%s: %.2f fps, %.1f ms CPU per frame\n", names[s], fps[s], cpu[s]);
    }
    std::printf("ratio new/old: %.2fx fps, %.2fx less CPU per frame\n", fps[1] / fps[0], cpu[0] / cpu[1]);
}

// Writes RGBA bytes (bottom row first) as a binary PPM, top row first.
bool write_ppm(const std::string& path, const std::vector<unsigned char>& rgba, int w, int h)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    std::vector<unsigned char> row(size_t(w) * 3);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                row[size_t(x) * 3 + size_t(c)] = rgba[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)];
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
}

// Separable 11-tap Gaussian (sigma 1.5) over the positions where the whole
// window fits; the result is (w - 10) x (h - 10).
std::vector<double> gauss_valid(const std::vector<double>& img, int w, int h)
{
    double k[11], sum = 0.0;
    for (int i = 0; i < 11; ++i)
        sum += k[i] = std::exp(-double((i - 5) * (i - 5)) / (2.0 * 1.5 * 1.5));
    for (double& v : k)
        v /= sum;
    const int ow = w - 10, oh = h - 10;
    std::vector<double> tmp(size_t(ow) * size_t(h)), out(size_t(ow) * size_t(oh));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < ow; ++x) {
            double a = 0.0;
            for (int i = 0; i < 11; ++i)
                a += k[i] * img[size_t(y) * size_t(w) + size_t(x + i)];
            tmp[size_t(y) * size_t(ow) + size_t(x)] = a;
        }
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            double a = 0.0;
            for (int i = 0; i < 11; ++i)
                a += k[i] * tmp[size_t(y + i) * size_t(ow) + size_t(x)];
            out[size_t(y) * size_t(ow) + size_t(x)] = a;
        }
    return out;
}

// Mean SSIM of the luminance (Rec. 601 weights, 0..255) of two RGBA images.
double ssim(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int w, int h)
{
    const size_t n = size_t(w) * size_t(h);
    std::vector<double> x(n), y(n), xx(n), yy(n), xy(n);
    for (size_t i = 0; i < n; ++i) {
        x[i] = 0.299 * a[i * 4] + 0.587 * a[i * 4 + 1] + 0.114 * a[i * 4 + 2];
        y[i] = 0.299 * b[i * 4] + 0.587 * b[i * 4 + 1] + 0.114 * b[i * 4 + 2];
        xx[i] = x[i] * x[i];
        yy[i] = y[i] * y[i];
        xy[i] = x[i] * y[i];
    }
    const std::vector<double> mx = gauss_valid(x, w, h), my = gauss_valid(y, w, h);
    const std::vector<double> sxx = gauss_valid(xx, w, h), syy = gauss_valid(yy, w, h),
                              sxy = gauss_valid(xy, w, h);
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0.0;
    for (size_t i = 0; i < mx.size(); ++i) {
        const double vx = sxx[i] - mx[i] * mx[i], vy = syy[i] - my[i] * my[i], cxy = sxy[i] - mx[i] * my[i];
        sum += ((2 * mx[i] * my[i] + c1) * (2 * cxy + c2)) /
               ((mx[i] * mx[i] + my[i] * my[i] + c1) * (vx + vy + c2));
    }
    return sum / double(mx.size());
}

int run_look(VanterraRig rigs[2], SyncBridge* bridge, const Options& o)
{
    float values[DEMO_PARAM_COUNT];
    double lowest = 1.0;
    std::printf("time (s)   SSIM\n");
    for (double t : o.times) {
        values_at(bridge, t, values);
        std::vector<unsigned char> frames[2];
        for (int s = 0; s < 2; ++s) {
            frames[s] = rig_render_frame(&rigs[s], values, float(t), kFrameTime);
            char name[64];
            std::snprintf(name, sizeof name, "/%s-%05.1f.ppm", s == 0 ? "old" : "new", t);
            if (!write_ppm(o.out_dir + name, frames[s], o.width, o.height)) {
                std::fprintf(stderr, "cannot write %s%s\n", o.out_dir.c_str(), name);
                return 1;
            }
        }
        const double v = ssim(frames[0], frames[1], o.width, o.height);
        lowest = std::min(lowest, v);
        std::printf("%8.1f   %.4f\n", t, v);
    }
    std::printf("lowest     %.4f\n", lowest);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse_options(argc, argv, &o) || (o.command == "look" && (o.width < 11 || o.height < 11))) {
        usage();
        return 2;
    }
    std::string log;
    GLFWwindow* window = rig_open_context(&log);
    if (!window) {
        std::fprintf(stderr, "%s\n", log.c_str());
        return 1;
    }
    VanterraRig rigs[2] = {};
    int status = 0;
    for (int s = 0; s < 2 && status == 0; ++s) {
        if (!rig_init(&rigs[s], o.dirs[s], o.width, o.height, &log)) {
            std::fprintf(stderr, "%s\n", log.c_str());
            status = 1;
        }
    }
    SyncBridge bridge = {};
    bool have_bridge = false;
    if (status == 0 && !o.sync_base.empty()) {
        have_bridge =
            bridge_init(&bridge, nullptr, 0, nullptr, kSyncPort, o.sync_base.c_str(), kRowsPerSecond) != 0;
        if (!have_bridge)
            status = 1;
    }
    if (status == 0) {
        if (o.command == "speed")
            run_speed(rigs, have_bridge ? &bridge : nullptr, o);
        else
            status = run_look(rigs, have_bridge ? &bridge : nullptr, o);
    }
    bridge_uninit(&bridge);
    for (VanterraRig& rig : rigs)
        rig_release(&rig);
    glfwDestroyWindow(window);
    glfwTerminate();
    return status;
}
