/* count_swaps: an LD_PRELOAD shim around glfwSwapBuffers for the measuring
 * scripts (scripts/measure/measure_fps.sh, scripts/measure/measure_capture.sh,
 * scripts/measure/measure_shader_speed.sh, scripts/measure/measure_loop_cost.py); the
 * measured program is unchanged.
 *
 *   cc -shared -fPIC -O2 -o count_swaps.so scripts/measure/count_swaps.c -ldl
 *
 * Environment: FPS_WARMUP (seconds after the first swap before counting),
 * FPS_SECONDS (seconds to count), FPS_T0 (optional: the wall clock, in
 * seconds since the epoch, at which the script started the program).
 *
 * On stderr: with FPS_T0, "FIRST S" once the first frame is presented (S
 * seconds after FPS_T0); after counting, "FPS N frames in S s, C ms CPU per
 * frame (all threads) = F fps", after which the process ends at once (exit
 * code 0), since only the figures matter.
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

static double env_seconds(const char* name)
{
    const char* text = getenv(name);
    return text ? atof(text) : 0.0;
}

void glfwSwapBuffers(void* window)
{
    static void (*real)(void*);
    static double start, warm_until, stop_at, cpu_start;
    static long frames;
    if (!real) {
        real = (void (*)(void*))dlsym(RTLD_NEXT, "glfwSwapBuffers");
        real(window);
        if (getenv("FPS_T0")) {
            fprintf(stderr, "FIRST %.4f\n", clock_seconds(CLOCK_REALTIME) - env_seconds("FPS_T0"));
            fflush(stderr);
        }
        start = now();
        warm_until = start + env_seconds("FPS_WARMUP");
        stop_at = warm_until + env_seconds("FPS_SECONDS");
        return;
    }
    real(window);
    double t = now();
    if (t < warm_until)
        return;
    if (frames == 0) {
        warm_until = t; /* count from the first frame after warm-up */
        stop_at = t + env_seconds("FPS_SECONDS");
        cpu_start = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
    } else if (t >= stop_at) {
        double cpu = clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
        fprintf(stderr, "FPS %ld frames in %.2f s, %.3f ms CPU per frame (all threads) = %.2f fps\n", frames,
                t - warm_until, 1000.0 * cpu / frames, frames / (t - warm_until));
        fflush(stderr);
        _exit(0);
    }
    frames++;
}
