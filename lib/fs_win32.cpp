// fs_win32.cpp: the file-system layer on Windows. Paths arrive as UTF-8 and
// go to the wide-character calls.
#include "fs.h"
#include "fs_win32.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

struct fs_file {
    HANDLE h;       // the open handle
    int read_only;  // a new file made read-only when it is closed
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

// The errno value of error `e` of a call on the path `w`. Windows says "not
// found" where a folder on the way is a file; POSIX says ENOTDIR, and so
// does this layer, so that the reason reads the same everywhere.
static int path_errno(DWORD e, const wchar_t *w)
{
    if (e != ERROR_PATH_NOT_FOUND && e != ERROR_FILE_NOT_FOUND && e != ERROR_DIRECTORY)
        return fs_errno_of(e);
    const size_t n = wcslen(w);
    wchar_t *p = (wchar_t *)malloc((n + 1) * sizeof(wchar_t));
    int err = fs_errno_of(e);
    if (!p)
        return err;
    memcpy(p, w, (n + 1) * sizeof(wchar_t));
    for (size_t i = wcsncmp(p, L"\\\\?\\", 4) == 0 ? 4 : 1; i < n; ++i) {
        if ((p[i] != L'/' && p[i] != L'\\') || p[i - 1] == L':' || p[i - 1] == L'/' ||
            p[i - 1] == L'\\')
            continue;  // no folder ends here ("C:/", "a//b")
        const wchar_t c = p[i];
        p[i] = 0;
        const DWORD attrs = GetFileAttributesW(p);
        p[i] = c;
        if (attrs == INVALID_FILE_ATTRIBUTES)
            break;
        if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            err = ENOTDIR;
            break;
        }
    }
    free(p);
    return err;
}

// `w` itself, or, when its full path would pass MAX_PATH (260 characters,
// less the 12 a folder's name must leave room for), that full path in the
// long form Windows takes up to 32767 characters ("\\?\C:\dir\..." or
// "\\?\UNC\server\share\..."), so that a path works however deep it lies,
// as on POSIX. Frees `w` when it returns another string; null when out of
// memory.
static wchar_t *long_form(wchar_t *w)
{
    if (wcsncmp(w, L"\\\\?\\", 4) == 0 || wcsncmp(w, L"\\\\.\\", 4) == 0)
        return w;                                        // a long or a device form already
    const DWORD n = GetFullPathNameW(w, 0, NULL, NULL);  // its length and NUL
    if (n == 0 || n <= MAX_PATH - 12)
        return w;  // short enough, or the call that uses it says why
    wchar_t *full = (wchar_t *)malloc(((size_t)n + 8) * sizeof(wchar_t));
    if (!full) {
        free(w);
        return NULL;
    }
    wcscpy(full, L"\\\\?\\");
    if (GetFullPathNameW(w, n, full + 4, NULL) >= n) {
        free(full);
        return w;
    }
    if (wcsncmp(full + 4, L"\\\\", 2) == 0) {  // \\server\share: "UNC\server\share"
        memmove(full + 8, full + 6, (wcslen(full + 6) + 1) * sizeof(wchar_t));
        memcpy(full + 4, L"UNC\\", 4 * sizeof(wchar_t));
    }
    free(w);
    return full;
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

wchar_t *fs_path_wide(const char *path)
{
    wchar_t *w = fs_wide(path);
    return w ? long_form(w) : NULL;
}

int fs_open_read(const char *path, struct fs_file **out, unsigned long long *size)
{
    *out = NULL;
    *size = 0;
    wchar_t *w = fs_path_wide(path);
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
                  : path_errno(e, w);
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

int fs_seek(struct fs_file *f, unsigned long long offset)
{
    if (offset > (unsigned long long)INT64_MAX)
        return EINVAL;
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)offset;
    return SetFilePointerEx(f->h, to, NULL, FILE_BEGIN) ? 0 : fs_errno_of(GetLastError());
}

void fs_close(struct fs_file *f)
{
    CloseHandle(f->h);
    free(f);
}

int fs_dir_status(const char *path)
{
    wchar_t *w = fs_path_wide(path);
    if (!w)
        return EINVAL;
    const DWORD attr = GetFileAttributesW(w);
    const int err = attr == INVALID_FILE_ATTRIBUTES     ? path_errno(GetLastError(), w)
                    : (attr & FILE_ATTRIBUTE_DIRECTORY) ? 0
                                                        : ENOTDIR;
    free(w);
    return err;
}

int fs_make_dir(const char *path)
{
    wchar_t *w = fs_path_wide(path);
    if (!w)
        return EINVAL;
    int err = CreateDirectoryW(w, NULL) ? 0 : path_errno(GetLastError(), w);
    free(w);
    return err;
}

int fs_create_new(const char *path, const char *like, struct fs_file **out)
{
    *out = NULL;
    // Of POSIX's permissions Windows keeps one: the read-only attribute,
    // which the new file takes from the old when it is closed (written
    // first, as POSIX writes a file created without write permission).
    int read_only = 0;
    if (like) {
        wchar_t *wl = fs_path_wide(like);
        const DWORD attrs = wl ? GetFileAttributesW(wl) : INVALID_FILE_ATTRIBUTES;
        read_only = attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY) &&
                    (attrs & FILE_ATTRIBUTE_READONLY);
        free(wl);
    }
    wchar_t *w = fs_path_wide(path);
    if (!w)
        return EINVAL;
    struct fs_file *f = (struct fs_file *)malloc(sizeof(*f));
    if (!f) {
        free(w);
        return ENOMEM;
    }
    f->read_only = read_only;
    // CREATE_NEW fails on any existing name, a link included.
    f->h = CreateFileW(w, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    int err = f->h == INVALID_HANDLE_VALUE ? path_errno(GetLastError(), w) : 0;
    free(w);
    if (err != 0) {
        free(f);
        return err;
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
    if (err == 0 && f->read_only) {
        FILE_BASIC_INFO info;  // zero times: left as they are
        memset(&info, 0, sizeof(info));
        info.FileAttributes = FILE_ATTRIBUTE_READONLY;
        if (!SetFileInformationByHandle(f->h, FileBasicInfo, &info, sizeof(info)))
            err = fs_errno_of(GetLastError());
    }
    if (!CloseHandle(f->h) && err == 0)
        err = fs_errno_of(GetLastError());
    free(f);
    return err;
}

// MoveFileEx over `to`, which Windows refuses when `to` is read-only while
// POSIX's rename replaces it (only the folder's permission counts there):
// the attribute is taken off for the move, and put back if it fails.
static int move_over(const wchar_t *from, const wchar_t *to)
{
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(from, to, flags))
        return 0;
    DWORD e = GetLastError();
    const DWORD attrs = GetFileAttributesW(to);
    if (e != ERROR_ACCESS_DENIED || attrs == INVALID_FILE_ATTRIBUTES ||
        (attrs & FILE_ATTRIBUTE_DIRECTORY) || !(attrs & FILE_ATTRIBUTE_READONLY) ||
        !SetFileAttributesW(to, attrs & ~FILE_ATTRIBUTE_READONLY))
        return fs_errno_of(e);
    if (MoveFileExW(from, to, flags))
        return 0;
    e = GetLastError();
    SetFileAttributesW(to, attrs);
    return fs_errno_of(e);
}

int fs_rename_over(const char *from, const char *to)
{
    wchar_t *wf = fs_path_wide(from), *wt = fs_path_wide(to);
    int err = EINVAL;
    if (wf && wt)
        err = move_over(wf, wt);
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

// The volume and file number of the file at `path`; false when it cannot
// be opened (a folder opens too, as on POSIX).
static bool file_identity(const char *path, BY_HANDLE_FILE_INFORMATION *info)
{
    wchar_t *w = fs_path_wide(path);
    HANDLE h = w ? CreateFileW(w, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL)
                 : INVALID_HANDLE_VALUE;
    free(w);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
}

int fs_same_file(const char *a, const char *b)
{
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return file_identity(a, &ia) && file_identity(b, &ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

void fs_remove(const char *path)
{
    wchar_t *w = fs_path_wide(path);
    // A read-only file is deleted only once it is made writable.
    if (w && !DeleteFileW(w) && GetLastError() == ERROR_ACCESS_DENIED) {
        const DWORD attrs = GetFileAttributesW(w);
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
            SetFileAttributesW(w, attrs & ~FILE_ATTRIBUTE_READONLY) && !DeleteFileW(w))
            SetFileAttributesW(w, attrs);
    }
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
