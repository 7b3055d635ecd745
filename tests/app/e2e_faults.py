"""The release player with faults put in where they happen
(build/tests/app/quillmere_faults, see player_faults.cpp), end to end under a
private Xvfb: the start-up failures, each with its exact messages and exit
code; Escape's last frame; a window without a size.

    QUILLMERE_FAULTS=build/tests/app/quillmere_faults PYTHONPATH=tests/harness \\
        python3 -m unittest -v e2e_faults        (from tests/app)
"""

import os
import re
import shutil
import statistics
import struct
import tempfile
import unittest

import probe
from quillmere_harness import session, wait_until

PLAYER = os.environ.get("QUILLMERE_FAULTS", "")
HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = os.path.join(HERE, "shaders", "probe")
SOUNDTRACK = os.path.join(HERE, "..", "..", "vanterra.mp3")

STARTUP = 120.0  # shader builds under llvmpipe, tests sharing two cores
VERSIONS = re.compile(r"OpenGL: [^\n]+\nGLSL:   [^\n]+\n")
NO_SOUNDTRACK = ("miniaudio: cannot open 'vanterra.mp3': Resource does not exist\n"
                 "Continuing without audio.\n")
SOUNDTRACK_LOADED = "Audio loaded: vanterra.mp3 (78.00 sec)\n"
ALSA_NULL_DEVICE = "pcm.!default { type null }\nctl.!default { type hw card 0 }\n"


def setUpModule():
    if not PLAYER or not os.access(PLAYER, os.X_OK):
        raise unittest.SkipTest("QUILLMERE_FAULTS does not name the player built with faults")


def track_file(keys):
    """A track file's bytes: the count, then row, value and type of each key."""
    return struct.pack("<i", len(keys)) + b"".join(struct.pack("<ifB", *k) for k in keys)


def run(s, fault, log=None):
    """Starts the player of session `s` with QUILLMERE_FAULT=`fault`."""
    s.x.env["QUILLMERE_FAULT"] = fault
    s.x.env.pop("QUILLMERE_FAULT_LOG", None)
    if log:
        s.x.env["QUILLMERE_FAULT_LOG"] = log
    return s.start()


def events(log):
    """(what, seconds) of each line the player logged."""
    with open(log) as f:
        return [(what, float(t)) for what, t in (line.split() for line in f)]


def after_versions(testcase, err):
    """The stderr text after the two version lines, which must open it."""
    m = VERSIONS.match(err)
    testcase.assertIsNotNone(m, err)
    return err[m.end():]


# Faults that end the start-up: the fault, what stderr holds after the
# version lines (None: no version lines either), the exit code.
ENDING = [
    ("gl-version=21", None, "gl3wInit failed.\n", 1),
    ("gl-version=33", None, "OpenGL 4.2 core is not supported.\n", 1),
    ("framebuffer=8cdd", "Shaders reloaded.\nFramebuffer incomplete: 0x8cdd\n", None, 0),
    ("framebuffer=0", "Shaders reloaded.\nFramebuffer incomplete: 0x0000\n", None, 0),
    ("sync-device", "Shaders reloaded.\n" + NO_SOUNDTRACK
     + "Sync: sync_create_device('sync/demo') failed.\nSync initialization failed.\n", None, 0),
]

# Faults the run goes on after: the fault, what stderr holds after the
# version lines once the first frame is drawn.
CONTINUING = [
    ("engine", "Shaders reloaded.\nminiaudio: ma_engine_init failed: No backend\n"
     "Continuing without audio.\n"),
    ("sound-format", "Shaders reloaded.\nminiaudio: cannot query sound format.\n"
     "Continuing without audio.\n"),
    ("track=scene:dof.focus", "Shaders reloaded.\n" + SOUNDTRACK_LOADED
     + "Sync: cannot create/get track 'scene:dof.focus'.\n"),
]


class StartupFailureMessages(unittest.TestCase):
    def test_each_failure_prints_its_lines_and_ends_with_its_code(self):
        with session(PLAYER, shaders=PROBE, start_player=False) as s:
            for fault, after, alone, code in ENDING:
                with self.subTest(fault=fault):
                    player = run(s, fault)
                    self.assertEqual(player.wait_exit(STARTUP), code, player.stderr_text)
                    if alone is not None:
                        self.assertEqual(player.stderr_text, alone)
                    else:
                        self.assertEqual(after_versions(self, player.stderr_text), after)
                    player.stop()

    def test_the_run_goes_on_without_what_failed(self):
        with session(PLAYER, shaders=PROBE, start_player=False) as s:
            shutil.copy(SOUNDTRACK, s.wd.join("vanterra.mp3"))
            # A sound device that takes anything: without one, miniaudio
            # tries ALSA's and JACK's, whose libraries print on stderr. It
            # keeps no time (the soundtrack runs to its end at once), which
            # the keys at row 0 below do not mind.
            s.wd.write("alsa.conf", ALSA_NULL_DEVICE)
            s.x.env["ALSA_CONFIG_PATH"] = s.wd.join("alsa.conf")
            # Keys in both tracks' files: the refused track's must not show.
            s.wd.write("sync/demo_scene-3Adof.focus.track", track_file([(0, 3.5, 0)]))
            s.wd.write("sync/demo_post-3Afade.white.track", track_file([(0, 0.25, 0)]))
            for fault, after in CONTINUING:
                with self.subTest(fault=fault):
                    player = run(s, fault)
                    player.wait_for_title("Vanterra", STARTUP)
                    _, scene, post = probe.read_when_drawn(s.x, STARTUP)
                    refused = fault.startswith("track=")
                    self.assertEqual(scene["uFocusDist"], probe.f32(9.2 if refused else 3.5))
                    self.assertEqual(post["uFadeWhite"], 0.25)
                    player.key("Escape")
                    self.assertEqual(player.wait_exit(STARTUP), 0, player.stderr_text)
                    self.assertEqual(after_versions(self, player.stderr_text), after)
                    player.stop()


class EscapeLastFrame(unittest.TestCase):
    """Escape given by a pass's event poll: that pass still presents its
    frame, and the loop ends before polling again."""

    def test_the_frame_in_progress_is_presented_then_the_run_ends(self):
        with session(PLAYER, shaders=PROBE, start_player=False) as s, \
                tempfile.TemporaryDirectory() as tmp:
            for at in (1, 3):
                with self.subTest(escape_at_poll=at):
                    log = os.path.join(tmp, "events-%d" % at)
                    player = run(s, "escape-at=%d" % at, log)
                    self.assertEqual(player.wait_exit(STARTUP), 0, player.stderr_text)
                    seen = [what for what, _ in events(log)]
                    self.assertEqual(seen, ["poll", "swap"] * (at - 1) + ["poll", "escape", "swap"])
                    player.stop()


class WindowWithoutSize(unittest.TestCase):
    """A framebuffer of 0 x 0 (a minimised window): nothing is drawn, but the
    loop goes on at a frame's pace, neither spinning nor stopping."""

    def test_passes_keep_a_frame_period_apart(self):
        with session(PLAYER, shaders=PROBE, start_player=False) as s, \
                tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "events")
            player = run(s, "no-size", log)
            player.wait_for_title("Vanterra", STARTUP)

            def two_seconds_of_swaps():
                swaps = [t for what, t in events(log) if what == "swap"]
                return swaps if swaps and swaps[-1] - swaps[0] >= 3.0 else None

            swaps = wait_until(two_seconds_of_swaps, STARTUP, what="three seconds of passes")
            last = [t for t in swaps if t >= swaps[-1] - 2.0]
            gaps = [b - a for a, b in zip(last, last[1:])]
            # A frame period at 60 Hz is 16.7 ms; a spinning loop makes
            # thousands of passes a second.
            self.assertLessEqual(len(last), 2 * 75, "passes in the last 2 s")
            self.assertGreaterEqual(statistics.median(gaps), 0.012, "median time between passes")
            self.assertGreaterEqual(len(last), 10, "the loop stopped")

            player.key("Escape")
            self.assertEqual(player.wait_exit(STARTUP), 0, player.stderr_text)
            self.assertEqual(after_versions(self, player.stderr_text),
                             "Shaders reloaded.\n" + NO_SOUNDTRACK)
