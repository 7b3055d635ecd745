/* audio_jobs: no thread in the browser; jobs run where they are waited for. */
#include "audio_jobs.h"

void audio_jobs_config(ma_resource_manager_config* config)
{
    config->jobThreadCount = 0;
    config->flags |= MA_RESOURCE_MANAGER_FLAG_NO_THREADING;
}
