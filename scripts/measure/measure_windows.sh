#!/usr/bin/env bash
# Prints the figures of the Windows build: the size of each package in
# dist/, and the Windows player under wine against the Linux player, side
# by side in one run: time to the first frame and frames per second on the
# probe shaders (tests/app/shaders/probe) in a private Xvfb whose screen is
# 320x180, so the full-screen window draws 320x180 frames.
#
#   scripts/measure/measure_windows.sh [SECONDS] [RUNS]
#
# Needs build/quillmere (cmake -S . -B build && cmake --build build) and the
# 64-bit Windows build (scripts/build_windows.sh x64). Each run starts the
# player in a temp folder holding only the probe shaders (no soundtrack, no
# track files) and measures
#   - time to the first frame: from starting the process (for Windows, wine
#     and all) until the window's title turns to "Vanterra", which the first
#     frame sets;
#   - frames per second: SECONDS (default 10) of screenshots after the first
#     3 seconds; each gives the frame time that the probe drew (fFrameTime,
#     the player's own measure of its last frame), and the rate is 1 over
#     their mean.
# RUNS (default 2) alternates the two builds so that a busy machine hurts
# both alike. Prints one line per run, the means, and Windows/Linux ratios.
set -euo pipefail
source "$(dirname "$0")/../lib/args.sh"
args_usage "usage: scripts/measure/measure_windows.sh [SECONDS] [RUNS]"
args_no_options "$@"
args_at_most 2 "$@"
cd "$(dirname "$0")/../.."

SECONDS_PER_RUN=${1:-10}
args_whole SECONDS "$SECONDS_PER_RUN" 1 3600
RUNS=${2:-2}
args_whole RUNS "$RUNS" 1 100
LINUX=build/quillmere
WINDOWS=build-windows/x64/quillmere/quillmere.exe
for p in "$LINUX" "$WINDOWS"; do
    [ -f "$p" ] || { echo "no player at $p (build it first)" >&2; exit 1; }
done

echo "== packages =="
for z in dist/quillmere-windows-*.zip; do
    [ -f "$z" ] && printf '%-36s %9d bytes\n' "$z" "$(stat -c %s "$z")"
done

source scripts/lib/wine_env.sh
wine_prefix_ready
echo "== first frame and frame rate at 320x180 (load average: $(cut -d' ' -f1-3 /proc/loadavg)) =="
PYTHONPATH=tests/harness PYTHONDONTWRITEBYTECODE=1 \
    python3 - "$LINUX" "$WINDOWS" "$SECONDS_PER_RUN" "$RUNS" <<'PY'
import os, shutil, subprocess, sys, time
import probe
import quillmere_harness as qh

linux, windows, seconds, runs = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
qh.SCREEN_W, qh.SCREEN_H = 320, 180
shaders = os.path.join("tests", "app", "shaders", "probe")
builds = [("linux", [os.path.abspath(linux)]),
          ("windows", [os.environ["WINE64"], os.path.abspath(windows)])]

def measure(cmd, wine):
    with qh.XServer() as x, qh.Workdir(shaders) as wd:
        env = dict(x.env)
        prefix = qh.private_wine_prefix(os.environ["WINEPREFIX"]) if wine else None
        if prefix:
            env["WINEPREFIX"] = prefix
        began = time.monotonic()
        proc = subprocess.Popen(cmd, cwd=wd.path, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            def titled():
                ids = x.xdotool("search", "--onlyvisible", "--pid", proc.pid).split()
                return ids and x.xdotool("getwindowname", ids[0]).strip() == "Vanterra"
            qh.wait_until(titled, 120, interval=0.02, what="the first frame")
            first = time.monotonic() - began
            time.sleep(3.0)
            times, end = [], time.monotonic() + seconds
            while time.monotonic() < end:
                try:
                    times.append(probe.read_slot(x.screenshot(), probe.BASE_ROW["scene"], 1))
                except ValueError:
                    pass
                time.sleep(0.1)
            return first, len(times) / sum(times)
        finally:
            proc.kill()
            proc.wait()
            if prefix:
                qh.remove_wine_prefix(prefix, env)

results = {name: [] for name, _ in builds}
for run in range(runs):
    for name, cmd in builds:
        first, fps = measure(cmd, name == "windows")
        results[name].append((first, fps))
        print("run %d %-8s first frame %6.2f s  %7.1f fps" % (run + 1, name, first, fps), flush=True)
mean = {n: (sum(r[0] for r in v) / len(v), sum(r[1] for r in v) / len(v)) for n, v in results.items()}
for n, (first, fps) in mean.items():
    print("mean  %-8s first frame %6.2f s  %7.1f fps" % (n, first, fps))
print("windows/linux: first frame x%.2f, fps x%.2f"
      % (mean["windows"][0] / mean["linux"][0], mean["windows"][1] / mean["linux"][1]))
PY
