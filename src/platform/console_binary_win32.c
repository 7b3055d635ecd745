/* console_binary_win32: Windows only. Puts standard output and standard error
 * into binary mode before main runs, so that every "\n" the programs print
 * stays one byte (the C runtime's text mode would write "\r\n"): their
 * messages and tracktool's text are then the same bytes as on Linux. And
 * standard error is made unbuffered, as C asks and as on Linux: the C
 * runtime buffers some of its writes when it is a pipe, so a message could
 * wait until exit.
 * Linked into each program by CMake; nothing calls it. Failures are ignored:
 * a stream left in text mode still carries every message. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

__attribute__((constructor)) static void binary_standard_streams(void)
{
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
    (void)setvbuf(stderr, NULL, _IONBF, 0);
}
