"""Plays the demo where there is no display: the player runs in a private
Xvfb (tests/harness) from the repository root, its sound goes to a private
PulseAudio null sink (when PulseAudio can start), its messages go to stderr
as they come, and screenshots are saved as PNG files.

    python3 scripts/play_headless.py PLAYER OUT_DIR [PLAYER ARGS...]

The run lasts as long as the player's own (it stops itself after 80 s).
"""

import contextlib
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
from pulse import PulseError, PulseServer  # noqa: E402
from quillmere_harness import Player, XServer  # noqa: E402

SHOT_TIMES = (3, 10, 20, 35, 50, 65, 76)  # seconds after start


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    player_exe, out_dir, args = argv[0], argv[1], argv[2:]
    os.makedirs(out_dir, exist_ok=True)
    print("No display: playing inside a private Xvfb (1280x720, software OpenGL); "
          "screenshots go to %s/." % out_dir, flush=True)
    saved = []
    with contextlib.ExitStack() as stack:
        x = stack.enter_context(XServer())
        env = x.env
        try:
            env = stack.enter_context(PulseServer()).client_env(x.env)
        except (PulseError, OSError) as e:
            print("No private sound server (%s); the player picks its own output." % e, flush=True)
        player = stack.enter_context(Player(player_exe, ROOT, env, args, xserver=x))
        began = time.monotonic()
        shown = 0
        pending = list(SHOT_TIMES)
        while True:
            err = player.stderr
            if len(err) > shown:
                sys.stderr.buffer.write(err[shown:])
                sys.stderr.flush()
                shown = len(err)
            if player.proc.poll() is not None:
                break
            if pending and time.monotonic() - began >= pending[0]:
                path = os.path.join(out_dir, "play-%02ds.png" % pending.pop(0))
                x.screenshot().save_png(path)
                saved.append(path)
            time.sleep(0.1)
        code = player.wait_exit(10)
        err = player.stderr
        sys.stderr.buffer.write(err[shown:])
    print("Player ended with exit code %d. Screenshots: %s" % (code, ", ".join(saved) or "none"))
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
