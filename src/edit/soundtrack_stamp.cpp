/* soundtrack_stamp: the stamp beside the soundtrack against the score. */
#include "soundtrack_stamp.h"

#include "sha256.h"

#include <stdio.h>
#include <string.h>

/* The synthesizer refuses scores of more than 1 MiB; this leaves room. */
const size_t kMaxScoreBytes = 4u * 1024u * 1024u;

int score_stamp(const char* score, char hex[65])
{
    FILE* f = fopen(score, "rb");
    if (!f)
        return 0;
    Sha256 sha;
    sha256_init(&sha);
    unsigned char buf[8192];
    size_t total = 0;
    size_t got = 0;
    while ((got = fread(buf, 1, sizeof(buf), f)) > 0 && total <= kMaxScoreBytes) {
        sha256_update(&sha, buf, got);
        total += got;
    }
    const int ok = !ferror(f) && total <= kMaxScoreBytes;
    fclose(f);
    if (!ok)
        return 0;
    sha256_hex(&sha, hex);
    return 1;
}

int soundtrack_stamp_check(const char* soundtrack, const char* score)
{
    char path[1100];
    if (snprintf(path, sizeof(path), "%s.score-sha256", soundtrack) >= (int)sizeof(path))
        return 0;
    FILE* f = fopen(path, "rb");
    if (!f)
        return 0;
    char stamp[128];
    const size_t got = fread(stamp, 1, sizeof(stamp) - 1, f);
    fclose(f);
    stamp[got] = '\0';

    char hex[65];
    if (!score_stamp(score, hex))
        return 0;
    /* The stamp is the hex digits and a newline, and nothing else. */
    if (strncmp(stamp, hex, 64) == 0 && strcmp(stamp + 64, "\n") == 0)
        return 0;
    fprintf(stderr, "%s is older than %s\n", soundtrack, score);
    return 1;
}
