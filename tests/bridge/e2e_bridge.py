"""The real player, under a private Xvfb, animating its parameters from the
track files in sync/ (made with tracktool). The probe shaders draw the exact
bits of every uniform, the time included, so each screenshot gives the
timeline of one frame and the parameter values drawn in that same frame.

    QUILLMERE_PLAYER=build/quillmere TRACKTOOL=build/tools/tracktool \\
        PYTHONPATH=tests/harness python3 -m unittest -v e2e_bridge   (from tests/bridge)
"""

import math
import os
import subprocess
import unittest

import probe
from quillmere_harness import command, session, wait_until

PLAYER = os.environ.get("QUILLMERE_PLAYER", "")
TRACKTOOL = os.environ.get("TRACKTOOL", "")
HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = os.path.join(HERE, "..", "app", "shaders", "probe")

# scene:dof.focus rises linearly by 1.0 a second: its value is the time.
FOCUS_KEYS = "0 0 linear\n24000 1000 linear\n"
# post:fade.white steps up by 1.0 every second (24 rows), from 1.0 at 0 s.
FADE_KEYS = "".join("%d %d step\n" % (24 * s, s + 1) for s in range(0, 200))


def setUpModule():
    for name, path in (("QUILLMERE_PLAYER", PLAYER), ("TRACKTOOL", TRACKTOOL)):
        if not path or not os.access(path, os.X_OK):
            raise unittest.SkipTest("%s does not name the program" % name)


def install_track(wd, name, text):
    """Builds the track file of `name` where the player looks for it."""
    rel = subprocess.run(command(TRACKTOOL, "path", "sync/demo", name), check=True,
                         capture_output=True, text=True).stdout.strip()
    wd.write(rel + ".txt", text)
    subprocess.run(command(TRACKTOOL, "build", wd.join(rel + ".txt"), wd.join(rel)), check=True)
    wd.remove(rel + ".txt")
    return rel


class TrackFiles(unittest.TestCase):
    def test_drawn_values_follow_the_tracks_at_the_frames_time(self):
        with session(PLAYER, shaders=PROBE, start_player=False) as s:
            self.assertEqual(install_track(s.wd, "scene:dof.focus", FOCUS_KEYS),
                             "sync/demo_scene-3Adof.focus.track")
            install_track(s.wd, "post:fade.white", FADE_KEYS)
            self.assertFalse(os.path.exists(s.wd.join("vanterra.mp3")))
            s.start()
            s.player.wait_for_stderr("Continuing without audio.\n", timeout=90)

            # One sample per frame drawn. A slow machine may show the same
            # frame to several screenshots, or show the first frame (at 0 s,
            # a step instant) for a while: sampling goes on until four frames
            # two seconds apart are in, two of them away from a step instant
            # and on different steps, however long the frames take.
            samples = {}

            def sampled_two_steps():
                _, scene, post = probe.read_when_drawn(s.x, timeout=90)
                samples.setdefault(scene["fGlobalTime"], (scene, post))
                times = sorted(samples)
                steps = {math.floor(t) for t in times if abs(t - round(t)) > 1e-3}
                return times[-1] - times[0] > 2.0 and len(times) >= 4 and len(steps) >= 2

            wait_until(sampled_two_steps, timeout=240, interval=0.3,
                       what="frames two seconds apart on two steps")
            s.player.key("Escape")
            self.assertEqual(s.player.wait_exit(60), 0)

        steps_seen = set()
        for t, (scene, post) in sorted(samples.items()):
            with self.subTest(time=t):
                self.assertGreaterEqual(t, 0.0)
                # The linear track at the frame's time (the player evaluates
                # at the double timeline, the shader gets it as a float).
                self.assertAlmostEqual(scene["uFocusDist"], t, delta=1e-4)
                # The step track, away from the instants where it steps.
                if abs(t - round(t)) > 1e-3:
                    expected = math.floor(t) + 1.0
                    self.assertEqual(post["uFadeWhite"], expected)
                    steps_seen.add(expected)
                # A parameter without a track file keeps its default.
                self.assertEqual(scene["uDofAperture"], probe.f32(0.02))
                self.assertEqual(post["uFadeBlack"], 0.0)
        self.assertGreaterEqual(len(steps_seen), 2, "the step track never moved: %r" % sorted(samples))


if __name__ == "__main__":
    unittest.main()
