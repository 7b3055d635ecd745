// The synthesizer's own math: close to the C library's everywhere the music
// uses it (a wrong coefficient would put every note off pitch), and exact
// where the envelopes and the tuning rely on it.
#include "dsp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Dsp, FunctionsAgreeWithTheCLibrary)
{
    struct Case {
        const char* name;
        double (*ours)(double);
        double (*ref)(double);
        double lo, hi;
        bool relative;
        double tolerance;
    };
    const Case cases[] = {
        {"exp", dsp_exp, [](double x) { return std::exp(x); }, -60.0, 60.0, true, 1e-14},
        {"exp2", dsp_exp2, [](double x) { return std::exp2(x); }, -40.0, 40.0, true, 1e-14},
        {"log2", dsp_log2, [](double x) { return std::log2(x); }, 1e-6, 1e6, false, 1e-13},
        {"sin", dsp_sin, [](double x) { return std::sin(x); }, -100.0, 100.0, false, 1e-13},
        {"cos", dsp_cos, [](double x) { return std::cos(x); }, -100.0, 100.0, false, 1e-13},
        {"tan", dsp_tan, [](double x) { return std::tan(x); }, -1.5, 1.5, true, 1e-12},
        {"tanh", dsp_tanh, [](double x) { return std::tanh(x); }, -30.0, 30.0, false, 1e-14},
        {"level_db", dsp_level_db, [](double x) { return 20.0 * std::log10(x); }, 1e-6, 10.0, false, 1e-12},
        {"db_level", dsp_db_level, [](double x) { return std::pow(10.0, x / 20.0); }, -120.0, 20.0, true,
         1e-13},
    };
    for (const Case& c : cases) {
        double worst = 0.0;
        for (int i = 0; i <= 20000; ++i) {
            double x = c.lo + (c.hi - c.lo) * i / 20000.0;
            double want = c.ref(x), got = c.ours(x);
            double err = std::fabs(got - want);
            if (c.relative)
                err /= std::fabs(want);
            if (err > worst)
                worst = err;
        }
        EXPECT_LT(worst, c.tolerance) << c.name;
    }
}

TEST(Dsp, TuningAndEnvelopeEnds)
{
    EXPECT_DOUBLE_EQ(dsp_note_hz(69.0), 440.0);
    EXPECT_DOUBLE_EQ(dsp_note_hz(57.0), 220.0);
    EXPECT_NEAR(dsp_note_hz(60.0), 261.6255653005986, 1e-9);
    // Silence has a finite floor in dB.
    EXPECT_EQ(dsp_level_db(0.0), -200.0);
    // The fall starts at 1 and ends exactly on silence, with no step.
    EXPECT_EQ(dsp_fall(0.0), 1.0);
    EXPECT_EQ(dsp_fall(1.0), 0.0);
    EXPECT_LT(dsp_fall(0.9999), 1e-4);
    EXPECT_GT(dsp_fall(0.5), dsp_fall(0.6));
}

TEST(Dsp, NoiseIsFixedBySeedAndStaysInRange)
{
    DspRng a{12345}, b{12345};
    double sum = 0.0;
    for (int i = 0; i < 100000; ++i) {
        double x = dsp_rng_signed(&a);
        ASSERT_EQ(x, dsp_rng_signed(&b));
        ASSERT_GE(x, -1.0);
        ASSERT_LT(x, 1.0);
        sum += x;
    }
    EXPECT_LT(std::fabs(sum / 100000.0), 0.01);  // centred
}

}  // namespace
