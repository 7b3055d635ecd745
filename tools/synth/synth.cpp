// synth: voices, sidechain, reverb, echo and the master bus.
#include "synth.h"

#include "dsp.h"

#include <cmath>

namespace {

constexpr int MAX_UNISON = 8;
constexpr double MIN_ATTACK = 0.0005;     // seconds; shorter attacks click
constexpr double MIN_DECAY = 0.001;
constexpr double MIN_RELEASE = 0.005;
constexpr double SIDECHAIN_ATTACK = 0.004; // seconds for the duck to reach full depth
constexpr double LIMITER_LOOKAHEAD = 0.005;
constexpr double LIMITER_RELEASE = 0.08;
constexpr double FADE_IN = 0.002;
constexpr double FADE_OUT = 0.02;
constexpr int FILTER_UPDATE = 16;          // samples between filter coefficient updates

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

// Renders one note into the instrument's stereo buffers.
void render_note(const Score* s, const ScoreInstrument& in, const ScoreEvent& ev, uint64_t seed,
                 float* left, float* right, long total)
{
    const double rate = s->rate;
    const double a = in.attack < MIN_ATTACK ? MIN_ATTACK : in.attack;
    const double d = in.decay < MIN_DECAY ? MIN_DECAY : in.decay;
    const double r = in.release < MIN_RELEASE ? MIN_RELEASE : in.release;
    const bool oneshot = in.sustain <= 0.0;
    const double off = ev.length * in.gate;
    const double end = oneshot ? a + d : off + r;
    const double off_level = oneshot ? 0.0 : envelope_held(in, a, d, off);
    const long start = std::lround(ev.start * rate);
    long frames = static_cast<long>(std::ceil(end * rate));
    if (start >= total) return;
    if (frames > total - start) frames = total - start;

    DspRng rng{seed | 1};
    const int n = in.voices < 1 ? 1 : (in.voices > MAX_UNISON ? MAX_UNISON : in.voices);
    double phase[MAX_UNISON], ratio[MAX_UNISON], gl[MAX_UNISON], gr[MAX_UNISON];
    for (int v = 0; v < n; ++v) {
        double offset = n > 1 ? 2.0 * v / (n - 1) - 1.0 : 0.0;  // -1 .. 1 across the unison
        ratio[v] = dsp_exp2(in.detune * offset / 1200.0);
        phase[v] = n > 1 ? dsp_rng_unit(&rng) : 0.0;
        pan_gains(in.pan + in.spread * offset, &gl[v], &gr[v]);
        double norm = 1.0 / std::sqrt(static_cast<double>(n));
        gl[v] *= norm;
        gr[v] *= norm;
    }
    double cl = 0.0, cr = 0.0;
    pan_gains(in.pan, &cl, &cr);
    double sub_phase = 0.0;
    const double level = ev.vel * in.vol;
    const double cutoff = ev.cutoff > 0.0 ? ev.cutoff : in.cutoff;
    const bool pitch_moves = in.pitch != 0.0 || in.sweep != 0.0 || in.vib != 0.0;
    double hz = dsp_note_hz(ev.note);
    DspSvf fl{}, fr{};
    const double drive_gain = 1.0 + in.drive;

    for (long i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double progress = ev.length > 0.0 ? clampd(t / ev.length, 0.0, 1.0) : 1.0;
        double env;
        if (oneshot) env = t < a ? t / a : dsp_fall((t - a) / d);
        else env = t < off ? envelope_held(in, a, d, t) : off_level * dsp_fall((t - off) / r);
        if (in.swell) env *= progress * progress;

        if (pitch_moves) {
            double semis = ev.note + in.sweep * progress;
            if (in.pitch != 0.0) semis += in.pitch * dsp_exp(-t / in.pdecay);
            if (in.vib != 0.0)
                semis += in.vib / 100.0 * clampd(t / 0.3, 0.0, 1.0) * dsp_sin(DSP_TWO_PI * in.vibrate * t);
            hz = dsp_note_hz(semis);
        }

        double xl = 0.0, xr = 0.0;
        for (int v = 0; v < n; ++v) {
            double dt = hz * ratio[v] / rate;
            if (dt > 0.5) dt = 0.5;
            double o = oscillator(in.wave, phase[v], dt, &rng);
            phase[v] += dt;
            if (phase[v] >= 1.0) phase[v] -= 1.0;
            xl += o * gl[v];
            xr += o * gr[v];
        }
        if (in.sub > 0.0) {
            double o = in.sub * dsp_sin(DSP_TWO_PI * sub_phase);
            sub_phase += 0.5 * hz / rate;
            if (sub_phase >= 1.0) sub_phase -= 1.0;
            xl += o * cl;
            xr += o * cr;
        }
        if (in.noise > 0.0) {
            double ne = in.ndecay > 0.0 ? dsp_fall(t / in.ndecay) : 1.0;
            double n1 = dsp_rng_signed(&rng), n2 = dsp_rng_signed(&rng);
            xl += in.noise * ne * n1 * cl;
            xr += in.noise * ne * (n1 + in.spread * (n2 - n1)) * cr;
        }

        if (in.filter != FILTER_NONE) {
            if (i % FILTER_UPDATE == 0) {
                double oct = in.fsweep * progress;
                if (in.fenv != 0.0) oct += in.fenv * dsp_exp(-t / in.fdecay);
                double fc = cutoff * dsp_exp2(oct);
                dsp_svf_set(&fl, fc, in.res, rate);
                fr.g = fl.g;
                fr.k = fl.k;
            }
            DspSvfOut ol = dsp_svf_step(&fl, xl), orr = dsp_svf_step(&fr, xr);
            if (in.filter == FILTER_LP) { xl = ol.lp; xr = orr.lp; }
            else if (in.filter == FILTER_HP) { xl = ol.hp; xr = orr.hp; }
            else { xl = ol.bp; xr = orr.bp; }
        }
        if (in.drive > 0.0) {
            xl = dsp_tanh(xl * drive_gain);
            xr = dsp_tanh(xr * drive_gain);
        }
        const double g = env * level;
        left[start + i] += static_cast<float>(xl * g);
        right[start + i] += static_cast<float>(xr * g);
    }
}

// Depth of the sidechain duck over the piece, 0..1 per frame.
void sidechain_envelope(const Score* s, const std::vector<ScoreEvent>& events, std::vector<float>* env, long total)
{
    env->assign(static_cast<size_t>(total), 0.0f);
    if (s->sidechain < 0) return;
    const long att = std::lround(SIDECHAIN_ATTACK * s->rate);
    const long rel = std::lround(s->sidechain_release * s->rate);
    for (const ScoreEvent& ev : events) {
        if (ev.instrument != s->sidechain) continue;
        long start = std::lround(ev.start * s->rate);
        double depth = clampd(ev.vel, 0.0, 1.0);
        for (long k = 0; k < att + rel && start + k < total; ++k) {
            double e = k < att ? static_cast<double>(k) / att : dsp_fall(static_cast<double>(k - att) / rel);
            float v = static_cast<float>(e * depth);
            float& slot = (*env)[static_cast<size_t>(start + k)];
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

// Stereo reverb of the send buffers, added to the mix.
void apply_reverb(const Score* s, const std::vector<float>& sl, const std::vector<float>& sr,
                  std::vector<double>* ml, std::vector<double>* mr, long total)
{
    static const int comb_len[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static const int ap_len[4] = {556, 441, 341, 225};
    const int stereo_offset = 23;
    const double scale = s->rate / 44100.0;
    Comb combs[2][8];
    Allpass aps[2][4];
    for (int ch = 0; ch < 2; ++ch) {
        for (int k = 0; k < 8; ++k) {
            size_t len = static_cast<size_t>(std::lround((comb_len[k] + ch * stereo_offset) * scale));
            combs[ch][k] = Comb{std::vector<double>(len < 1 ? 1 : len, 0.0), 0, 0.0};
        }
        for (int k = 0; k < 4; ++k) {
            size_t len = static_cast<size_t>(std::lround((ap_len[k] + ch * stereo_offset) * scale));
            aps[ch][k] = Allpass{std::vector<double>(len < 1 ? 1 : len, 0.0), 0};
        }
    }
    const double feedback = s->reverb_size;
    const double damp = s->reverb_damp * 0.4;
    const double wet = s->reverb_level * 3.0;
    for (long i = 0; i < total; ++i) {
        double in = (static_cast<double>(sl[static_cast<size_t>(i)]) + sr[static_cast<size_t>(i)]) * 0.015;
        double out[2];
        for (int ch = 0; ch < 2; ++ch) {
            double acc = 0.0;
            for (int k = 0; k < 8; ++k) acc += comb_step(&combs[ch][k], in, feedback, damp);
            for (int k = 0; k < 4; ++k) acc = allpass_step(&aps[ch][k], acc);
            out[ch] = acc;
        }
        (*ml)[static_cast<size_t>(i)] += wet * out[0];
        (*mr)[static_cast<size_t>(i)] += wet * out[1];
    }
}

// Ping-pong echo of the send buffers, added to the mix.
void apply_delay(const Score* s, const std::vector<float>& sl, const std::vector<float>& sr,
                 std::vector<double>* ml, std::vector<double>* mr, long total)
{
    long len = std::lround(s->delay_beats * score_beat_seconds(s) * s->rate);
    if (len < 1) len = 1;
    std::vector<double> dl(static_cast<size_t>(len), 0.0), dr(static_cast<size_t>(len), 0.0);
    const double coef = dsp_exp(-DSP_TWO_PI * s->delay_tone / s->rate);
    double lpl = 0.0, lpr = 0.0;
    size_t pos = 0;
    for (long i = 0; i < total; ++i) {
        size_t k = static_cast<size_t>(i);
        double in = 0.5 * (static_cast<double>(sl[k]) + sr[k]);
        double yl = dl[pos], yr = dr[pos];
        lpl = yl + (lpl - yl) * coef;
        lpr = yr + (lpr - yr) * coef;
        dl[pos] = in + s->delay_feedback * lpr;
        dr[pos] = s->delay_feedback * lpl;
        if (++pos == dl.size()) pos = 0;
        (*ml)[k] += s->delay_level * yl;
        (*mr)[k] += s->delay_level * yr;
    }
}

// Look-ahead peak limiter, stereo-linked: the gain reaches its floor before
// each peak and recovers smoothly after it. Returns the smallest gain.
double apply_limiter(const Score* s, std::vector<double>* ml, std::vector<double>* mr, long total, long* touched)
{
    const double threshold = dsp_db_level(s->ceiling_db);
    const long look = std::lround(LIMITER_LOOKAHEAD * s->rate);
    std::vector<double> gain(static_cast<size_t>(total), 1.0);
    for (long i = 0; i < total; ++i) {
        double peak = std::fabs((*ml)[static_cast<size_t>(i)]);
        double pr = std::fabs((*mr)[static_cast<size_t>(i)]);
        if (pr > peak) peak = pr;
        if (peak <= threshold) continue;
        double need = threshold / peak;
        long lo = i - look < 0 ? 0 : i - look, hi = i + look >= total ? total - 1 : i + look;
        for (long j = lo; j <= hi; ++j)
            if (need < gain[static_cast<size_t>(j)]) gain[static_cast<size_t>(j)] = need;
    }
    const double recover = 1.0 - dsp_exp(-1.0 / (LIMITER_RELEASE * s->rate));
    for (long i = 1; i < total; ++i) {
        double prev = gain[static_cast<size_t>(i - 1)];
        double up = prev + (1.0 - prev) * recover;
        if (up < gain[static_cast<size_t>(i)]) gain[static_cast<size_t>(i)] = up;
    }
    // Moving average over half the look-ahead on each side: every gain in
    // the window around a peak is already at or below what the peak needs.
    const long half = look / 2;
    double min_gain = 1.0, sum = 0.0;
    long count = 0;
    *touched = 0;
    std::vector<double> smooth(static_cast<size_t>(total), 1.0);
    for (long i = -half; i < total + half; ++i) {
        long add = i + half, drop = i - half - 1;
        if (add < total) { sum += gain[static_cast<size_t>(add)]; ++count; }
        if (drop >= 0) { sum -= gain[static_cast<size_t>(drop)]; --count; }
        if (i < 0 || i >= total) continue;
        double g = count > 0 ? sum / count : 1.0;
        if (g > 1.0) g = 1.0;
        smooth[static_cast<size_t>(i)] = g;
    }
    for (long i = 0; i < total; ++i) {
        double g = smooth[static_cast<size_t>(i)];
        if (g < 0.99999) ++*touched;
        if (g < min_gain) min_gain = g;
        (*ml)[static_cast<size_t>(i)] *= g;
        (*mr)[static_cast<size_t>(i)] *= g;
    }
    return min_gain;
}

}  // namespace

int synth_render(const Score* s, std::vector<float>* out, SynthStats* stats, std::string* error)
{
    *stats = SynthStats{};
    out->clear();
    std::vector<ScoreEvent> events;
    if (!score_events(s, &events, error)) return 0;
    const long total = score_length_frames(s);
    const size_t n = static_cast<size_t>(total);
    stats->frames = total;
    stats->notes = static_cast<int>(events.size());

    std::vector<float> duck;
    sidechain_envelope(s, events, &duck, total);

    std::vector<double> ml(n, 0.0), mr(n, 0.0);
    std::vector<float> rev_l(n, 0.0f), rev_r(n, 0.0f), del_l(n, 0.0f), del_r(n, 0.0f);
    std::vector<float> il(n), ir(n);
    for (size_t k = 0; k < s->instruments.size(); ++k) {
        const ScoreInstrument& in = s->instruments[k];
        std::fill(il.begin(), il.end(), 0.0f);
        std::fill(ir.begin(), ir.end(), 0.0f);
        bool any = false;
        for (size_t e = 0; e < events.size(); ++e) {
            if (events[e].instrument != static_cast<int>(k)) continue;
            uint64_t seed = 0x9E3779B97F4A7C15ULL * (e + 1) ^ (static_cast<uint64_t>(k) << 32);
            render_note(s, in, events[e], seed, il.data(), ir.data(), total);
            any = true;
        }
        if (!any) continue;
        for (size_t i = 0; i < n; ++i) {
            double g = 1.0 - in.duck * duck[i];
            double l = il[i] * g, r = ir[i] * g;
            ml[i] += l;
            mr[i] += r;
            rev_l[i] += static_cast<float>(l * in.reverb);
            rev_r[i] += static_cast<float>(r * in.reverb);
            del_l[i] += static_cast<float>(l * in.delay);
            del_r[i] += static_cast<float>(r * in.delay);
        }
    }
    // The instrument buffers are done with: free them before the effects.
    std::vector<float>().swap(il);
    std::vector<float>().swap(ir);
    apply_delay(s, del_l, del_r, &ml, &mr, total);
    apply_reverb(s, rev_l, rev_r, &ml, &mr, total);

    // DC blocker and master gain.
    double xl1 = 0.0, yl1 = 0.0, xr1 = 0.0, yr1 = 0.0, peak = 0.0;
    const double pole = 1.0 - DSP_TWO_PI * 10.0 / s->rate;
    for (size_t i = 0; i < n; ++i) {
        double yl = ml[i] - xl1 + pole * yl1;
        double yr = mr[i] - xr1 + pole * yr1;
        xl1 = ml[i];
        xr1 = mr[i];
        yl1 = yl;
        yr1 = yr;
        ml[i] = yl * s->gain;
        mr[i] = yr * s->gain;
        double p = std::fabs(ml[i]) > std::fabs(mr[i]) ? std::fabs(ml[i]) : std::fabs(mr[i]);
        if (p > peak) peak = p;
    }
    stats->mix_peak_db = dsp_level_db(peak);

    long touched = 0;
    double min_gain = apply_limiter(s, &ml, &mr, total, &touched);
    stats->max_reduction_db = -dsp_level_db(min_gain);
    stats->limited_percent = total > 0 ? 100.0 * static_cast<double>(touched) / static_cast<double>(total) : 0.0;

    // Scale the peak to the ceiling, then fade the edges.
    peak = 0.0;
    for (size_t i = 0; i < n; ++i) {
        if (std::fabs(ml[i]) > peak) peak = std::fabs(ml[i]);
        if (std::fabs(mr[i]) > peak) peak = std::fabs(mr[i]);
    }
    const double ceiling = dsp_db_level(s->ceiling_db);
    const double scale = peak > 0.0 ? ceiling / peak : 1.0;
    const long fade_in = std::lround(FADE_IN * s->rate), fade_out = std::lround(FADE_OUT * s->rate);
    out->resize(2 * n);
    double out_peak = 0.0;
    for (long i = 0; i < total; ++i) {
        double g = scale;
        if (i < fade_in) g *= static_cast<double>(i) / fade_in;
        if (total - 1 - i < fade_out) g *= static_cast<double>(total - 1 - i) / fade_out;
        double l = ml[static_cast<size_t>(i)] * g, r = mr[static_cast<size_t>(i)] * g;
        (*out)[2 * static_cast<size_t>(i)] = static_cast<float>(l);
        (*out)[2 * static_cast<size_t>(i) + 1] = static_cast<float>(r);
        if (std::fabs(l) > out_peak) out_peak = std::fabs(l);
        if (std::fabs(r) > out_peak) out_peak = std::fabs(r);
    }
    stats->out_peak_db = dsp_level_db(out_peak);
    return 1;
}
