// synth: renders a parsed score into stereo samples.
//
// Each note is a voice of its own (oscillators, filter, envelopes), summed
// per instrument, ducked by the sidechain instrument, and sent to the dry
// mix, a stereo reverb and a ping-pong echo. The master bus removes DC,
// applies the score's gain, limits peaks with a look-ahead limiter, scales
// the peak to the score's ceiling and fades the first and last milliseconds,
// so the output neither clips nor clicks.
//
// The rendering is a pure function of the score: the same score gives the
// same samples on every run. It streams: the chain runs in blocks and hands
// the output to the caller's writer block by block, so memory follows the
// notes that sound at once, never the length of the piece. Scaling the peak
// to the ceiling needs the whole piece's peak first, so the chain runs twice
// (the first pass only measures).
//
// Usage: synth_render_stream with a writer for output of any length, or
// synth_render into a vector for a short piece (tests, sections).
//
// Ownership: the Score is borrowed for the call; the voices and buses are
// the call's own and freed before it returns; the writer's `user` is the
// caller's.
//
// Threads: the caller's single thread; the writer is called on it.
//
// Failures: 0 with one message in *error when the notes pass the score's
// limits or when the writer fails (its message is passed on).
#ifndef QUILLMERE_SYNTH_SYNTH_H
#define QUILLMERE_SYNTH_SYNTH_H

#include "score.h"

#include <string>
#include <vector>

// Figures of one rendering, for the listening report.
struct SynthStats {
    long frames;              // frames rendered
    int notes;                // notes played
    double mix_peak_db;       // peak of the master bus before the limiter, dBFS
    double max_reduction_db;  // deepest gain reduction of the limiter, dB
    double limited_percent;   // share of frames the limiter touched
    double out_peak_db;       // peak of the output, dBFS
};

// Takes `frames` interleaved stereo frames (left, right) of the output,
// starting at frame `first`; 1 to go on, 0 with *error set to stop.
using SynthWrite = int (*)(void* user, const float* samples, long first, long frames, std::string* error);

// Renders the score at score->rate and hands the output to `write` in
// order, in blocks of a few thousand frames; 1 on success, 0 with *error set.
int synth_render_stream(const Score* score, SynthWrite write, void* user, SynthStats* stats, std::string* error);
// Renders the whole score into one vector of interleaved stereo floats; for
// short scores and the tests. 1 on success, 0 with *error set.
int synth_render(const Score* score, std::vector<float>* out, SynthStats* stats, std::string* error);

#endif
