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
// same samples on every run. The caller owns the output vector. Single
// thread; the only failure is a score whose notes pass the expansion limit.
#pragma once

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

// Renders the score to interleaved stereo floats (left, right) at
// score->rate; 1 on success, 0 with *error set.
int synth_render(const Score* score, std::vector<float>* out, SynthStats* stats, std::string* error);
