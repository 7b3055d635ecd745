/* audio_quiet: keeps the sound libraries' own chatter off stderr.
 *
 * The player tries miniaudio's sound back ends in turn until one gives a
 * playback device (audio_adapter). Where none does (no sound server, no
 * sound card) the player says so in its own words; the libraries should say
 * nothing. JACK is left out of miniaudio's build altogether
 * (miniaudio_impl.c); ALSA's library prints every failed lookup of its
 * configuration through an error handler of its own, which this module
 * replaces with one that prints nothing. Windows' audio interfaces and the
 * browser's Web Audio print nothing, so their bodies are empty.
 *
 * Usage: audio_quiet_backend just before miniaudio tries each back end. A
 * library is loaded here only when its back end is about to be tried: a
 * player that plays through PulseAudio never loads ALSA's. Once loaded it
 * stays loaded for the rest of the process, so that the handler outlives
 * miniaudio's own load and unload of it; later calls do nothing.
 *
 * Threads: main thread, before the playback device's threads exist.
 * Failures: none reported; without the library there is nothing to quiet.
 */
#ifndef QUILLMERE_AUDIO_QUIET_H
#define QUILLMERE_AUDIO_QUIET_H

#include <miniaudio.h>

/* Silences the library of `backend`, if it chatters, for the rest of the
 * process. */
void audio_quiet_backend(ma_backend backend);

#endif
