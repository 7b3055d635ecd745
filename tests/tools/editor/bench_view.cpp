// The cost of drawing the editor's window (view_frame into ImGui's draw
// lists, without a GPU): 45 and 1,024 tracks, with short names and with
// names of the longest length the editor takes (251 bytes), whose headers
// are fitted to their columns every frame; and 45 tracks beside a decoded
// five-minute soundtrack's waveform, with a block of 10,035 keys selected.
#include "temp_dir.h"
#include "track_names.h"
#include "view.h"
#include "wav.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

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

// 45 tracks with a key on each of rows 0 to 222 (10,035 keys), all
// selected, and the waveform of a five-minute tone beside them.
void BM_DrawViewWithWaveformAndSelection(benchmark::State& state)
{
    HeadlessImGui imgui;
    support::TempDir dir;
    const std::string wav = dir / "five-minutes.wav";
    if (!support::write_file(wav, support::sine_burst_wav(22050, 1, 300.0, 10.0, 290.0, 110.0))) {
        state.SkipWithError("cannot write the soundtrack");
        return;
    }
    Waveform waveform;
    waveform.start(wav);
    waveform.wait();
    if (!waveform.ready()) {
        state.SkipWithError(waveform.status().c_str());
        return;
    }
    std::vector<EditorTrack> tracks(45);
    for (int i = 0; i < 45; i++) {
        tracks[(size_t)i].name = "scene:param" + std::to_string(i);
        for (int row = 0; row < 223; row++)
            tracks[(size_t)i].keys.push_back({row, (float)row * 0.01f, (key_type)(row % KEY_TYPE_COUNT)});
    }
    EditorModel m;
    m.set_tracks(tracks);
    m.set_cursor(0, 0, false);
    m.set_cursor(44, 222, true);
    ViewState view;
    view.status = "Demo connected from 127.0.0.1.";
    view.waveform = &waveform;
    for (auto _ : state) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        view_frame(m, view);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    state.counters["selected_keys"] = 45.0 * 223.0;
}
BENCHMARK(BM_DrawViewWithWaveformAndSelection)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
