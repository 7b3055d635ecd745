// fs_posix.cpp: the file-system layer on POSIX systems.
#include "fs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

struct fs_file {
    int fd;  // the open descriptor
};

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

int fs_write(struct fs_file *f, const void *data, size_t size)
{
    const char *p = (const char *)data;
    while (size > 0) {
        ssize_t n = write(f->fd, p, size);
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

int fs_sync_close(struct fs_file *f)
{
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

int fs_read_regular(const char *path, size_t max_size, char **data, size_t *size)
{
    *data = NULL;
    *size = 0;
    // O_NONBLOCK: a FIFO would otherwise hold the open until a writer comes.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    int err = fstat(fd, &st) != 0                         ? errno
              : !S_ISREG(st.st_mode)                      ? EINVAL
              : (unsigned long long)st.st_size > max_size ? EFBIG
                                                          : 0;
    char *buf = NULL;
    size_t len = 0, cap = 0;
    while (err == 0) {
        // Sized by fstat, but the file may grow while it is read.
        if (len == cap) {
            size_t want = cap == 0 ? (size_t)st.st_size + 1 : cap * 2;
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
        ssize_t n = read(fd, buf + len, cap - len);
        if (n < 0) {
            if (errno != EINTR)
                err = errno;
            continue;
        }
        if (n == 0)
            break;
        len += (size_t)n;
    }
    close(fd);
    if (err == 0 && len > max_size)
        err = EFBIG;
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
    (void)unlink(path);
}

unsigned long fs_unique_number(void)
{
    static unsigned long calls;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (unsigned long)getpid() * 2654435761ul ^ (unsigned long)ts.tv_nsec * 40503ul ^
           ++calls * 97ul;
}
