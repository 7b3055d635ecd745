// replace_file.cpp: writing a whole file safely, through the file-system
// layer. The bytes go to a new temporary file beside the target, created
// exclusively under a short unique name, flushed to disk, then renamed over
// the target, so the old file stays whole until the new one is complete and
// a planted link or a long target name cannot get in the way. A set of
// files is written whole before the first of them is renamed.
#include "fs.h"
#include "sync.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The longest path taken; track paths are far shorter, tools' paths may not be.
#define FILE_PATH_MAX 4096

// Makes every folder on `path` before its last '/'; 0 or an errno value.
static int make_leading_dirs(const char *path, void (*made_dir)(const char *dir))
{
    char temp[FILE_PATH_MAX];
    size_t len = strlen(path);
    if (len >= sizeof(temp))
        return ENAMETOOLONG;
    memcpy(temp, path, len + 1);
    // A leading '/' names the root, which is never made.
    for (char *slash = strchr(temp[0] == '/' ? temp + 1 : temp, '/'); slash;
         slash = strchr(slash + 1, '/')) {
        if (slash == temp || slash[-1] == '/')
            continue;  // "a//b": the empty name between is no folder
        *slash = '\0';
        int err = fs_dir_status(temp);
        if (err == ENOENT) {
            err = fs_make_dir(temp);
            if (err == 0 && made_dir)
                made_dir(temp);
        }
        if (err != 0)
            return err;
        *slash = '/';
    }
    return 0;
}

// Creates a new temporary file beside `path`, named in `temp`, open for
// writing in `*f`, first making the missing folders on the way when
// `make_dirs`; 0, or an errno value with nothing left behind.
static int create_temp(const char *path, bool make_dirs, void (*made_dir)(const char *dir),
                       char temp[FILE_PATH_MAX + 32], struct fs_file **f)
{
    size_t len = strlen(path);
    if (len == 0 || path[len - 1] == '/')
        return EISDIR;
    int err = make_dirs ? make_leading_dirs(path, made_dir) : 0;
    if (err != 0)
        return err;

    // The temporary name is short whatever the target's: a target name of
    // up to 255 bytes, the most a folder entry holds, still leaves room.
    const char *slash = strrchr(path, '/');
    size_t dir_len = slash ? (size_t)(slash - path) + 1 : 0;
    if (dir_len + 20 > FILE_PATH_MAX + 32)
        return ENAMETOOLONG;
    err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; attempt++) {
        snprintf(temp, FILE_PATH_MAX + 32, "%.*s.%08lx.tmp", (int)dir_len, path,
                 fs_unique_number() & 0xfffffffful);
        err = fs_create_new(temp, path, f);
    }
    return err;
}

// Flushes and closes the temporary `f` named `temp` and renames it over
// `path` (skipped when `err`, the writing's outcome, is already a failure);
// the temporary is gone either way. 0 or an errno value.
static int finish_temp(struct fs_file *f, const char *temp, const char *path, int err)
{
    int closed = fs_sync_close(f);
    if (err == 0)
        err = closed;
    if (err == 0 && path)
        err = fs_rename_over(temp, path);
    if (err != 0)
        fs_remove(temp);
    return err;
}

// Writes `size` bytes to a new temporary file beside `path`, named in
// `temp`, flushed to disk; 0, or an errno value with nothing left behind.
static int write_temp(const char *path, const void *data, size_t size,
                      char temp[FILE_PATH_MAX + 32])
{
    struct fs_file *f = NULL;
    int err = create_temp(path, false, NULL, temp, &f);
    if (err != 0)
        return err;
    return finish_temp(f, temp, NULL, fs_write(f, data, size));
}

int sync_replace_file(const char *path, const void *data, size_t size,
                      void (*made_dir)(const char *dir))
{
    char temp[FILE_PATH_MAX + 32];
    struct fs_file *f = NULL;
    int err = create_temp(path, true, made_dir, temp, &f);
    if (err != 0)
        return err;
    return finish_temp(f, temp, path, fs_write(f, data, size));
}

int sync_replace_files(size_t n, const char *const *paths, const void *const *data,
                       const size_t *sizes, size_t *failed, size_t *replaced)
{
    *failed = 0;
    *replaced = 0;
    char(*temps)[FILE_PATH_MAX + 32] = (char(*)[FILE_PATH_MAX + 32]) malloc(n * sizeof(*temps));
    if (n > 0 && !temps)
        return ENOMEM;
    int err = 0;
    size_t written = 0;
    while (written < n && err == 0) {
        err = write_temp(paths[written], data[written], sizes[written], temps[written]);
        if (err == 0)
            written++;
    }
    size_t renamed = 0;
    while (err == 0 && renamed < n) {
        err = fs_rename_over(temps[renamed], paths[renamed]);
        if (err == 0)
            renamed++;
    }
    for (size_t i = renamed; i < written; i++)
        fs_remove(temps[i]);
    free(temps);
    if (err != 0)
        *failed = written < n ? written : renamed;
    *replaced = renamed;
    return err;
}

// A file being written through its temporary.
struct sync_replacement {
    struct fs_file *file;
    char path[FILE_PATH_MAX];
    char temp[FILE_PATH_MAX + 32];
};

int sync_replace_begin(const char *path, struct sync_replacement **out)
{
    *out = NULL;
    if (strlen(path) >= FILE_PATH_MAX)
        return ENAMETOOLONG;
    struct sync_replacement *r = (struct sync_replacement *)calloc(1, sizeof(*r));
    if (!r)
        return ENOMEM;
    int err = create_temp(path, false, NULL, r->temp, &r->file);
    if (err != 0) {
        free(r);
        return err;
    }
    strcpy(r->path, path);
    *out = r;
    return 0;
}

int sync_replace_write(struct sync_replacement *r, const void *data, size_t size)
{
    return fs_write(r->file, data, size);
}

int sync_replace_commit(struct sync_replacement *r)
{
    int err = finish_temp(r->file, r->temp, r->path, 0);
    free(r);
    return err;
}

void sync_replace_abort(struct sync_replacement *r)
{
    if (r)
        finish_temp(r->file, r->temp, NULL, EINTR);  // any failure: no rename
    free(r);
}

int sync_same_file(const char *a, const char *b)
{
    return fs_same_file(a, b);
}
