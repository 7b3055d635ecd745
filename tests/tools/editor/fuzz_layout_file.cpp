// The layout file's parser fed any bytes: it must refuse or parse, never
// crash, and what it takes must read back the same once written.
#include "layout_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// A layout over a few tracks that nest as real ones do, with the file put in.
std::string applied(const LayoutFile& file)
{
    EditorModel model;
    for (const char* n : {"post:glitch.amount", "post:glitch.blockSize", "scene:camera.pos.x",
                          "scene:camera.pos.y", "scene:bulb0.power", "scene:bulb0.power.mode", "a b"})
        model.add_track(n);
    Layout layout;
    layout.sync(model);
    apply_layout(file, &layout, &model);
    return format_layout(layout, model);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LayoutFile file;
    std::string err;
    if (!parse_layout(reinterpret_cast<const char*>(data), size, &file, &err)) {
        if (err.empty())
            std::abort();  // a refusal always says why
        return 0;
    }
    const std::string text = applied(file);
    LayoutFile again;
    if (!parse_layout(text.data(), text.size(), &again, &err))
        std::abort();
    if (applied(again) != text)
        std::abort();
    return 0;
}
