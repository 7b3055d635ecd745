/* capture_encoder: a video capture's encoder process and its files.
 *
 * The soundtrack is decoded by miniaudio's decoder, as the player decodes
 * it, from the sample the player would seek to for --from, for exactly
 * N / fps seconds (silence past its end), into a raw sound file beside the
 * video: OUT.part.pcm, whose name goes as soon as it is made where the
 * system allows (ffmpeg reads it through a descriptor). ffmpeg (--ffmpeg, or
 * found on PATH) then reads raw RGBA frames from our pipe, through the
 * frame writer, and the sound from that file, and writes OUT.part, which it
 * gets open (process.h), not a name to open: H.264 in yuv420p (crf 18,
 * BT.709), AAC in MP4, FLAC in Matroska. When it has finished, OUT.part is
 * renamed to OUT; the sound file is removed either way. Both files are
 * created exclusively: one that is there belongs to another capture.
 *
 * Usage: encoder_load_soundtrack once the programs are built; encoder_open
 * with the capture's settings and its frame writer; after the writer has
 * finished, encoder_end, then encoder_rename_video when all went well, and
 * encoder_remove_part_files either way; encoder_release in the teardown.
 *
 * Ownership: a CaptureEncoder is a plain record inside the Capture; it owns
 * the soundtrack's decoder, the encoder process, its pipe record and its
 * files, and it removes only the files it made. A zero-filled record is
 * valid and encoder_release on it, or twice, is harmless.
 *
 * Threads: the capture loop's; the frame writer's thread writes into the
 * pipe through `pipe` between encoder_open and encoder_end.
 *
 * Failures: one line on stderr each, with its cause ("OUT.part exists:
 * another capture is writing OUT (remove it if none is)", "Cannot start
 * 'ffmpeg': ...", "Cannot write 'OUT.part.pcm': ..."); how the frames'
 * writes ended stays in `pipe` for the capture's last line. A stop signal
 * while the sound is written ends encoder_open quietly: the caller says it.
 */
#ifndef QUILLMERE_CAPTURE_ENCODER_H
#define QUILLMERE_CAPTURE_ENCODER_H

#include "audio_file.h"
#include "capture_settings.h"
#include "frame_writer.h"
#include "process.h"

#include <miniaudio.h>

/* The encoder, its input and its output. */
struct CaptureEncoder {
    AudioFileVfs soundtrack_file; /* how `soundtrack` reads its file */
    ma_decoder soundtrack;        /* the soundtrack's decoder */
    int soundtrack_ready;         /* 1 while `soundtrack` must be released */
    ChildProcess process;         /* ffmpeg, while running */
    EncoderPipe pipe;             /* the frames' way into ffmpeg, and how the last write ended */
    ChildFile part_file;          /* OUT.part, open while ffmpeg writes it */
    ChildFile pcm_file;           /* the sound, open while ffmpeg reads it */
    char part_path[4200];         /* OUT.part, once we made it: the video until it is whole */
    char pcm_path[4200];          /* OUT.part.pcm, while we made it and it has a name */
};

/* Opens `path` with miniaudio's decoder, without a device: "Audio loaded:
 * PATH (N.NN sec)", or the reason and "Continuing without audio.", as the
 * player says them. Answers the soundtrack's length in seconds, 0 without. */
double encoder_load_soundtrack(CaptureEncoder* e, const char* path);

/* Opens the video output of `s` (its end resolved): OUT.part, taken
 * exclusively (a second capture to the same OUT stops here), the sound
 * file, then ffmpeg, and starts `writer` feeding it. 1 ready, 0 failed
 * (reported) or stopped by a signal (not said). */
int encoder_open(CaptureEncoder* e, const CaptureSettings* s, FrameWriter* writer);

/* Ends the encoder: waits for it to finish the file when every frame went
 * in (`all_sent`), else ends it at once. Its exit code (-1: ended by a
 * signal). */
int encoder_end(CaptureEncoder* e, int all_sent);

/* Moves the finished OUT.part to `out`. 1 done, 0 failed (reported; the
 * caller removes what is left). */
int encoder_rename_video(CaptureEncoder* e, const char* out);

/* Closes the encoder's files and removes those we made that are still
 * there: the unfinished video and the sound. */
void encoder_remove_part_files(CaptureEncoder* e);

/* Ends a running encoder, removes what it left, releases the decoder;
 * zero-fills the record. */
void encoder_release(CaptureEncoder* e);

#endif
