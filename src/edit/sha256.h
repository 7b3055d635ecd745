/* sha256: the SHA-256 digest (FIPS 180-4) of bytes fed in pieces.
 *
 * Usage: sha256_init, sha256_update for each piece, sha256_hex for the
 * digest as the 64 lower-case hex digits that sha256sum prints.
 *
 * Ownership: a Sha256 is a plain record owned by its caller; no allocation.
 * Threads: any, one record per thread. Failures: none.
 */
#ifndef QUILLMERE_SHA256_H
#define QUILLMERE_SHA256_H

#include <stddef.h>
#include <stdint.h>

/* The running state of one digest. */
struct Sha256 {
    uint32_t h[8];           /* the chaining value */
    uint64_t length;         /* bytes fed so far */
    unsigned char block[64]; /* bytes of the block not yet compressed */
    size_t used;             /* how many of them */
};

/* Starts a digest of nothing. */
void sha256_init(Sha256* s);

/* Feeds `size` bytes. */
void sha256_update(Sha256* s, const void* bytes, size_t size);

/* Ends the digest; `hex` gets its 64 hex digits and a NUL. The record must
 * be started again before another use. */
void sha256_hex(Sha256* s, char hex[65]);

#endif
