/* capture_progress: the capture's progress line and its clock. */
#include "capture_progress.h"

#include "process.h"

#include <chrono>
#include <stdio.h>

// Times the capture on the steady clock and limits how often the stderr progress line is written:
// progress_start sets the start and last-report times, progress_report writes only when the
// interval for a terminal or a plain stream has passed or the last frame is done, and
// progress_end_line ends a terminal line left open by its "\r" redraws.
static const double kReportEverySeconds = 5; /* progress lines when stderr is not a terminal */
static const double kRedrawEverySeconds = 0.25;

double progress_now(void)
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void progress_format_duration(char* dst, size_t size, double seconds)
{
    // Rounds to whole seconds, with negatives taken as zero: 3599.6 becomes 3600 and prints
    // "1:00:00", while 59.4 prints "0:59".
    const long s = seconds > 0 ? (long)(seconds + 0.5) : 0;
    if (s >= 3600)
        snprintf(dst, size, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(dst, size, "%ld:%02ld", s / 60, s % 60);
}

void progress_start(CaptureProgress* p)
{
    p->started = progress_now();
    p->last_report = p->started;
}

void progress_report(CaptureProgress* p, long done, long total)
{
    const double t = progress_now();
    const int terminal = stderr_is_terminal();
    const int last = done == total;
    if (!last && t - p->last_report < (terminal ? kRedrawEverySeconds : kReportEverySeconds))
        return;
    p->last_report = t;
    const double elapsed = t - p->started;
    // The ETA uses the mean rate so far: 30 of 100 frames in 10 s gives 3 fps, so 70 / 3 ≈ 23.3 s
    // prints "0:23".
    const double fps = elapsed > 0 ? (double)done / elapsed : 0.0;
    char spent[32], eta[32];
    progress_format_duration(spent, sizeof(spent), elapsed);
    progress_format_duration(eta, sizeof(eta), fps > 0 ? (double)(total - done) / fps : 0.0);
    fprintf(stderr, "%sFrame %ld of %ld (%.1f%%), %.2f fps, %s elapsed, ETA %s%s",
            terminal ? "\r" : "", done, total, 100.0 * (double)done / (double)total, fps, spent,
            eta, terminal ? "\033[K" : "\n");
    fflush(stderr);
    // Only a terminal line is left without its newline, so progress_end_line adds one only then.
    p->shown = terminal;
}

void progress_end_line(CaptureProgress* p)
{
    if (p->shown)
        fputc('\n', stderr);
    p->shown = 0;
}

double progress_elapsed(const CaptureProgress* p)
{
    return progress_now() - p->started;
}
