// editor_models.h: small sync-editor models for the editor's tests.
//
// Header only; include it from tests that link the editor's core library
// (its model.h). Each call answers a fresh model with its initial changes
// already taken, so a test sees only what it does itself.
#ifndef QUILLMERE_SUPPORT_EDITOR_MODELS_H
#define QUILLMERE_SUPPORT_EDITOR_MODELS_H

#include "model.h"

#include <string>
#include <vector>

namespace support {

// A model holding `tracks`, in that order, with nothing left to send.
inline EditorModel editor_model_of(const std::vector<EditorTrack>& tracks)
{
    EditorModel m;
    m.set_tracks(tracks);
    m.take_changes();
    return m;
}

// Track "b" (keys at rows 0 and 48) then "a" (one key at row 12): names out
// of alphabetical order, and one key of each type the wire tests look for.
inline EditorModel two_track_model()
{
    std::vector<EditorTrack> tracks(2);
    tracks[0].name = "b";
    tracks[0].keys = {{0, 1.5f, KEY_LINEAR}, {48, -2.0f, KEY_RAMP}};
    tracks[1].name = "a";
    tracks[1].keys = {{12, 7.0f, KEY_STEP}};
    return editor_model_of(tracks);
}

// A model of empty tracks named `names`, in that order.
inline EditorModel editor_model_named(const std::vector<std::string>& names)
{
    EditorModel m;
    for (const std::string& n : names)
        m.add_track(n);
    return m;
}

// "row:value:type" of every key of track t (the value in hundredths), for
// short expectations.
inline std::string keys_text(const EditorModel& m, int t)
{
    std::string s;
    for (const track_key& k : m.track(t).keys)
        s += (s.empty() ? "" : " ") + std::to_string(k.row) + ":" + std::to_string((int)(k.value * 100)) +
             ":" + sync_key_type_names[k.type];
    return s;
}

}  // namespace support

#endif
