// fs_posix.h: what the POSIX bodies share (internal to the library, and for
// the player's POSIX process layer, src/platform/process_posix.cpp).
//
// fs_write_all writes every byte to a descriptor, going on after a signal
// interrupts it.
//
// Ownership: the descriptor is the caller's. Threads: any (one writer per
// descriptor). Failures: the first write's errno value; how much went
// before it is not said.
#ifndef QUILLMERE_FS_POSIX_H
#define QUILLMERE_FS_POSIX_H

#include <stddef.h>

// Writes all `size` bytes of `data` to descriptor `fd`. 0 or an errno value.
int fs_write_all(int fd, const void *data, size_t size);

#endif
