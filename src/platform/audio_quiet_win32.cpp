/* audio_quiet: nothing to quiet; Windows' audio interfaces print nothing. */
#include "audio_quiet.h"

void audio_quiet_sound_libraries(void) {}
