/* process on POSIX systems: posix_spawnp into a process group of its
 * own, a non-blocking pipe watched with poll, sigaction. */
#include "process.h"

#include "fs_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static volatile sig_atomic_t g_stop_signal = 0;

/* Remembers the first stop signal; the capture loop looks at it. */
static void on_stop_signal(int sig)
{
    if (g_stop_signal == 0)
        g_stop_signal = sig;
}

static const double kKillGraceSeconds = 0.5; /* from SIGTERM to SIGKILL */
static const int kPollMilliseconds = 100;    /* how often a wait looks at the stop flag */

/* Steady-clock seconds. */
static double monotonic_seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int child_file_create(ChildFile* f, const char* path, int slot)
{
    memset(f, 0, sizeof(*f));
    /* O_EXCL with O_CREAT fails on any existing name, a dangling link
     * included; O_NOFOLLOW says so twice. */
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    f->open = 1;
    f->handle = fd;
    f->slot = slot;
    snprintf(f->child_path, sizeof(f->child_path), "/dev/fd/%d", slot);
    return 0;
}

int child_file_write(ChildFile* f, const void* data, size_t size)
{
    return fs_write_all((int)f->handle, data, size);
}

int child_file_unlink_open(ChildFile* f, const char* path)
{
    return f->open && child_file_is_at(f, path) && unlink(path) == 0;
}

int child_file_is_at(const ChildFile* f, const char* path)
{
    struct stat mine, named;
    return f->open && fstat((int)f->handle, &mine) == 0 && lstat(path, &named) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

void child_file_close(ChildFile* f)
{
    if (f->open)
        close((int)f->handle);
    memset(f, 0, sizeof(*f));
}

int child_start(ChildProcess* child, const char* const* argv, ChildFile* const* files, int count)
{
    memset(child, 0, sizeof(*child));
    /* A child that ended shows as a failed write, not as our death. */
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    /* Our end must not leak into the child, or it never sees its input end;
     * and it never blocks: child_write waits on it with a deadline. */
    (void)fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    (void)fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    /* dup2 clears close-on-exec on the copy: the child keeps exactly these. */
    for (int i = 0; i < count; ++i)
        posix_spawn_file_actions_adddup2(&actions, (int)files[i]->handle, files[i]->slot);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    /* A process group of its own: ending it ends the child's own children,
     * and a terminal's Ctrl-C reaches us alone, who decide. */
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, argv[0], &actions, &attr, (char* const*)argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (err != 0) {
        close(fds[1]);
        errno = err;
        return 0;
    }
    child->running = 1;
    child->input = fds[1];
    child->pid = (long)pid;
    return 1;
}

ChildWrite child_write(ChildProcess* child, const void* data, size_t size, double stall_seconds)
{
    if (!child->running) {
        errno = EPIPE;
        return CHILD_BROKEN;
    }
    const int fd = (int)child->input;
    const char* p = (const char*)data;
    double last_taken = monotonic_seconds();
    while (size > 0) {
        if (stop_signal())
            return CHILD_STOPPED;
        const ssize_t n = write(fd, p, size);
        if (n > 0) {
            p += n;
            size -= (size_t)n;
            last_taken = monotonic_seconds();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return CHILD_BROKEN;
        if (monotonic_seconds() - last_taken >= stall_seconds)
            return CHILD_STALLED;
        struct pollfd pfd;
        pfd.fd = fd;
        pfd.events = POLLOUT;
        pfd.revents = 0;
        (void)poll(&pfd, 1, kPollMilliseconds);
    }
    return CHILD_WROTE;
}

/* Reaps the child if it has ended: 1 with its status, 0 still running. */
static int reaped(ChildProcess* child, int* status)
{
    pid_t got;
    do
        got = waitpid((pid_t)child->pid, status, WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        *status = -1; /* not ours to wait for any more: count it as gone */
    return got != 0;
}

/* The exit code of a waitpid status; -1 for a signal's end. */
static int exit_code_of(int status)
{
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Closes our end of the pipe once. */
static void close_input(ChildProcess* child)
{
    if (child->input >= 0)
        close((int)child->input);
    child->input = -1;
}

int child_finish(ChildProcess* child, double wait_seconds)
{
    if (!child->running)
        return -1;
    close_input(child);
    const pid_t group = (pid_t)child->pid;
    int status = 0;
    const double deadline = monotonic_seconds() + wait_seconds;
    int done = reaped(child, &status);
    while (!done && !stop_signal() && (wait_seconds < 0 || monotonic_seconds() < deadline)) {
        usleep(kPollMilliseconds * 1000 / 5);
        done = reaped(child, &status);
    }
    if (!done) {
        (void)kill(-group, SIGTERM);
        const double grace = monotonic_seconds() + kKillGraceSeconds;
        while (!done && monotonic_seconds() < grace) {
            usleep(10000);
            done = reaped(child, &status);
        }
    }
    /* Whatever is left of the group, the child itself if it lingers. */
    (void)kill(-group, SIGKILL);
    while (!done && waitpid(group, &status, 0) < 0 && errno == EINTR) {}
    memset(child, 0, sizeof(*child));
    return exit_code_of(status);
}

void child_kill(ChildProcess* child)
{
    (void)child_finish(child, 0.0);
}

/* 1 for an executable regular file. */
static int executable_file(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

int program_exists(const char* name)
{
    if (!name || !name[0])
        return 0;
    if (strchr(name, '/'))
        return executable_file(name);
    const char* path = getenv("PATH");
    if (!path)
        return 0;
    char candidate[4096];
    while (*path) {
        const char* end = strchr(path, ':');
        const size_t n = end ? (size_t)(end - path) : strlen(path);
        /* An empty entry means the working folder. */
        const int len = n ? snprintf(candidate, sizeof(candidate), "%.*s/%s", (int)n, path, name)
                          : snprintf(candidate, sizeof(candidate), "%s", name);
        if (len > 0 && (size_t)len < sizeof(candidate) && executable_file(candidate))
            return 1;
        if (!end)
            break;
        path = end + 1;
    }
    return 0;
}

void catch_stop_signals(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    /* Blocked ones too (a parent that blocks them around its fork): one
     * already sent is taken now. */
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stops, NULL);
    /* An encoder that died shows as a failed write, not as our death. */
    signal(SIGPIPE, SIG_IGN);
}

int stop_signal(void)
{
    return (int)g_stop_signal;
}

int regular_file_at(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int stderr_is_terminal(void)
{
    return isatty(STDERR_FILENO);
}

struct OsLock {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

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
    pthread_join(thread->id, NULL);
    free(thread);
}
