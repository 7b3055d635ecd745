/* file_stamp: a number that changes when a file changes on disk.
 *
 * The stamp mixes the file's last-modification time (to the finest unit the
 * platform keeps) with its size, so that a rewrite shows even within one
 * second where the size changes too. A missing file has the stamp 0. The
 * editing build's file watches compare stamps a few times a second; nothing
 * is read from the file.
 *
 * Platform layer: file_stamp_posix.cpp (stat, nanosecond times) or
 * file_stamp_win32.cpp (GetFileAttributesExA); one of them is built.
 *
 * Ownership: nothing held. Threads: any. Failures: a file that cannot be
 * looked at (missing, no permission) gives 0, silently.
 */
#ifndef QUILLMERE_FILE_STAMP_H
#define QUILLMERE_FILE_STAMP_H

#include <stdint.h>

/* The stamp of the file at `path`; 0 when it cannot be looked at. */
uint64_t file_stamp(const char* path);

#endif
