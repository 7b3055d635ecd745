// synth: voices, sidechain, reverb, echo and the master bus, rendered in
// blocks. Every stage keeps its own state from one block to the next, so the
// samples are the same as if the piece were rendered in one piece, and the
// memory follows the notes sounding at once, not the length of the piece.
#include "synth.h"

#include "dsp.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

namespace {

constexpr int MAX_UNISON = 8;
constexpr double SIDECHAIN_ATTACK = 0.004;  // seconds for the duck to reach full depth
constexpr double LIMITER_LOOKAHEAD = 0.005;
constexpr double LIMITER_RELEASE = 0.08;
constexpr double FADE_IN = 0.002;
constexpr double FADE_OUT = 0.02;
constexpr int FILTER_UPDATE = 16;  // samples between filter coefficient updates

double clampd(double v, double lo, double hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Level of a note's amplitude envelope before its note-off.
double envelope_held(const ScoreInstrument& in, double a, double d, double t)
{
    if (t < a) return t / a;
    return in.sustain + (1.0 - in.sustain) * dsp_fall((t - a) / d);
}

// Equal-power panning gains.
void pan_gains(double pan, double* gl, double* gr)
{
    double angle = (clampd(pan, -1.0, 1.0) + 1.0) * (DSP_PI / 4.0);
    *gl = dsp_cos(angle);
    *gr = dsp_sin(angle);
}

// One oscillator sample at the given phase (0..1) and phase step.
double oscillator(ScoreWave wave, double phase, double dt, DspRng* rng)
{
    switch (wave) {
    case WAVE_SINE:
        return dsp_sin(DSP_TWO_PI * phase);
    case WAVE_SAW:
        return 2.0 * phase - 1.0 - dsp_poly_blep(phase, dt);
    case WAVE_SQUARE: {
        double half = phase + 0.5;
        if (half >= 1.0) half -= 1.0;
        return (phase < 0.5 ? 1.0 : -1.0) + dsp_poly_blep(phase, dt) - dsp_poly_blep(half, dt);
    }
    case WAVE_TRI:
        return 1.0 - 4.0 * std::fabs(phase - 0.5);
    case WAVE_NOISE:
        return dsp_rng_signed(rng);
    }
    return 0.0;
}

// One sounding note: its settings, resolved once, and the state its
// oscillators, noise and filters carry from one block to the next.
struct Voice {
    const ScoreInstrument* in;  // the note's instrument
    const ScoreEvent* ev;       // the note
    size_t index;               // the note's place in play-line order; notes add up in this order
    long start;                 // first frame in the piece
    long frames;                // frames it sounds, cut at the piece's end
    double a, d, r;             // envelope stages in seconds, at least the audible minimum
    double off;                 // seconds of the note-off
    double off_level;           // envelope level at the note-off
    bool oneshot;               // ignores the note's length
    DspRng rng;                 // unison phases and noise
    int n;                      // unison oscillators
    double phase[MAX_UNISON];   // oscillator phases, 0..1
    double ratio[MAX_UNISON];   // detune of each oscillator
    double gl[MAX_UNISON];      // left gain of each oscillator
    double gr[MAX_UNISON];      // right gain of each oscillator
    double cl, cr;              // gains of the centred sources (sub and noise)
    double sub_phase;           // phase of the sub oscillator
    double level;               // velocity times the instrument's level
    double cutoff;              // Hz before the filter's envelope and sweep
    bool pitch_moves;           // the pitch is recomputed every frame
    double hz;                  // current pitch
    DspSvf fl, fr;              // filter state per channel
    double drive_gain;          // input gain of the saturation
    double rate;                // frames per second
};

// Sets up a note's voice; false when it starts after the piece's end.
bool voice_start(const Score* s, const ScoreInstrument& in, const ScoreEvent& ev, size_t index, long total,
                 Voice* v)
{
    *v = Voice{};
    v->in = &in;
    v->ev = &ev;
    v->index = index;
    v->a = in.attack < SCORE_MIN_ATTACK ? SCORE_MIN_ATTACK : in.attack;
    v->d = in.decay < SCORE_MIN_DECAY ? SCORE_MIN_DECAY : in.decay;
    v->r = in.release < SCORE_MIN_RELEASE ? SCORE_MIN_RELEASE : in.release;
    v->oneshot = in.sustain <= 0.0;
    v->off = ev.length * in.gate;
    v->off_level = v->oneshot ? 0.0 : envelope_held(in, v->a, v->d, v->off);
    v->start = std::lround(ev.start * s->rate);
    v->frames = static_cast<long>(std::ceil(score_note_seconds(&in, ev.length) * s->rate));
    if (v->start >= total) return false;
    if (v->frames > total - v->start) v->frames = total - v->start;

    // Seeds differ per note and per instrument, and never depend on timing.
    const uint64_t k = static_cast<uint64_t>(ev.instrument);
    v->rng = DspRng{(0x9E3779B97F4A7C15ULL * (index + 1) ^ (k << 32)) | 1};
    v->n = in.voices < 1 ? 1 : (in.voices > MAX_UNISON ? MAX_UNISON : in.voices);
    for (int u = 0; u < v->n; ++u) {
        double offset = v->n > 1 ? 2.0 * u / (v->n - 1) - 1.0 : 0.0;  // -1 .. 1 across the unison
        v->ratio[u] = dsp_exp2(in.detune * offset / 1200.0);
        v->phase[u] = v->n > 1 ? dsp_rng_unit(&v->rng) : 0.0;
        pan_gains(in.pan + in.spread * offset, &v->gl[u], &v->gr[u]);
        double norm = 1.0 / std::sqrt(static_cast<double>(v->n));
        v->gl[u] *= norm;
        v->gr[u] *= norm;
    }
    pan_gains(in.pan, &v->cl, &v->cr);
    v->level = ev.vel * in.vol;
    v->cutoff = ev.cutoff > 0.0 ? ev.cutoff : in.cutoff;
    v->pitch_moves = in.pitch != 0.0 || in.sweep != 0.0 || in.vib != 0.0;
    v->hz = dsp_note_hz(ev.note);
    v->drive_gain = 1.0 + in.drive;
    v->rate = s->rate;
    return true;
}

// Amplitude envelope at t seconds into the note.
double voice_envelope(const Voice* v, double t, double progress)
{
    double env;
    if (v->oneshot)
        env = t < v->a ? t / v->a : dsp_fall((t - v->a) / v->d);
    else
        env = t < v->off ? envelope_held(*v->in, v->a, v->d, t) : v->off_level * dsp_fall((t - v->off) / v->r);
    if (v->in->swell) env *= progress * progress;
    return env;
}

// Moves the pitch along its envelope, sweep and vibrato.
void voice_pitch(Voice* v, double t, double progress)
{
    const ScoreInstrument& in = *v->in;
    double semis = v->ev->note + in.sweep * progress;
    if (in.pitch != 0.0) semis += in.pitch * dsp_exp(-t / in.pdecay);
    if (in.vib != 0.0) semis += in.vib / 100.0 * clampd(t / 0.3, 0.0, 1.0) * dsp_sin(DSP_TWO_PI * in.vibrate * t);
    v->hz = dsp_note_hz(semis);
}

// The unison oscillators, the sub and the noise, panned.
void voice_sources(Voice* v, double t, double* out_l, double* out_r)
{
    const ScoreInstrument& in = *v->in;
    double xl = 0.0, xr = 0.0;
    for (int u = 0; u < v->n; ++u) {
        double dt = v->hz * v->ratio[u] / v->rate;
        if (dt > 0.5) dt = 0.5;
        double o = oscillator(in.wave, v->phase[u], dt, &v->rng);
        v->phase[u] += dt;
        if (v->phase[u] >= 1.0) v->phase[u] -= 1.0;
        xl += o * v->gl[u];
        xr += o * v->gr[u];
    }
    if (in.sub > 0.0) {
        double o = in.sub * dsp_sin(DSP_TWO_PI * v->sub_phase);
        v->sub_phase += 0.5 * v->hz / v->rate;
        if (v->sub_phase >= 1.0) v->sub_phase -= 1.0;
        xl += o * v->cl;
        xr += o * v->cr;
    }
    if (in.noise > 0.0) {
        double ne = in.ndecay > 0.0 ? dsp_fall(t / in.ndecay) : 1.0;
        double n1 = dsp_rng_signed(&v->rng), n2 = dsp_rng_signed(&v->rng);
        xl += in.noise * ne * n1 * v->cl;
        xr += in.noise * ne * (n1 + in.spread * (n2 - n1)) * v->cr;
    }
    *out_l = xl;
    *out_r = xr;
}

// The filter, its cutoff moved every FILTER_UPDATE frames, then the drive.
void voice_shape(Voice* v, long i, double t, double progress, double* xl, double* xr)
{
    const ScoreInstrument& in = *v->in;
    if (in.filter != FILTER_NONE) {
        if (i % FILTER_UPDATE == 0) {
            double oct = in.fsweep * progress;
            if (in.fenv != 0.0) oct += in.fenv * dsp_exp(-t / in.fdecay);
            double fc = v->cutoff * dsp_exp2(oct);
            dsp_svf_set(&v->fl, fc, in.res, v->rate);
            v->fr.g = v->fl.g;
            v->fr.k = v->fl.k;
        }
        DspSvfOut ol = dsp_svf_step(&v->fl, *xl), orr = dsp_svf_step(&v->fr, *xr);
        if (in.filter == FILTER_LP) {
            *xl = ol.lp;
            *xr = orr.lp;
        } else if (in.filter == FILTER_HP) {
            *xl = ol.hp;
            *xr = orr.hp;
        } else {
            *xl = ol.bp;
            *xr = orr.bp;
        }
    }
    if (in.drive > 0.0) {
        *xl = dsp_tanh(*xl * v->drive_gain);
        *xr = dsp_tanh(*xr * v->drive_gain);
    }
}

// Adds the voice's frames that fall in [from, from + count) of the piece to
// the block buffers, whose first frame is `from`.
void voice_render(Voice* v, long from, long count, float* left, float* right)
{
    const long first = std::max(from, v->start) - v->start;
    const long last = std::min(from + count, v->start + v->frames) - v->start;
    const double length = v->ev->length;
    for (long i = first; i < last; ++i) {
        const double t = static_cast<double>(i) / v->rate;
        const double progress = length > 0.0 ? clampd(t / length, 0.0, 1.0) : 1.0;
        const double env = voice_envelope(v, t, progress);
        if (v->pitch_moves) voice_pitch(v, t, progress);
        double xl = 0.0, xr = 0.0;
        voice_sources(v, t, &xl, &xr);
        voice_shape(v, i, t, progress, &xl, &xr);
        const double g = env * v->level;
        const long k = v->start + i - from;
        left[k] += static_cast<float>(xl * g);
        right[k] += static_cast<float>(xr * g);
    }
}

// Whether the voice has sounded its last frame before `frame`.
bool voice_done(const Voice* v, long frame)
{
    return v->start + v->frames <= frame;
}

// The sidechain's hits, each ducking the other instruments: the depth rises
// over SIDECHAIN_ATTACK and falls back over the score's release.
struct Sidechain {
    struct Hit {
        long start;    // first frame
        double depth;  // 0..1, the hit's velocity
    };
    std::vector<Hit> hits;  // ascending by start; all last equally long
    size_t first;           // first hit that may still sound
    long att, rel;          // frames of the rise and of the fall
};

// Collects the sidechain instrument's hits in time order.
void sidechain_open(const Score* s, const std::vector<ScoreEvent>& events, Sidechain* sc)
{
    *sc = Sidechain{};
    if (s->sidechain < 0) return;
    sc->att = std::lround(SIDECHAIN_ATTACK * s->rate);
    sc->rel = std::lround(s->sidechain_release * s->rate);
    for (const ScoreEvent& ev : events)
        if (ev.instrument == s->sidechain)
            sc->hits.push_back(Sidechain::Hit{std::lround(ev.start * s->rate), clampd(ev.vel, 0.0, 1.0)});
    std::stable_sort(sc->hits.begin(), sc->hits.end(),
                     [](const Sidechain::Hit& x, const Sidechain::Hit& y) { return x.start < y.start; });
}

// Depth of the duck over one block, the deepest hit winning.
void sidechain_block(Sidechain* sc, long from, long count, float* duck)
{
    std::fill(duck, duck + count, 0.0f);
    const long len = sc->att + sc->rel;
    while (sc->first < sc->hits.size() && sc->hits[sc->first].start + len <= from) ++sc->first;
    for (size_t h = sc->first; h < sc->hits.size() && sc->hits[h].start < from + count; ++h) {
        const Sidechain::Hit& hit = sc->hits[h];
        const long lo = std::max(from, hit.start), hi = std::min(from + count, hit.start + len);
        for (long f = lo; f < hi; ++f) {
            const long k = f - hit.start;
            double e = k < sc->att ? static_cast<double>(k) / sc->att
                                   : dsp_fall(static_cast<double>(k - sc->att) / sc->rel);
            float v = static_cast<float>(e * hit.depth);
            float& slot = duck[f - from];
            if (v > slot) slot = v;
        }
    }
}

// Feedback comb filter with a damped loop, as in the classic Schroeder/Moorer reverb.
struct Comb {
    std::vector<double> buf;
    size_t pos;
    double store;
};

// Schroeder all-pass diffuser.
struct Allpass {
    std::vector<double> buf;
    size_t pos;
};

double comb_step(Comb* c, double x, double feedback, double damp)
{
    double y = c->buf[c->pos];
    c->store = y * (1.0 - damp) + c->store * damp;
    c->buf[c->pos] = x + c->store * feedback;
    if (++c->pos == c->buf.size()) c->pos = 0;
    return y;
}

double allpass_step(Allpass* ap, double x)
{
    double b = ap->buf[ap->pos];
    ap->buf[ap->pos] = x + b * 0.5;
    if (++ap->pos == ap->buf.size()) ap->pos = 0;
    return b - x;
}

// Stereo reverb: eight damped combs and four all-passes per channel.
struct Reverb {
    Comb combs[2][8];
    Allpass aps[2][4];
    double feedback, damp, wet;
};

// Delay lines sized for the sample rate, all silent.
void reverb_open(const Score* s, Reverb* rv)
{
    static const int comb_len[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static const int ap_len[4] = {556, 441, 341, 225};
    const int stereo_offset = 23;
    const double scale = s->rate / 44100.0;
    for (int ch = 0; ch < 2; ++ch) {
        for (int k = 0; k < 8; ++k) {
            size_t len = static_cast<size_t>(std::lround((comb_len[k] + ch * stereo_offset) * scale));
            rv->combs[ch][k] = Comb{std::vector<double>(len < 1 ? 1 : len, 0.0), 0, 0.0};
        }
        for (int k = 0; k < 4; ++k) {
            size_t len = static_cast<size_t>(std::lround((ap_len[k] + ch * stereo_offset) * scale));
            rv->aps[ch][k] = Allpass{std::vector<double>(len < 1 ? 1 : len, 0.0), 0};
        }
    }
    rv->feedback = s->reverb_size;
    rv->damp = s->reverb_damp * 0.4;
    rv->wet = s->reverb_level * 3.0;
}

// Reverb of one block of the send, added to the mix.
void reverb_block(Reverb* rv, const float* sl, const float* sr, double* ml, double* mr, long count)
{
    for (long i = 0; i < count; ++i) {
        double in = (static_cast<double>(sl[i]) + sr[i]) * 0.015;
        double out[2];
        for (int ch = 0; ch < 2; ++ch) {
            double acc = 0.0;
            for (int k = 0; k < 8; ++k) acc += comb_step(&rv->combs[ch][k], in, rv->feedback, rv->damp);
            for (int k = 0; k < 4; ++k) acc = allpass_step(&rv->aps[ch][k], acc);
            out[ch] = acc;
        }
        ml[i] += rv->wet * out[0];
        mr[i] += rv->wet * out[1];
    }
}

// Ping-pong echo with a low-pass in its loop.
struct Echo {
    std::vector<double> dl, dr;  // the two delay lines
    size_t pos;                  // read and write position in both
    double coef;                 // low-pass coefficient
    double lpl, lpr;             // low-pass state
};

// One delay line per side, the echo time long, silent.
void echo_open(const Score* s, Echo* e)
{
    long len = std::lround(s->delay_beats * score_beat_seconds(s) * s->rate);
    if (len < 1) len = 1;
    e->dl.assign(static_cast<size_t>(len), 0.0);
    e->dr.assign(static_cast<size_t>(len), 0.0);
    e->pos = 0;
    e->coef = dsp_exp(-DSP_TWO_PI * s->delay_tone / s->rate);
    e->lpl = e->lpr = 0.0;
}

// Echo of one block of the send, added to the mix.
void echo_block(const Score* s, Echo* e, const float* sl, const float* sr, double* ml, double* mr, long count)
{
    for (long k = 0; k < count; ++k) {
        double in = 0.5 * (static_cast<double>(sl[k]) + sr[k]);
        double yl = e->dl[e->pos], yr = e->dr[e->pos];
        e->lpl = yl + (e->lpl - yl) * e->coef;
        e->lpr = yr + (e->lpr - yr) * e->coef;
        e->dl[e->pos] = in + s->delay_feedback * e->lpr;
        e->dr[e->pos] = s->delay_feedback * e->lpl;
        if (++e->pos == e->dl.size()) e->pos = 0;
        ml[k] += s->delay_level * yl;
        mr[k] += s->delay_level * yr;
    }
}

// DC blocker and master gain of the bus, and the peak they reach.
struct Master {
    double xl1, yl1, xr1, yr1;  // blocker state
    double pole;                // blocker pole, 10 Hz
    double peak;                // largest level so far
};

// Blocks DC and applies the master gain over one block.
void master_block(const Score* s, Master* m, double* ml, double* mr, long count)
{
    for (long i = 0; i < count; ++i) {
        double yl = ml[i] - m->xl1 + m->pole * m->yl1;
        double yr = mr[i] - m->xr1 + m->pole * m->yr1;
        m->xl1 = ml[i];
        m->xr1 = mr[i];
        m->yl1 = yl;
        m->yr1 = yr;
        ml[i] = yl * s->gain;
        mr[i] = yr * s->gain;
        double p = std::fabs(ml[i]) > std::fabs(mr[i]) ? std::fabs(ml[i]) : std::fabs(mr[i]);
        if (p > m->peak) m->peak = p;
    }
}

// Look-ahead peak limiter, stereo-linked: the gain reaches its floor before
// each peak and recovers smoothly after it. It streams: a frame leaves once
// the frames of its look-ahead and of its smoothing window have arrived, so
// its state is a ring of a few hundred frames. Each frame costs the same
// few steps however loud the piece: a mix over the ceiling everywhere costs
// no more than silence.
//   1. need: each frame's gain is the least that any peak within the
//      look-ahead on either side needs: the minimum over a sliding window,
//      kept in a queue of peaks whose needs ascend (a peak that a later,
//      deeper one outlasts can never be the minimum again);
//   2. recovery: the gain rises back towards 1 no faster than the release;
//   3. smoothing: a moving average over half the look-ahead on each side.
//      Every gain in the window around a peak is already at or below what
//      the peak needs, so the average still holds the peak down.
struct Limiter {
    double threshold;                           // linear ceiling
    double recover;                             // share of the way back to 1 per frame
    long look, half;                            // frames of the look-ahead and of half the smoothing window
    long total;                                 // frames of the piece
    long size;                                  // frames of each ring
    std::vector<double> mix_l, mix_r;           // frames waiting for their gain
    std::deque<std::pair<long, double>> peaks;  // step 1's window: frame and need, needs ascending
    std::vector<double> gain;                   // step 2 per frame
    long pushed;                                // frames received
    long finals;                                // frames whose step 2 is done
    long next;                                  // next frame of step 3 (starts half a window early)
    double sum;                                 // running sum of step 3's window
    long count;                                 // frames in that window
    double min_gain;                            // smallest gain applied
    long touched;                               // frames the limiter lowered
    std::vector<double> out_l, out_r;           // limited frames not yet taken
};

// An empty limiter for a piece of `total` frames.
void limiter_open(const Score* s, long total, Limiter* L)
{
    L->threshold = dsp_db_level(s->ceiling_db);
    L->recover = 1.0 - dsp_exp(-1.0 / (LIMITER_RELEASE * s->rate));
    L->look = std::lround(LIMITER_LOOKAHEAD * s->rate);
    L->half = L->look / 2;
    L->total = total;
    L->size = 2 * (L->look + L->half) + 4;
    const size_t n = static_cast<size_t>(L->size);
    L->mix_l.assign(n, 0.0);
    L->mix_r.assign(n, 0.0);
    L->peaks.clear();
    L->gain.assign(n, 1.0);
    L->pushed = L->finals = 0;
    L->next = -L->half;
    L->sum = 0.0;
    L->count = 0;
    L->min_gain = 1.0;
    L->touched = 0;
}

// Place of a frame in the rings.
size_t limiter_slot(const Limiter* L, long frame)
{
    return static_cast<size_t>(frame % L->size);
}

// Steps 1 and 2 for the next frame, whose look-ahead has arrived.
void limiter_recover(Limiter* L)
{
    const long f = L->finals++;
    while (!L->peaks.empty() && L->peaks.front().first < f - L->look) L->peaks.pop_front();
    double g = L->peaks.empty() ? 1.0 : L->peaks.front().second;
    if (f > 0) {
        double prev = L->gain[limiter_slot(L, f - 1)];
        double up = prev + (1.0 - prev) * L->recover;
        if (up < g) g = up;
    }
    L->gain[limiter_slot(L, f)] = g;
}

// Step 3 for the next frame, which then leaves limited.
void limiter_smooth(Limiter* L)
{
    const long i = L->next++;
    const long add = i + L->half, drop = i - L->half - 1;
    if (add < L->total) {
        L->sum += L->gain[limiter_slot(L, add)];
        ++L->count;
    }
    if (drop >= 0) {
        L->sum -= L->gain[limiter_slot(L, drop)];
        --L->count;
    }
    if (i < 0 || i >= L->total) return;
    double g = L->count > 0 ? L->sum / L->count : 1.0;
    if (g > 1.0) g = 1.0;
    if (g < 0.99999) ++L->touched;
    if (g < L->min_gain) L->min_gain = g;
    L->out_l.push_back(L->mix_l[limiter_slot(L, i)] * g);
    L->out_r.push_back(L->mix_r[limiter_slot(L, i)] * g);
}

// Runs steps 2 and 3 as far as the frames before `ready` allow.
void limiter_advance(Limiter* L, long ready)
{
    while (L->finals < ready) {
        limiter_recover(L);
        while (L->next + L->half < L->finals) limiter_smooth(L);
    }
}

// Takes the next frame of the bus.
void limiter_push(Limiter* L, double l, double r)
{
    const long m = L->pushed++;
    L->mix_l[limiter_slot(L, m)] = l;
    L->mix_r[limiter_slot(L, m)] = r;
    double peak = std::fabs(l), pr = std::fabs(r);
    if (pr > peak) peak = pr;
    if (peak > L->threshold) {
        const double need = L->threshold / peak;
        while (!L->peaks.empty() && L->peaks.back().second >= need) L->peaks.pop_back();
        L->peaks.emplace_back(m, need);
    }
    limiter_advance(L, m - L->look + 1);
}

// Lets the last frames out once the whole bus has been pushed.
void limiter_finish(Limiter* L)
{
    limiter_advance(L, L->total);
    while (L->next < L->total) limiter_smooth(L);
}

constexpr long BLOCK = 4096;  // frames mixed at a time

// The whole chain from the notes to the limited master bus, a block at a time.
struct Engine {
    const Score* s;
    const std::vector<ScoreEvent>* events;
    long total;                              // frames of the piece
    long mixed;                              // frames through the bus so far
    std::vector<size_t> order;               // notes by their first frame
    size_t next;                             // next note of `order` to start
    std::vector<std::vector<Voice>> active;  // sounding voices per instrument, in note order
    std::vector<char> has_notes;             // instruments that play at all
    Sidechain sidechain;
    Echo echo;
    Reverb reverb;
    Master master;
    Limiter limiter;
    std::vector<float> duck, il, ir, rev_l, rev_r, del_l, del_r;  // one block each
    std::vector<double> ml, mr;                                   // the bus, one block
};

// The chain at the start of the piece, every stage silent.
void engine_open(const Score* s, const std::vector<ScoreEvent>& events, Engine* e)
{
    e->s = s;
    e->events = &events;
    e->total = score_length_frames(s);
    e->mixed = 0;
    e->order.resize(events.size());
    for (size_t k = 0; k < events.size(); ++k) e->order[k] = k;
    std::stable_sort(e->order.begin(), e->order.end(), [&](size_t x, size_t y) {
        return std::lround(events[x].start * s->rate) < std::lround(events[y].start * s->rate);
    });
    e->next = 0;
    e->active.assign(s->instruments.size(), std::vector<Voice>());
    e->has_notes.assign(s->instruments.size(), 0);
    for (const ScoreEvent& ev : events) e->has_notes[static_cast<size_t>(ev.instrument)] = 1;
    sidechain_open(s, events, &e->sidechain);
    echo_open(s, &e->echo);
    reverb_open(s, &e->reverb);
    e->master = Master{};
    e->master.pole = 1.0 - DSP_TWO_PI * 10.0 / s->rate;
    limiter_open(s, e->total, &e->limiter);
    for (std::vector<float>* b : {&e->duck, &e->il, &e->ir, &e->rev_l, &e->rev_r, &e->del_l, &e->del_r})
        b->assign(BLOCK, 0.0f);
    e->ml.assign(BLOCK, 0.0);
    e->mr.assign(BLOCK, 0.0);
}

// Starts the voices of the notes that begin before frame `end`. Within an
// instrument the voices stay in note order, the order their samples are
// summed in.
void engine_start_voices(Engine* e, long end)
{
    const Score* s = e->s;
    while (e->next < e->order.size()) {
        const size_t k = e->order[e->next];
        const ScoreEvent& ev = (*e->events)[k];
        if (std::lround(ev.start * s->rate) >= end) break;
        ++e->next;
        Voice v;
        if (!voice_start(s, s->instruments[static_cast<size_t>(ev.instrument)], ev, k, e->total, &v)) continue;
        std::vector<Voice>& list = e->active[static_cast<size_t>(ev.instrument)];
        auto at = std::upper_bound(list.begin(), list.end(), k,
                                   [](size_t index, const Voice& w) { return index < w.index; });
        list.insert(at, v);
    }
}

// Renders one instrument's voices over the block, ducks them, and adds them
// to the bus and to the sends.
void engine_mix_instrument(Engine* e, size_t k, long from, long count)
{
    const ScoreInstrument& in = e->s->instruments[k];
    std::fill(e->il.begin(), e->il.begin() + count, 0.0f);
    std::fill(e->ir.begin(), e->ir.begin() + count, 0.0f);
    std::vector<Voice>& list = e->active[k];
    for (Voice& v : list) voice_render(&v, from, count, e->il.data(), e->ir.data());
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const Voice& v) { return voice_done(&v, from + count); }),
        list.end());
    for (long i = 0; i < count; ++i) {
        double g = 1.0 - in.duck * e->duck[i];
        double l = e->il[i] * g, r = e->ir[i] * g;
        e->ml[i] += l;
        e->mr[i] += r;
        e->rev_l[i] += static_cast<float>(l * in.reverb);
        e->rev_r[i] += static_cast<float>(r * in.reverb);
        e->del_l[i] += static_cast<float>(l * in.delay);
        e->del_r[i] += static_cast<float>(r * in.delay);
    }
}

// Moves the chain on by one block, or lets the limiter's last frames out
// after the last block; the limited frames wait in e->limiter.out_l/out_r.
// Returns 0 once every frame has left.
int engine_step(Engine* e)
{
    if (e->mixed == e->total) {
        if (e->limiter.next >= e->total) return 0;
        limiter_finish(&e->limiter);
        return 1;
    }
    const long from = e->mixed, count = std::min(BLOCK, e->total - e->mixed);
    engine_start_voices(e, from + count);
    sidechain_block(&e->sidechain, from, count, e->duck.data());
    std::fill(e->ml.begin(), e->ml.end(), 0.0);
    std::fill(e->mr.begin(), e->mr.end(), 0.0);
    for (std::vector<float>* b : {&e->rev_l, &e->rev_r, &e->del_l, &e->del_r})
        std::fill(b->begin(), b->end(), 0.0f);
    for (size_t k = 0; k < e->active.size(); ++k)
        if (e->has_notes[k]) engine_mix_instrument(e, k, from, count);
    echo_block(e->s, &e->echo, e->del_l.data(), e->del_r.data(), e->ml.data(), e->mr.data(), count);
    reverb_block(&e->reverb, e->rev_l.data(), e->rev_r.data(), e->ml.data(), e->mr.data(), count);
    master_block(e->s, &e->master, e->ml.data(), e->mr.data(), count);
    for (long i = 0; i < count; ++i) limiter_push(&e->limiter, e->ml[i], e->mr[i]);
    e->mixed += count;
    return 1;
}

// Scale to the ceiling and the fades at both ends, applied to the limited
// frames on their way out.
struct Finish {
    double scale;            // brings the limited peak to the ceiling
    long fade_in, fade_out;  // frames of the fades
    long total;              // frames of the piece
    double peak;             // largest output level so far
};

// Turns the limited frames from `first` on into output samples.
void finish_block(Finish* f, const Limiter* L, long first, std::vector<float>* out)
{
    const size_t count = L->out_l.size();
    out->resize(2 * count);
    for (size_t k = 0; k < count; ++k) {
        const long i = first + static_cast<long>(k);
        double g = f->scale;
        if (i < f->fade_in) g *= static_cast<double>(i) / f->fade_in;
        if (f->total - 1 - i < f->fade_out) g *= static_cast<double>(f->total - 1 - i) / f->fade_out;
        double l = L->out_l[k] * g, r = L->out_r[k] * g;
        (*out)[2 * k] = static_cast<float>(l);
        (*out)[2 * k + 1] = static_cast<float>(r);
        if (std::fabs(l) > f->peak) f->peak = std::fabs(l);
        if (std::fabs(r) > f->peak) f->peak = std::fabs(r);
    }
}

// First pass: the whole chain once, for the limited peak and the bus figures.
double measure_pass(const Score* s, const std::vector<ScoreEvent>& events, SynthStats* stats)
{
    Engine e;
    engine_open(s, events, &e);
    double peak = 0.0;
    while (engine_step(&e)) {
        for (size_t k = 0; k < e.limiter.out_l.size(); ++k) {
            if (std::fabs(e.limiter.out_l[k]) > peak) peak = std::fabs(e.limiter.out_l[k]);
            if (std::fabs(e.limiter.out_r[k]) > peak) peak = std::fabs(e.limiter.out_r[k]);
        }
        e.limiter.out_l.clear();
        e.limiter.out_r.clear();
    }
    stats->mix_peak_db = dsp_level_db(e.master.peak);
    stats->max_reduction_db = -dsp_level_db(e.limiter.min_gain);
    stats->limited_percent =
        e.total > 0 ? 100.0 * static_cast<double>(e.limiter.touched) / static_cast<double>(e.total) : 0.0;
    return peak;
}

// Second pass: the same chain again, scaled so that the peak sits at the
// ceiling, handed to the writer block by block.
int write_pass(const Score* s, const std::vector<ScoreEvent>& events, double peak, SynthWrite write, void* user,
               SynthStats* stats, std::string* error)
{
    Engine e;
    engine_open(s, events, &e);
    Finish f{};
    f.scale = peak > 0.0 ? dsp_db_level(s->ceiling_db) / peak : 1.0;
    f.fade_in = std::lround(FADE_IN * s->rate);
    f.fade_out = std::lround(FADE_OUT * s->rate);
    f.total = e.total;
    std::vector<float> block;
    long written = 0;
    while (engine_step(&e)) {
        if (e.limiter.out_l.empty()) continue;
        finish_block(&f, &e.limiter, written, &block);
        const long count = static_cast<long>(e.limiter.out_l.size());
        e.limiter.out_l.clear();
        e.limiter.out_r.clear();
        if (!write(user, block.data(), written, count, error)) return 0;
        written += count;
    }
    stats->out_peak_db = dsp_level_db(f.peak);
    return 1;
}

// Collects the output in a vector.
int append_samples(void* user, const float* samples, long, long frames, std::string*)
{
    std::vector<float>* out = static_cast<std::vector<float>*>(user);
    out->insert(out->end(), samples, samples + 2 * frames);
    return 1;
}

}  // namespace

int synth_render_stream(const Score* s, SynthWrite write, void* user, SynthStats* stats, std::string* error)
{
    *stats = SynthStats{};
    std::vector<ScoreEvent> events;
    if (!score_events(s, &events, error)) return 0;
    stats->frames = score_length_frames(s);
    stats->notes = static_cast<int>(events.size());
    const double peak = measure_pass(s, events, stats);
    return write_pass(s, events, peak, write, user, stats, error);
}

int synth_render(const Score* s, std::vector<float>* out, SynthStats* stats, std::string* error)
{
    out->clear();
    if (synth_render_stream(s, append_samples, out, stats, error)) return 1;
    out->clear();
    return 0;
}
