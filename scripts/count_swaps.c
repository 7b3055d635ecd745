/* The measuring scripts' frame counter (scripts/measure_fps.sh,
 * scripts/measure_capture.sh, scripts/measure_shader_speed.sh): an
 * LD_PRELOAD shim around glfwSwapBuffers.
 * After FPS_WARMUP seconds it counts presented frames for FPS_SECONDS, then
 * prints "FPS N frames in S s, C ms CPU per frame (all threads) = F fps" on
 * stderr and ends the process. The player itself is unchanged.
 *
 *   cc -shared -fPIC -O2 -o count_swaps.so scripts/count_swaps.c -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double clock_seconds(clockid_t id)
{
    struct timespec ts;
    clock_gettime(id, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static double now(void)
{
    return clock_seconds(CLOCK_MONOTONIC);
}

void glfwSwapBuffers(void* window)
{
    static void (*real)(void*);
    static double start, warm_until, stop_at, cpu_start;
    static long frames;
    if (!real) {
        real = (void (*)(void*))dlsym(RTLD_NEXT, "glfwSwapBuffers");
        start = now();
        warm_until = start + atof(getenv("FPS_WARMUP"));
        stop_at = warm_until + atof(getenv("FPS_SECONDS"));
    }
    real(window);
    double t = now();
    if (t < warm_until)
        return;
    if (frames == 0) {
        warm_until = t; /* count from the first frame after warm-up */
        cpu_start = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
    } else if (t >= stop_at) {
        double cpu = clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
        fprintf(stderr, "FPS %ld frames in %.2f s, %.1f ms CPU per frame (all threads) = %.2f fps\n", frames,
                t - warm_until, 1000.0 * cpu / frames, frames / (t - warm_until));
        fflush(stderr);
        _exit(0);
    }
    frames++;
}
