/* audio_quiet: nothing to quiet; the browser's Web Audio prints nothing. */
#include "audio_quiet.h"

void audio_quiet_backend(ma_backend) {}
