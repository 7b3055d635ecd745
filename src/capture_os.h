/* capture_os: what a capture needs from the operating system, in one small
 * layer with one body per platform (capture_os_posix.cpp,
 * capture_os_win32.cpp): an encoder child process fed through a pipe, the
 * search of PATH, the stop signals, whether stderr is a terminal, and one
 * worker thread with a lock and a condition (the frame writer's; the C++
 * library's threads are missing from some Windows toolchains).
 * Folders and renames come from the sync library's file-system layer
 * (lib/fs.h).
 *
 * Ownership: a ChildProcess is a plain record owned by its caller; it owns
 * the pipe's writing end while running. A zero-filled record is valid (not
 * running) and child_finish on it answers -1 and does nothing.
 *
 * Threads: child_start and child_finish on one thread; the pipe may be
 * written from another thread in between (one writer at a time). The stop
 * flag is set from a signal handler and read from any thread.
 *
 * Failures: answered as 0 (or -1), with errno set where the system sets it;
 * nothing is printed here, the caller says what failed.
 */
#ifndef QUILLMERE_CAPTURE_OS_H
#define QUILLMERE_CAPTURE_OS_H

#include <stddef.h>
#include <stdio.h>

/* A child process whose standard input is a pipe from us. */
struct ChildProcess {
    FILE* input; /* writing end of the child's stdin; null when not running */
    long pid;    /* process id (POSIX); 0 when not running or not known */
};

/* Starts argv[0] (searched on PATH when it names no folder) with argv as
 * its arguments, stdin a pipe from us, stdout discarded, stderr ours.
 * 1 running, 0 failed (errno says why: ENOENT for a missing program). */
int child_start(ChildProcess* child, const char* const* argv);

/* Closes the pipe (the child sees the end of its input), waits for the
 * child and zero-fills the record. The child's exit code; -1 when it was
 * not running or ended by a signal. */
int child_finish(ChildProcess* child);

/* 1 when `name` is a program that child_start can start: a path to an
 * executable file, or a name found in a PATH folder. */
int program_exists(const char* name);

/* Catches Ctrl-C and SIGTERM from now on (each sets the stop flag, once
 * they come) and keeps a closed pipe from killing the process. */
void catch_stop_signals(void);

/* The signal number that asked us to stop, or 0. */
int stop_signal(void);

/* 1 when stderr is a terminal (a progress line may then be redrawn). */
int stderr_is_terminal(void);

/* A lock with one condition to wait on; opaque, made by os_lock_create. */
struct OsLock;

/* A running thread; opaque, made by os_thread_start. */
struct OsThread;

/* A new lock, or null when out of resources. */
OsLock* os_lock_create(void);

/* Destroys a lock nobody holds or waits on; null is fine. */
void os_lock_destroy(OsLock* lock);

/* Takes the lock, waiting while another thread holds it. */
void os_lock_take(OsLock* lock);

/* Gives the lock back. */
void os_lock_give(OsLock* lock);

/* With the lock taken: gives it back, waits for os_lock_wake (or a spurious
 * wake-up; callers test their condition again) and takes it again. */
void os_lock_wait(OsLock* lock);

/* Wakes every thread waiting on the lock's condition. */
void os_lock_wake(OsLock* lock);

/* Starts fn(arg) on a new thread; null when it cannot be started. */
OsThread* os_thread_start(void (*fn)(void*), void* arg);

/* Waits for the thread to end and frees it; null is fine. */
void os_thread_join(OsThread* thread);

#endif
