// The cost of drawing the editor's window (view_frame into ImGui's draw
// lists, without a GPU): 45 and 1,024 tracks, with short names and with
// names of the longest length the editor takes (251 bytes), whose headers
// are fitted to their columns every frame; and the editor's working case:
// 45 tracks beside a decoded five-minute soundtrack's waveform, with a block
// of exactly 10,000 keys selected.
#include "temp_dir.h"
#include "track_names.h"
#include "view.h"
#include "wav.h"
#include "window.h"

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// An ImGui context with its fonts built and a 1280x720 screen, no window.
struct HeadlessImGui {
    HeadlessImGui()
    {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280.0f, 720.0f);
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~HeadlessImGui() { ImGui::DestroyContext(); }
};

// `count` tracks named "group:parameter" padded to `length` bytes, each
// with a few keys.
EditorModel make_model(int count, size_t length)
{
    std::vector<EditorTrack> tracks((size_t)count);
    for (int i = 0; i < count; i++) {
        std::string name = "scene" + std::to_string(i) + ":param";
        name += std::string(length > name.size() ? length - name.size() : 0, 'x');
        tracks[(size_t)i].name = name;
        tracks[(size_t)i].keys = {{0, 1.0f, KEY_LINEAR}, {48, 2.0f, KEY_SMOOTH}, {96, 0.5f, KEY_STEP}};
    }
    EditorModel m;
    m.set_tracks(tracks);
    m.set_cursor(count / 2, 40, false);
    return m;
}

void BM_DrawView(benchmark::State& state)
{
    HeadlessImGui imgui;
    const EditorModel m = make_model((int)state.range(0), (size_t)state.range(1));
    ViewState view;
    view.status = "Demo connected from 127.0.0.1.";
    for (auto _ : state) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        view_frame(m, view);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
}
BENCHMARK(BM_DrawView)
    ->Args({45, 24})
    ->Args({45, (long)max_text_file_name - 4})
    ->Args({1024, 24})
    ->Args({1024, (long)max_text_file_name - 4})
    ->Unit(benchmark::kMicrosecond);

// The working case: 45 tracks with a key on each of rows 0 to 221, and on
// row 222 in the first ten (10,000 keys), all selected, and the waveform of
// a five-minute tone beside them. False with `state` skipped when it cannot
// be made.
struct WorkingCase {
    support::TempDir dir;
    Waveform waveform;
    EditorModel model;
    ViewState view;
    size_t selected = 0;

    bool make(benchmark::State& state)
    {
        const std::string wav = dir / "five-minutes.wav";
        if (!support::write_file(wav, support::sine_burst_wav(22050, 1, 300.0, 10.0, 290.0, 110.0))) {
            state.SkipWithError("cannot write the soundtrack");
            return false;
        }
        waveform.start(wav);
        waveform.wait();
        if (!waveform.ready()) {
            state.SkipWithError(waveform.status().c_str());
            return false;
        }
        std::vector<EditorTrack> tracks(45);
        for (int i = 0; i < 45; i++) {
            tracks[(size_t)i].name = "scene:param" + std::to_string(i);
            for (int row = 0; row < (i < 10 ? 223 : 222); row++)
                tracks[(size_t)i].keys.push_back({row, (float)row * 0.01f, (key_type)(row % KEY_TYPE_COUNT)});
        }
        model.set_tracks(tracks);
        model.set_cursor(0, 0, false);
        model.set_cursor(44, 222, true);
        // The keys the selection holds, counted from the model.
        const Block b = model.selection();
        for (int t = b.track0; t <= b.track1; t++)
            for (const track_key& k : model.track(t).keys)
                selected += k.row >= b.row0 && k.row <= b.row1;
        if (selected != 10000 || model.track_count() != 45) {
            state.SkipWithError("the selection does not hold 10,000 keys of 45 tracks");
            return false;
        }
        view.status = "Demo connected from 127.0.0.1.";
        view.connected = true;
        view.waveform = &waveform;
        return true;
    }
};

// The working case drawn into ImGui's lists, without a GPU.
void BM_DrawViewWithWaveformAndSelection(benchmark::State& state)
{
    HeadlessImGui imgui;
    WorkingCase w;
    if (!w.make(state))
        return;
    for (auto _ : state) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        view_frame(w.model, w.view);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    state.counters["selected_keys"] = (double)w.selected;
}
BENCHMARK(BM_DrawViewWithWaveformAndSelection)->Unit(benchmark::kMicrosecond);

// The working case as the editor's whole frame on screen: the editor's own
// window (window.h), ImGui's frame, the view, and OpenGL's drawing and swap,
// on whatever renderer the display has (llvmpipe under Xvfb). Wall time is
// the figure: the renderer draws on threads of its own. Skipped without a
// display. Argument 0 draws an editor without tracks or soundtrack beside
// it, the renderer's own share of a frame.
void BM_EditorFrameOnScreen(benchmark::State& state)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("no display (run it under Xvfb: xvfb-run -a)");
        return;
    }
    // One window for the whole run: the benchmark calls this function
    // several times, and X displays do not take a new GLFW each time.
    static std::string err;
    static const bool opened = window_open("bench_editor_view", 1280, 720, &err);
    if (!opened) {
        state.SkipWithError(err.c_str());
        return;
    }
    // The frame's cost, not the display's refresh: the swap does not wait
    // for a vertical blank (Xvfb fakes one at 60 Hz).
    glfwSwapInterval(0);
    {
        WorkingCase w;
        const EditorModel empty;
        if (state.range(0) == 0 || w.make(state)) {
            const EditorModel& m = state.range(0) ? w.model : empty;
            const ViewState view = state.range(0) ? w.view : ViewState();
            for (auto _ : state) {
                window_begin_frame();
                view_frame(m, view);
                window_end_frame();
            }
            state.counters["selected_keys"] = (double)w.selected;
        }
    }
}
BENCHMARK(BM_EditorFrameOnScreen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
