// The editor's protocol reader fed whatever a demo might send, in pieces of
// every size: it must refuse or serve, never crash, and keep the model whole.
// A greeted demo is offered the loop extension, and the loop changes between
// pieces, so the answer to the offer and the loop's commands are reached.
#include "demo_link.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the piece size, as the network might cut them.
    const size_t piece = (size_t)(data[0] % 23) + 1;
    data++;
    size--;

    EditorModel model;
    std::vector<EditorTrack> tracks(1);
    tracks[0].name = "a";
    tracks[0].keys = {{0, 1.0f, KEY_STEP}, {10, 2.0f, KEY_RAMP}};
    model.set_tracks(tracks);
    DemoLink link;
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        if (!link.receive(data + at, n, &model)) {
            if (link.error().empty())
                abort();
            break;
        }
        // A greeted demo is offered the loop extension, as the editor does,
        // so that a LOOP_READY can be taken (and a second one refused).
        if (link.take_greeted())
            link.start((n & 1) != 0, 0);
        link.set_loop((int)(at & 31), n & 2 ? (int)(at & 31) + (int)n : -1);
        // An edit between pieces goes out as the window would send it.
        model.set_key(0, track_key{(int)at, (float)n, KEY_LINEAR});
        link.send_changes(model, model.take_changes());
        link.send_row(model.cursor_row());
    }
    if (model.cursor_row() < 0)
        abort();
    for (int t = 0; t < model.track_count(); t++) {
        const auto& keys = model.track(t).keys;
        for (size_t i = 1; i < keys.size(); i++)
            if (keys[i].row <= keys[i - 1].row)
                abort();
    }
    if (link.demo_tracks() > 0 && !link.greeted())
        abort();
    return 0;
}
