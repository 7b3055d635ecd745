/* miniaudio's implementation, compiled once, on its own: it is large and
 * slow to build, and nothing else in the program should pay for it. The
 * build options here are the player's choice of backends. */
#define MINIAUDIO_IMPLEMENTATION
/* No JACK: a demo plays through the desktop's sound server or the card, and
 * probing for a JACK server that is not running prints half a dozen lines
 * of its client library's own. */
#define MA_NO_JACK
#include <miniaudio.h>
