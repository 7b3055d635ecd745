/* audio_file: a miniaudio VFS over the sync library's file layer. */
#include "audio_file.h"

#include "fs.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

/* An open soundtrack: the layer's file, its size at the open, and where the
 * next read starts (the layer seeks only from the start). */
struct AudioFileHandle {
    struct fs_file* file;
    unsigned long long size;
    unsigned long long position;
};

/* miniaudio's result for a failure of the file layer. */
static ma_result result_of(int err)
{
    // Turns the file layer's error number into miniaudio's result: 0 is success, the sync
    // library's not-a-file code is MA_INVALID_FILE, and any number not listed here is MA_IO_ERROR.
    switch (err) {
    case 0:
        return MA_SUCCESS;
    case SYNC_ENOTFILE:
        return MA_INVALID_FILE;
    case ENOENT:
        return MA_DOES_NOT_EXIST;
    case EACCES:
    case EPERM:
        return MA_ACCESS_DENIED;
    case ENOTDIR:
        return MA_NOT_DIRECTORY;
    case ENAMETOOLONG:
        return MA_PATH_TOO_LONG;
    case ELOOP:
        return MA_TOO_MANY_LINKS;
    case ENOMEM:
        return MA_OUT_OF_MEMORY;
    default:
        return MA_IO_ERROR;
    }
}

static ma_result on_open(ma_vfs* vfs, const char* path, ma_uint32 mode, ma_vfs_file* out)
{
    *out = NULL;
    // Only plain reading is accepted, so the write callback below is never reached through a
    // handle opened here.
    if (mode != MA_OPEN_MODE_READ)
        return MA_INVALID_OPERATION; /* a soundtrack is only read */
    AudioFileHandle* h = (AudioFileHandle*)calloc(1, sizeof(*h));
    if (!h)
        return MA_OUT_OF_MEMORY;
    const int err = fs_open_read(path, &h->file, &h->size);
    if (err != 0) {
        // MA_INVALID_FILE alone does not say why the open failed, so a refused non-file is also
        // marked on the VFS record for the caller to read.
        if (err == SYNC_ENOTFILE)
            ((AudioFileVfs*)vfs)->not_a_file = 1;
        free(h);
        return result_of(err);
    }
    *out = h;
    return MA_SUCCESS;
}

/* Wide paths are Windows' alone, and this program gives UTF-8 ones. */
static ma_result on_open_w(ma_vfs*, const wchar_t*, ma_uint32, ma_vfs_file* out)
{
    *out = NULL;
    return MA_NOT_IMPLEMENTED;
}

static ma_result on_close(ma_vfs*, ma_vfs_file file)
{
    AudioFileHandle* h = (AudioFileHandle*)file;
    fs_close(h->file);
    free(h);
    return MA_SUCCESS;
}

static ma_result on_read(ma_vfs*, ma_vfs_file file, void* dst, size_t size, size_t* got)
{
    AudioFileHandle* h = (AudioFileHandle*)file;
    size_t total = 0;
    int err = 0;
    // One fs_read may return fewer bytes than asked, so reading repeats until the request is
    // filled, an error comes, or a read returns nothing (end of file).
    while (total < size) {
        size_t n = 0;
        err = fs_read(h->file, (char*)dst + total, size - total, &n);
        if (err != 0 || n == 0)
            break;
        total += n;
    }
    // The position grows by the bytes actually delivered, even when an error ends the loop, so
    // on_tell stays in step with the file layer's cursor.
    h->position += total;
    if (got)
        *got = total;
    if (err != 0)
        return result_of(err);
    // A short read at the end still succeeds: with 1000 bytes left, a 4096-byte request gives 1000
    // and MA_SUCCESS, and the next one gives 0 and MA_AT_END.
    return total == 0 && size > 0 ? MA_AT_END : MA_SUCCESS;
}

static ma_result on_write(ma_vfs*, ma_vfs_file, const void*, size_t, size_t* written)
{
    if (written)
        *written = 0;
    return MA_INVALID_OPERATION;
}

static ma_result on_seek(ma_vfs*, ma_vfs_file file, ma_int64 offset, ma_seek_origin origin)
{
    AudioFileHandle* h = (AudioFileHandle*)file;
    // Seeking from the end counts from the size recorded at open.
    const long long base = origin == ma_seek_origin_start     ? 0
                           : origin == ma_seek_origin_current ? (long long)h->position
                                                              : (long long)h->size;
    // Targets below 0 or past LLONG_MAX are refused: at position 100, offset -150 from current
    // gives 150 > 100, so MA_BAD_SEEK.
    if ((offset < 0 && -offset > base) || (offset > 0 && offset > LLONG_MAX - base))
        return MA_BAD_SEEK;
    const unsigned long long to = (unsigned long long)(base + offset);
    const int err = fs_seek(h->file, to);
    if (err != 0)
        return result_of(err);
    // The position moves only after the layer's seek succeeded.
    h->position = to;
    return MA_SUCCESS;
}

static ma_result on_tell(ma_vfs*, ma_vfs_file file, ma_int64* cursor)
{
    *cursor = (ma_int64)((AudioFileHandle*)file)->position;
    return MA_SUCCESS;
}

static ma_result on_info(ma_vfs*, ma_vfs_file file, ma_file_info* info)
{
    info->sizeInBytes = ((AudioFileHandle*)file)->size;
    return MA_SUCCESS;
}

void audio_file_vfs_init(AudioFileVfs* vfs)
{
    vfs->callbacks.onOpen = on_open;
    vfs->callbacks.onOpenW = on_open_w;
    vfs->callbacks.onClose = on_close;
    vfs->callbacks.onRead = on_read;
    vfs->callbacks.onWrite = on_write;
    vfs->callbacks.onSeek = on_seek;
    vfs->callbacks.onTell = on_tell;
    vfs->callbacks.onInfo = on_info;
    vfs->not_a_file = 0;
}

ma_result audio_file_open_decoder(AudioFileVfs* vfs, const char* path,
                                  const ma_decoder_config* config, ma_decoder* decoder)
{
    // The flag is cleared first, so a refusal from an earlier open on this record is not mistaken
    // for this one's.
    vfs->not_a_file = 0;
    return ma_decoder_init_vfs((ma_vfs*)vfs, path, config, decoder);
}
