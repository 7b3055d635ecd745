// track_text.cpp: the text form of a track, for people and tools.
//
// One key a line, "ROW VALUE TYPE"; '#' starts a comment; blank lines are
// ignored; rows ascend. The parser takes the whole text as bytes with its
// length, never trusts it (a NUL byte, a value that is not a finite float, a
// row outside the int range are refused), and names the line of the first
// fault; an echoed word is cut short, so a huge token stays a short message.
// Values are printed as the shortest text that reads back to the same float,
// so text to track to text is exact.
#include "sync.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char *const sync_key_type_names[KEY_TYPE_COUNT] = {"step", "linear", "smooth", "ramp"};

// The longest word echoed back whole in a message.
#define ECHO_MAX 32

// Longer words are not numbers or types anyone meant; parsing a bounded
// copy keeps strtol and strtof off arbitrary lengths.
#define WORD_MAX 64

// One blank-separated word of a line.
struct word {
    const char *p;  // first byte; not NUL-terminated
    size_t len;     // 0 when there is none
};

static int is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Splits off the next word of [*s, end).
static struct word next_word(const char **s, const char *end)
{
    const char *p = *s;
    while (p < end && is_blank(*p))
        p++;
    struct word w = {p, 0};
    while (p < end && !is_blank(*p))
        p++;
    w.len = (size_t)(p - w.p);
    *s = p;
    return w;
}

// `w` for a message: whole up to ECHO_MAX characters, else cut with "...".
static const char *echo(struct word w, char buf[ECHO_MAX + 4])
{
    size_t n = w.len > ECHO_MAX ? ECHO_MAX : w.len;
    memcpy(buf, w.p, n);
    strcpy(buf + n, w.len > ECHO_MAX ? "..." : "");
    return buf;
}

// `w` as a NUL-terminated string in `buf`; 0 if it is too long to be valid.
static int copy_word(struct word w, char buf[WORD_MAX + 1])
{
    if (w.len > WORD_MAX)
        return 0;
    memcpy(buf, w.p, w.len);
    buf[w.len] = '\0';
    return 1;
}

static int parse_row(struct word w, int *row)
{
    char buf[WORD_MAX + 1], *end;
    if (!copy_word(w, buf))
        return -1;
    errno = 0;
    long r = strtol(buf, &end, 10);
    if (*end || errno || r < INT_MIN || r > INT_MAX)
        return -1;
    *row = (int)r;
    return 0;
}

static int parse_value(struct word w, float *value)
{
    char buf[WORD_MAX + 1], *end;
    if (!copy_word(w, buf))
        return -1;
    errno = 0;
    float v = strtof(buf, &end);
    // "nan", "inf" and numbers beyond the float range are no key values:
    // a track would hand them on to a shader.
    if (*end || !isfinite(v))
        return -1;
    *value = v;
    return 0;
}

// The message is printable (sync_printable): it echoes the file's words,
// which may hold any byte, and ends up on a terminal or a status line.
static void set_err(char *err, int line, const char *fmt, ...)
{
    char raw[SYNC_WHY_MAX];
    int n = snprintf(raw, sizeof(raw), "%d: ", line);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(raw + n, sizeof(raw) - (size_t)n, fmt, ap);
    va_end(ap);
    sync_printable(raw, err, SYNC_WHY_MAX);
}

// Parses the line [s, end) into `k`: 1 for a key, 0 for a blank or comment
// line, -1 with `err` set for bad text.
static int parse_line(const char *s, const char *end, int line, struct track_key *k, char *err)
{
    const char *hash = (const char *)memchr(s, '#', (size_t)(end - s));
    if (hash)
        end = hash;
    if (memchr(s, '\0', (size_t)(end - s))) {
        set_err(err, line, "NUL byte in the line");
        return -1;
    }
    struct word row = next_word(&s, end), value = next_word(&s, end), type = next_word(&s, end);
    if (!row.len)
        return 0;
    char e[ECHO_MAX + 4];
    if (!type.len) {
        set_err(err, line, "expected ROW VALUE TYPE, %s missing",
                value.len ? "TYPE is" : "VALUE and TYPE are");
        return -1;
    }
    struct word extra = next_word(&s, end);
    if (extra.len) {
        set_err(err, line, "expected ROW VALUE TYPE, got an extra field '%s'", echo(extra, e));
        return -1;
    }
    if (parse_row(row, &k->row) != 0) {
        set_err(err, line, "bad row '%s'", echo(row, e));
        return -1;
    }
    if (parse_value(value, &k->value) != 0) {
        set_err(err, line, "bad value '%s'", echo(value, e));
        return -1;
    }
    int ty = 0;
    while (ty < KEY_TYPE_COUNT && !(type.len == strlen(sync_key_type_names[ty]) &&
                                    memcmp(type.p, sync_key_type_names[ty], type.len) == 0))
        ty++;
    if (ty == KEY_TYPE_COUNT) {
        set_err(err, line, "unknown type '%s' (step, linear, smooth or ramp)", echo(type, e));
        return -1;
    }
    k->type = (enum key_type)ty;
    return 1;
}

int sync_parse_track_text(const char *text, size_t size, struct sync_track *t,
                          char err[SYNC_WHY_MAX])
{
    struct sync_track parsed = {};
    const char *p = text, *end = text + size;
    int line = 0, prev_line = 0;
    while (p < end) {
        const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
        const char *eol = nl ? nl : end;
        line++;
        struct track_key k;
        int got = parse_line(p, eol, line, &k, err);
        if (got > 0 && parsed.num_keys > 0 && k.row <= parsed.keys[parsed.num_keys - 1].row) {
            set_err(err, line, "row %d does not ascend (row %d on line %d)", k.row,
                    parsed.keys[parsed.num_keys - 1].row, prev_line);
            got = -1;
        }
        if (got > 0 && parsed.num_keys >= SYNC_MAX_KEYS) {
            set_err(err, line, "more than %d keys, the most a track holds", SYNC_MAX_KEYS);
            got = -1;
        } else if (got > 0 && sync_set_key(&parsed, &k) != 0) {
            set_err(err, line, "out of memory");
            got = -1;
        }
        if (got < 0) {
            sync_clear_track(&parsed);
            return -1;
        }
        if (got > 0)
            prev_line = line;
        p = nl ? nl + 1 : end;
    }
    sync_clear_track(t);
    parsed.name = t->name;
    *t = parsed;
    return 0;
}

void sync_format_value(float v, char buf[32])
{
    // Nine significant digits always read back exactly; fewer often do.
    for (int digits = 1; digits <= 9; digits++) {
        snprintf(buf, 32, "%.*g", digits, (double)v);
        if (strtof(buf, NULL) == v && signbit(strtof(buf, NULL)) == signbit(v))
            return;
    }
    snprintf(buf, 32, "%.9g", (double)v);
}

char *sync_print_track_text(const struct sync_track *t)
{
    // A line is at most 11 (row) + 1 + 15 (value) + 1 + 6 (type) + 1 bytes.
    size_t cap = (size_t)t->num_keys * 48 + 1;
    char *out = (char *)malloc(cap);
    if (!out)
        return NULL;
    size_t len = 0;
    out[0] = '\0';
    for (int i = 0; i < t->num_keys; i++) {
        char value[32];
        sync_format_value(t->keys[i].value, value);
        len += (size_t)snprintf(out + len, cap - len, "%d %s %s\n", t->keys[i].row, value,
                                sync_key_type_names[t->keys[i].type]);
    }
    return out;
}
