// score: the soundtrack's text score, its parser and its timing.
//
// A score states the tempo, the meter, the named sections (bar ranges that
// the choreography follows), the instruments with their sound settings, the
// patterns (bars of steps: notes, chords, hits, holds and rests) and the play
// lines that place patterns on bars. The format is documented in the header
// comment of music/vanterra.score.
//
// Usage: score_load (or score_parse over text in memory), optionally
// score_cut to a section's bars, then score_events for the renderer; the
// timing functions answer for a parsed score.
//
// Ownership: a Score is owned by its caller; its records own their strings
// and vectors, and destroying it frees them. The text is borrowed for the
// call.
//
// Threads: single-threaded; a parsed Score may be read from any one thread.
//
// Failures: score_parse stops at the first bad line with one message in
// *error, "line N: ..." (or "score: ..." for what is missing as a whole),
// answers 0 and leaves the Score in a releasable state; score_load adds the
// file's own errors; every count and size is bounded by the limits below.
#ifndef QUILLMERE_SYNTH_SCORE_H
#define QUILLMERE_SYNTH_SCORE_H

#include <string>
#include <vector>

// Limits that keep a hostile or broken score from exhausting memory or
// rendering for minutes. The rendering itself streams in blocks, so its memory
// grows with the notes, never with the length of the piece, and its time with
// the voice-seconds (some 2.5 ms of CPU each, both passes, on a slow core: the
// limit is under a minute; the shipped score spends about 3,500) beside a
// small cost per frame of the piece (20 minutes take about 8 s).
constexpr int SCORE_MAX_TEXT = 1 << 20;              // bytes of score text
constexpr int SCORE_MAX_NAME = 32;                   // characters of a name
constexpr int SCORE_MAX_INSTRUMENTS = 32;            // instrument lines
constexpr int SCORE_MAX_PATTERNS = 256;              // pattern lines
constexpr int SCORE_MAX_STEPS_PER_BAR = 64;          // steps in one bar of a pattern
constexpr int SCORE_MAX_PATTERN_BARS = 64;           // bars in one pattern
constexpr int SCORE_MAX_CHORD = 8;                   // notes in one chord step
constexpr int SCORE_MAX_PLAYS = 1024;                // play lines
constexpr int SCORE_MAX_BARS = 512;                  // bars in the whole piece
constexpr int SCORE_MAX_EVENTS = 200000;             // notes after expansion
constexpr double SCORE_MAX_SECONDS = 1200.0;         // length with the tail (20 minutes)
constexpr double SCORE_MAX_VOICE_SECONDS = 20000.0;  // sounding time of all notes times their unison voices

// Shortest envelope stages the synthesizer plays; shorter ones click.
constexpr double SCORE_MIN_ATTACK = 0.0005;  // seconds
constexpr double SCORE_MIN_DECAY = 0.001;    // seconds
constexpr double SCORE_MIN_RELEASE = 0.005;  // seconds

// Oscillator shapes.
enum ScoreWave { WAVE_SINE, WAVE_SAW, WAVE_SQUARE, WAVE_TRI, WAVE_NOISE };
// Filter types.
enum ScoreFilter { FILTER_NONE, FILTER_LP, FILTER_HP, FILTER_BP };

// One instrument: a subtractive voice; every note of it is a voice of its own.
struct ScoreInstrument {
    std::string name;    // name used by play lines
    int line;            // line of the instrument in the score
    ScoreWave wave;      // main oscillator
    int voices;          // unison oscillators, 1..8
    double detune;       // spread of the unison in cents
    double spread;       // stereo width of the unison, 0..1
    double sub;          // sine one octave down, level 0..1
    double noise;        // white noise, level 0..1
    double ndecay;       // decay time of the noise alone (0 = follows the envelope)
    double attack;       // seconds
    double decay;        // seconds to fall to the sustain level
    double sustain;      // level 0..1; 0 makes a one-shot that ignores note length
    double release;      // seconds after the note ends
    double gate;         // fraction of the written note length that is held
    ScoreFilter filter;  // filter type
    double cutoff;       // Hz
    double res;          // resonance 0..0.98
    double fenv;         // filter envelope depth in octaves
    double fdecay;       // filter envelope decay time in seconds
    double fsweep;       // octaves the cutoff moves over the note's length
    double pitch;        // pitch envelope depth in semitones
    double pdecay;       // pitch envelope decay time in seconds
    double sweep;        // semitones the pitch glides over the note's length
    double vib;          // vibrato depth in cents
    double vibrate;      // vibrato rate in Hz
    int swell;           // 1: the level rises from 0 over the note's length
    double drive;        // saturation amount, 0 = clean
    double vol;          // output level
    double pan;          // -1 left .. 1 right
    double reverb;       // send to the reverb, 0..1
    double delay;        // send to the echo, 0..1
    double duck;         // depth of the sidechain ducking, 0..1
    int note;            // MIDI note that an "x" hit plays
};

// Kinds of pattern step.
enum ScoreStepKind { STEP_REST, STEP_HOLD, STEP_NOTE };

// One step of a pattern.
struct ScoreStep {
    ScoreStepKind kind;          // rest, hold of the previous note, or new note(s)
    int note_count;              // notes of a chord; 0 for an "x" hit
    int notes[SCORE_MAX_CHORD];  // MIDI notes
    double vel;                  // velocity 0..1
};

// A pattern: whole bars of equal steps.
struct ScorePattern {
    std::string name;              // name used by play lines
    int line;                      // line of the pattern header
    int steps_per_bar;             // steps in each bar
    std::vector<ScoreStep> steps;  // bars * steps_per_bar steps
};

// A play line: a pattern repeated over a bar range by one instrument.
struct ScorePlay {
    int line;           // line in the score
    int first_bar;      // first bar, 1-based
    int last_bar;       // last bar, inclusive
    int instrument;     // index into Score::instruments
    int pattern;        // index into Score::patterns
    int transpose;      // semitones added to every note
    double vol0, vol1;  // level at the first bar's start and the last bar's end
    double cut0, cut1;  // cutoff ramp in Hz; 0 keeps the instrument's cutoff
};

// A named bar range of the piece.
struct ScoreSection {
    std::string name;  // intro, build, drop, ...
    int first_bar;     // 1-based
    int last_bar;      // inclusive
    int line;          // line of the section in the score
};

// The whole score.
struct Score {
    double bpm;                                // beats per minute
    int beats_per_bar;                         // meter numerator
    int beat_unit;                             // meter denominator
    double tail;                               // seconds rendered after the last bar
    int rate;                                  // sample rate in Hz
    double gain;                               // master gain before the limiter
    double ceiling_db;                         // peak level of the output in dBFS
    double reverb_size;                        // reverb feedback 0..0.98
    double reverb_damp;                        // reverb damping 0..1
    double reverb_level;                       // reverb return level
    double delay_beats;                        // echo time in beats
    double delay_feedback;                     // echo feedback 0..0.95
    double delay_tone;                         // low-pass in the echo loop, Hz
    double delay_level;                        // echo return level
    int sidechain;                             // instrument whose notes duck the others; -1 none
    double sidechain_release;                  // seconds the ducking takes to recover
    std::vector<ScoreSection> sections;        // in score order; the last one ends the piece
    std::vector<ScoreInstrument> instruments;  // in score order; play lines index them
    std::vector<ScorePattern> patterns;        // in score order; play lines index them
    std::vector<ScorePlay> plays;              // in score order, the order notes are expanded in
};

// One note after expansion of the play lines.
struct ScoreEvent {
    int instrument;  // index into Score::instruments
    double note;     // MIDI note
    double start;    // seconds from the start of the piece
    double length;   // written length in seconds
    double vel;      // velocity times the play line's level
    double cutoff;   // Hz; 0 keeps the instrument's cutoff
};

// Parses score text (not necessarily NUL-terminated); 1 on success, 0 with
// *error set to "line N: ..." or "score: ...".
int score_parse(const char* text, size_t size, Score* out, std::string* error);
// Reads and parses a score file; 1 on success, 0 with *error set.
int score_load(const char* path, Score* out, std::string* error);

// Seconds of one beat.
double score_beat_seconds(const Score* s);
// Seconds of one bar.
double score_bar_seconds(const Score* s);
// Bars of the piece: the last section's last bar.
int score_bar_count(const Score* s);
// Seconds at which a bar (1-based) begins; bar count + 1 gives the end.
double score_bar_start(const Score* s, int bar);
// Length of the rendering in seconds: the bars plus the tail.
double score_length_seconds(const Score* s);
// Length of the rendering in sample frames.
long score_length_frames(const Score* s);

// Seconds a note of the instrument sounds, from its start to the end of its
// release (a one-shot: to the end of its decay), not cut at the piece's end.
double score_note_seconds(const ScoreInstrument* in, double length);

// Cuts the score to bars first..last (1-based, inclusive), moved to start at
// bar 1, to hear one part on its own: the sections and play lines over those
// bars, each play line keeping the step of its pattern, the level and the
// cutoff that every note had in the whole piece. Notes that start before bar
// `first` are left out, and holds end with bar `last`; the tail follows as
// before. 1 on success, 0 with *error set ("bars 9-45 are not within the
// piece's bars 1-38") and the score unchanged.
int score_cut(Score* s, int first, int last, std::string* error);

// Expands the play lines into notes, in play-line order; 1 on success, 0
// with *error set when the notes would pass SCORE_MAX_EVENTS or
// SCORE_MAX_VOICE_SECONDS.
int score_events(const Score* s, std::vector<ScoreEvent>* out, std::string* error);

#endif
