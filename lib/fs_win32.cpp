// fs_win32.cpp: the file-system layer on Windows. Paths arrive as UTF-8 and
// go to the wide-character calls.
#include "fs.h"
#include "fs_win32.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

struct fs_file {
    HANDLE h;  // the open handle
};

int fs_errno_of(DWORD e)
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
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

wchar_t *fs_wide(const char *text)
{
    UINT page = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    int n = MultiByteToWideChar(page, flags, text, -1, NULL, 0);
    if (n <= 0) {
        page = CP_ACP;
        flags = 0;
        n = MultiByteToWideChar(page, flags, text, -1, NULL, 0);
    }
    if (n <= 0)
        return NULL;
    wchar_t *w = (wchar_t *)malloc((size_t)n * sizeof(wchar_t));
    if (w && MultiByteToWideChar(page, flags, text, -1, w, n) != n) {
        free(w);
        w = NULL;
    }
    return w;
}

int fs_open_read(const char *path, struct fs_file **out, unsigned long long *size)
{
    *out = NULL;
    *size = 0;
    wchar_t *w = fs_wide(path);
    if (!w)
        return EINVAL;
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder is refused ("access
    // denied"); it is told apart by its attributes.
    HANDLE h = CreateFileW(w, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD e = GetLastError();
    int err = 0;
    if (h == INVALID_HANDLE_VALUE) {
        DWORD attrs = GetFileAttributesW(w);
        err = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)
                  ? SYNC_ENOTFILE
                  : fs_errno_of(e);
    }
    free(w);
    if (err != 0)
        return err;
    LARGE_INTEGER n;
    // A pipe or a console is no disk file, and its size means nothing.
    if (GetFileType(h) != FILE_TYPE_DISK)
        err = SYNC_ENOTFILE;
    else if (!GetFileSizeEx(h, &n))
        err = fs_errno_of(GetLastError());
    struct fs_file *f = NULL;
    if (err == 0 && !(f = (struct fs_file *)malloc(sizeof(*f))))
        err = ENOMEM;
    if (err != 0) {
        CloseHandle(h);
        return err;
    }
    f->h = h;
    *size = (unsigned long long)n.QuadPart;
    *out = f;
    return 0;
}

int fs_read(struct fs_file *f, void *data, size_t size, size_t *got)
{
    DWORD chunk = size > 0x40000000u ? 0x40000000u : (DWORD)size, done = 0;
    *got = 0;
    if (!ReadFile(f->h, data, chunk, &done, NULL))
        return fs_errno_of(GetLastError());
    *got = done;
    return 0;
}

void fs_close(struct fs_file *f)
{
    CloseHandle(f->h);
    free(f);
}

int fs_dir_status(const char *path)
{
    wchar_t *w = fs_wide(path);
    if (!w)
        return EINVAL;
    DWORD attr = GetFileAttributesW(w);
    DWORD e = GetLastError();
    free(w);
    if (attr == INVALID_FILE_ATTRIBUTES)
        return fs_errno_of(e);
    return (attr & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
}

int fs_make_dir(const char *path)
{
    wchar_t *w = fs_wide(path);
    if (!w)
        return EINVAL;
    int err = CreateDirectoryW(w, NULL) ? 0 : fs_errno_of(GetLastError());
    free(w);
    return err;
}

int fs_create_new(const char *path, const char *like, struct fs_file **out)
{
    *out = NULL;
    // Windows files carry no POSIX permissions; a read-only old file makes
    // the rename fail instead, which is reported.
    (void)like;
    wchar_t *w = fs_wide(path);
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
        return fs_errno_of(e);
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
            return fs_errno_of(GetLastError());
        p += done;
        size -= done;
    }
    return 0;
}

int fs_sync_close(struct fs_file *f)
{
    int err = FlushFileBuffers(f->h) ? 0 : fs_errno_of(GetLastError());
    if (!CloseHandle(f->h) && err == 0)
        err = fs_errno_of(GetLastError());
    free(f);
    return err;
}

int fs_rename_over(const char *from, const char *to)
{
    wchar_t *wf = fs_wide(from), *wt = fs_wide(to);
    int err = EINVAL;
    if (wf && wt)
        err = MoveFileExW(wf, wt, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                  ? 0
                  : fs_errno_of(GetLastError());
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

void fs_remove(const char *path)
{
    wchar_t *w = fs_wide(path);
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
