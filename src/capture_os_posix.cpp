/* capture_os on POSIX systems: posix_spawnp, a pipe, sigaction. */
#include "capture_os.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp so the child inherits our whole environment.
extern char** environ;

// Zero until the first SIGINT or SIGTERM, then that signal's number. A volatile sig_atomic_t is
// the type a handler may write and normal code read.
static volatile sig_atomic_t g_stop_signal = 0;

/* Remembers the first stop signal; the capture loop looks at it. */
static void on_stop_signal(int sig)
{
    if (g_stop_signal == 0)
        g_stop_signal = sig;
}

int child_start(ChildProcess* child, const char* const* argv)
{
    // Zero-filled first so that every early return leaves a record that child_finish treats as not
    // running.
    memset(child, 0, sizeof(*child));
    int fds[2];
    // fds[0], the reading end, becomes the child's stdin; fds[1], the writing end, stays ours.
    if (pipe(fds) != 0)
        return 0;
    /* Our end must not leak into the child, or it never sees its input end. */
    (void)fcntl(fds[1], F_SETFD, FD_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end is dup'ed onto stdin, then its original number is closed in the child, so stdin
    // is the child's only copy of it.
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Only stdout is redirected; stderr is left alone, so the encoder's messages reach our stderr.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH when argv[0] has no slash. It returns an error number instead of
    // setting errno, hence the copy into errno below.
    const int err = posix_spawnp(&pid, argv[0], &actions, NULL, (char* const*)argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the read end on both paths. If we kept it, the pipe would still have a
    // reader after the child died, and writes would not fail with a broken pipe.
    close(fds[0]);
    if (err != 0) {
        close(fds[1]);
        errno = err;
        return 0;
    }
    child->input = fdopen(fds[1], "wb");
    if (!child->input) {
        close(fds[1]);
        // The child is already running with our pipe as its input, so it is terminated and reaped
        // rather than left behind.
        kill(pid, SIGTERM);
        waitpid(pid, NULL, 0);
        return 0;
    }
    child->pid = (long)pid;
    return 1;
}

int child_finish(ChildProcess* child)
{
    if (!child->input)
        return -1;
    // The pipe must be closed before waiting: the child reads until end of input, so waiting first
    // could block forever.
    fclose(child->input);
    int status = 0;
    pid_t got;
    // Retried on EINTR, since the stop handlers are installed without SA_RESTART and a Ctrl-C
    // during the wait would otherwise end it early.
    do
        got = waitpid((pid_t)child->pid, &status, 0);
    while (got < 0 && errno == EINTR);
    // Cleared even when the wait fails, so a second call answers -1.
    memset(child, 0, sizeof(*child));
    if (got < 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

/* 1 for an executable regular file. */
static int executable_file(const char* path)
{
    struct stat st;
    // S_ISREG is needed because a directory also passes access(X_OK). stat follows links, so a
    // link to an executable counts.
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

int program_exists(const char* name)
{
    if (!name || !name[0])
        return 0;
    // A name with a slash is a path, checked as is with no PATH search, as posix_spawnp does.
    if (strchr(name, '/'))
        return executable_file(name);
    const char* path = getenv("PATH");
    if (!path)
        return 0;
    char candidate[4096];
    // Walks the colon-separated entries. For PATH "/usr/bin::/bin" and name "ffmpeg" it tries
    // "/usr/bin/ffmpeg", "ffmpeg", then "/bin/ffmpeg".
    while (*path) {
        const char* end = strchr(path, ':');
        const size_t n = end ? (size_t)(end - path) : strlen(path);
        /* An empty entry means the working folder. */
        const int len = n ? snprintf(candidate, sizeof(candidate), "%.*s/%s", (int)n, path, name)
                          : snprintf(candidate, sizeof(candidate), "%s", name);
        // A candidate that would be 4096 bytes or longer is skipped rather than cut, so a
        // truncated path is never tested.
        if (len > 0 && (size_t)len < sizeof(candidate) && executable_file(candidate))
            return 1;
        // An entry without a following colon is the last one.
        if (!end)
            break;
        path = end + 1;
    }
    return 0;
}

void catch_stop_signals(void)
{
    struct sigaction sa;
    // sa_flags stays zero: no SA_RESTART, so blocking calls may fail with EINTR. The handler also
    // stays installed after each signal.
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    /* An encoder that died shows as a failed write, not as our death. */
    signal(SIGPIPE, SIG_IGN);
}

int stop_signal(void)
{
    return (int)g_stop_signal;
}

int stderr_is_terminal(void)
{
    return isatty(STDERR_FILENO);
}

struct OsLock {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

// Holds fn and arg for run_thread; it must live until os_thread_join frees it.
struct OsThread {
    pthread_t id;
    void (*fn)(void*);
    void* arg;
};

OsLock* os_lock_create(void)
{
    OsLock* lock = (OsLock*)malloc(sizeof(OsLock));
    if (!lock)
        return NULL;
    if (pthread_mutex_init(&lock->mutex, NULL) != 0) {
        free(lock);
        return NULL;
    }
    if (pthread_cond_init(&lock->cond, NULL) != 0) {
        pthread_mutex_destroy(&lock->mutex);
        free(lock);
        return NULL;
    }
    return lock;
}

void os_lock_destroy(OsLock* lock)
{
    if (!lock)
        return;
    pthread_cond_destroy(&lock->cond);
    pthread_mutex_destroy(&lock->mutex);
    free(lock);
}

void os_lock_take(OsLock* lock)
{
    pthread_mutex_lock(&lock->mutex);
}

void os_lock_give(OsLock* lock)
{
    pthread_mutex_unlock(&lock->mutex);
}

void os_lock_wait(OsLock* lock)
{
    pthread_cond_wait(&lock->cond, &lock->mutex);
}

void os_lock_wake(OsLock* lock)
{
    pthread_cond_broadcast(&lock->cond);
}

/* pthread's entry: runs the caller's function. */
static void* run_thread(void* arg)
{
    OsThread* t = (OsThread*)arg;
    // t is still valid here because only os_thread_join frees it, and only after pthread_join.
    t->fn(t->arg);
    return NULL;
}

OsThread* os_thread_start(void (*fn)(void*), void* arg)
{
    OsThread* t = (OsThread*)malloc(sizeof(OsThread));
    if (!t)
        return NULL;
    t->fn = fn;
    t->arg = arg;
    if (pthread_create(&t->id, NULL, run_thread, t) != 0) {
        free(t);
        return NULL;
    }
    return t;
}

void os_thread_join(OsThread* thread)
{
    if (!thread)
        return;
    // Joined before freeing, since the running thread reads the record.
    pthread_join(thread->id, NULL);
    free(thread);
}
