// The soundtrack's score: parsing, errors that name their line, timing and
// the expansion of play lines into notes.
#include "score.h"

#include "files.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Hands score_parse the text with its size; the tests expect 1 when it accepts and 0 with *error
// set when it refuses.
int parse(const std::string& text, Score* s, std::string* error)
{
    return score_parse(text.data(), text.size(), s, error);
}

const char* const GOOD_SCORE =
    "# a comment line\n"
    "tempo 120\n"
    "meter 4/4\r\n"
    "tail 0.5\n"
    "section intro 1 1\n"
    "section drop 2 3   # a comment after a command\n"
    "instrument lead wave=square voices=3 detune=10 filter=lp cutoff=1200 note=C#4\n"
    "pattern mel 4\n"
    "| A4 - C#5:0.5 .\n"
    "| A3+C4+E4 - | - x\n"
    "play 1 2 lead mel transpose=2 vol=1..0.5 cutoff=400..1600\n"
    "play 3 3 lead mel\n";

TEST(Score, ParsesTempoMeterSectionsInstrumentsAndPatterns)
{
    Score s;
    std::string error;
    ASSERT_EQ(parse(GOOD_SCORE, &s, &error), 1) << error;
    EXPECT_EQ(s.bpm, 120.0);
    EXPECT_EQ(s.beats_per_bar, 4);
    EXPECT_EQ(s.beat_unit, 4);
    EXPECT_EQ(s.tail, 0.5);
    ASSERT_EQ(s.sections.size(), 2u);
    EXPECT_EQ(s.sections[1].name, "drop");
    EXPECT_EQ(s.sections[1].first_bar, 2);
    EXPECT_EQ(s.sections[1].last_bar, 3);

    ASSERT_EQ(s.instruments.size(), 1u);
    const ScoreInstrument& in = s.instruments[0];
    EXPECT_EQ(in.wave, WAVE_SQUARE);
    EXPECT_EQ(in.voices, 3);
    EXPECT_EQ(in.detune, 10.0);
    EXPECT_EQ(in.filter, FILTER_LP);
    EXPECT_EQ(in.cutoff, 1200.0);
    EXPECT_EQ(in.note, 61);  // '#' inside a word is a sharp, not a comment

    ASSERT_EQ(s.patterns.size(), 1u);
    const ScorePattern& p = s.patterns[0];
    EXPECT_EQ(p.steps_per_bar, 4);
    // Two bars of four steps give one flat list of eight, so step 4 is the first step of the
    // second bar.
    ASSERT_EQ(p.steps.size(), 8u);  // the "|" inside a bar only separates
    EXPECT_EQ(p.steps[0].kind, STEP_NOTE);
    EXPECT_EQ(p.steps[0].notes[0], 69);
    EXPECT_EQ(p.steps[1].kind, STEP_HOLD);
    EXPECT_EQ(p.steps[2].notes[0], 73);
    EXPECT_EQ(p.steps[2].vel, 0.5);
    EXPECT_EQ(p.steps[3].kind, STEP_REST);
    // A chord keeps its notes in the order written, so A3+C4+E4 is 57, 60, 64.
    ASSERT_EQ(p.steps[4].note_count, 3);
    EXPECT_EQ(p.steps[4].notes[2], 64);
    EXPECT_EQ(p.steps[7].kind, STEP_NOTE);
    EXPECT_EQ(p.steps[7].note_count, 0);  // an "x" hit

    ASSERT_EQ(s.plays.size(), 2u);
    EXPECT_EQ(s.plays[0].line, 11);
    EXPECT_EQ(s.plays[0].transpose, 2);
}

TEST(Score, TimingFollowsTempoMeterAndBars)
{
    struct Case {
        const char* tempo_meter;
        int bars;
        // beat is 60 / tempo whatever the meter's unit, bar is beat times the meter's count, and
        // length is bars times bar plus the tail: 150 BPM in 7/8 gives 0.4, 7 * 0.4 = 2.8 and 2.8
        // + 0.5 = 3.3.
        double beat, bar, length;
    };
    const Case cases[] = {
        {"tempo 120\nmeter 4/4\n", 3, 0.5, 2.0, 6.5},
        {"tempo 90\nmeter 3/4\n", 2, 2.0 / 3.0, 2.0, 4.5},
        {"tempo 150\nmeter 7/8\n", 1, 0.4, 2.8, 3.3},
    };
    for (const Case& c : cases) {
        std::string text =
            std::string(c.tempo_meter) + "tail 0.5\nsection all 1 " + std::to_string(c.bars) + "\n";
        Score s;
        std::string error;
        ASSERT_EQ(parse(text, &s, &error), 1) << error;
        EXPECT_DOUBLE_EQ(score_beat_seconds(&s), c.beat) << c.tempo_meter;
        EXPECT_DOUBLE_EQ(score_bar_seconds(&s), c.bar) << c.tempo_meter;
        EXPECT_EQ(score_bar_count(&s), c.bars);
        // Bars count from 1, so bar 2 starts exactly one bar in.
        EXPECT_DOUBLE_EQ(score_bar_start(&s, 2), c.bar);
        EXPECT_DOUBLE_EQ(score_length_seconds(&s), c.length);
        // Frames are the length at 44100 per second, rounded to the nearest frame.
        EXPECT_EQ(score_length_frames(&s), std::lround(c.length * 44100.0));
    }
}

TEST(Score, PlayLinesExpandToNotesWithHoldsChordsAndRamps)
{
    Score s;
    std::string error;
    ASSERT_EQ(parse(GOOD_SCORE, &s, &error), 1) << error;
    std::vector<ScoreEvent> ev;
    ASSERT_EQ(score_events(&s, &ev, &error), 1) << error;

    // Here the events follow the play lines, each in time order. With transpose=2, A4 (69) sounds
    // as 71 and is held for two steps. The vol ramp is linear: 1 - 0.5 * 1/4 = 0.875 at 1 s, times
    // that step's 0.5. The cutoff ramp is geometric: 400 * 4^(1/4) = 565.69 Hz at 1 s and 400 *
    // 4^(1/2) = 800 at 2 s. The second play line sets no cutoff and gets 0.
    struct Expected {
        double note, start, length, vel, cutoff;
    };
    // Steps are 0.5 s; the first play line ramps vol 1 -> 0.5 and cutoff
    // 400 -> 1600 Hz over its 4 s; the second plays the first bar only.
    const Expected want[] = {
        {71, 0.0, 1.0, 1.0, 400.0},
        {75, 1.0, 0.5, 0.5 * 0.875, 565.68542494923802},
        {59, 2.0, 1.5, 0.75, 800.0},
        {62, 2.0, 1.5, 0.75, 800.0},
        {66, 2.0, 1.5, 0.75, 800.0},
        {63, 3.5, 0.5, 0.5625, 1345.4342644059432},  // "x" plays the instrument's note
        {69, 4.0, 1.0, 1.0, 0.0},
        {73, 5.0, 0.5, 0.5, 0.0},
    };
    // The rest at step 3 makes no event and each chord note makes its own. The chord is held
    // through the bar line for 1.5 s, and the x is the instrument's C#4 (61) plus 2.
    ASSERT_EQ(ev.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < ev.size(); ++i) {
        EXPECT_EQ(ev[i].note, want[i].note) << "note " << i;
        EXPECT_DOUBLE_EQ(ev[i].start, want[i].start) << "note " << i;
        EXPECT_DOUBLE_EQ(ev[i].length, want[i].length) << "note " << i;
        EXPECT_DOUBLE_EQ(ev[i].vel, want[i].vel) << "note " << i;
        EXPECT_NEAR(ev[i].cutoff, want[i].cutoff, 1e-9) << "note " << i;
    }
}

// Five bars in two sections; a two-bar pattern (a note held over its bar
// line) on ramps over all five, and a one-bar pattern on bars 2-4.
const char* const CUT_SCORE =
    "tempo 120\n"
    "meter 4/4\n"
    "section a 1 2\n"
    "section b 3 5\n"
    "instrument lead\n"
    "pattern two 4\n"
    "| C4 D4 E4 F4\n"
    "| - A4 B4 .\n"
    "pattern one 2\n"
    "| x G5\n"
    "play 1 5 lead two vol=1..0.5 cutoff=400..1600\n"
    "play 2 4 lead one\n";

TEST(Score, ACutKeepsTheNotesThatStartInItsBarsAsThePieceHasThem)
{
    Score whole;
    std::string error;
    ASSERT_EQ(parse(CUT_SCORE, &whole, &error), 1) << error;
    std::vector<ScoreEvent> all;
    ASSERT_EQ(score_events(&whole, &all, &error), 1) << error;

    const struct {
        int first, last;
        // Bars in a cut are renumbered from 1, each section is clipped to the cut, and a section
        // with no bar left is dropped. Cutting 2-3 leaves a's bar 2 as a 1-1 and b's bar 3 as b
        // 2-2.
        const char* sections;  // name first-last ...
    } cases[] = {
        {1, 5, "a 1-2 b 3-5"}, {2, 3, "a 1-1 b 2-2"}, {2, 2, "a 1-1"}, {3, 5, "b 1-3"}, {4, 5, "b 1-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last));
        Score cut;
        // score_cut changes the score it is given, so each case cuts a freshly parsed copy.
        ASSERT_EQ(parse(CUT_SCORE, &cut, &error), 1) << error;
        ASSERT_EQ(score_cut(&cut, c.first, c.last, &error), 1) << error;
        std::string sections;
        for (const ScoreSection& sec : cut.sections)
            sections += (sections.empty() ? "" : " ") + sec.name + " " + std::to_string(sec.first_bar) + "-" +
                        std::to_string(sec.last_bar);
        EXPECT_EQ(sections, c.sections);
        // Bars are 2 s at 120 BPM in 4/4, so a three-bar cut lasts 6 s plus the tail.
        EXPECT_DOUBLE_EQ(score_length_seconds(&cut), 2.0 * (c.last - c.first + 1) + cut.tail);

        // The wanted events come from the whole piece, so the ramps keep the values they have at
        // each note's place in the piece rather than restarting over the cut. t1 is the start of
        // the bar just after the cut.
        const double t0 = score_bar_start(&whole, c.first), t1 = score_bar_start(&whole, c.last + 1);
        std::vector<ScoreEvent> want;
        for (ScoreEvent e : all) {
            // A note that starts before the cut is dropped even if it still sounds inside it. An
            // example is the F4 held over the bar line of pattern two when the cut starts on an
            // even bar.
            if (e.start < t0 || e.start >= t1)
                continue;
            e.length = std::min(e.length, t1 - e.start);  // holds end with the cut
            e.start -= t0;
            want.push_back(e);
        }
        std::vector<ScoreEvent> got;
        ASSERT_EQ(score_events(&cut, &got, &error), 1) << error;
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].note, want[i].note) << "note " << i;
            EXPECT_DOUBLE_EQ(got[i].start, want[i].start) << "note " << i;
            EXPECT_DOUBLE_EQ(got[i].length, want[i].length) << "note " << i;
            EXPECT_NEAR(got[i].vel, want[i].vel, 1e-12) << "note " << i;
            EXPECT_NEAR(got[i].cutoff, want[i].cutoff, 1e-9) << "note " << i;
        }
    }
}

TEST(Score, ACutOutsideThePieceFailsAndChangesNothing)
{
    const struct {
        // A cut needs 1 <= first <= last <= the bar count, so 3-2 is refused even though both bars
        // exist. The error names the ranges but no line.
        int first, last;
        const char* error;
    } cases[] = {
        {0, 2, "bars 0-2 are not within the piece's bars 1-5"},
        {3, 2, "bars 3-2 are not within the piece's bars 1-5"},
        {4, 6, "bars 4-6 are not within the piece's bars 1-5"},
    };
    for (const auto& c : cases) {
        Score s;
        std::string error;
        ASSERT_EQ(parse(CUT_SCORE, &s, &error), 1) << error;
        EXPECT_EQ(score_cut(&s, c.first, c.last, &error), 0);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(s.plays.size(), 2u);
        EXPECT_EQ(score_bar_count(&s), 5);
    }
}

TEST(Score, BadLineIsReportedWithItsNumber)
{
    // Each bad line becomes line 6, after a valid start; the meter follows
    // it so that the checks at the end of the text can run too.
    const std::string head =
        "tempo 120\n"
        "section a 1 2\n"
        "instrument i\n"
        "pattern p 4\n"
        "| x . . .\n";
    struct Case {
        const char* line;
        const char* error;
    };
    // Several cases depend on the head. Its tempo makes a second tempo a duplicate. Its section a
    // 1 2 makes bar 3 the only start for b and bar 2 the last bar a play may reach. i and p are
    // the only known instrument and pattern.
    const Case cases[] = {
        {"frobnicate 1", "line 6: unknown command \"frobnicate\""},
        {"tempo 99", "line 6: tempo given twice"},
        {"meter 4/5", "line 6: meter must look like 4/4 (1 to 16 beats of 2, 4, 8 or 16)"},
        {"tail -1", "line 6: tail must be one number of seconds from 0 to 30"},
        {"| x x x", "line 6: bar has 3 steps, pattern \"p\" needs 4"},
        {"| x H4 . .",
         "line 6: bad step \"H4\" (use a note like A4 or C#3, a chord like A3+C4+E4, x, - or .)"},
        {"| x:1.5 . . .", "line 6: velocity in \"x:1.5\" must be from 0 to 1"},
        {"| A1+B1+C2+D2+E2+F2+G2+A2+B2 . . .",
         "line 6: chord \"A1+B1+C2+D2+E2+F2+G2+A2+B2\" has more than 8 notes"},
        {"section b 4 5", "line 6: section \"b\" must start at bar 3"},
        {"section b 3 2", "line 6: section \"b\" ends before it starts"},
        {"instrument i", "line 6: instrument \"i\" given twice"},
        {"instrument j cutoff=5", "line 6: \"cutoff\" must be a number from 20 to 20000"},
        {"instrument j wave=pulse", "line 6: wave must be sine, saw, square, tri or noise"},
        {"instrument j note=X9", "line 6: bad note \"X9\""},
        {"instrument j colour=red", "line 6: unknown instrument setting \"colour\""},
        {"instrument j vol", "line 6: expected key=value, got \"vol\""},
        {"pattern p 8", "line 6: pattern \"p\" given twice"},
        {"pattern q 65", "line 6: pattern needs a name and its steps per bar (1 to 64)"},
        {"play 1 2 nobody p", "line 6: unknown instrument \"nobody\""},
        {"play 1 2 i nothing", "line 6: unknown pattern \"nothing\""},
        {"play 2 1 i p", "line 6: play ends before it starts"},
        {"play 1 2 i p vol=5", "line 6: \"vol\" must be a level or a ramp like 0.2..1 (0 to 4)"},
        {"play 1 2 i p cutoff=10..100",
         "line 6: \"cutoff\" must be Hz or a ramp like 400..4000 (20 to 20000)"},
        {"play 1 2 i p speed=2", "line 6: unknown play setting \"speed\""},
        {"play 1 3 i p", "line 6: play runs past the last bar (2)"},
        {"sidechain nobody", "line 6: unknown instrument \"nobody\""},
        {"reverb size=1.5", "line 6: \"size\" must be a number from 0 to 0.98"},
        {"delay colour=1", "line 6: unknown delay setting \"colour\""},
    };
    for (const Case& c : cases) {
        Score s;
        std::string error;
        EXPECT_EQ(parse(head + c.line + "\nmeter 4/4\n", &s, &error), 0) << c.line;
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(s.instruments.empty() && s.sections.empty()) << c.line;  // left empty
    }
}

TEST(Score, MissingPartsOfTheWholeScoreAreReported)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "score: no tempo line"},
        {"tempo fast\n", "line 1: tempo must be one number of beats per minute from 20 to 300"},
        {"tempo 120\nsection a 1 1\n", "score: no meter line"},
        {"tempo 120\nmeter 4/4\n", "score: no section line"},
        {"tempo 120\n| x\n", "line 2: bar line outside a pattern"},
        {"tempo 120\n\npattern p 4\n", "line 3: pattern \"p\" has no bars"},
        {"tempo 120\npattern p 4\ninstrument i\n", "line 2: pattern \"p\" has no bars"},
        {"tempo 120\nmeter 4/4\nsection a 2 3\n", "line 3: section \"a\" must start at bar 1"},
    };
    for (const Case& c : cases) {
        Score s;
        std::string error;
        EXPECT_EQ(parse(c.text, &s, &error), 0) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

TEST(Score, TooManyNotesFailNamingThePlayLine)
{
    // 8-note chords on 64 steps over 512 bars: 262144 notes per play line.
    std::string text = "tempo 300\nmeter 4/4\nsection all 1 512\ninstrument i\npattern p 64\n|";
    for (int i = 0; i < 64; ++i)
        text += " A1+B1+C2+D2+E2+F2+G2+A2";
    text += "\nplay 1 512 i p\n";
    Score s;
    std::string error;
    ASSERT_EQ(parse(text, &s, &error), 1) << error;
    std::vector<ScoreEvent> ev;
    EXPECT_EQ(score_events(&s, &ev, &error), 0);
    EXPECT_EQ(error, "line 7: more than 200000 notes in the piece");
    EXPECT_TRUE(ev.empty());
}

// Parses and expands a score; the first error, or "" when both pass.
std::string parse_and_expand(const std::string& text)
{
    Score s;
    std::string error;
    if (!parse(text, &s, &error))
        return error;
    std::vector<ScoreEvent> ev;
    if (!score_events(&s, &ev, &error)) {
        EXPECT_TRUE(ev.empty());
        return error;
    }
    return "";
}

TEST(Score, PiecesTooLongOrTooBusyToRenderFailNamingTheirLine)
{
    // 8-note chords of 8-voice saws, each note held for a whole bar.
    const std::string chords =
        "instrument pad voices=8 sustain=1 release=0.5\n"
        "pattern long 1\n| A1+B1+C2+D2+E2+F2+G2+A2\n";
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"hours of bars", "tempo 20\nmeter 16/4\ntail 30\nsection s 1 512\n",
         "line 4: the piece would last 24606 seconds with its tail, more than 1200 (20 minutes)"},
        {"the last section ends it", "tempo 20\nmeter 4/4\nsection a 1 50\nsection b 51 101\n",
         "line 4: the piece would last 1212 seconds with its tail, more than 1200 (20 minutes)"},
        {"the tail tips it over", "tempo 20\nmeter 4/4\nsection a 1 100\ntail 0.5\n",
         "line 3: the piece would last 1201 seconds with its tail, more than 1200 (20 minutes)"},
        {"exactly 20 minutes", "tempo 20\nmeter 4/4\nsection a 1 100\n", ""},
        // Bars of 12 s: each chord sounds 12.5 s, 800 voice-seconds.
        {"long chords", "tempo 20\nmeter 4/4\nsection a 1 100\n" + chords + "play 1 100 pad long\n",
         "line 7: more than 20000 voice-seconds in the piece (each note's sounding time times its voices)"},
        {"the third play line passes",
         "tempo 20\nmeter 4/4\nsection a 1 100\n" + chords +
             "play 1 10 pad long\nplay 11 22 pad long\nplay 23 100 pad long\n",
         "line 9: more than 20000 voice-seconds in the piece (each note's sounding time times its voices)"},
        {"just under the work", "tempo 20\nmeter 4/4\nsection a 1 100\n" + chords + "play 1 24 pad long\n",
         ""},
        // Two bars, one chord held across both: 1568 voice-seconds, not 800.
        {"holds count",
         "tempo 20\nmeter 4/4\nsection a 1 100\n"
         "instrument pad voices=8 sustain=1 release=0.5\n"
         "pattern held 1\n| A1+B1+C2+D2+E2+F2+G2+A2\n| -\n"
         "play 1 30 pad held\n",
         "line 8: more than 20000 voice-seconds in the piece (each note's sounding time times its voices)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_and_expand(c.text), c.error) << c.what;
}

TEST(Score, PathsThatHoldNoScoreAreReported)
{
    // A pipe without a writer would block the read for good.
    support::TempDir dir;
    const std::string folder = dir / "folder.score", pipe = dir / "pipe.score";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string huge = dir / "huge.score";
    // The file is one long comment line, so the size check alone refuses it, under "score:" rather
    // than a line number.
    ASSERT_TRUE(support::write_file(huge, std::string((size_t)SCORE_MAX_TEXT + 1, '#')));
    struct {
        std::string path, error;
    } cases[] = {
        {"/nonexistent/vanterra.score", "cannot open /nonexistent/vanterra.score: No such file or directory"},
        {folder, "cannot open " + folder + ": not a file"},
        {huge, "score: longer than 1048576 bytes"},
#ifndef _WIN32
        {pipe, "cannot open " + pipe + ": not a file"},
#endif
    };
#ifndef _WIN32
    // The fifo is made only after the case list; opening it to read without a writer would hang
    // the test, so score_load must refuse it as not a file.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
#endif
    for (const auto& c : cases) {
        Score s;
        std::string error;
        // A missing path reports the system's error text. A folder and a pipe are both refused as
        // "not a file".
        EXPECT_EQ(score_load(c.path.c_str(), &s, &error), 0) << c.path;
        EXPECT_EQ(error, c.error);
    }
}

TEST(Score, ShippedScoreHasTheFiveSectionsWithinTheRunTime)
{
    Score s;
    std::string error;
    ASSERT_EQ(score_load(VANTERRA_SCORE, &s, &error), 1) << error;
    const char* names[] = {"intro", "build", "drop", "break", "finale"};
    ASSERT_EQ(s.sections.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(s.sections[i].name, names[i]);
    EXPECT_EQ(s.bpm, 120.0);
    EXPECT_EQ(s.beats_per_bar, 4);
    EXPECT_GT(score_length_seconds(&s), 70.0);
    EXPECT_LT(score_length_seconds(&s), 79.0);  // the player stops 80 s after start-up
    std::vector<ScoreEvent> ev;
    // Expanding the shipped score must also stay within the note and voice-second limits, so that
    // it can be rendered.
    EXPECT_EQ(score_events(&s, &ev, &error), 1) << error;
}

}  // namespace
