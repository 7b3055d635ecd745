// dsp: deterministic math, noise, filter and oscillator helpers.
#include "dsp.h"

#include <cmath>

namespace {

// ln 2 split in two parts so that k * LN2_HI is exact for the k we meet.
constexpr double LN2_HI = 6.93147180369123816490e-01;
constexpr double LN2_LO = 1.90821492927058770002e-10;
constexpr double INV_LN2 = 1.44269504088896338700e+00;
// 2 pi split the same way.
constexpr double TWO_PI_HI = 6.28318530717958623200e+00;
constexpr double TWO_PI_LO = 2.44929359829470635445e-16;
constexpr double HALF_PI = 1.57079632679489661923;

}  // namespace

// Writes x as k·ln 2 + r with k the nearest whole number, sums the series for e^r, and scales by
// 2^k with ldexp; for x = 1, k = 1, r ≈ 0.3069, e^r ≈ 1.3591, doubled ≈ 2.718.
double dsp_exp(double x)
{
    if (x < -700.0) return 0.0;
    // Caps x at 700 so the result stays a finite e^700 instead of growing with x.
    if (x > 700.0) x = 700.0;
    double k = std::floor(x * INV_LN2 + 0.5);
    double r = (x - k * LN2_HI) - k * LN2_LO;  // |r| <= ln2 / 2
    // Taylor series of e^r to r^13, Horner form.
    double p = 1.0 / 6227020800.0;
    p = p * r + 1.0 / 479001600.0;
    p = p * r + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    return std::ldexp(p, static_cast<int>(k));
}

double dsp_exp2(double x)
{
    // Multiplies by both halves of ln 2 so the low part's bits reach dsp_exp.
    return dsp_exp(x * LN2_HI + x * LN2_LO);
}

double dsp_log2(double x)
{
    // The negated test also sends NaN here; -1100 lies below log2 of the smallest positive double.
    if (!(x > 0.0)) return -1100.0;
    int e = 0;
    double m = std::frexp(x, &e);  // x = m * 2^e, m in [0.5, 1)
    // ln m = 2 atanh(z) with z = (m - 1) / (m + 1), |z| <= 1/3.
    double z = (m - 1.0) / (m + 1.0);
    double z2 = z * z;
    double term = z, sum = 0.0;
    // Each term is z² ≤ 1/9 times the last, so 24 terms of the odd series reach the last bits.
    for (int k = 0; k < 24; ++k) {
        sum += term / (2 * k + 1);
        term *= z2;
    }
    // Adds the exponent to ln m / ln 2; for x = 8, frexp gives m = 0.5, e = 4, and ln 0.5 / ln 2 =
    // -1, so 3.
    return static_cast<double>(e) + 2.0 * sum * INV_LN2;
}

double dsp_sin(double x)
{
    double n = std::floor(x / TWO_PI_HI + 0.5);
    double r = (x - n * TWO_PI_HI) - n * TWO_PI_LO;  // -pi .. pi
    // Folds r into -π/2..π/2 through sin(π - r) = sin r, where the series converges fastest.
    if (r > HALF_PI)
        r = DSP_PI - r;
    else if (r < -HALF_PI)
        r = -DSP_PI - r;
    double r2 = r * r;
    // Taylor series of sin to r^19.
    double p = -1.0 / 121645100408832000.0;
    p = p * r2 + 1.0 / 355687428096000.0;
    p = p * r2 - 1.0 / 1307674368000.0;
    p = p * r2 + 1.0 / 6227020800.0;
    p = p * r2 - 1.0 / 39916800.0;
    p = p * r2 + 1.0 / 362880.0;
    p = p * r2 - 1.0 / 5040.0;
    p = p * r2 + 1.0 / 120.0;
    p = p * r2 - 1.0 / 6.0;
    p = p * r2 + 1.0;
    return p * r;
}

double dsp_cos(double x)
{
    return dsp_sin(x + HALF_PI);
}

double dsp_tan(double x)
{
    return dsp_sin(x) / dsp_cos(x);
}

double dsp_tanh(double x)
{
    // Past ±20 the quotient already rounds to ±1, and dsp_exp(2x) is kept away from its cap.
    if (x > 20.0) return 1.0;
    if (x < -20.0) return -1.0;
    double e = dsp_exp(2.0 * x);
    return (e - 1.0) / (e + 1.0);
}

double dsp_level_db(double level)
{
    // The constant is log10 2, making this 20·log10(level); level 0.5 gives about -6.02.
    return level > 0.0 ? 20.0 * 0.30102999566398120 * dsp_log2(level) : -200.0;
}

double dsp_db_level(double db)
{
    // The constant is log2 10, making this 10^(db/20).
    return dsp_exp2(db / 20.0 * 3.32192809488736234787);
}

double dsp_note_hz(double note)
{
    return 440.0 * dsp_exp2((note - 69.0) / 12.0);
}

double dsp_fall(double u)
{
    if (u <= 0.0) return 1.0;
    if (u >= 1.0) return 0.0;
    constexpr double E5 = 0.006737946999085467;  // e^-5
    // Subtracting e^-5 and rescaling pins u = 1 to exactly 0 while u = 0 stays 1.
    return (dsp_exp(-5.0 * u) - E5) / (1.0 - E5);
}

uint64_t dsp_rng_next(DspRng* rng)
{
    uint64_t x = rng->state;
    // The shifts only mix bits, so a zero state stays zero forever.
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    rng->state = x;
    return x * 0x2545F4914F6CDD1DULL;
}

double dsp_rng_unit(DspRng* rng)
{
    // Keeps the top 53 bits and scales by 2^-53, so the result is below 1.
    return static_cast<double>(dsp_rng_next(rng) >> 11) * (1.0 / 9007199254740992.0);
}

double dsp_rng_signed(DspRng* rng)
{
    return dsp_rng_unit(rng) * 2.0 - 1.0;
}

void dsp_svf_set(DspSvf* f, double cutoff_hz, double resonance, double rate)
{
    double fc = cutoff_hz;
    if (fc < 20.0) fc = 20.0;
    // The cap keeps π·fc/rate at most 0.45π, below tan's pole at π/2.
    if (fc > 0.45 * rate) fc = 0.45 * rate;
    double res = resonance < 0.0 ? 0.0 : (resonance > 0.98 ? 0.98 : resonance);
    f->g = dsp_tan(DSP_PI * fc / rate);
    // Resonance 0 gives k = 2, the most damping; 0.98 gives k = 0.04.
    f->k = 2.0 - 2.0 * res;
}

DspSvfOut dsp_svf_step(DspSvf* f, double x)
{
    double g = f->g, k = f->k;
    // a1 to a3 solve the step's implicit equations in closed form from g and k.
    double a1 = 1.0 / (1.0 + g * (g + k));
    double a2 = g * a1;
    double a3 = g * a2;
    double v3 = x - f->ic2;
    double v1 = a1 * f->ic1 + a2 * v3;
    double v2 = f->ic2 + a2 * f->ic1 + a3 * v3;
    // Each integrator's new state is twice its output minus its old state.
    f->ic1 = 2.0 * v1 - f->ic1;
    f->ic2 = 2.0 * v2 - f->ic2;
    DspSvfOut out;
    out.lp = v2;
    out.bp = v1;
    out.hp = x - k * v1 - v2;
    return out;
}

double dsp_poly_blep(double phase, double dt)
{
    // Just after the wrap, t runs 0..1 and the result climbs from -1 to 0.
    if (phase < dt) {
        double t = phase / dt;
        return t + t - t * t - 1.0;
    }
    // Just before the wrap, t runs -1..0 and the result, (t + 1)², climbs from 0 to 1.
    if (phase > 1.0 - dt) {
        double t = (phase - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}
