/* audio_adapter: the soundtrack player over miniaudio's engine. */
#include "audio_adapter.h"

#include "audio_jobs.h"
#include "audio_quiet.h"

#include <stdio.h>
#include <string.h>

/* x bounded to lo..hi; the lower bound is tested first. */
static double clampd(double x, double lo, double hi)
{
    if (x < lo)
        return lo;
    if (x > hi)
        return hi;
    return x;
}

/* `seconds` bounded to 0..length, or only below when the length is 0
 * (unknown). */
static double bounded_seconds(double seconds, float length_seconds)
{
    const double upper = length_seconds > 0.0f ? (double)length_seconds : seconds;
    return clampd(seconds, 0.0, upper);
}

/* A usable player: non-null, with a sound loaded. */
static int has_sound(const AudioPlayer* player)
{
    return player != NULL && player->sound_ready;
}

/* Says why `filename` did not open, given miniaudio's `result` and the
 * VFS it was opened through. */
static void report_open_failure(const AudioFileVfs* vfs, const char* filename, ma_result result)
{
    if (vfs->not_a_file)
        fprintf(stderr, "Not a file: %s\n", filename);
    else
        fprintf(stderr, "miniaudio: cannot open '%s': %s\n", filename,
                ma_result_description(result));
}

int audio_open_decoder(ma_decoder* decoder, AudioFileVfs* vfs, const char* filename,
                       const ma_decoder_config* config)
{
    const ma_result result = audio_file_open_decoder(vfs, filename, config, decoder);
    if (result != MA_SUCCESS) {
        report_open_failure(vfs, filename, result);
        return 0;
    }
    return 1;
}

/* Opens the engine, at `sample_rate` (0: the device's own), on the first
 * back end whose context and playback device both come up, trying them in
 * miniaudio's order as miniaudio does when left to choose; each back end's
 * library is quieted just before it is tried. The last failure otherwise. */
static ma_result open_engine(AudioPlayer* player, ma_uint32 sample_rate)
{
    ma_backend backends[MA_BACKEND_COUNT];
    size_t count = 0;
    ma_result result = ma_get_enabled_backends(backends, MA_BACKEND_COUNT, &count);
    if (result == MA_SUCCESS)
        result = MA_NO_BACKEND;
    for (size_t i = 0; i < count; ++i) {
        audio_quiet_backend(backends[i]);
        result = ma_context_init(&backends[i], 1, NULL, &player->context);
        if (result != MA_SUCCESS)
            continue;
        ma_engine_config config = ma_engine_config_init();
        config.pContext = &player->context;
        config.pResourceManager = &player->resources;
        config.sampleRate = sample_rate;
        result = ma_engine_init(&config, &player->engine);
        if (result == MA_SUCCESS) {
            player->context_ready = 1;
            player->engine_ready = 1;
            return MA_SUCCESS;
        }
        ma_context_uninit(&player->context);
    }
    return result;
}

int audio_init(AudioPlayer* player, const char* filename)
{
    if (player == NULL || filename == NULL || filename[0] == '\0') {
        return 0;
    }
    memset(player, 0, sizeof(*player));

    /* The resource manager that decodes the stream, made before the engine
     * so that the file is opened, once, before the playback device: a file
     * that cannot be decoded then costs no device, whose start and stop on
     * a sound server take over a second. Decoded as the file stores it, f32;
     * the engine converts to the device's layout. */
    audio_file_vfs_init(&player->vfs);
    ma_resource_manager_config resources = ma_resource_manager_config_init();
    resources.decodedFormat = ma_format_f32;
    resources.pVFS = &player->vfs;
    audio_jobs_config(&resources);
    ma_result result = ma_resource_manager_init(&resources, &player->resources);
    if (result != MA_SUCCESS) {
        fprintf(stderr, "miniaudio: ma_engine_init failed: %s\n", ma_result_description(result));
        return 0;
    }
    player->resources_ready = 1;

    /* Streamed: decoded as it plays by the resource manager's job thread.
     * Opening waits for the job, which makes the open's `not_a_file` this
     * thread's to read. */
    result = ma_resource_manager_data_source_init(&player->resources, filename,
                                                  MA_RESOURCE_MANAGER_DATA_SOURCE_FLAG_STREAM, NULL,
                                                  &player->stream);
    if (result != MA_SUCCESS) {
        report_open_failure(&player->vfs, filename, result);
        audio_uninit(player);
        return 0;
    }
    player->stream_ready = 1;

    /* The device is asked for the sound's own rate: where it plays at
     * another, the sound server or the device's converter resamples, with
     * its filter, and the mix has no rate to convert. */
    ma_uint32 stream_rate = 0;
    if (ma_data_source_get_data_format(&player->stream, NULL, NULL, &stream_rate, NULL, 0) !=
        MA_SUCCESS)
        stream_rate = 0;
    result = open_engine(player, stream_rate);
    if (result != MA_SUCCESS) {
        fprintf(stderr, "miniaudio: ma_engine_init failed: %s\n", ma_result_description(result));
        audio_uninit(player);
        return 0;
    }

    const ma_uint32 flags = MA_SOUND_FLAG_NO_SPATIALIZATION;
    result = ma_sound_init_from_data_source(&player->engine, &player->stream, flags, NULL,
                                            &player->sound);
    if (result != MA_SUCCESS) {
        fprintf(stderr, "miniaudio: cannot open '%s': %s\n", filename,
                ma_result_description(result));
        audio_uninit(player);
        return 0;
    }
    player->sound_ready = 1;

    ma_format format = ma_format_unknown;
    ma_uint32 channels = 0;
    ma_uint32 sample_rate = 0;
    result = ma_sound_get_data_format(&player->sound, &format, &channels, &sample_rate, NULL, 0);
    if (result != MA_SUCCESS || sample_rate == 0) {
        fprintf(stderr, "miniaudio: cannot query sound format.\n");
        audio_uninit(player);
        return 0;
    }
    player->sample_rate = sample_rate;

    /* No length from miniaudio leaves 0: seeking then has no upper bound. */
    player->length_seconds = 0.0f;
    (void)ma_sound_get_length_in_seconds(&player->sound, &player->length_seconds);
    return 1;
}

void audio_uninit(AudioPlayer* player)
{
    if (player == NULL) {
        return;
    }
    /* The sound before the stream it plays, the stream before the manager
     * that decodes it, the engine before the context it plays through. */
    if (player->sound_ready) {
        ma_sound_uninit(&player->sound);
        player->sound_ready = 0;
    }
    if (player->stream_ready) {
        ma_resource_manager_data_source_uninit(&player->stream);
        player->stream_ready = 0;
    }
    if (player->engine_ready) {
        ma_engine_uninit(&player->engine);
        player->engine_ready = 0;
    }
    if (player->context_ready) {
        ma_context_uninit(&player->context);
        player->context_ready = 0;
    }
    if (player->resources_ready) {
        ma_resource_manager_uninit(&player->resources);
        player->resources_ready = 0;
    }
    player->sample_rate = 0;
    player->length_seconds = 0.0f;
    player->seek_held = 0;
}

int audio_start(AudioPlayer* player)
{
    if (!has_sound(player)) {
        return 0;
    }
    if (ma_sound_at_end(&player->sound)) {
        if (ma_sound_seek_to_pcm_frame(&player->sound, 0) != MA_SUCCESS) {
            return 0;
        }
        player->seek_held = 0;
    }
    return ma_sound_start(&player->sound) == MA_SUCCESS ? 1 : 0;
}

int audio_stop(AudioPlayer* player)
{
    if (!has_sound(player)) {
        return 0;
    }
    return ma_sound_stop(&player->sound) == MA_SUCCESS ? 1 : 0;
}

int audio_toggle(AudioPlayer* player)
{
    if (!has_sound(player)) {
        return 0;
    }
    if (ma_sound_is_playing(&player->sound)) {
        return audio_stop(player);
    }
    return audio_start(player);
}

int audio_seek_frame(double seconds, ma_uint32 sample_rate, float length_seconds, ma_uint64* frame)
{
    if (sample_rate == 0 || frame == NULL) {
        return 0;
    }
    const double exact = bounded_seconds(seconds, length_seconds) * (double)sample_rate + 0.5;
    /* NaN, or a frame past what 64 bits hold (possible only when the length
     * is unknown), has no frame index: converting it would be undefined. */
    if (!(exact >= 0.0 && exact < 18446744073709551616.0)) {
        return 0;
    }
    *frame = (ma_uint64)exact;
    return 1;
}

int audio_seek(AudioPlayer* player, double seconds)
{
    if (!has_sound(player) || player->sample_rate == 0) {
        return 0;
    }
    ma_uint64 frame = 0;
    if (!audio_seek_frame(seconds, player->sample_rate, player->length_seconds, &frame)) {
        return 0;
    }
    if (ma_sound_seek_to_pcm_frame(&player->sound, frame) != MA_SUCCESS) {
        return 0;
    }
    player->seek_seconds = bounded_seconds(seconds, player->length_seconds);
    player->seek_frame = frame;
    player->seek_held = 1;
    return 1;
}

double audio_getpos(AudioPlayer* player)
{
    if (!has_sound(player)) {
        return 0.0;
    }
    ma_uint64 cursor = 0;
    if (player->sample_rate == 0 ||
        ma_sound_get_cursor_in_pcm_frames(&player->sound, &cursor) != MA_SUCCESS) {
        return 0.0;
    }
    /* Still on the frame a seek went to: the time asked for, not the
     * frame's, which may lie just before it. */
    if (player->seek_held && cursor == player->seek_frame) {
        return player->seek_seconds;
    }
    player->seek_held = 0;
    return (double)cursor / (double)player->sample_rate;
}

double audio_getlength(AudioPlayer* player)
{
    if (!has_sound(player)) {
        return 0.0;
    }
    return (double)player->length_seconds;
}

int audio_is_playing(AudioPlayer* player)
{
    if (!has_sound(player)) {
        return 0;
    }
    return ma_sound_is_playing(&player->sound) ? 1 : 0;
}
