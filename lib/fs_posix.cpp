// fs_posix.cpp: the file-system layer on POSIX systems.
#include "fs.h"
#include "fs_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#ifndef O_CLOEXEC
// Where the platform has no O_CLOEXEC, the flag becomes 0, so the open calls below still build and
// their descriptors simply stay open across exec.
#define O_CLOEXEC 0
#endif

// Each fs_file owns one descriptor, which fs_close or fs_sync_close closes before freeing the
// record.
struct fs_file {
    int fd;  // the open descriptor
};

int fs_open_read(const char *path, struct fs_file **out, unsigned long long *size)
{
    *out = NULL;
    *size = 0;
    // O_NONBLOCK: opening a pipe without a writer would wait for one. It
    // changes nothing for a regular file, and is cleared below all the same.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    int err = 0;
    // The checks run in order and stop at the first failure. O_NONBLOCK is cleared only for a
    // regular file, so later reads block as usual.
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = SYNC_ENOTFILE;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        err = errno;
    struct fs_file *f = NULL;
    // Memory is allocated only when every check passed. On any error the descriptor is closed
    // here, so a failed open leaves nothing open.
    if (err == 0 && !(f = (struct fs_file *)malloc(sizeof(*f))))
        err = ENOMEM;
    if (err != 0) {
        close(fd);
        return err;
    }
    f->fd = fd;
    *size = (unsigned long long)st.st_size;
    *out = f;
    return 0;
}

int fs_read(struct fs_file *f, void *data, size_t size, size_t *got)
{
    *got = 0;
    ssize_t n;
    // A read cut short by a signal is retried. A read may still return fewer than `size` bytes,
    // and 0 means the end of the file.
    do
        n = read(f->fd, data, size);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno;
    *got = (size_t)n;
    return 0;
}

int fs_seek(struct fs_file *f, unsigned long long offset)
{
    // The offset is refused above INT64_MAX, because the cast to the signed off_t would otherwise
    // turn it negative.
    if (offset > (unsigned long long)INT64_MAX)
        return EINVAL;
    return lseek(f->fd, (off_t)offset, SEEK_SET) < 0 ? errno : 0;
}

void fs_close(struct fs_file *f)
{
    close(f->fd);
    free(f);
}

int fs_dir_status(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int fs_make_dir(const char *path)
{
    return mkdir(path, 0777) == 0 ? 0 : errno;
}

int fs_create_new(const char *path, const char *like, struct fs_file **out)
{
    *out = NULL;
    struct fs_file *f = (struct fs_file *)malloc(sizeof(*f));
    if (!f)
        return ENOMEM;
    // O_EXCL with O_CREAT fails on any existing name, a dangling symbolic
    // link included, so a planted link cannot redirect the write.
    f->fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (f->fd < 0) {
        int err = errno;
        free(f);
        return err;
    }
    struct stat st;
    // Permissions are copied only when `like` exists and is a regular file; otherwise the file
    // keeps 0666 less the umask. If fchmod fails, the new file is removed so no stray file is
    // left.
    if (like && stat(like, &st) == 0 && S_ISREG(st.st_mode) &&
        fchmod(f->fd, st.st_mode & 07777) != 0) {
        int err = errno;
        close(f->fd);
        unlink(path);
        free(f);
        return err;
    }
    *out = f;
    return 0;
}

int fs_write_all(int fd, const void *data, size_t size)
{
    const char *p = (const char *)data;
    // Partial writes are resumed: if a 10-byte write returns 4, the loop advances by 4 and writes
    // the other 6.
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        size -= (size_t)n;
    }
    return 0;
}

int fs_write(struct fs_file *f, const void *data, size_t size)
{
    return fs_write_all(f->fd, data, size);
}

int fs_sync_close(struct fs_file *f)
{
    // An fsync error wins over a close error, but close and free happen either way.
    int err = fsync(f->fd) == 0 ? 0 : errno;
    if (close(f->fd) != 0 && err == 0)
        err = errno;
    free(f);
    return err;
}

int fs_rename_over(const char *from, const char *to)
{
    if (rename(from, to) != 0)
        return errno;
    // The rename is durable once the folder that holds it is flushed.
    const char *slash = strrchr(to, '/');
    // This takes the folder part of `to`: "a/b.trk" gives "a", "/b.trk" gives "/", and "b.trk"
    // gives ".". A failed folder flush is ignored, since the rename already succeeded.
    char *dir = slash ? strndup(to, (size_t)(slash - to) + (slash == to)) : strdup(".");
    if (dir) {
        int fd = open(dir, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            (void)fsync(fd);
            close(fd);
        }
        free(dir);
    }
    return 0;
}

int fs_same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void fs_remove(const char *path)
{
    (void)unlink(path);
}

unsigned long fs_unique_number(void)
{
    static unsigned long calls;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The counter keeps two calls in the same nanosecond from matching.
    return (unsigned long)getpid() * 2654435761ul ^ (unsigned long)ts.tv_nsec * 40503ul ^
           ++calls * 97ul;
}
