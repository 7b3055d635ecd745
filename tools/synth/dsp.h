// dsp: the signal-processing building blocks of the soundtrack synthesizer.
//
// Everything here is deterministic: the same inputs give the same bits on
// every machine. The transcendental functions are our own polynomials built
// from +, -, *, /, floor and ldexp (all exactly rounded in IEEE arithmetic),
// so the rendered music never depends on the C library's libm, and noise
// comes from a fixed-seed generator.
//
// Usage: the functions are pure; a DspRng is seeded by its caller and
// stepped with dsp_rng_*; a DspSvf is tuned with dsp_svf_set, then stepped
// one sample at a time with dsp_svf_step.
//
// Ownership: plain records owned by the caller (a voice, a bus); nothing is
// allocated. A zero-filled DspSvf is silent until tuned.
//
// Threads: the renderer's single thread; nothing is shared.
//
// Failures: none; out-of-range arguments are clamped as each line says.
#ifndef QUILLMERE_SYNTH_DSP_H
#define QUILLMERE_SYNTH_DSP_H

#include <cstdint>

// Pi, and the circle in radians.
constexpr double DSP_PI = 3.14159265358979323846;
constexpr double DSP_TWO_PI = 6.28318530717958647692;

// e^x; underflows to 0 below -700 and saturates above 700.
double dsp_exp(double x);
// 2^x.
double dsp_exp2(double x);
// log2(x) for x > 0; -1100 for x <= 0.
double dsp_log2(double x);
// sin(x) for any finite x, absolute error below 1e-12.
double dsp_sin(double x);
// cos(x) for any finite x.
double dsp_cos(double x);
// tan(x) for |x| < pi/2.
double dsp_tan(double x);
// tanh(x), a soft clipper for saturation.
double dsp_tanh(double x);
// Level in dB of a linear amplitude; -200 for silence (0 or less).
double dsp_level_db(double level);
// Linear amplitude of a level in dB.
double dsp_db_level(double db);
// Frequency in Hz of a MIDI note number (69 = A4 = 440 Hz), fractional notes allowed.
double dsp_note_hz(double note);

// An exponential fall from 1 at u = 0 to exactly 0 at u = 1, for envelopes
// that must end on silence without a step; u outside 0..1 is clamped.
double dsp_fall(double u);

// Noise generator (xorshift64*): the state is the seed, never 0.
struct DspRng {
    uint64_t state;  // current state; seed it with a fixed non-zero value
};

// Next raw 64-bit value.
uint64_t dsp_rng_next(DspRng* rng);
// Uniform value in [-1, 1).
double dsp_rng_signed(DspRng* rng);
// Uniform value in [0, 1).
double dsp_rng_unit(DspRng* rng);

// Topology-preserving state-variable filter (one channel).
struct DspSvf {
    double ic1;  // first integrator state
    double ic2;  // second integrator state
    double g;    // tan(pi * cutoff / rate)
    double k;    // damping, 2 - 2 * resonance
};

// Outputs of one filter step.
struct DspSvfOut {
    double lp;  // low-pass
    double bp;  // band-pass
    double hp;  // high-pass
};

// Sets the cutoff (clamped to 20 Hz .. 0.45 * rate) and resonance (0..0.98).
void dsp_svf_set(DspSvf* f, double cutoff_hz, double resonance, double rate);
// Filters one sample.
DspSvfOut dsp_svf_step(DspSvf* f, double x);

// Band-limiting correction (polyBLEP) for a step at phase 0 of an oscillator
// whose phase advances by dt per sample; subtract it from a naive saw.
double dsp_poly_blep(double phase, double dt);

#endif
