#!/usr/bin/env python3
"""Measures what the player's frame loop costs beyond drawing: the player
against the bare loop (tools/bare_loop.cpp), side by side in one run.

    scripts/measure/measure_loop_cost.py [--player build/quillmere] [--bare build/tools/bare_loop]
                                 [--shaders tests/app/shaders/flat] [--seconds 10]
                                 [--runs 3] [--size 320x180] [--without-soundtrack]

Both programs run in the same private Xvfb (one screen of --size, so the
full-screen window draws frames of that size, under llvmpipe) and the same
private PulseAudio server with a null sink, from the same folder: the light
shaders of --shaders, the repository's vanterra.mp3 (streamed by both) and
its sync/ track files (read by the player); --without-soundtrack leaves
vanterra.mp3 out, so both run on the wall clock. Runs alternate between the two
programs so that a busy machine hurts both alike; the load average is
printed before and after.

A small LD_PRELOAD shim around glfwSwapBuffers (scripts/measure/count_swaps.c) gives
each run's time to first frame (from the moment the script starts the
program to the first presented frame) and, after 3 s of warm-up, the frame
rate over --seconds. Prints one line per run, the means, and the two ratios:

    frame rate     player / bare   (goal: at least 0.99)
    first frame    player / bare   (goal: at most 1.10)
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))

import pulse  # noqa: E402
import quillmere_harness as qh  # noqa: E402

WARMUP = 3.0


def build_shim(work):
    """The swap counter, compiled into `work`; its path."""
    out = os.path.join(work, "count_swaps.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", out,
                    os.path.join(ROOT, "scripts", "measure", "count_swaps.c"), "-ldl"], check=True)
    return out


def prepare_folder(work, shaders, soundtrack):
    """The folder both programs run in: shaders/, vanterra.mp3, sync/."""
    run_dir = os.path.join(work, "run")
    shutil.copytree(shaders, os.path.join(run_dir, "shaders"))
    if soundtrack:
        shutil.copy(os.path.join(ROOT, "vanterra.mp3"), run_dir)
    shutil.copytree(os.path.join(ROOT, "sync"), os.path.join(run_dir, "sync"),
                    ignore=shutil.ignore_patterns("text"))
    return run_dir


def run_once(exe, run_dir, env, seconds):
    """One run of `exe`: (seconds to first frame, frames per second,
    CPU ms per frame), or None when the program gave no figures."""
    env = dict(env)
    env["FPS_WARMUP"] = str(WARMUP)
    env["FPS_SECONDS"] = str(seconds)
    env["FPS_T0"] = "%.6f" % time.time()
    proc = subprocess.run([exe], cwd=run_dir, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=seconds + 120)
    first = fps = cpu = None
    for line in proc.stderr.decode(errors="replace").splitlines():
        if line.startswith("FIRST "):
            first = float(line.split()[1])
        elif line.startswith("FPS "):
            words = line.split()
            fps = float(words[-2])
            cpu = float(words[words.index("ms") - 1])
    if first is None or fps is None:
        sys.stderr.write("%s gave no figures:\n%s\n" % (exe, proc.stderr.decode(errors="replace")))
        return None
    return first, fps, cpu


def mean(values):
    return sum(values) / len(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--player", default=os.path.join(ROOT, "build", "quillmere"))
    parser.add_argument("--bare", default=os.path.join(ROOT, "build", "tools", "bare_loop"))
    parser.add_argument("--shaders", default=os.path.join(ROOT, "tests", "app", "shaders", "flat"))
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size", default="320x180")
    parser.add_argument("--without-soundtrack", action="store_true")
    args = parser.parse_args()
    programs = {"player": os.path.abspath(args.player), "bare": os.path.abspath(args.bare)}
    for name, exe in programs.items():
        if not os.access(exe, os.X_OK):
            sys.exit("no %s at %s (build it first)" % (name, exe))

    work = tempfile.mkdtemp(prefix="quillmere-loop-cost-")
    try:
        shim = build_shim(work)
        run_dir = prepare_folder(work, args.shaders, not args.without_soundtrack)
        screen = ("-screen", "0", "%sx24" % args.size)
        with qh.XServer(extra_args=screen) as x, pulse.PulseServer(work) as server:
            env = server.client_env(x.env)
            env["LD_PRELOAD"] = shim
            print("llvmpipe, %s, shaders %s, %s, %g s per run after %g s warm-up, load average %s"
                  % (args.size, os.path.relpath(args.shaders, ROOT),
                     "no soundtrack" if args.without_soundtrack else "vanterra.mp3", args.seconds, WARMUP,
                     " ".join(open("/proc/loadavg").read().split()[:3])))
            results = {name: [] for name in programs}
            for run in range(args.runs):
                for name, exe in programs.items():
                    figures = run_once(exe, run_dir, env, args.seconds)
                    if figures is None:
                        continue
                    results[name].append(figures)
                    print("run %d %-6s first frame %.3f s, %.1f fps, %.3f ms CPU per frame"
                          % (run + 1, name, figures[0], figures[1], figures[2]))
                    sys.stdout.flush()
        print("load average after: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
        means = {name: [mean([r[i] for r in runs]) for i in range(3)] for name, runs in results.items()}
        for name, (first, fps, cpu) in means.items():
            print("%-6s mean: first frame %.3f s, %.1f fps, %.3f ms CPU per frame" % (name, first, fps, cpu))
        print("frame rate ratio  player/bare %.3f (goal >= 0.99)" % (means["player"][1] / means["bare"][1]))
        print("first frame ratio player/bare %.3f (goal <= 1.10)" % (means["player"][0] / means["bare"][0]))
        print("CPU per frame ratio player/bare %.3f" % (means["player"][2] / means["bare"][2]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
