/* capture: the browser build's body. An offline capture writes files and
 * runs ffmpeg, which a web page cannot do, so --render is refused before
 * anything is drawn; the rest is never reached and does nothing. */
#include "capture.h"

#include <stdio.h>
#include <string.h>

/* No signals reach a page. */
void catch_stop_signals(void) {}

int capture_check_output(const CaptureSettings* s)
{
    (void)s;
    fputs("Offline capture (--render) runs on the desktop only.\n", stderr);
    return 0;
}

double capture_load_soundtrack(Capture* c, const char* path)
{
    (void)c;
    (void)path;
    return 0.0;
}

int capture_stopped_in_start_up(Capture* c, const CaptureSettings* s)
{
    (void)c;
    (void)s;
    return 0;
}

int capture_begin(Capture* c, const CaptureSettings* s)
{
    (void)c;
    (void)s;
    return 1;
}

const RenderTarget* capture_draw_target(const Capture* c)
{
    return &c->readback.frame;
}

int capture_frame_kept(Capture* c, long index)
{
    (void)c;
    (void)index;
    return 0;
}

void capture_submit_frame(Capture* c, long index)
{
    (void)c;
    (void)index;
}

int capture_should_stop(const Capture* c)
{
    (void)c;
    return 1;
}

int capture_finish(Capture* c)
{
    (void)c;
    return 1;
}

void capture_release(Capture* c)
{
    (void)c;
}
