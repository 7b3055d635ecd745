/* capture_os on Windows: _popen through cmd.exe, the C runtime's signals. */
#include "capture_os.h"

#include <errno.h>
#include <io.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static volatile sig_atomic_t g_stop_signal = 0;

/* Remembers the first stop signal; the capture loop looks at it. */
static void on_stop_signal(int sig)
{
    if (g_stop_signal == 0)
        g_stop_signal = sig;
}

/* Appends `arg` in double quotes, a quote inside escaped with a backslash
 * (the C runtime's rule for argv). 0 when it does not fit. */
static int append_quoted(char* line, size_t size, const char* arg)
{
    size_t n = strlen(line);
    if (n + 3 >= size)
        return 0;
    if (n)
        line[n++] = ' ';
    line[n++] = '"';
    for (const char* p = arg; *p; ++p) {
        if (n + 3 >= size)
            return 0;
        if (*p == '"')
            line[n++] = '\\';
        line[n++] = *p;
    }
    line[n++] = '"';
    line[n] = '\0';
    return 1;
}

int child_start(ChildProcess* child, const char* const* argv)
{
    memset(child, 0, sizeof(*child));
    if (!program_exists(argv[0])) {
        errno = ENOENT;
        return 0;
    }
    /* cmd.exe /c strips one pair of quotes around the whole line. */
    char line[8192] = "\"";
    for (const char* const* a = argv; *a; ++a) {
        if (!append_quoted(line + 1, sizeof(line) - 2, *a))
            return 0;
    }
    strcat(line, "\"");
    /* stdout to NUL: the encoder writes its output file, never the console. */
    if (strlen(line) + 12 >= sizeof(line))
        return 0;
    strcat(line, " >NUL");
    child->input = _popen(line, "wb");
    return child->input != NULL;
}

int child_finish(ChildProcess* child)
{
    if (!child->input)
        return -1;
    const int code = _pclose(child->input);
    memset(child, 0, sizeof(*child));
    return code;
}

int program_exists(const char* name)
{
    if (!name || !name[0])
        return 0;
    char found[MAX_PATH];
    return SearchPathA(NULL, name, ".exe", MAX_PATH, found, NULL) > 0;
}

void catch_stop_signals(void)
{
    signal(SIGINT, on_stop_signal);
    signal(SIGTERM, on_stop_signal);
}

int stop_signal(void)
{
    return (int)g_stop_signal;
}

int stderr_is_terminal(void)
{
    return _isatty(_fileno(stderr));
}

struct OsLock {
    CRITICAL_SECTION section;
    CONDITION_VARIABLE cond;
};

struct OsThread {
    HANDLE handle;
    void (*fn)(void*);
    void* arg;
};

OsLock* os_lock_create(void)
{
    OsLock* lock = (OsLock*)malloc(sizeof(OsLock));
    if (!lock)
        return NULL;
    InitializeCriticalSection(&lock->section);
    InitializeConditionVariable(&lock->cond);
    return lock;
}

void os_lock_destroy(OsLock* lock)
{
    if (!lock)
        return;
    DeleteCriticalSection(&lock->section);
    free(lock);
}

void os_lock_take(OsLock* lock)
{
    EnterCriticalSection(&lock->section);
}

void os_lock_give(OsLock* lock)
{
    LeaveCriticalSection(&lock->section);
}

void os_lock_wait(OsLock* lock)
{
    SleepConditionVariableCS(&lock->cond, &lock->section, INFINITE);
}

void os_lock_wake(OsLock* lock)
{
    WakeAllConditionVariable(&lock->cond);
}

/* The thread's entry: runs the caller's function. */
static DWORD WINAPI run_thread(LPVOID arg)
{
    OsThread* t = (OsThread*)arg;
    t->fn(t->arg);
    return 0;
}

OsThread* os_thread_start(void (*fn)(void*), void* arg)
{
    OsThread* t = (OsThread*)malloc(sizeof(OsThread));
    if (!t)
        return NULL;
    t->fn = fn;
    t->arg = arg;
    t->handle = CreateThread(NULL, 0, run_thread, t, 0, NULL);
    if (!t->handle) {
        free(t);
        return NULL;
    }
    return t;
}

void os_thread_join(OsThread* thread)
{
    if (!thread)
        return;
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    free(thread);
}
