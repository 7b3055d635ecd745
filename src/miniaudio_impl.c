/* miniaudio's implementation, compiled once, on its own: it is large and
 * slow to build, and nothing else in the program should pay for it. */
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>
