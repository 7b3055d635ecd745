/* shader_log: driver logs rewritten as FILE:LINE:COL: lines. */
#include "shader_log.h"

#include <stdio.h>
#include <string.h>

/* The location and message of one log line; text as pointers into it. */
struct LogLine {
    const char* begin; /* the line as the driver wrote it */
    size_t length;     /* without its '\n' */
    int located;       /* 1 when a location was recognised */
    const char* line_digits;
    size_t line_len;
    const char* col_digits; /* null when the driver gives no column */
    size_t col_len;
    const char* kind; /* a word to put before the message ("error"), or null */
    const char* message;
    size_t message_len;
};

/* A run of 1 to 9 digits at p, with its length in *len; 0 when none. Longer
 * runs are no line number any driver writes. */
static int digits(const char* p, const char* end, size_t* len)
{
    size_t n = 0;
    while (p + n < end && p[n] >= '0' && p[n] <= '9')
        ++n;
    *len = n;
    return n >= 1 && n <= 9;
}

/* 1 when the text at p starts with `word`, within end. */
static int starts(const char* p, const char* end, const char* word)
{
    const size_t n = strlen(word);
    return (size_t)(end - p) >= n && memcmp(p, word, n) == 0;
}

/* Mesa: "S:L(C): message". */
static int parse_mesa(LogLine* l, const char* p, const char* end)
{
    size_t n = 0;
    if (!digits(p, end, &n) || p + n >= end || p[n] != ':')
        return 0;
    p += n + 1;
    if (!digits(p, end, &l->line_len) || !starts(p + l->line_len, end, "("))
        return 0;
    l->line_digits = p;
    p += l->line_len + 1;
    if (!digits(p, end, &l->col_len) || !starts(p + l->col_len, end, "): "))
        return 0;
    l->col_digits = p;
    l->message = p + l->col_len + 3;
    return 1;
}

/* NVIDIA: "S(L) : message". */
static int parse_nvidia(LogLine* l, const char* p, const char* end)
{
    size_t n = 0;
    if (!digits(p, end, &n) || !starts(p + n, end, "("))
        return 0;
    p += n + 1;
    if (!digits(p, end, &l->line_len) || !starts(p + l->line_len, end, ") : "))
        return 0;
    l->line_digits = p;
    l->message = p + l->line_len + 4;
    return 1;
}

/* AMD and Intel: "ERROR: S:L: message" or "WARNING: S:L: message". */
static int parse_amd(LogLine* l, const char* p, const char* end)
{
    if (starts(p, end, "ERROR: ")) {
        l->kind = "error";
        p += 7;
    } else if (starts(p, end, "WARNING: ")) {
        l->kind = "warning";
        p += 9;
    } else {
        return 0;
    }
    size_t n = 0;
    if (!digits(p, end, &n) || !starts(p + n, end, ":"))
        return 0;
    p += n + 1;
    if (!digits(p, end, &l->line_len) || !starts(p + l->line_len, end, ": "))
        return 0;
    l->line_digits = p;
    l->message = p + l->line_len + 2;
    return 1;
}

/* Splits the line [begin, end) into its parts. */
static void parse_line(LogLine* l, const char* begin, const char* end)
{
    memset(l, 0, sizeof(*l));
    l->begin = begin;
    l->length = (size_t)(end - begin);
    if (parse_mesa(l, begin, end) || parse_nvidia(l, begin, end) || parse_amd(l, begin, end)) {
        l->located = 1;
        l->message_len = (size_t)(end - l->message);
        return;
    }
    memset(l, 0, sizeof(*l));
    l->begin = begin;
    l->length = (size_t)(end - begin);
}

/* 1 when both lines name the same place. */
static int same_location(const LogLine* a, const LogLine* b)
{
    return a->located && b->located && a->line_len == b->line_len &&
           memcmp(a->line_digits, b->line_digits, a->line_len) == 0 && a->col_len == b->col_len &&
           (a->col_len == 0 || memcmp(a->col_digits, b->col_digits, a->col_len) == 0);
}

/* 1 for a continuation of the line before: its message, after the kind word
 * and its colon, is indented ("error:    vec4 texture(sampler2D, vec2)"). */
static int indented(const LogLine* l)
{
    const char* colon = (const char*)memchr(l->message, ':', l->message_len);
    if (!colon)
        return 0;
    const char* end = l->message + l->message_len;
    return end - colon >= 3 && colon[1] == ' ' && colon[2] == ' ';
}

/* Where the next line begins and where this one ends (its '\n' or the NUL). */
static const char* line_end(const char* p)
{
    while (*p && *p != '\n')
        ++p;
    return p;
}

/* The output buffer; whole lines only. */
struct Out {
    char* buf;
    size_t size;
    size_t used;
    int full; /* a line did not fit: nothing more is written */
};

/* Appends one line (the parts, then '\n') when it fits whole. */
static void emit(Out* o, const char* const parts[], const size_t lens[], int count)
{
    if (o->full)
        return;
    size_t need = 1;
    for (int i = 0; i < count; ++i)
        need += lens[i];
    if (o->used + need + 1 > o->size) {
        o->full = 1;
        return;
    }
    for (int i = 0; i < count; ++i) {
        memcpy(o->buf + o->used, parts[i], lens[i]);
        o->used += lens[i];
    }
    o->buf[o->used++] = '\n';
    o->buf[o->used] = '\0';
}

/* One log line in its rewritten form. */
static void emit_line(Out* o, const char* file, const LogLine* l)
{
    if (!l->located) {
        const char* parts[] = {l->begin};
        const size_t lens[] = {l->length};
        emit(o, parts, lens, 1);
        return;
    }
    const char* parts[8];
    size_t lens[8];
    int n = 0;
    parts[n] = file;
    lens[n++] = strlen(file);
    parts[n] = ":";
    lens[n++] = 1;
    parts[n] = l->line_digits;
    lens[n++] = l->line_len;
    if (l->col_digits) {
        parts[n] = ":";
        lens[n++] = 1;
        parts[n] = l->col_digits;
        lens[n++] = l->col_len;
    }
    parts[n] = ": ";
    lens[n++] = 2;
    if (l->kind) {
        parts[n] = l->kind;
        lens[n++] = strlen(l->kind);
        parts[n] = ": ";
        lens[n++] = 2;
    }
    parts[n] = l->message;
    lens[n++] = l->message_len;
    emit(o, parts, lens, n);
}

/* Skips empty lines (and a lone '\r' before '\n') from p; the next line's start. */
static const char* next_line(const char* p, LogLine* l)
{
    for (;;) {
        const char* end = line_end(p);
        const char* trimmed = end;
        while (trimmed > p && (trimmed[-1] == '\r' || trimmed[-1] == ' '))
            --trimmed;
        if (trimmed > p) {
            parse_line(l, p, trimmed);
            return *end ? end + 1 : end;
        }
        if (!*end) {
            l->begin = NULL;
            return end;
        }
        p = end + 1;
    }
}

size_t shader_log_rewrite(const char* file, const char* log, char* out, size_t out_size)
{
    Out o = {out, out_size, 0, out_size == 0};
    if (out_size > 0)
        out[0] = '\0';
    if (!log)
        return 0;
    LogLine prev;
    memset(&prev, 0, sizeof(prev));
    const char* p = log;
    LogLine l;
    p = next_line(p, &l);
    while (l.begin) {
        if (!(l.located && indented(&l) && same_location(&l, &prev))) {
            emit_line(&o, file, &l);
            prev = l;
            p = next_line(p, &l);
            continue;
        }
        /* A run of continuations of `prev`: counted first, then kept whole
         * or cut. */
        LogLine run[kShaderLogRunKept + 1];
        int run_len = 0;
        while (l.begin && l.located && indented(&l) && same_location(&l, &prev)) {
            if (run_len < kShaderLogRunKept + 1)
                run[run_len] = l;
            ++run_len;
            p = next_line(p, &l);
        }
        const int cut = run_len > kShaderLogRunKept + 1;
        const int shown = cut ? kShaderLogRunKept : run_len;
        for (int i = 0; i < shown; ++i)
            emit_line(&o, file, &run[i]);
        if (cut) {
            char count[64];
            const int n = snprintf(count, sizeof(count), "... and %d more lines",
                                   run_len - kShaderLogRunKept);
            const char* parts[] = {count};
            const size_t lens[] = {(size_t)n};
            emit(&o, parts, lens, 1);
        }
    }
    return o.used;
}
