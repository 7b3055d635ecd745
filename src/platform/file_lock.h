/* file_lock: an exclusive lock held on a file for as long as a process
 * runs, which another process finds taken at once instead of waiting.
 *
 * A capture takes one on a file in its output folder for its whole run, so
 * that a second capture into the same folder stops before it touches
 * anything and can say which process holds it: the holder writes its
 * process id into the file (the only bytes in it). The lock belongs to the
 * open handle, so the system ends it with the process however that ends: a
 * crashed or killed run leaves no lock behind, only the file, which the
 * next taker reuses.
 *
 * Platform layer: file_lock_posix.cpp (flock on a descriptor opened without
 * following a link) or file_lock_win32.cpp (LockFileEx on a byte far past
 * the process id, which so stays readable to the others); one is built,
 * with file_lock.cpp, their shared part.
 * The browser build has no capture and builds neither.
 *
 * Ownership: a FileLock is a plain record owned by its caller; it owns the
 * open handle between a successful file_lock_take and file_lock_release. A
 * zero-filled record is valid (not held) and file_lock_release on it, or
 * twice, does nothing.
 *
 * Threads: any, one record per thread.
 *
 * Failures: answered as errno values; nothing is printed here.
 */
#ifndef QUILLMERE_FILE_LOCK_H
#define QUILLMERE_FILE_LOCK_H

#include <stdint.h>

/* A lock held on a file. */
struct FileLock {
    int held;        /* 1 while the lock is ours */
    intptr_t handle; /* the open descriptor (POSIX) or HANDLE (Windows) */
};

/* Opens or creates the regular file `path` (a link there is never
 * followed), takes its lock without waiting and writes our process id
 * into it. 0 held; EAGAIN when another handle holds it, with that
 * holder's process id in *holder (0 when it has not written one yet);
 * another errno value when the file cannot be opened or locked. */
int file_lock_take(FileLock* lock, const char* path, long* holder);

/* Ends the lock and closes the file (which stays). */
void file_lock_release(FileLock* lock);

/* Internal to the bodies (file_lock.cpp): the process id that `text`, the
 * lock file's bytes as read, holds; 0 when it holds none. */
long file_lock_holder_in(const char* text);

#endif
