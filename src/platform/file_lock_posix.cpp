/* file_lock on POSIX: flock on a descriptor opened with O_NOFOLLOW. */
#include "file_lock.h"

#include "fs_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

/* The process id written in the lock file at descriptor fd; 0 when none. */
static long holder_of(int fd)
{
    char text[24] = "";
    const ssize_t got = pread(fd, text, sizeof(text) - 1, 0);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    return file_lock_holder_in(text);
}

int file_lock_take(FileLock* lock, const char* path, long* holder)
{
    memset(lock, 0, sizeof(*lock));
    *holder = 0;
    /* O_NONBLOCK: a FIFO planted under the name is never waited on. */
    const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    struct stat st;
    int err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (!err && flock(fd, LOCK_EX | LOCK_NB) != 0)
        err = errno == EWOULDBLOCK ? EAGAIN : errno;
    if (err) {
        if (err == EAGAIN)
            *holder = holder_of(fd);
        close(fd);
        return err;
    }
    char text[24];
    const int n = snprintf(text, sizeof(text), "%ld\n", (long)getpid());
    err = ftruncate(fd, 0) != 0 ? errno : 0;
    if (!err && lseek(fd, 0, SEEK_SET) < 0)
        err = errno;
    if (!err)
        err = fs_write_all(fd, text, (size_t)n);
    if (err) {
        close(fd); /* the lock goes with it */
        return err;
    }
    lock->held = 1;
    lock->handle = fd;
    return 0;
}

void file_lock_release(FileLock* lock)
{
    if (lock->held)
        close((int)lock->handle);
    memset(lock, 0, sizeof(*lock));
}
