/* audio_jobs: one job thread, miniaudio's default. */
#include "audio_jobs.h"

void audio_jobs_config(ma_resource_manager_config*) {}
