/* process on Windows: CreateProcessW in a job object, an overlapped named
 * pipe written with deadlines, files held open without delete sharing, the
 * C runtime's signals. */
#include "process.h"

#include "fs_win32.h"

#include <errno.h>
#include <io.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

static volatile sig_atomic_t g_stop_signal = 0;

static const DWORD kPollMilliseconds = 100; /* how often a wait looks at the stop flag */
static const DWORD kPipeBytes = 65536;      /* the pipe's buffer, and the largest write */

/* Remembers the first stop signal; the capture loop looks at it. */
static void on_stop_signal(int sig)
{
    if (g_stop_signal == 0)
        g_stop_signal = sig;
}

int child_file_create(ChildFile* f, const char* path, int slot)
{
    memset(f, 0, sizeof(*f));
    wchar_t* w = fs_path_wide(path);
    if (!w)
        return EINVAL;
    /* CREATE_NEW fails on any existing name, a link included. No
     * FILE_SHARE_DELETE: while we hold it, nobody renames or deletes it, so
     * the name the child opens stays this file. */
    HANDLE h = CreateFileW(w, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    const DWORD e = GetLastError();
    free(w);
    if (h == INVALID_HANDLE_VALUE)
        return fs_errno_of(e);
    f->open = 1;
    f->handle = (intptr_t)h;
    f->slot = slot;
    snprintf(f->child_path, sizeof(f->child_path), "%s", path);
    return 0;
}

int child_file_write(ChildFile* f, const void* data, size_t size)
{
    const char* p = (const char*)data;
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : (DWORD)size;
        DWORD done = 0;
        if (!WriteFile((HANDLE)f->handle, p, chunk, &done, NULL))
            return fs_errno_of(GetLastError());
        p += done;
        size -= done;
    }
    return 0;
}

int child_file_unlink_open(ChildFile* f, const char* path)
{
    (void)f;
    (void)path;
    return 0; /* the child opens it by name */
}

int child_file_is_at(const ChildFile* f, const char* path)
{
    (void)path;
    return f->open; /* our handle kept the name from being moved */
}

void child_file_close(ChildFile* f)
{
    if (f->open)
        CloseHandle((HANDLE)f->handle);
    memset(f, 0, sizeof(*f));
}

/* Appends `arg` to the wide command line as the C runtime splits it back:
 * in double quotes, a quote inside escaped, and the backslashes before a
 * quote (the closing one included) doubled. 0 when it does not fit. */
static int append_argument(wchar_t* line, size_t size, const char* arg)
{
    wchar_t* w = fs_wide(arg);
    if (!w)
        return 0;
    size_t n = wcslen(line);
    /* At most two characters each, the quotes, a space and the end. */
    if (n + 2 * wcslen(w) + 4 > size) {
        free(w);
        return 0;
    }
    if (n)
        line[n++] = L' ';
    line[n++] = L'"';
    size_t backslashes = 0;
    for (const wchar_t* p = w; *p; ++p) {
        if (*p == L'\\') {
            ++backslashes;
            continue;
        }
        const size_t repeat = *p == L'"' ? 2 * backslashes + 1 : backslashes;
        for (size_t i = 0; i < repeat; ++i)
            line[n++] = L'\\';
        backslashes = 0;
        line[n++] = *p;
    }
    for (size_t i = 0; i < 2 * backslashes; ++i)
        line[n++] = L'\\';
    line[n++] = L'"';
    line[n] = L'\0';
    free(w);
    return 1;
}

/* An inheritable handle to NUL for the child's stdout. */
static HANDLE open_null(void)
{
    SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
    return CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, 0, NULL);
}

int child_start(ChildProcess* child, const char* const* argv, ChildFile* const* files, int count)
{
    (void)files; /* the child opens them by name, which our handles hold */
    (void)count;
    memset(child, 0, sizeof(*child));
    wchar_t program[MAX_PATH];
    wchar_t* name = fs_wide(argv[0]);
    const DWORD found = name ? SearchPathW(NULL, name, L".exe", MAX_PATH, program, NULL) : 0;
    free(name);
    if (found == 0 || found >= MAX_PATH) {
        errno = ENOENT;
        return 0;
    }
    static wchar_t line[32768];
    line[0] = L'\0';
    for (const char* const* a = argv; *a; ++a) {
        if (!append_argument(line, sizeof(line) / sizeof(line[0]), *a)) {
            errno = E2BIG;
            return 0;
        }
    }

    /* Our end is overlapped, so that child_write can wait with a deadline. */
    static LONG pipes = 0;
    wchar_t pipe_name[96];
    swprintf(pipe_name, 96, L"\\\\.\\pipe\\quillmere-capture-%lu-%ld", GetCurrentProcessId(),
             InterlockedIncrement(&pipes));
    HANDLE ours = CreateNamedPipeW(
        pipe_name, PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBytes, 0, 0, NULL);
    if (ours == INVALID_HANDLE_VALUE) {
        errno = fs_errno_of(GetLastError());
        return 0;
    }
    SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
    HANDLE theirs = CreateFileW(pipe_name, GENERIC_READ, 0, &sa, OPEN_EXISTING, 0, NULL);
    HANDLE null_out = open_null();
    HANDLE err_out = GetStdHandle(STD_ERROR_HANDLE);
    if (err_out && err_out != INVALID_HANDLE_VALUE)
        SetHandleInformation(err_out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    /* A job object holds the child and whatever it starts: ending the job
     * ends them all, and so does our own end, however it comes. */
    HANDLE job = CreateJobObjectW(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    memset(&limits, 0, sizeof(limits));
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));

    STARTUPINFOW si;
    memset(&si, 0, sizeof(si));
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = theirs;
    si.hStdOutput = null_out;
    si.hStdError = err_out;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof(pi));
    /* Its own console process group: Ctrl-C reaches us alone, who decide. */
    const BOOL started =
        theirs != INVALID_HANDLE_VALUE && null_out != INVALID_HANDLE_VALUE && job &&
        CreateProcessW(program, line, NULL, NULL, TRUE, CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP,
                       NULL, NULL, &si, &pi);
    const DWORD e = GetLastError();
    if (theirs != INVALID_HANDLE_VALUE)
        CloseHandle(theirs);
    if (null_out != INVALID_HANDLE_VALUE)
        CloseHandle(null_out);
    if (!started) {
        CloseHandle(ours);
        if (job)
            CloseHandle(job);
        errno = fs_errno_of(e);
        return 0;
    }
    AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    child->running = 1;
    child->input = (intptr_t)ours;
    child->pid = (long)pi.dwProcessId;
    child->group = (intptr_t)job;
    child->process = (intptr_t)pi.hProcess;
    return 1;
}

ChildWrite child_write(ChildProcess* child, const void* data, size_t size, double stall_seconds)
{
    if (!child->running) {
        errno = EPIPE;
        return CHILD_BROKEN;
    }
    HANDLE pipe = (HANDLE)child->input;
    OVERLAPPED ov;
    memset(&ov, 0, sizeof(ov));
    ov.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!ov.hEvent) {
        errno = ENOMEM;
        return CHILD_BROKEN;
    }
    const char* p = (const char*)data;
    ChildWrite result = CHILD_WROTE;
    ULONGLONG last_taken = GetTickCount64();
    while (size > 0 && result == CHILD_WROTE) {
        const DWORD chunk = size > kPipeBytes ? kPipeBytes : (DWORD)size;
        ResetEvent(ov.hEvent);
        DWORD done = 0;
        if (!WriteFile(pipe, p, chunk, NULL, &ov) && GetLastError() != ERROR_IO_PENDING) {
            errno = fs_errno_of(GetLastError());
            result = CHILD_BROKEN;
            break;
        }
        /* Waits for the write a tenth of a second at a time. */
        while (WaitForSingleObject(ov.hEvent, kPollMilliseconds) == WAIT_TIMEOUT) {
            if (stop_signal())
                result = CHILD_STOPPED;
            else if ((double)(GetTickCount64() - last_taken) / 1000.0 >= stall_seconds)
                result = CHILD_STALLED;
            if (result != CHILD_WROTE) {
                CancelIoEx(pipe, &ov);
                break;
            }
        }
        if (!GetOverlappedResult(pipe, &ov, &done, TRUE)) {
            if (result == CHILD_WROTE) {
                errno = fs_errno_of(GetLastError());
                result = CHILD_BROKEN;
            }
            break;
        }
        p += done;
        size -= done;
        if (done > 0)
            last_taken = GetTickCount64();
    }
    CloseHandle(ov.hEvent);
    return result;
}

int child_finish(ChildProcess* child, double wait_seconds)
{
    if (!child->running)
        return -1;
    CloseHandle((HANDLE)child->input); /* the child sees the end of its input */
    HANDLE process = (HANDLE)child->process;
    const ULONGLONG deadline = GetTickCount64() + (ULONGLONG)(wait_seconds * 1000.0);
    DWORD waited = WaitForSingleObject(process, 0);
    while (waited == WAIT_TIMEOUT && !stop_signal() &&
           (wait_seconds < 0 || GetTickCount64() < deadline))
        waited = WaitForSingleObject(process, kPollMilliseconds / 5);
    int ended_by_us = 0;
    if (waited != WAIT_OBJECT_0) {
        TerminateJobObject((HANDLE)child->group, 1);
        WaitForSingleObject(process, INFINITE);
        ended_by_us = 1;
    }
    DWORD code = 0;
    const int known = GetExitCodeProcess(process, &code);
    /* Whatever the child left running in its job goes with it. */
    TerminateJobObject((HANDLE)child->group, 1);
    CloseHandle((HANDLE)child->group);
    CloseHandle(process);
    memset(child, 0, sizeof(*child));
    return ended_by_us || !known ? -1 : (int)code;
}

void child_kill(ChildProcess* child)
{
    (void)child_finish(child, 0.0);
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

int regular_file_at(const char* path)
{
    wchar_t* name = fs_path_wide(path);
    if (!name)
        return 0;
    const DWORD attributes = GetFileAttributesW(name);
    free(name);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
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
