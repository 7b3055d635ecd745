/* audio_jobs: where miniaudio's resource manager decodes a stream.
 *
 * The soundtrack's stream is decoded ahead of playback by the resource
 * manager's job thread, which this module leaves to miniaudio's default
 * where the platform has threads. The browser build has none (no
 * pthreads): there the manager runs no thread, and its jobs are done on the
 * thread that waits for them, as miniaudio's own engine arranges there.
 *
 * Usage: audio_jobs_config on a configuration from
 * ma_resource_manager_config_init, before ma_resource_manager_init.
 * Threads: any. Failures: none.
 */
#ifndef QUILLMERE_AUDIO_JOBS_H
#define QUILLMERE_AUDIO_JOBS_H

#include <miniaudio.h>

/* Sets the job threads of `config` to what the platform allows. */
void audio_jobs_config(ma_resource_manager_config* config);

#endif
