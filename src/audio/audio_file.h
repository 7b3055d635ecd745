/* audio_file: the soundtrack's file as miniaudio reads it.
 *
 * A miniaudio VFS over the sync library's file layer (lib/fs.h), the one
 * that reads shaders and track texts: a path is opened only when it names a
 * regular file. What is not one (a folder, a pipe, a device such as
 * /dev/zero) is refused at once, never waited on and never decoded without
 * end. The check is made on the open file itself, which was opened without
 * waiting (POSIX: O_NONBLOCK, then fstat), so a file swapped for a pipe
 * between a look at its name and the open cannot slip through: every open
 * of a soundtrack, miniaudio's own included, goes through here.
 *
 * Ownership: an AudioFileVfs is a plain record owned by whoever owns the
 * decoder or engine reading through it; it must outlive them and not move
 * meanwhile. Files opened through it are closed by miniaudio.
 *
 * Threads: any (miniaudio's job thread reads a stream through it); a
 * record's `not_a_file` is for the thread that opened, or for one that
 * waited for that open to end.
 *
 * Failures: an open answers miniaudio's result for the system's reason
 * (MA_DOES_NOT_EXIST for a missing file, ...), or MA_INVALID_FILE with
 * `not_a_file` set for what is no regular file.
 */
#ifndef QUILLMERE_AUDIO_FILE_H
#define QUILLMERE_AUDIO_FILE_H

#include <miniaudio.h>

/* The VFS; zero-filled it is not ready: audio_file_vfs_init it. */
struct AudioFileVfs {
    ma_vfs_callbacks callbacks; /* first, as miniaudio wants of a VFS */
    int not_a_file;             /* 1 once an open was refused: no regular file */
};

/* Makes `vfs` ready, `not_a_file` 0. */
void audio_file_vfs_init(AudioFileVfs* vfs);

/* Opens a decoder on `path` (`config` may be null for the file's own
 * format) through `vfs`, which it then reads through. MA_SUCCESS, or the
 * failure (vfs->not_a_file tells a refused non-file apart). */
ma_result audio_file_open_decoder(AudioFileVfs* vfs, const char* path,
                                  const ma_decoder_config* config, ma_decoder* decoder);

#endif
