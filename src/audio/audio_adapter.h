/* audio_adapter: the soundtrack player.
 *
 * Plays one sound file through miniaudio's high-level engine on the system's
 * default playback device (miniaudio's null device when there is none, which
 * still advances playback in real time). The file is streamed: decoded while
 * it plays, never whole into memory, and opened only when it is a regular
 * file (audio_file), as shaders and track texts are. While a soundtrack is loaded its
 * playback position is the demo's timeline.
 *
 * Ownership: an AudioPlayer is a plain record owned by its caller; it embeds
 * the miniaudio records (the resource manager that decodes, the stream, the
 * back end's context, the engine, the sound), which point at one another, so
 * the record must not move between audio_init and audio_uninit. A zero-filled
 * record is a valid empty player; audio_uninit on it, or twice, does nothing.
 *
 * Threads: every function here is called from the main thread only.
 * miniaudio runs its own threads (the device's audio thread, the resource
 * manager's decoding thread, audio_jobs); they are reached only through
 * miniaudio calls, and the player takes no lock.
 *
 * Failures: audio_init prints one line on stderr saying what failed and
 * leaves an empty player. Every other operation answers 0 (or 0.0), without
 * a message, on failure or when no sound is loaded.
 */
#ifndef QUILLMERE_AUDIO_ADAPTER_H
#define QUILLMERE_AUDIO_ADAPTER_H

#include "audio_file.h"

#include <miniaudio.h>

/* The soundtrack player. Zero-filled means empty. */
struct AudioPlayer {
    AudioFileVfs vfs;                       /* how the stream opens the file */
    ma_resource_manager resources;          /* decodes the stream on its job thread */
    ma_resource_manager_data_source stream; /* the soundtrack's one decoder, streamed */
    ma_context context;                     /* the sound back end the engine plays through */
    ma_engine engine;                       /* playback device, mixing graph */
    ma_sound sound;                         /* the soundtrack, playing `stream` */
    ma_uint32 sample_rate;                  /* frames per second of the sound; 0 when empty */
    float length_seconds;                   /* length in seconds; 0 when empty or unknown */
    double seek_seconds;  /* time the last seek asked for, bounded as the seek bounded it */
    ma_uint64 seek_frame; /* frame that seek went to */
    int seek_held;        /* 1 after a seek: seek_seconds stands for seek_frame */
    int resources_ready;  /* 1 while `resources` must be released */
    int stream_ready;     /* 1 while `stream` must be released */
    int context_ready;    /* 1 while `context` must be released */
    int engine_ready;     /* 1 while `engine` must be released */
    int sound_ready;      /* 1 while `sound` must be released */
};

/* Loads `filename` into a stopped player at its first frame. 1 loaded, 0
 * failed (message on stderr, player empty). The file's stream, the one
 * decoder it is played through, is opened before the playback device, so
 * a file that cannot be decoded never opens the device. The device is then
 * asked for the sound's own rate, on the first of miniaudio's back ends, in
 * miniaudio's order, that gives one (a back end's library is loaded only
 * when it is tried, audio_quiet). A null player or an empty or null name
 * answers 0 silently and leaves the record untouched. */
int audio_init(AudioPlayer* player, const char* filename);

/* Opens a decoder on `filename` (the one a sound's stream uses; `config`
 * may be null for the file's own format) through `vfs` (audio_file: regular
 * files only), without any playback device; `vfs` must outlive the decoder.
 * 1 open (the caller uninits it), 0 failed: "Not a file: PATH" (a folder, a
 * pipe, a device) or "miniaudio: cannot open 'PATH': REASON" on stderr. */
int audio_open_decoder(ma_decoder* decoder, AudioFileVfs* vfs, const char* filename,
                       const ma_decoder_config* config);

/* Releases the sound, then the engine, and empties the record. Harmless on a
 * null pointer, a zero-filled record, or twice. */
void audio_uninit(AudioPlayer* player);

/* Starts or resumes playback at the current position; a sound that played to
 * its end starts again from frame 0. 1 playing, 0 failed. */
int audio_start(AudioPlayer* player);

/* Pauses playback, keeping the position. 1 paused, 0 failed. */
int audio_stop(AudioPlayer* player);

/* audio_stop when playing, audio_start otherwise; answers that result. */
int audio_toggle(AudioPlayer* player);

/* Moves playback to `seconds`, bounded to 0..length (no upper bound when the
 * length is unknown), to the nearest frame. Keeps the playing state.
 * The bounded time is kept: while the cursor stays on that frame,
 * audio_getpos answers it exactly (see there). 1 moved, 0 failed. */
int audio_seek(AudioPlayer* player, double seconds);

/* Frame that a seek to `seconds` goes to, for a sound of `sample_rate` frames
 * per second and `length_seconds` length (0: unknown, no upper bound): the
 * bounded seconds times the rate, halves rounded up. 1 with *frame set, 0
 * when there is no such frame (NaN, zero rate, beyond 64 bits). */
int audio_seek_frame(double seconds, ma_uint32 sample_rate, float length_seconds, ma_uint64* frame);

/* Playback position in seconds; 0.0 if empty. While the cursor is still on
 * the frame the last seek went to, that is the time the seek asked for
 * (bounded), bit for bit: a time made from a sync row, row / rows per
 * second, then gives back its row (a frame is rarely a whole row, and the
 * frame's own time can sit a hair below it). Otherwise it is the cursor's
 * frame over the sample rate, in double precision. */
double audio_getpos(AudioPlayer* player);

/* Length in seconds; 0.0 when empty or unknown. */
double audio_getlength(AudioPlayer* player);

/* 1 while playing, else 0. */
int audio_is_playing(AudioPlayer* player);

#endif
