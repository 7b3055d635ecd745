"""Plays the demo where there is no display: the player runs in a private
Xvfb (tests/harness) from the repository root, its sound goes to a private
PulseAudio null sink (when PulseAudio can start), its messages go to stderr
as they come. Then the capture (quillmere --render) takes the screenshots at
exact demo times, out/play-35s.png showing the demo at 35 s, and renders a
preview video of the whole demo, with its soundtrack, to
out/vanterra-preview.mp4, showing its progress.

    python3 scripts/lib/play_headless.py PLAYER OUT_DIR [PLAYER ARGS...]

The playing part lasts as long as the player's own run (it stops itself
after 80 s). PREVIEW_SIZE (default 256x144) and PREVIEW_FPS (default 12)
set the preview's size and rate: a 1280x720 Vanterra frame takes seconds
under llvmpipe, so the default preview takes a few minutes on two cores.
PREVIEW=0 skips it.
"""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
from pulse import PulseError, PulseServer  # noqa: E402
from quillmere_harness import Player, XServer  # noqa: E402

SHOT_TIMES = (3, 10, 20, 35, 50, 65, 76)  # demo seconds
SHOT_SIZE = "1280x720"


def capture(player_exe, env, args):
    """Runs the player's capture from the repository root, its messages
    (and progress line) straight to our stderr. Its exit code."""
    sys.stderr.flush()
    return subprocess.run([os.path.abspath(player_exe)] + list(args), cwd=ROOT, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL).returncode


def take_screenshots(player_exe, env, out_dir):
    """One capture of one frame per time: out_dir/play-NNs.png. The saved paths."""
    saved = []
    work = tempfile.mkdtemp(prefix="quillmere-shots-")
    try:
        for t in SHOT_TIMES:
            frames = os.path.join(work, "%02d" % t) + "/"
            # One frame: from t to t + 1/60 at 60 fps.
            code = capture(player_exe, env, ["--render", frames, "--size", SHOT_SIZE,
                                             "--fps", "60", "--from", str(t),
                                             "--to", repr(t + 1 / 60)])
            if code != 0:
                print("Screenshot at %d s failed (exit code %d)." % (t, code), flush=True)
                continue
            path = os.path.join(out_dir, "play-%02ds.png" % t)
            shutil.move(os.path.join(frames, "frame_000000.png"), path)
            saved.append(path)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return saved


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    player_exe, out_dir, args = argv[0], argv[1], argv[2:]
    os.makedirs(out_dir, exist_ok=True)
    print("No display: playing inside a private Xvfb (1280x720, software OpenGL); "
          "then screenshots and a preview video go to %s/." % out_dir, flush=True)
    with contextlib.ExitStack() as stack:
        x = stack.enter_context(XServer())
        env = x.env
        try:
            env = stack.enter_context(PulseServer()).client_env(x.env)
        except (PulseError, OSError) as e:
            print("No private sound server (%s); the player picks its own output." % e, flush=True)
        with Player(player_exe, ROOT, env, args, xserver=x) as player:
            shown = 0
            while True:
                err = player.stderr
                if len(err) > shown:
                    sys.stderr.buffer.write(err[shown:])
                    sys.stderr.flush()
                    shown = len(err)
                if player.proc.poll() is not None:
                    break
                time.sleep(0.1)
            code = player.wait_exit(10)
            sys.stderr.buffer.write(player.stderr[shown:])
        print("Player ended with exit code %d." % code, flush=True)

        print("Screenshots at %s s of the demo, %s, by capture:"
              % (", ".join(str(t) for t in SHOT_TIMES), SHOT_SIZE), flush=True)
        saved = take_screenshots(player_exe, x.env, out_dir)
        print("Screenshots: %s" % (", ".join(saved) or "none"), flush=True)

        if os.environ.get("PREVIEW", "1") != "0":
            preview = os.path.join(out_dir, "vanterra-preview.mp4")
            size = os.environ.get("PREVIEW_SIZE", "256x144")
            fps = os.environ.get("PREVIEW_FPS", "12")
            print("Preview video of the whole demo, %s at %s fps, to %s:" % (size, fps, preview),
                  flush=True)
            if capture(player_exe, x.env, ["--render", preview, "--size", size, "--fps", fps]) != 0:
                print("The preview video failed.", flush=True)
                code = code or 1
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
