/* audio_quiet: keeps the sound libraries' own chatter off stderr.
 *
 * miniaudio loads the system's sound libraries at run time and tries them in
 * turn until one gives a playback device. Where none does (no sound server,
 * no sound card) the player says so in its own words; the libraries should
 * say nothing. JACK is left out of miniaudio's build altogether
 * (miniaudio_impl.c); ALSA's library prints every failed lookup of its
 * configuration through an error handler of its own, which this module
 * replaces with one that prints nothing. Windows' audio interfaces print
 * nothing, so its body is empty.
 *
 * Usage: audio_quiet_sound_libraries before the first playback device is
 * opened; later calls do nothing. The library stays loaded for the rest of
 * the process, so that the handler outlives miniaudio's own load and unload
 * of it.
 *
 * Threads: main thread, before miniaudio's threads exist.
 * Failures: none reported; without the library there is nothing to quiet.
 */
#ifndef QUILLMERE_AUDIO_QUIET_H
#define QUILLMERE_AUDIO_QUIET_H

/* Silences the sound libraries' diagnostics for the rest of the process. */
void audio_quiet_sound_libraries(void);

#endif
