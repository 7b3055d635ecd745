// read_file.cpp: reading a whole file, through the file-system layer, which
// refuses at once what is not a regular file instead of waiting on it, and
// the one wording of its failure.
#include "fs.h"
#include "sync.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int sync_read_file(const char *path, size_t max, char **data, size_t *size)
{
    *data = NULL;
    *size = 0;
    struct fs_file *f = NULL;
    unsigned long long length = 0;
    int err = fs_open_read(path, &f, &length);
    if (err != 0)
        return err;
    if (length > (unsigned long long)max) {
        fs_close(f);
        return EFBIG;
    }
    char *buf = (char *)malloc((size_t)length + 1);
    if (!buf) {
        fs_close(f);
        return ENOMEM;
    }
    // The size is the one seen at the open: a file that grows meanwhile is
    // read as it was, one that shrinks as far as it goes.
    size_t have = 0;
    while (have < (size_t)length) {
        size_t got = 0;
        err = fs_read(f, buf + have, (size_t)length - have, &got);
        if (err != 0 || got == 0)
            break;
        have += got;
    }
    fs_close(f);
    if (err != 0) {
        free(buf);
        return err;
    }
    buf[have] = '\0';
    *data = buf;
    *size = have;
    return 0;
}

const char *sync_read_failure(int err, size_t max, char why[SYNC_WHY_MAX])
{
    const size_t mib = (size_t)1 << 20;
    if (err == SYNC_ENOTFILE)
        snprintf(why, SYNC_WHY_MAX, "not a file");
    else if (err == EFBIG && max % mib == 0)
        snprintf(why, SYNC_WHY_MAX, "larger than %zu MiB", max / mib);
    else if (err == EFBIG)
        snprintf(why, SYNC_WHY_MAX, "larger than %zu bytes", max);
    else
        snprintf(why, SYNC_WHY_MAX, "cannot read: %s", strerror(err));
    return why;
}
