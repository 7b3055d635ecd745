/* process: what a capture needs from the operating system, in one small
 * layer with one body per platform (process_posix.cpp,
 * process_win32.cpp): an encoder child process fed through a pipe, the
 * files handed to it, the search of PATH, the stop signals, whether stderr
 * is a terminal, and one worker thread with a lock and a condition (the
 * frame writer's; the C++ library's threads are missing from some Windows
 * toolchains). Folders and renames come from the sync library's file-system
 * layer (lib/fs.h).
 *
 * The child: it runs in a group of its own (a process group on POSIX, a job
 * object on Windows), so that ending it ends whatever it started too. Its
 * input is a pipe that never blocks us: child_write gives up when a stop
 * signal comes or when the child takes nothing for a given time. The files
 * it writes or reads are created here exclusively, never through a link
 * planted under their names, and stay open in our hands while it runs: on
 * POSIX it reaches them through inherited descriptors ("/dev/fd/N"), so a
 * name swapped behind our back cannot redirect it; on Windows it opens them
 * by name, which our open handle keeps from being deleted or renamed.
 *
 * Ownership: ChildProcess and ChildFile are plain records owned by their
 * caller; each owns its open handles until child_finish / child_kill /
 * child_file_close. Zero-filled records are valid (not running, not open)
 * and the ending calls on them do nothing.
 *
 * Threads: child_start, child_finish and child_kill on one thread;
 * child_write may be called from another thread in between (one writer at
 * a time). The stop flag is set from a signal handler and read from any
 * thread.
 *
 * Failures: answered as 0 / an errno value / a ChildWrite, with errno set
 * where the system sets it; nothing is printed here, the caller says what
 * failed.
 */
#ifndef QUILLMERE_PROCESS_H
#define QUILLMERE_PROCESS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* A file made for a child process, open in our hands. */
struct ChildFile {
    int open;              /* 1 while `handle` is ours */
    intptr_t handle;       /* descriptor (POSIX) or HANDLE (Windows) */
    int slot;              /* POSIX: the descriptor number the child gets it as */
    char child_path[4300]; /* what the child is told to open */
};

/* A child process whose standard input is a pipe from us. */
struct ChildProcess {
    int running;      /* 1 between child_start and child_finish / child_kill */
    intptr_t input;   /* our end of the child's stdin (descriptor or HANDLE) */
    long pid;         /* the process id (POSIX: also its process group's) */
    intptr_t group;   /* Windows: the job object the child runs in */
    intptr_t process; /* Windows: the process handle */
};

/* How a child_write ended. */
enum ChildWrite {
    CHILD_WROTE = 0, /* every byte went into the pipe */
    CHILD_STOPPED,   /* a stop signal came first */
    CHILD_STALLED,   /* the child took nothing for the given time */
    CHILD_BROKEN     /* the child closed its input or ended (errno says why) */
};

/* Creates `path` exclusively, as a file for a child that will get it as
 * descriptor `slot` (3 and up; POSIX). Fails with EEXIST when anything
 * stands at `path`, a symbolic link included, which is never followed.
 * 0 or an errno value. */
int child_file_create(ChildFile* f, const char* path, int slot);

/* Writes all `size` bytes into the file. 0 or an errno value. */
int child_file_write(ChildFile* f, const void* data, size_t size);

/* Removes the name `path` of the open file where the child can still reach
 * it through its descriptor (POSIX): 1 done, so that nothing is left behind
 * whatever happens to us; 0 where the child needs the name (Windows). */
int child_file_unlink_open(ChildFile* f, const char* path);

/* 1 when `path` still names this very file (it was not replaced). */
int child_file_is_at(const ChildFile* f, const char* path);

/* Closes our handle; the file stays. */
void child_file_close(ChildFile* f);

/* Starts argv[0] (searched on PATH when it names no folder) with argv as
 * its arguments, in a group of its own: stdin a pipe from us, stdout
 * discarded, stderr ours, and the `count` files given (each as its slot).
 * From then on a closed pipe makes writes fail instead of ending us.
 * 1 running, 0 failed (errno says why: ENOENT for a missing program). */
int child_start(ChildProcess* child, const char* const* argv, ChildFile* const* files, int count);

/* Writes `size` bytes into the child's input. Waits while the pipe is full,
 * but gives up on a stop signal (within a tenth of a second) or once the
 * child has taken nothing for `stall_seconds`. */
ChildWrite child_write(ChildProcess* child, const void* data, size_t size, double stall_seconds);

/* Closes the pipe (the child sees the end of its input) and waits up to
 * `wait_seconds` (no limit when negative) for the child to exit; a stop
 * signal ends the wait. A child still running then is ended with
 * everything it started (politely, then within half a second for good).
 * The child is reaped and the record cleared. The child's exit code; -1
 * when it was not running, or was ended by a signal or by us. */
int child_finish(ChildProcess* child, double wait_seconds);

/* child_finish without waiting: ends the child now. */
void child_kill(ChildProcess* child);

/* 1 when `name` is a program that child_start can start: a path to an
 * executable file, or a name found in a PATH folder. */
int program_exists(const char* name);

/* Catches Ctrl-C and SIGTERM from now on (each sets the stop flag, once
 * they come), even where they were ignored (as a shell's background job
 * inherits Ctrl-C) or blocked (POSIX: one sent meanwhile comes now; call it
 * before any thread starts, which inherits the mask), and keeps a closed
 * pipe from killing the process. */
void catch_stop_signals(void);

/* The signal number that asked us to stop, or 0. */
int stop_signal(void);

/* 1 when a regular file stands at `path` itself: a symbolic link (or other
 * reparse point) there is never followed and never counts. */
int regular_file_at(const char* path);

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
