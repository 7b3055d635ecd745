/* file_lock on Windows: LockFileEx on one byte far past the process id
 * (a locked range cannot be read by other handles, the id must be). */
#include "file_lock.h"

#include "fs_win32.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static const DWORD kLockedByteHigh = 1; /* the byte at 4 GiB: past any id */

/* The process id written in the lock file at handle h; 0 when none. */
static long holder_of(HANDLE h)
{
    char text[24] = "";
    OVERLAPPED at;
    memset(&at, 0, sizeof(at));
    DWORD got = 0;
    if (!ReadFile(h, text, sizeof(text) - 1, &got, &at) || got == 0)
        return 0;
    text[got] = '\0';
    return file_lock_holder_in(text);
}

int file_lock_take(FileLock* lock, const char* path, long* holder)
{
    memset(lock, 0, sizeof(*lock));
    *holder = 0;
    wchar_t* w = fs_path_wide(path);
    if (!w)
        return EINVAL;
    /* A reparse point (a link) under the name is opened itself, never
     * followed, and then refused as not a regular file. */
    HANDLE h = CreateFileW(w, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    const DWORD open_error = GetLastError();
    free(w);
    if (h == INVALID_HANDLE_VALUE)
        return fs_errno_of(open_error);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return EINVAL;
    }
    OVERLAPPED at;
    memset(&at, 0, sizeof(at));
    at.OffsetHigh = kLockedByteHigh;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD e = GetLastError();
        int err = fs_errno_of(e);
        if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) {
            err = EAGAIN;
            *holder = holder_of(h);
        }
        CloseHandle(h);
        return err;
    }
    char text[24];
    const int n = snprintf(text, sizeof(text), "%lu\n", (unsigned long)GetCurrentProcessId());
    DWORD done = 0;
    OVERLAPPED start;
    memset(&start, 0, sizeof(start));
    int err = 0;
    if (!WriteFile(h, text, (DWORD)n, &done, &start) || done != (DWORD)n)
        err = fs_errno_of(GetLastError());
    LARGE_INTEGER end;
    end.QuadPart = n;
    if (!err && (!SetFilePointerEx(h, end, NULL, FILE_BEGIN) || !SetEndOfFile(h)))
        err = fs_errno_of(GetLastError());
    if (err) {
        CloseHandle(h); /* the lock goes with it */
        return err;
    }
    lock->held = 1;
    lock->handle = (intptr_t)h;
    return 0;
}

void file_lock_release(FileLock* lock)
{
    if (lock->held)
        CloseHandle((HANDLE)lock->handle);
    memset(lock, 0, sizeof(*lock));
}
