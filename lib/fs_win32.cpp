// fs_win32.cpp: the file-system layer on Windows. Paths arrive as UTF-8 and
// go to the wide-character calls.
#include "fs.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

struct fs_file {
    HANDLE h;  // the open handle
};

// The nearest errno value of a Windows error.
static int errno_of(DWORD e)
{
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

// `path` in UTF-16, malloc'd; null when it cannot be converted.
static wchar_t *wide(const char *path)
{
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, NULL, 0);
    if (n <= 0)
        return NULL;
    wchar_t *w = (wchar_t *)malloc((size_t)n * sizeof(wchar_t));
    if (w && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, w, n) != n) {
        free(w);
        w = NULL;
    }
    return w;
}

int fs_dir_status(const char *path)
{
    wchar_t *w = wide(path);
    if (!w)
        return EINVAL;
    DWORD attr = GetFileAttributesW(w);
    DWORD e = GetLastError();
    free(w);
    if (attr == INVALID_FILE_ATTRIBUTES)
        return errno_of(e);
    return (attr & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
}

int fs_make_dir(const char *path)
{
    wchar_t *w = wide(path);
    if (!w)
        return EINVAL;
    int err = CreateDirectoryW(w, NULL) ? 0 : errno_of(GetLastError());
    free(w);
    return err;
}

int fs_create_new(const char *path, const char *like, struct fs_file **out)
{
    *out = NULL;
    // Windows files carry no POSIX permissions; a read-only old file makes
    // the rename fail instead, which is reported.
    (void)like;
    wchar_t *w = wide(path);
    if (!w)
        return EINVAL;
    struct fs_file *f = (struct fs_file *)malloc(sizeof(*f));
    if (!f) {
        free(w);
        return ENOMEM;
    }
    // CREATE_NEW fails on any existing name, a link included.
    f->h = CreateFileW(w, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD e = GetLastError();
    free(w);
    if (f->h == INVALID_HANDLE_VALUE) {
        free(f);
        return errno_of(e);
    }
    *out = f;
    return 0;
}

int fs_write(struct fs_file *f, const void *data, size_t size)
{
    const char *p = (const char *)data;
    while (size > 0) {
        DWORD chunk = size > 0x40000000u ? 0x40000000u : (DWORD)size, done = 0;
        if (!WriteFile(f->h, p, chunk, &done, NULL))
            return errno_of(GetLastError());
        p += done;
        size -= done;
    }
    return 0;
}

int fs_sync_close(struct fs_file *f)
{
    int err = FlushFileBuffers(f->h) ? 0 : errno_of(GetLastError());
    if (!CloseHandle(f->h) && err == 0)
        err = errno_of(GetLastError());
    free(f);
    return err;
}

int fs_rename_over(const char *from, const char *to)
{
    wchar_t *wf = wide(from), *wt = wide(to);
    int err = EINVAL;
    if (wf && wt)
        err = MoveFileExW(wf, wt, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                  ? 0
                  : errno_of(GetLastError());
    // Windows refuses to replace a folder with "access denied"; say what
    // POSIX's rename says, so that the reason reads the same everywhere.
    if (err == EACCES) {
        const DWORD attrs = GetFileAttributesW(wt);
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
            err = EISDIR;
    }
    free(wf);
    free(wt);
    return err;
}

int fs_read_regular(const char *path, size_t max_size, char **data, size_t *size)
{
    *data = NULL;
    *size = 0;
    wchar_t *w = wide(path);
    if (!w)
        return EINVAL;
    // A folder cannot be opened this way at all: say what it is first.
    const DWORD attrs = GetFileAttributesW(w);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        free(w);
        return EINVAL;
    }
    HANDLE h = CreateFileW(w, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD e = GetLastError();
    free(w);
    if (h == INVALID_HANDLE_VALUE)
        return errno_of(e);
    LARGE_INTEGER length;
    length.QuadPart = 0;
    int err = GetFileType(h) != FILE_TYPE_DISK                 ? EINVAL
              : !GetFileSizeEx(h, &length)                     ? errno_of(GetLastError())
              : (unsigned long long)length.QuadPart > max_size ? EFBIG
                                                               : 0;
    char *buf = NULL;
    size_t len = 0, cap = 0;
    while (err == 0) {
        // Sized by the file's length, but the file may grow while it is read.
        if (len == cap) {
            size_t want = cap == 0 ? (size_t)length.QuadPart + 1 : cap * 2;
            if (want > max_size + 1)
                want = max_size + 1;
            if (want <= cap) {
                err = EFBIG;
                break;
            }
            char *grown = (char *)realloc(buf, want);
            if (!grown) {
                err = ENOMEM;
                break;
            }
            buf = grown;
            cap = want;
        }
        const size_t room = cap - len;
        DWORD chunk = room > 0x40000000u ? 0x40000000u : (DWORD)room, done = 0;
        if (!ReadFile(h, buf + len, chunk, &done, NULL))
            err = errno_of(GetLastError());
        else if (done == 0)
            break;
        len += done;
    }
    if (err == 0 && len > max_size)
        err = EFBIG;
    CloseHandle(h);
    if (err != 0 || len == 0) {
        free(buf);
        return err;
    }
    *data = buf;
    *size = len;
    return 0;
}

void fs_remove(const char *path)
{
    wchar_t *w = wide(path);
    if (w)
        DeleteFileW(w);
    free(w);
}

unsigned long fs_unique_number(void)
{
    static unsigned long calls;
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (unsigned long)GetCurrentProcessId() * 2654435761ul ^
           (unsigned long)t.QuadPart * 40503ul ^ ++calls * 97ul;
}
