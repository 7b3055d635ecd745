/* audio_adapter: the soundtrack player over miniaudio's engine. */
#include "audio_adapter.h"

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

int audio_open_decoder(ma_decoder* decoder, AudioFileVfs* vfs, const char* filename,
                       const ma_decoder_config* config)
{
    const ma_result result = audio_file_open_decoder(vfs, filename, config, decoder);
    if (result != MA_SUCCESS && vfs->not_a_file) {
        fprintf(stderr, "Not a file: %s\n", filename);
        return 0;
    }
    if (result != MA_SUCCESS) {
        fprintf(stderr, "miniaudio: cannot open '%s': %s\n", filename,
                ma_result_description(result));
        return 0;
    }
    return 1;
}

int audio_init(AudioPlayer* player, const char* filename)
{
    if (player == NULL || filename == NULL || filename[0] == '\0') {
        return 0;
    }
    memset(player, 0, sizeof(*player));

    /* The file is tried on its own first: a file that cannot be decoded then
     * costs no playback device, whose start and stop on a sound server take
     * over a second. The decoder is the one the sound's stream uses, so it
     * fails with the same result. */
    audio_file_vfs_init(&player->vfs);
    ma_decoder probe;
    if (!audio_open_decoder(&probe, &player->vfs, filename, NULL)) {
        return 0;
    }
    ma_decoder_uninit(&probe);

    audio_quiet_sound_libraries();
    /* The stream opens the file again, through the same check: a file
     * swapped for a pipe since the probe is refused, not waited on. */
    ma_engine_config config = ma_engine_config_init();
    config.pResourceManagerVFS = &player->vfs;
    ma_result result = ma_engine_init(&config, &player->engine);
    if (result != MA_SUCCESS) {
        fprintf(stderr, "miniaudio: ma_engine_init failed: %s\n", ma_result_description(result));
        return 0;
    }
    player->engine_ready = 1;

    /* Streamed: decoded as it plays by the resource manager's job thread. */
    const ma_uint32 flags = MA_SOUND_FLAG_STREAM | MA_SOUND_FLAG_NO_SPATIALIZATION;
    result = ma_sound_init_from_file(&player->engine, filename, flags, NULL, NULL, &player->sound);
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
    if (player->sound_ready) {
        ma_sound_uninit(&player->sound);
        player->sound_ready = 0;
    }
    if (player->engine_ready) {
        ma_engine_uninit(&player->engine);
        player->engine_ready = 0;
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
