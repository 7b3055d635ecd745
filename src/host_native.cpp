/* host: the desktop process. The demo plays from start-up; its time runs
 * from the program's start (the wall clock's zero). */
#include "host.h"

void run_frames(FrameFunction frame, void* user)
{
    while (frame(user)) {}
}

void host_ready(Timeline* timeline)
{
    (void)timeline;
}

int host_frame_wanted(double wall_seconds)
{
    (void)wall_seconds;
    return 1;
}

int host_run_over(double wall_seconds, double run_seconds)
{
    return run_seconds > 0.0 && wall_seconds > run_seconds;
}

void host_start_failed(void) {}
