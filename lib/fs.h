// fs.h: the file-system layer under track files (internal to the library).
//
// What reading and saving a file need from the platform, and nothing more:
// open a regular file for reading without waiting on anything else, read it
// from any position, look a folder up, make one, create a new file
// exclusively, write it, flush it to disk, rename it over another file in one
// step, and remove it. fs_posix.cpp and
// fs_win32.cpp are the two bodies; the code above them holds no platform
// test. Paths are NUL-terminated byte strings ('/' separates folders; UTF-8
// on Windows).
//
// Failures: every call returns 0 or an errno value (Windows errors are
// mapped to the nearest one), so that the caller can say why, or
// SYNC_ENOTFILE (sync.h) for a path that names no regular file. Threads:
// any; nothing here keeps state.
#ifndef QUILLMERE_FS_H
#define QUILLMERE_FS_H

#include "sync.h"

#include <stddef.h>

// An open file, being read or written; owned by the caller until fs_close
// or fs_sync_close.
struct fs_file;

// Opens the regular file `path` for reading, and its size in `*size`. What
// is not a regular file (a folder, a pipe, a device) is never waited on: it
// gives SYNC_ENOTFILE, the only way a pipe without a writer cannot block.
int fs_open_read(const char *path, struct fs_file **out, unsigned long long *size);

// Reads up to `size` bytes; `*got` is how many, 0 at the end of the file.
int fs_read(struct fs_file *f, void *data, size_t size, size_t *got);

// Moves the read position of `f` to byte `offset` from the start (a
// position past the end reads nothing).
int fs_seek(struct fs_file *f, unsigned long long offset);

// Closes a file opened for reading.
void fs_close(struct fs_file *f);

// 0 when `path` is a folder, ENOTDIR when it is something else, ENOENT when
// nothing is there.
int fs_dir_status(const char *path);

// Makes the folder `path` (its parent must exist).
int fs_make_dir(const char *path);

// Creates `path` exclusively: EEXIST when anything stands there, a symbolic
// link included, which is never followed. The new file gets the permissions
// of the file at `like` when there is one, else the defaults for new files.
int fs_create_new(const char *path, const char *like, struct fs_file **out);

// Writes all `size` bytes.
int fs_write(struct fs_file *f, const void *data, size_t size);

// Flushes the file to disk and closes it; the handle is gone either way.
int fs_sync_close(struct fs_file *f);

// Renames `from` over `to` in one step (the old `to`, if any, is replaced
// whole) and makes the change durable.
int fs_rename_over(const char *from, const char *to);

// 1 when `a` and `b` both exist and are the same file (device and file
// number), else 0.
int fs_same_file(const char *a, const char *b);

// Removes the file `path`; failures are ignored (used to clean up).
void fs_remove(const char *path);

// A number that differs between processes and calls, for unique names.
unsigned long fs_unique_number(void);

#endif
