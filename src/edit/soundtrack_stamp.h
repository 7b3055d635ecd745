/* soundtrack_stamp: whether the soundtrack was rendered from the score.
 *
 * scripts/render_music.sh leaves a stamp beside the soundtrack it writes:
 * SOUNDTRACK.score-sha256 holds the score's SHA-256 in hex (with " bars
 * FROM-TO" after it when only a section was rendered). The editing build
 * checks it at start-up, as scripts/play.sh does (scripts/lib/music_stamp.sh),
 * so that a maker who edited the score hears that the soundtrack is stale.
 *
 * Ownership: none kept. Threads: any.
 * Failures: a missing or unreadable stamp or score, or a score larger than
 * kMaxScoreBytes, tells nothing and prints nothing.
 */
#ifndef QUILLMERE_SOUNDTRACK_STAMP_H
#define QUILLMERE_SOUNDTRACK_STAMP_H

#include <stddef.h>

/* Largest score that is hashed, in bytes. */
extern const size_t kMaxScoreBytes;

/* 1, after "SOUNDTRACK is older than SCORE" on stderr, when the soundtrack's
 * stamp is not the score's; 0 when it is, or when either cannot be read. */
int soundtrack_stamp_check(const char* soundtrack, const char* score);

/* The score's stamp (64 hex digits and a NUL) into `hex`; 1 on success, 0
 * when the score cannot be read or is larger than kMaxScoreBytes. */
int score_stamp(const char* score, char hex[65]);

#endif
