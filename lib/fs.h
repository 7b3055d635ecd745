// fs.h: the file-system layer under track files (internal to the library).
//
// What saving a file needs from the platform, and nothing more: look a folder
// up, make one, create a new file exclusively, write it, flush it to disk,
// rename it over another file in one step, and remove it; and, for readers
// that must not be blocked by what stands under a name, read a whole regular
// file. fs_posix.cpp and
// fs_win32.cpp are the two bodies; the code above them holds no platform
// test. Paths are NUL-terminated byte strings ('/' separates folders; UTF-8
// on Windows).
//
// Failures: every call returns 0 or an errno value (Windows errors are
// mapped to the nearest one), so that the caller can say why. Threads: any;
// nothing here keeps state.
#ifndef QUILLMERE_FS_H
#define QUILLMERE_FS_H

#include <stddef.h>

// An open file being written; owned by the caller until fs_sync_close.
struct fs_file;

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

// Removes the file `path`; failures are ignored (used to clean up).
void fs_remove(const char *path);

// Reads the whole regular file `path`: *data gets a malloc'd buffer of *size
// bytes (the caller frees it; null when empty). Nothing but a regular file
// is opened for reading, and the open never waits, so a FIFO or a device
// planted under the name cannot block the caller: EINVAL for anything that
// is not a regular file (a folder, a FIFO, a socket, a device), ENOENT when
// nothing is there, EFBIG when it holds more than `max_size` bytes (less
// than SIZE_MAX).
int fs_read_regular(const char *path, size_t max_size, char **data, size_t *size);

// A number that differs between processes and calls, for unique names.
unsigned long fs_unique_number(void);

#endif
