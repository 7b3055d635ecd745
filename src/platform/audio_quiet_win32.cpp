/* audio_quiet: nothing to quiet; Windows' audio interfaces print nothing. */
#include "audio_quiet.h"

void audio_quiet_backend(ma_backend) {}
