// score: parser and timing of the soundtrack's text score.
#include "score.h"

#include "sync.h"

#include "dsp.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Tokens = std::vector<std::string>;

// Parse state that lives across lines.
struct Parser {
    // The Score being filled in place, and the string that receives the first error message; the
    // parse functions only read these two pointers.
    Score* score;
    std::string* error;
    int line;          // current line, 1-based
    int open_pattern;  // pattern receiving bar lines, -1 when none
    // Set once the tempo or meter line is seen: a second such line fails, and parse_text reports
    // either one as missing if it is still 0 at the end.
    int have_tempo;
    int have_meter;
};

// Writes "line N: message" and returns 0, so a parse function can end with `return fail(...)`;
// every parse step returns 1 on success and 0 on failure.
int fail(Parser* p, const std::string& message)
{
    *p->error = "line " + std::to_string(p->line) + ": " + message;
    return 0;
}

std::string quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

// Only spaces and tabs separate words, and runs of them yield no empty tokens: "  play\t1  2"
// gives play, 1, 2. Any other byte, such as a stray '\r', stays inside a token.
Tokens split_words(const std::string& text)
{
    Tokens out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// A whole token as a finite number.
int parse_number(const std::string& s, double* out)
{
    // The token must be consumed whole, so "1.5x" fails at the end check. The isfinite test
    // rejects the "inf" and "nan" spellings that strtod accepts, and errno catches values out of
    // range.
    if (s.empty() || s.size() > 40) return 0;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s.c_str(), &end);
    if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(v)) return 0;
    *out = v;
    return 1;
}

// A whole token as an integer in [lo, hi].
int parse_int(const std::string& s, int lo, int hi, int* out)
{
    // At most 9 characters, so the value stays below 1e9 and the cast to int cannot overflow. A
    // lone sign fails at the next check. Only digits may follow the sign, so strtol never skips
    // leading blanks.
    if (s.empty() || s.size() > 9) return 0;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return 0;
    for (size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9') return 0;
    long v = std::strtol(s.c_str(), nullptr, 10);
    if (v < lo || v > hi) return 0;
    *out = static_cast<int>(v);
    return 1;
}

int valid_name(const std::string& s)
{
    // A name is 1 to SCORE_MAX_NAME characters from [A-Za-z0-9_-]; instrument, pattern and section
    // names all pass through this check.
    if (s.empty() || s.size() > static_cast<size_t>(SCORE_MAX_NAME)) return 0;
    for (char c : s) {
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return 0;
    }
    return 1;
}

// Note names: a letter A..G, an optional # or b, an octave -1..9 (C4 = 60).
int parse_note(const std::string& s, int* out)
{
    // Pitch classes with C as 0, indexed by letter minus 'A'. Worked: "A4" gives (4+1)*12+9 = 69;
    // "C#4" gives 61; "Cb4" gives pc -1, so 59, the same key as B3.
    static const int letter_pc[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (s.size() < 2) return 0;
    char c = s[0];
    if (c < 'A' || c > 'G') return 0;
    int pc = letter_pc[c - 'A'];
    size_t i = 1;
    if (s[i] == '#') {
        ++pc;
        ++i;
    } else if (s[i] == 'b') {
        --pc;
        ++i;
    }
    int octave = 0;
    // Everything after the letter and accidental must be the octave, so "C" alone or "Cb" leaves
    // an empty string, and parse_int fails on it.
    if (!parse_int(s.substr(i), -1, 9, &octave)) return 0;
    // parse_int allows a leading '+', but "C+4" would clash with the '+' that joins chord notes,
    // so it is refused. The substring was non-empty, so s[i] is in range.
    if (s[i] == '+') return 0;
    int note = (octave + 1) * 12 + pc;
    // The octave range alone still lets the ends overflow: "G#9" gives 128 and "Cb-1" gives -1,
    // and both are rejected here.
    if (note < 0 || note > 127) return 0;
    *out = note;
    return 1;
}

// "key=value" split; 0 when there is no '='.
int split_pair(const std::string& tok, std::string* key, std::string* value)
{
    size_t eq = tok.find('=');
    // An empty key ("=5") is refused. An empty value passes this check and fails later, in
    // whatever number or word check reads it.
    if (eq == std::string::npos || eq == 0) return 0;
    *key = tok.substr(0, eq);
    *value = tok.substr(eq + 1);
    return 1;
}

// "a" or "a..b" as a ramp.
int parse_ramp(const std::string& s, double* a, double* b)
{
    // "0.2..1" gives a = 0.2 and b = 1. A single number gives a flat ramp with b = a.
    size_t dots = s.find("..");
    if (dots == std::string::npos) {
        if (!parse_number(s, a)) return 0;
        *b = *a;
        return 1;
    }
    return parse_number(s.substr(0, dots), a) && parse_number(s.substr(dots + 2), b);
}

std::string format_limit(double v)
{
    char buf[32];
    // %g prints the shortest form (20000, 0.98, -8), so range messages show limits as the table
    // writes them.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Settings of the form key=value with a numeric range, shared by the
// instrument, master, reverb and delay lines.
template <typename Record>
struct NumberKey {
    // The key's spelling, the member it writes, and its inclusive bounds.
    const char* key;
    double Record::*field;
    double lo, hi;
};

// Looks the key up in one table. found reports a match even when the value is rejected. A return
// of 0 means a bad value, not an unknown key, so the caller can try its other keys when found is
// 0.
template <typename Record, size_t N>
int set_number(Parser* p, Record* rec, const NumberKey<Record> (&keys)[N], const std::string& key,
               const std::string& value, int* found)
{
    for (const NumberKey<Record>& k : keys) {
        if (key != k.key) continue;
        *found = 1;
        double v = 0.0;
        if (!parse_number(value, &v) || v < k.lo || v > k.hi)
            return fail(p, quoted(key) + " must be a number from " + format_limit(k.lo) + " to " +
                               format_limit(k.hi));
        rec->*k.field = v;
        return 1;
    }
    *found = 0;
    return 1;
}

// Each key=value on an instrument line is checked against these inclusive ranges. If a key repeats
// on one line, the last value wins.
const NumberKey<ScoreInstrument> INSTRUMENT_KEYS[] = {
    {"detune", &ScoreInstrument::detune, 0.0, 100.0},
    {"spread", &ScoreInstrument::spread, 0.0, 1.0},
    {"sub", &ScoreInstrument::sub, 0.0, 1.0},
    {"noise", &ScoreInstrument::noise, 0.0, 1.0},
    {"ndecay", &ScoreInstrument::ndecay, 0.0, 10.0},
    {"attack", &ScoreInstrument::attack, 0.0, 20.0},
    {"decay", &ScoreInstrument::decay, 0.0, 20.0},
    {"sustain", &ScoreInstrument::sustain, 0.0, 1.0},
    {"release", &ScoreInstrument::release, 0.0, 20.0},
    {"gate", &ScoreInstrument::gate, 0.05, 1.0},
    {"cutoff", &ScoreInstrument::cutoff, 20.0, 20000.0},
    {"res", &ScoreInstrument::res, 0.0, 0.98},
    {"fenv", &ScoreInstrument::fenv, -8.0, 8.0},
    {"fdecay", &ScoreInstrument::fdecay, 0.001, 20.0},
    {"fsweep", &ScoreInstrument::fsweep, -8.0, 8.0},
    {"pitch", &ScoreInstrument::pitch, -48.0, 48.0},
    {"pdecay", &ScoreInstrument::pdecay, 0.001, 20.0},
    {"sweep", &ScoreInstrument::sweep, -48.0, 48.0},
    {"vib", &ScoreInstrument::vib, 0.0, 100.0},
    {"vibrate", &ScoreInstrument::vibrate, 0.0, 20.0},
    {"drive", &ScoreInstrument::drive, 0.0, 10.0},
    {"vol", &ScoreInstrument::vol, 0.0, 4.0},
    {"pan", &ScoreInstrument::pan, -1.0, 1.0},
    {"reverb", &ScoreInstrument::reverb, 0.0, 1.0},
    {"delay", &ScoreInstrument::delay, 0.0, 1.0},
    {"duck", &ScoreInstrument::duck, 0.0, 1.0},
};

// "ceiling" is the key the score uses, but it writes Score::ceiling_db.
const NumberKey<Score> MASTER_KEYS[] = {
    {"gain", &Score::gain, 0.0, 16.0},
    {"ceiling", &Score::ceiling_db, -24.0, 0.0},
};

const NumberKey<Score> REVERB_KEYS[] = {
    {"size", &Score::reverb_size, 0.0, 0.98},
    {"damp", &Score::reverb_damp, 0.0, 1.0},
    {"level", &Score::reverb_level, 0.0, 4.0},
};

const NumberKey<Score> DELAY_KEYS[] = {
    {"beats", &Score::delay_beats, 0.0625, 4.0},
    {"feedback", &Score::delay_feedback, 0.0, 0.95},
    {"tone", &Score::delay_tone, 200.0, 20000.0},
    {"level", &Score::delay_level, 0.0, 4.0},
};

// Starts from value-initialization, so every field not set here (detune, pan, sub, noise, reverb,
// delay and the rest) begins at zero.
ScoreInstrument default_instrument()
{
    ScoreInstrument in{};
    in.wave = WAVE_SAW;
    in.voices = 1;
    in.attack = 0.005;
    in.decay = 0.2;
    in.sustain = 0.7;
    in.release = 0.1;
    in.gate = 1.0;
    in.filter = FILTER_NONE;
    in.cutoff = 20000.0;
    in.fdecay = 0.2;
    in.pdecay = 0.05;
    in.vibrate = 5.0;
    in.vol = 0.5;
    in.note = 60;
    return in;
}

// Index of `word` in a table of names, in table order; -1 when it is not there.
template <size_t N>
int find_word(const std::string& word, const char* const (&names)[N])
{
    // The index is cast straight to ScoreWave or ScoreFilter in parse_instrument, so each name
    // table must list its words in the order of the enum.
    for (size_t i = 0; i < N; ++i)
        if (word == names[i]) return static_cast<int>(i);
    return -1;
}

// Index of the instrument or pattern called `name`; -1 when there is none.
template <typename Named>
int find_named(const std::vector<Named>& records, const std::string& name)
{
    // Returns the first match. Duplicate names never reach the vectors, because instruments and
    // patterns are refused when their name is already taken.
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].name == name) return static_cast<int>(i);
    return -1;
}

// Settings lines made only of key=value pairs against one key table.
template <size_t N>
int parse_settings(Parser* p, const Tokens& t, const NumberKey<Score> (&keys)[N])
{
    // t[0] is the command word. Each following token must be a key=value pair from this one table,
    // and a later repeat of a key overwrites the earlier one.
    for (size_t i = 1; i < t.size(); ++i) {
        std::string key, value;
        if (!split_pair(t[i], &key, &value)) return fail(p, "expected key=value, got " + quoted(t[i]));
        int found = 0;
        if (!set_number(p, p->score, keys, key, value, &found)) return 0;
        if (!found) return fail(p, "unknown " + t[0] + " setting " + quoted(key));
    }
    return 1;
}

int parse_tempo(Parser* p, const Tokens& t)
{
    if (p->have_tempo) return fail(p, "tempo given twice");
    double bpm = 0.0;
    // The size test demands exactly one argument after the word "tempo".
    if (t.size() != 2 || !parse_number(t[1], &bpm) || bpm < 20.0 || bpm > 300.0)
        return fail(p, "tempo must be one number of beats per minute from 20 to 300");
    p->score->bpm = bpm;
    p->have_tempo = 1;
    return 1;
}

int parse_meter(Parser* p, const Tokens& t)
{
    if (p->have_meter) return fail(p, "meter given twice");
    // With other than one argument, slash stays npos, and the short-circuit keeps t[1] from being
    // touched. "6/8" gives 6 and 8; "4/4/4" leaves "4/4" as the denominator, which fails.
    size_t slash = t.size() == 2 ? t[1].find('/') : std::string::npos;
    int num = 0, den = 0;
    if (slash == std::string::npos || !parse_int(t[1].substr(0, slash), 1, 16, &num) ||
        !parse_int(t[1].substr(slash + 1), 1, 16, &den) || (den != 2 && den != 4 && den != 8 && den != 16))
        return fail(p, "meter must look like 4/4 (1 to 16 beats of 2, 4, 8 or 16)");
    p->score->beats_per_bar = num;
    p->score->beat_unit = den;
    p->have_meter = 1;
    return 1;
}

int parse_tail(Parser* p, const Tokens& t)
{
    double tail = 0.0;
    if (t.size() != 2 || !parse_number(t[1], &tail) || tail < 0.0 || tail > 30.0)
        return fail(p, "tail must be one number of seconds from 0 to 30");
    p->score->tail = tail;
    return 1;
}

int parse_section(Parser* p, const Tokens& t)
{
    Score* s = p->score;
    int first = 0, last = 0;
    if (t.size() != 4 || !valid_name(t[1]) || !parse_int(t[2], 1, SCORE_MAX_BARS, &first) ||
        !parse_int(t[3], 1, SCORE_MAX_BARS, &last))
        return fail(p, "section needs a name, a first bar and a last bar (1 to " + std::to_string(SCORE_MAX_BARS) +
                           ")");
    // Sections must tile the piece with no gaps: the first starts at bar 1 and each later one
    // starts right after the previous last bar. Example: after 1-8 the next must start at 9. That
    // is why score_bar_count can read only the last section.
    int expected = score_bar_count(s) + 1;
    if (first != expected)
        return fail(p, "section " + quoted(t[1]) + " must start at bar " + std::to_string(expected));
    if (last < first) return fail(p, "section " + quoted(t[1]) + " ends before it starts");
    s->sections.push_back(ScoreSection{t[1], first, last, p->line});
    return 1;
}

int parse_instrument(Parser* p, const Tokens& t)
{
    Score* s = p->score;
    if (t.size() < 2 || !valid_name(t[1]))
        return fail(p, "instrument needs a name of letters, digits, '_' or '-'");
    // The duplicate check comes before the count limit, so a repeated name reports itself even
    // when the table is full.
    if (find_named(s->instruments, t[1]) >= 0) return fail(p, "instrument " + quoted(t[1]) + " given twice");
    if (s->instruments.size() >= static_cast<size_t>(SCORE_MAX_INSTRUMENTS))
        return fail(p, "more than " + std::to_string(SCORE_MAX_INSTRUMENTS) + " instruments");
    ScoreInstrument in = default_instrument();
    in.name = t[1];
    in.line = p->line;
    for (size_t i = 2; i < t.size(); ++i) {
        std::string key, value;
        if (!split_pair(t[i], &key, &value)) return fail(p, "expected key=value, got " + quoted(t[i]));
        int found = 0;
        // Numeric keys are tried first. Only keys missing from INSTRUMENT_KEYS fall through to the
        // word and integer keys below.
        if (!set_number(p, &in, INSTRUMENT_KEYS, key, value, &found)) return 0;
        if (found) continue;
        if (key == "wave") {
            static const char* const names[] = {"sine", "saw", "square", "tri", "noise"};
            int w = find_word(value, names);
            if (w < 0) return fail(p, "wave must be sine, saw, square, tri or noise");
            in.wave = static_cast<ScoreWave>(w);
        } else if (key == "filter") {
            static const char* const names[] = {"none", "lp", "hp", "bp"};
            int f = find_word(value, names);
            if (f < 0) return fail(p, "filter must be none, lp, hp or bp");
            in.filter = static_cast<ScoreFilter>(f);
        } else if (key == "voices") {
            if (!parse_int(value, 1, 8, &in.voices))
                return fail(p, "\"voices\" must be a whole number from 1 to 8");
        } else if (key == "swell") {
            if (!parse_int(value, 0, 1, &in.swell)) return fail(p, "\"swell\" must be 0 or 1");
        } else if (key == "note") {
            // This is the pitch used by 'x' steps, which carry no note of their own (see
            // score_events).
            if (!parse_note(value, &in.note)) return fail(p, "bad note " + quoted(value));
        } else {
            return fail(p, "unknown instrument setting " + quoted(key));
        }
    }
    s->instruments.push_back(in);
    return 1;
}

int parse_pattern(Parser* p, const Tokens& t)
{
    Score* s = p->score;
    int steps = 0;
    if (t.size() != 3 || !valid_name(t[1]) || !parse_int(t[2], 1, SCORE_MAX_STEPS_PER_BAR, &steps))
        return fail(p, "pattern needs a name and its steps per bar (1 to " +
                           std::to_string(SCORE_MAX_STEPS_PER_BAR) + ")");
    if (find_named(s->patterns, t[1]) >= 0) return fail(p, "pattern " + quoted(t[1]) + " given twice");
    if (s->patterns.size() >= static_cast<size_t>(SCORE_MAX_PATTERNS))
        return fail(p, "more than " + std::to_string(SCORE_MAX_PATTERNS) + " patterns");
    ScorePattern pat;
    pat.name = t[1];
    pat.line = p->line;
    pat.steps_per_bar = steps;
    s->patterns.push_back(pat);
    // Following lines that start with "|" append bars to this pattern, until any other command
    // closes it through close_pattern.
    p->open_pattern = static_cast<int>(s->patterns.size()) - 1;
    return 1;
}

// Steps are "." for a rest, "-" to hold, "x" for the instrument's own note, or note names joined
// by '+', each optionally followed by ":vel". Example: "A3+C4+E4:0.5" gives three notes at
// velocity 0.5, and "x:0.3" gives note_count 0 at 0.3.
int parse_step(Parser* p, const std::string& tok, ScoreStep* step)
{
    *step = ScoreStep{};
    // Velocity defaults to full, and note_count stays 0 from the reset above.
    step->vel = 1.0;
    if (tok == ".") {
        step->kind = STEP_REST;
        return 1;
    }
    if (tok == "-") {
        step->kind = STEP_HOLD;
        return 1;
    }
    std::string body = tok;
    size_t colon = tok.find(':');
    if (colon != std::string::npos) {
        body = tok.substr(0, colon);
        double v = 0.0;
        if (!parse_number(tok.substr(colon + 1), &v) || v < 0.0 || v > 1.0)
            return fail(p, "velocity in " + quoted(tok) + " must be from 0 to 1");
        step->vel = v;
    }
    step->kind = STEP_NOTE;
    if (body == "x") return 1;
    size_t start = 0;
    for (;;) {
        size_t plus = body.find('+', start);
        std::string name = body.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        // Checked before the write, so notes[] is never indexed past SCORE_MAX_CHORD. A trailing
        // or doubled '+' leaves an empty name, which parse_note rejects.
        if (step->note_count == SCORE_MAX_CHORD)
            return fail(p,
                        "chord " + quoted(body) + " has more than " + std::to_string(SCORE_MAX_CHORD) + " notes");
        if (!parse_note(name, &step->notes[step->note_count]))
            return fail(p, "bad step " + quoted(tok) +
                               " (use a note like A4 or C#3, a chord like A3+C4+E4, x, - or .)");
        ++step->note_count;
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    return 1;
}

int parse_bar(Parser* p, const Tokens& t)
{
    // Only the pattern opened by the most recent pattern line can receive bars, because any other
    // command in between resets open_pattern.
    if (p->open_pattern < 0) return fail(p, "bar line outside a pattern");
    ScorePattern* pat = &p->score->patterns[static_cast<size_t>(p->open_pattern)];
    // Each accepted bar holds exactly steps_per_bar steps, so steps.size() is always a whole
    // number of bars. This division and the one in score_cut rely on that.
    int bars = static_cast<int>(pat->steps.size()) / pat->steps_per_bar;
    if (bars >= SCORE_MAX_PATTERN_BARS)
        return fail(p, "pattern " + quoted(pat->name) + " has more than " +
                           std::to_string(SCORE_MAX_PATTERN_BARS) + " bars");
    std::vector<ScoreStep> bar;
    for (const std::string& tok : t) {
        // The "|" marks may sit anywhere on the line as separators. The line itself is recognised
        // by its first token being "|".
        if (tok == "|") continue;
        ScoreStep step;
        if (!parse_step(p, tok, &step)) return 0;
        bar.push_back(step);
    }
    if (static_cast<int>(bar.size()) != pat->steps_per_bar)
        return fail(p, "bar has " + std::to_string(bar.size()) + " steps, pattern " + quoted(pat->name) +
                           " needs " + std::to_string(pat->steps_per_bar));
    // The steps are collected apart first, so a bar that fails part-way adds nothing to the
    // pattern.
    pat->steps.insert(pat->steps.end(), bar.begin(), bar.end());
    return 1;
}

int parse_play(Parser* p, const Tokens& t)
{
    Score* s = p->score;
    // cut0 and cut1 stay 0 unless "cutoff" is given. score_cut and score_events read cut0 > 0 as
    // "has a cutoff ramp".
    ScorePlay play{};
    play.line = p->line;
    play.vol0 = play.vol1 = 1.0;
    // Bars are only bounded by SCORE_MAX_BARS here. Whether they fall inside the sections is
    // checked at the end of parse_text, since sections may come after play lines.
    if (t.size() < 5 || !parse_int(t[1], 1, SCORE_MAX_BARS, &play.first_bar) ||
        !parse_int(t[2], 1, SCORE_MAX_BARS, &play.last_bar))
        return fail(p, "play needs a first bar, a last bar, an instrument and a pattern");
    if (play.last_bar < play.first_bar) return fail(p, "play ends before it starts");
    // The instrument and pattern must be defined above the play line, because the lookup only sees
    // what has been parsed so far.
    play.instrument = find_named(s->instruments, t[3]);
    if (play.instrument < 0) return fail(p, "unknown instrument " + quoted(t[3]));
    play.pattern = find_named(s->patterns, t[4]);
    if (play.pattern < 0) return fail(p, "unknown pattern " + quoted(t[4]));
    for (size_t i = 5; i < t.size(); ++i) {
        std::string key, value;
        if (!split_pair(t[i], &key, &value)) return fail(p, "expected key=value, got " + quoted(t[i]));
        if (key == "transpose") {
            if (!parse_int(value, -48, 48, &play.transpose))
                return fail(p, "\"transpose\" must be from -48 to 48");
        } else if (key == "vol") {
            if (!parse_ramp(value, &play.vol0, &play.vol1) || play.vol0 < 0.0 || play.vol0 > 4.0 ||
                play.vol1 < 0.0 || play.vol1 > 4.0)
                return fail(p, "\"vol\" must be a level or a ramp like 0.2..1 (0 to 4)");
        } else if (key == "cutoff") {
            if (!parse_ramp(value, &play.cut0, &play.cut1) || play.cut0 < 20.0 || play.cut0 > 20000.0 ||
                play.cut1 < 20.0 || play.cut1 > 20000.0)
                return fail(p, "\"cutoff\" must be Hz or a ramp like 400..4000 (20 to 20000)");
        } else {
            return fail(p, "unknown play setting " + quoted(key));
        }
    }
    if (s->plays.size() >= static_cast<size_t>(SCORE_MAX_PLAYS))
        return fail(p, "more than " + std::to_string(SCORE_MAX_PLAYS) + " play lines");
    s->plays.push_back(play);
    return 1;
}

int parse_sidechain(Parser* p, const Tokens& t)
{
    Score* s = p->score;
    if (t.size() < 2) return fail(p, "sidechain needs an instrument");
    // The instrument is set before the options are read. Several "release=" settings may follow,
    // and the last one wins.
    s->sidechain = find_named(s->instruments, t[1]);
    if (s->sidechain < 0) return fail(p, "unknown instrument " + quoted(t[1]));
    for (size_t i = 2; i < t.size(); ++i) {
        std::string key, value;
        double v = 0.0;
        if (!split_pair(t[i], &key, &value) || key != "release")
            return fail(p, "unknown sidechain setting " + quoted(t[i]));
        if (!parse_number(value, &v) || v < 0.01 || v > 2.0)
            return fail(p, "\"release\" must be a number from 0.01 to 2");
        s->sidechain_release = v;
    }
    return 1;
}

int close_pattern(Parser* p)
{
    if (p->open_pattern < 0) return 1;
    // open_pattern is cleared before the check, so the error is raised once. Moving p->line makes
    // the message point at the pattern's own header rather than the current line.
    const ScorePattern& pat = p->score->patterns[static_cast<size_t>(p->open_pattern)];
    p->open_pattern = -1;
    if (pat.steps.empty()) {
        p->line = pat.line;
        return fail(p, "pattern " + quoted(pat.name) + " has no bars");
    }
    return 1;
}

int parse_line(Parser* p, const Tokens& t)
{
    // parse_text never passes an empty token list. Every command other than a bar line first
    // closes any open pattern, so bars must follow their header, with only blank or comment lines
    // between.
    const std::string& cmd = t[0];
    if (cmd == "|") return parse_bar(p, t);
    if (!close_pattern(p)) return 0;
    if (cmd == "tempo") return parse_tempo(p, t);
    if (cmd == "meter") return parse_meter(p, t);
    if (cmd == "tail") return parse_tail(p, t);
    if (cmd == "section") return parse_section(p, t);
    if (cmd == "instrument") return parse_instrument(p, t);
    if (cmd == "pattern") return parse_pattern(p, t);
    if (cmd == "play") return parse_play(p, t);
    if (cmd == "sidechain") return parse_sidechain(p, t);
    if (cmd == "master") return parse_settings(p, t, MASTER_KEYS);
    if (cmd == "reverb") return parse_settings(p, t, REVERB_KEYS);
    if (cmd == "delay") return parse_settings(p, t, DELAY_KEYS);
    return fail(p, "unknown command " + quoted(cmd));
}

// Fields not set here start from value-initialization. A sidechain of -1 means no instrument is
// picked. No command in the text changes the rate.
void reset_score(Score* s)
{
    *s = Score{};
    s->rate = 44100;
    s->gain = 1.0;
    s->ceiling_db = -1.0;
    s->reverb_size = 0.84;
    s->reverb_damp = 0.4;
    s->reverb_level = 1.0;
    s->delay_beats = 0.75;
    s->delay_feedback = 0.35;
    s->delay_tone = 4000.0;
    s->delay_level = 1.0;
    s->sidechain = -1;
    s->sidechain_release = 0.2;
}

// The whole text into p->score; 0 at the first failure, with the message set.
int parse_text(Parser* p, const char* text, size_t size)
{
    Score* out = p->score;
    // Oversized text fails before any line is read, and without a line number.
    if (size > static_cast<size_t>(SCORE_MAX_TEXT)) {
        *p->error = "score: longer than " + std::to_string(SCORE_MAX_TEXT) + " bytes";
        return 0;
    }
    size_t pos = 0;
    while (pos < size) {
        size_t end = pos;
        while (end < size && text[end] != '\n') ++end;
        std::string line(text + pos, end - pos);
        // pos may run one past size after the last line; that ends the loop, so a final line
        // without '\n' is still read.
        pos = end + 1;
        // Blank and comment lines are counted too, so messages give physical line numbers. The
        // line starts at 0 in score_parse, so the first line is 1.
        ++p->line;
        // CRLF text: the '\r' would otherwise stay inside the last token, since split_words does
        // not treat it as a separator.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // '#' at the start of a word begins a comment; inside a word it is a sharp (C#4).
        for (size_t h = 0; h < line.size(); ++h) {
            if (line[h] == '#' && (h == 0 || line[h - 1] == ' ' || line[h - 1] == '\t')) {
                line.erase(h);
                break;
            }
        }
        Tokens t = split_words(line);
        if (t.empty()) continue;
        // A NUL is not a separator, so it would sit inside a token. A NUL within a stripped
        // comment or on a blank line is never seen by this check.
        if (line.find('\0') != std::string::npos) return fail(p, "NUL byte in the text");
        if (!parse_line(p, t)) return 0;
    }
    // The last pattern may still be open at end of text, and its empty-bars check must run here
    // too.
    if (!close_pattern(p)) return 0;
    // Only the first missing item is named, checked in this order: tempo, then meter, then
    // sections.
    const char* missing = !p->have_tempo          ? "tempo"
                          : !p->have_meter        ? "meter"
                          : out->sections.empty() ? "section"
                                                  : nullptr;
    if (missing) {
        *p->error = std::string("score: no ") + missing + " line";
        return 0;
    }
    // Plays could not be checked while parsing, because the bar total is known only after the last
    // section. The error points at the offending play line.
    int bars = score_bar_count(out);
    for (const ScorePlay& play : out->plays) {
        if (play.last_bar > bars) {
            p->line = play.line;
            return fail(p, "play runs past the last bar (" + std::to_string(bars) + ")");
        }
    }
    // Example: at 120 bpm in 4/4 a bar lasts 2 s, so 64 bars with tail 2 give 130 s. When over the
    // limit, the error is put on the last section's line.
    const double seconds = score_length_seconds(out);
    if (seconds > SCORE_MAX_SECONDS) {
        p->line = out->sections.back().line;
        return fail(p, "the piece would last " + std::to_string(static_cast<long>(std::ceil(seconds))) +
                           " seconds with its tail, more than " + format_limit(SCORE_MAX_SECONDS) +
                           " (20 minutes)");
    }
    return 1;
}

}  // namespace

int score_parse(const char* text, size_t size, Score* out, std::string* error)
{
    // Reset before and after a failure, so a failed parse never leaves a half-filled Score behind.
    // The error string is written only on failure.
    reset_score(out);
    Parser p{out, error, 0, -1, 0, 0};
    if (parse_text(&p, text, size)) return 1;
    reset_score(out);
    return 0;
}

int score_load(const char* path, Score* out, std::string* error)
{
    // A failed load also leaves a freshly reset Score.
    reset_score(out);
    // The library's reader: a pipe or a folder named like the score is
    // refused at once instead of blocking the read.
    char* data = nullptr;
    size_t size = 0;
    // The size cap is handed to the reader; the code maps EFBIG to the same message as an
    // oversized text in parse_text.
    const int e = sync_read_file(path, static_cast<size_t>(SCORE_MAX_TEXT), &data, &size);
    if (e == SYNC_ENOTFILE) {
        *error = std::string("cannot open ") + path + ": not a file";
        return 0;
    }
    if (e == EFBIG) {
        *error = "score: longer than " + std::to_string(SCORE_MAX_TEXT) + " bytes";
        return 0;
    }
    if (e != 0) {
        *error = std::string("cannot open ") + path + ": " + std::strerror(e);
        return 0;
    }
    const int ok = score_parse(data, size, out, error);
    // The buffer from sync_read_file is released with std::free once parsing is done, whatever the
    // result.
    std::free(data);
    return ok;
}

double score_beat_seconds(const Score* s)
{
    // One beat is 60/bpm whatever the meter's beat_unit: 120 bpm gives 0.5 s. beat_unit is not
    // used in any timing here.
    return 60.0 / s->bpm;
}

double score_bar_seconds(const Score* s)
{
    // Example: 6/8 at 120 bpm gives 0.5 × 6 = 3 s per bar.
    return score_beat_seconds(s) * s->beats_per_bar;
}

int score_bar_count(const Score* s)
{
    // Valid because sections are contiguous from bar 1, so the last one ends the piece.
    return s->sections.empty() ? 0 : s->sections.back().last_bar;
}

double score_bar_start(const Score* s, int bar)
{
    // Bars are 1-based: bar 1 starts at 0. Passing count+1 gives the end of the last bar.
    return (bar - 1) * score_bar_seconds(s);
}

double score_length_seconds(const Score* s)
{
    return score_bar_start(s, score_bar_count(s) + 1) + s->tail;
}

long score_length_frames(const Score* s)
{
    // Rounded to the nearest frame: 130 s at 44100 Hz gives 5733000 frames.
    return std::lround(score_length_seconds(s) * s->rate);
}

double score_note_seconds(const ScoreInstrument* in, double length)
{
    // With sustain 0 the envelope dies after attack plus decay, whatever the note's length, and
    // each stage is floored at its minimum. Otherwise the note holds for gate × length and then
    // releases: length 0.5 s, gate 1 and release 0.2 give 0.7 s, provided 0.2 is above
    // SCORE_MIN_RELEASE.
    if (in->sustain <= 0.0) return std::fmax(in->attack, SCORE_MIN_ATTACK) + std::fmax(in->decay, SCORE_MIN_DECAY);
    return length * in->gate + std::fmax(in->release, SCORE_MIN_RELEASE);
}

namespace {

// Voice-seconds of the notes from `first` on, each cut at the piece's end.
double voice_seconds(const Score* s, const std::vector<ScoreEvent>& events, size_t first)
{
    const double end = score_length_seconds(s);
    double sum = 0.0;
    for (size_t k = first; k < events.size(); ++k) {
        const ScoreEvent& ev = events[k];
        const ScoreInstrument& in = s->instruments[static_cast<size_t>(ev.instrument)];
        // A note starting 0.2 s before the end with 0.7 s of sound counts only 0.2 s. Each second
        // is then weighted by the instrument's voice count.
        double sounding = std::fmin(score_note_seconds(&in, ev.length), end - ev.start);
        sum += sounding * in.voices;
    }
    return sum;
}

int fail_events(const ScorePlay& play, const std::string& message, std::vector<ScoreEvent>* out,
                std::string* error)
{
    *error = "line " + std::to_string(play.line) + ": " + message;
    // The events are cleared along with the error, so a failure never hands back a partial event
    // list.
    out->clear();
    return 0;
}

}  // namespace

int score_cut(Score* s, int first, int last, std::string* error)
{
    const int bars = score_bar_count(s);
    // Bars are 1-based and inclusive, and must lie within the current piece.
    if (first < 1 || last < first || last > bars) {
        *error = "bars " + std::to_string(first) + "-" + std::to_string(last) +
                 " are not within the piece's bars 1-" + std::to_string(bars);
        return 0;
    }
    // Example: a cut of 5-8 gives a shift of 4. Section 1-6 becomes 5-6, then 1-2; section 7-12
    // becomes 7-8, then 3-4. The tail and instruments are left as they are.
    const int shift = first - 1;
    std::vector<ScoreSection> sections;
    for (ScoreSection sec : s->sections) {
        if (sec.last_bar < first || sec.first_bar > last) continue;
        sec.first_bar = (sec.first_bar > first ? sec.first_bar : first) - shift;
        sec.last_bar = (sec.last_bar < last ? sec.last_bar : last) - shift;
        sections.push_back(sec);
    }
    std::vector<ScorePlay> plays;
    for (ScorePlay play : s->plays) {
        if (play.last_bar < first || play.first_bar > last) continue;
        const int a = play.first_bar > first ? play.first_bar : first;
        const int b = play.last_bar < last ? play.last_bar : last;
        // The ramps are linear in the bar (the cutoff's in octaves): their
        // values where the cut play line begins and ends.
        const double span = play.last_bar - play.first_bar + 1;
        // u0 and u1 place the kept span within the original play, with u1 taken at the start of
        // bar b+1 as score_events does. Example: play 1-4 with vol 0..1 cut to 3-8 gives a = 3, b
        // = 4, u0 = 0.5, u1 = 1, so vol becomes 0.5..1.
        const double u0 = (a - play.first_bar) / span, u1 = (b + 1 - play.first_bar) / span;
        const double vol0 = play.vol0 + (play.vol1 - play.vol0) * u0;
        const double vol1 = play.vol0 + (play.vol1 - play.vol0) * u1;
        if (play.cut0 > 0.0) {
            // The cutoff is interpolated in octaves. 400..1600 spans 2 octaves, so at u0 = 0.5 the
            // new start is 400 × 2^1 = 800.
            const double octaves = dsp_log2(play.cut1 / play.cut0);
            const double cut0 = play.cut0 * dsp_exp2(octaves * u0);
            play.cut1 = play.cut0 * dsp_exp2(octaves * u1);
            play.cut0 = cut0;
        }
        play.vol0 = vol0;
        play.vol1 = vol1;
        // The pattern from the bar it had reached: a turned copy.
        const ScorePattern& pat = s->patterns[static_cast<size_t>(play.pattern)];
        const size_t pattern_bars = pat.steps.size() / static_cast<size_t>(pat.steps_per_bar);
        // How many bars into the pattern the play had looped. Example: a 4-bar pattern from bar 1,
        // cut at bar 3, gives turn 2, and the copy starts on the pattern's third bar. With turn 0
        // the original pattern is reused.
        const size_t turn = static_cast<size_t>(a - play.first_bar) % pattern_bars;
        if (turn != 0) {
            ScorePattern turned = pat;
            const size_t steps = turn * static_cast<size_t>(pat.steps_per_bar);
            for (size_t i = 0; i < pat.steps.size(); ++i)
                turned.steps[i] = pat.steps[(i + steps) % pat.steps.size()];
            // The rotated copy is appended, so patterns only grow; the original stays for any
            // other play lines that use it.
            s->patterns.push_back(turned);
            play.pattern = static_cast<int>(s->patterns.size() - 1);
        }
        play.first_bar = a - shift;
        play.last_bar = b - shift;
        plays.push_back(play);
    }
    // Both lists are replaced only after every play is done, so a failed range check above leaves
    // the Score untouched.
    s->sections = sections;
    s->plays = plays;
    return 1;
}

int score_events(const Score* s, std::vector<ScoreEvent>* out, std::string* error)
{
    // Events come out grouped by play line, in play order, and each group in time order; they are
    // not sorted over the whole piece.
    out->clear();
    double work = 0.0;  // voice-seconds of the play lines so far
    for (const ScorePlay& play : s->plays) {
        const size_t first_note = out->size();
        const ScorePattern& pat = s->patterns[static_cast<size_t>(play.pattern)];
        const ScoreInstrument& ins = s->instruments[static_cast<size_t>(play.instrument)];
        double t0 = score_bar_start(s, play.first_bar);
        double t1 = score_bar_start(s, play.last_bar + 1);
        // Example: at 120 bpm in 4/4 with 16 steps per bar, a bar is 2 s and a step 0.125 s.
        double step_len = score_bar_seconds(s) / pat.steps_per_bar;
        long steps = static_cast<long>(play.last_bar - play.first_bar + 1) * pat.steps_per_bar;
        double cut_octaves = play.cut0 > 0.0 ? dsp_log2(play.cut1 / play.cut0) : 0.0;
        size_t sounding = out->size();  // first event of the notes being held
        size_t sounding_end = sounding;
        for (long i = 0; i < steps; ++i) {
            // The pattern loops for the whole play: step i reads i modulo its length, so a 2-bar
            // pattern repeats over a 5-bar play.
            const ScoreStep& st = pat.steps[static_cast<size_t>(i) % pat.steps.size()];
            double t = t0 + static_cast<double>(i) * step_len;
            if (st.kind == STEP_HOLD) {
                // A hold lengthens every note of the last placed step, which covers a whole chord.
                // After a rest, or at the play's start, the range is empty and the hold does
                // nothing. The range survives a pattern repeat, so a hold on a repeat's first step
                // extends the notes from the end of the previous repeat.
                for (size_t k = sounding; k < sounding_end; ++k) (*out)[k].length += step_len;
                continue;
            }
            // Any non-hold step ends the held notes, and a rest leaves nothing to hold.
            sounding = sounding_end = out->size();
            if (st.kind == STEP_REST) continue;
            // u runs from 0 at the play's first step toward 1 at its end. Velocity is the step's
            // velocity times the volume ramp at that point, so a step ":0.5" under vol 0..1 at u =
            // 0.5 gets 0.25.
            double u = (t - t0) / (t1 - t0);
            ScoreEvent ev{};
            ev.instrument = play.instrument;
            ev.start = t;
            ev.length = step_len;
            ev.vel = st.vel * (play.vol0 + (play.vol1 - play.vol0) * u);
            // 0 marks no cutoff ramp for this note.
            ev.cutoff = play.cut0 > 0.0 ? play.cut0 * dsp_exp2(cut_octaves * u) : 0.0;
            int count = st.note_count == 0 ? 1 : st.note_count;
            // Checked before any note of the chord is pushed, so the cap is never exceeded even
            // for a moment.
            if (out->size() + static_cast<size_t>(count) > static_cast<size_t>(SCORE_MAX_EVENTS))
                return fail_events(play, "more than " + std::to_string(SCORE_MAX_EVENTS) + " notes in the piece",
                                   out, error);
            for (int k = 0; k < count; ++k) {
                // An 'x' step has no notes and sounds once at the instrument's note. The transpose
                // is added in both cases.
                int base = st.note_count == 0 ? ins.note : st.notes[k];
                ev.note = base + play.transpose;
                out->push_back(ev);
            }
            sounding_end = out->size();
        }
        // Holds lengthen notes after they are placed, so the play line is
        // weighed once it is complete.
        work += voice_seconds(s, *out, first_note);
        if (work > SCORE_MAX_VOICE_SECONDS)
            return fail_events(play,
                               "more than " + format_limit(SCORE_MAX_VOICE_SECONDS) +
                                   " voice-seconds in the piece (each note's sounding time times its voices)",
                               out, error);
    }
    return 1;
}
