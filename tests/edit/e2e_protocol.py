"""The editing build (build/quillmere-edit --sync-live) against a sync editor
of its own written from the protocol's text (protocol_editor.py), end to end
under a private Xvfb with the probe shaders (tests/app/shaders/probe), which
draw the exact value of every uniform. Every byte the demo sends is checked:
the greeting, the 45 track requests in the parameter table's order, the row
reports; the editor's keys, rows and pauses are read back from the picture,
its save from the files' bytes; faults end the connection and the demo comes
back.

    QUILLMERE_EDIT=build/quillmere-edit PYTHONPATH=tests/harness \\
        python3 -m unittest -v e2e_protocol      (from tests/edit)
"""

import os
import struct
import subprocess
import sys
import unittest

import probe
import quillmere_harness as qh
from protocol_editor import (LINEAR, RAMP, SMOOTH, STEP, Closed, Editor, delete_key_message,
                             set_key_message)

EDIT = os.environ.get("QUILLMERE_EDIT", "")
HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = os.path.join(HERE, "..", "app", "shaders", "probe")

STARTUP = 120.0  # shader builds under llvmpipe, tests sharing two cores
STEP_TIME = 60.0

# The parameter table's track names, in its order.
TRACKS = [
    "scene:dof.focus", "scene:dof.aperture", "scene:motion.shutter", "scene:motion.camera",
    "scene:motion.light", "scene:glow.inner", "scene:glow.outer", "scene:glow.bloom",
    "scene:glow.fill", "scene:vignette", "scene:bulbs.mode", "scene:camera.mode",
    "scene:camera.pos.x", "scene:camera.pos.y", "scene:camera.pos.z", "scene:camera.target.x",
    "scene:camera.target.y", "scene:camera.target.z",
    "scene:bulb0.power", "scene:bulb0.power.mode", "scene:bulb1.power", "scene:bulb1.power.mode",
    "scene:bulb2.power", "scene:bulb2.power.mode", "scene:bulb3.power", "scene:bulb3.power.mode",
    "scene:bulb4.power", "scene:bulb4.power.mode", "scene:sky.threshold",
    "post:tonemap.exposure", "post:tonemap.gamma", "post:chroma.amount", "post:chroma.radius",
    "post:chroma.centerX", "post:chroma.centerY", "post:fade.black", "post:fade.white",
    "post:glitch.amount", "post:glitch.mode", "post:glitch.blockSize", "post:glitch.displace",
    "post:glitch.rgb", "post:glitch.scan", "post:glitch.rate", "post:glitch.seed",
]
FOCUS = TRACKS.index("scene:dof.focus")
FADE_WHITE = TRACKS.index("post:fade.white")
GLITCH_SEED = TRACKS.index("post:glitch.seed")


def setUpModule():
    if not EDIT or not os.access(EDIT, os.X_OK):
        raise unittest.SkipTest("QUILLMERE_EDIT does not name the editing build")


def track_file_name(name):
    """demo_<name>.track, the name's bytes kept when letters, digits, '.',
    '/' or '_', else '-' and two uppercase hex digits."""
    keep = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./_"
    encoded = "".join(chr(b) if b in keep else "-%02X" % b for b in name.encode())
    return "demo_%s.track" % encoded


def track_bytes(keys):
    """A track file: the key count, then each key's row, value and type,
    little-endian."""
    return struct.pack("<i", len(keys)) + b"".join(struct.pack("<ifB", *k) for k in keys)


def start(s, ed):
    qh.write_silence(s.wd.join("silence.wav"), 120)
    return s.start(["--sync-live", "--sync-port", str(ed.port), "--audio", "silence.wav"])


def connect(test, s, ed, timeout=STARTUP):
    """Accepts the demo, greets it and checks its track requests. A demo
    that gave up on a connection the test was slow to answer (3 s) has
    already tried again: that connection is answered instead."""
    for _ in range(4):
        demo = ed.accept(timeout)
        try:
            demo.greet()
        except Closed:
            continue
        test.assertEqual(demo.get_tracks(len(TRACKS)), TRACKS)
        return demo
    test.fail("the demo never stayed for the editor's answer")


def wait_value(s, stage, name, expected, what):
    """Waits until the probe shows `expected` for uniform `name`."""
    seen = []

    def check():
        _, scene, post = probe.read_when_drawn(s.x, STEP_TIME)
        seen.append((scene, post)[stage == "post"][name])
        return seen[-1] == probe.f32(expected)

    try:
        qh.wait_until(check, STEP_TIME, interval=0.1, what=what)
    except TimeoutError as e:
        raise AssertionError("%s; %s seen: %s" % (e, name, seen[-6:])) from None


def title_with(player, text):
    return qh.wait_until(lambda: (lambda t: t if text in t else None)(player.title()),
                         STEP_TIME, interval=0.1, what="a title with %r" % text)


# The key type's byte, and the value halfway between keys 0.0 (row 0, of
# that type) and 2.0 (row 48) at row 12: a quarter of the way.
TYPES_AT_ROW_12 = [(STEP, 0.0), (LINEAR, 0.5), (SMOOTH, 0.3125), (RAMP, 0.125)]


class Session(unittest.TestCase):
    def test_greeting_tracks_keys_rows_save_and_escape(self):
        with qh.session(EDIT, shaders=PROBE, start_player=False) as s, Editor() as ed:
            player = start(s, ed)
            demo = connect(self, s, ed)
            player.wait_for_stderr("Sync: connected to 127.0.0.1:%d\n" % ed.port, STARTUP)
            title_with(player, "SYNC LIVE")
            self.assertEqual(demo.read_rows(1.0), [], "rows reported while paused")

            # Keys: set, replaced, deleted (the track empty again: its default).
            for send, value in ((lambda: demo.set_key(FOCUS, 0, 3.5, STEP), 3.5),
                                (lambda: demo.set_key(FOCUS, 0, 7.25, STEP), 7.25),
                                (lambda: demo.delete_key(FOCUS, 0), 9.2)):
                send()
                wait_value(s, "scene", "uFocusDist", value, "focus %s" % value)

            # Each type's byte picks its curve.
            demo.set_row(12)
            demo.set_key(FADE_WHITE, 48, 2.0, STEP)
            for key_type, value in TYPES_AT_ROW_12:
                with self.subTest(key_type=key_type):
                    demo.set_key(FADE_WHITE, 0, 0.0, key_type)
                    wait_value(s, "post", "uFadeWhite", value, "type %d at row 12" % key_type)

            # Rows: moved while paused, nothing reported; played, reported in
            # order from there; moved while playing, reported from the new row.
            demo.set_row(480)
            title_with(player, "| 20.00 s | row 480 | bar 11")
            self.assertEqual(demo.read_rows(1.0), [], "rows reported while paused")
            demo.pause(0)

            def three_rows():
                demo.read_rows(0.5)
                return list(demo.rows) if len(demo.rows) >= 3 else None
            rows = qh.wait_until(three_rows, STEP_TIME, what="three row reports")
            self.assertGreaterEqual(rows[0], 480)
            self.assertEqual(rows, sorted(rows))
            self.assertEqual(len(rows), len(set(rows)), "the same row reported twice")
            demo.set_row(1200)

            def moved():
                demo.read_rows(0.5)
                later = [r for r in demo.rows[len(rows):] if r >= 1200]
                return later if len(later) >= 2 else None
            later = qh.wait_until(moved, STEP_TIME, what="rows reported after row 1200")
            self.assertLess(later[0], 1200 + 24 * 30)
            self.assertEqual(later, sorted(later))
            demo.pause(1)
            demo.read_rows(1.0)
            self.assertEqual(demo.read_rows(1.5), [], "rows reported after the pause")

            # Save: every track written, keyless ones as a count of 0, the
            # others with their keys' exact bytes, and nothing else left.
            demo.set_key(FOCUS, 0, 3.5, STEP)
            demo.set_key(FOCUS, 96, -2.25, LINEAR)
            demo.set_key(GLITCH_SEED, -5, 0.001, SMOOTH)
            demo.save()
            expected = {track_file_name(name): track_bytes([]) for name in TRACKS}
            expected[track_file_name("scene:dof.focus")] = track_bytes(
                [(0, 3.5, STEP), (96, -2.25, LINEAR)])
            expected[track_file_name("post:fade.white")] = track_bytes(
                [(0, 0.0, RAMP), (48, 2.0, STEP)])
            expected[track_file_name("post:glitch.seed")] = track_bytes([(-5, 0.001, SMOOTH)])

            def saved():
                folder = s.wd.join("sync")
                if not os.path.isdir(folder):
                    return None
                found = {}
                for name in os.listdir(folder):
                    try:
                        with open(os.path.join(folder, name), "rb") as f:
                            found[name] = f.read()
                    except FileNotFoundError:  # a save's temporary file, renamed since: look again
                        return None
                return found if found == expected else None
            try:
                qh.wait_until(saved, STEP_TIME, what="the saved track files")
            except TimeoutError:
                self.assertEqual(sorted(os.listdir(s.wd.join("sync"))), sorted(expected))
                raise

            # Escape: the demo ends with 0 and closes the connection.
            player.key("Escape")
            self.assertEqual(player.wait_exit(STEP_TIME), 0, player.stderr_text)
            demo.rest_until_closed(STEP_TIME)


# What an editor may send that ends the connection, and what the demo
# prints about it before "Sync: connection lost; retrying.".
ENDING = [
    ("byte 2, a demo's command", bytes([2]), "unknown cmd: 02\n"),
    ("byte 6", bytes([6]), "unknown cmd: 06\n"),
    ("byte 255", bytes([255]), "unknown cmd: ff\n"),
    ("SET_KEY of type 4", set_key_message(FOCUS, 0, 1.0, 4), ""),
    ("SET_KEY of type 255", set_key_message(FOCUS, 0, 1.0, 255), ""),
    ("SET_KEY of track 45", set_key_message(len(TRACKS), 0, 1.0, STEP), ""),
    ("SET_KEY of track 2^32 - 1", set_key_message(0xFFFFFFFF, 0, 1.0, STEP), ""),
    ("DELETE_KEY of track 45", delete_key_message(len(TRACKS), 0), ""),
]

# Answers to the greeting that differ from "hello, demo!" in one byte.
WRONG_REPLIES = [b"Hello, demo!", b"hello, demo?", b"hello,_demo!"]


class Faults(unittest.TestCase):
    def test_wrong_replies_and_bad_commands_end_the_connection_and_the_demo_comes_back(self):
        with qh.session(EDIT, shaders=PROBE, start_player=False) as s, Editor() as ed:
            player = start(s, ed)

            # A wrong answer to the greeting: closed at once, no request, silently.
            for reply in WRONG_REPLIES:
                with self.subTest(reply=reply):
                    demo = ed.accept(STARTUP)
                    demo.greet(reply=reply)
                    self.assertEqual(demo.rest_until_closed(STEP_TIME), b"")
            self.assertNotIn("Sync:", player.stderr_text)

            demo = connect(self, s, ed)
            player.wait_for_stderr("Sync: connected to 127.0.0.1:%d\n" % ed.port, STARTUP)
            demo.set_key(FOCUS, 0, 3.5, STEP)
            wait_value(s, "scene", "uFocusDist", 3.5, "the editor's key")

            for what, message, printed in ENDING:
                with self.subTest(what=what):
                    mark = len(player.stderr)
                    demo.send(message)
                    self.assertEqual(demo.rest_until_closed(STEP_TIME), b"")
                    player.wait_for_stderr("Sync: connection lost; retrying.\n", STEP_TIME, mark)
                    self.assertEqual(player.stderr[mark:].decode(),
                                     printed + "Sync: connection lost; retrying.\n")
                    if what == ENDING[0][0]:
                        # The keys outlive the connection...
                        wait_value(s, "scene", "uFocusDist", 3.5, "the key kept")
                    # ... and the demo comes back, asking for every track again.
                    mark = len(player.stderr)
                    demo = connect(self, s, ed, STEP_TIME)
                    player.wait_for_stderr("Sync: connected to 127.0.0.1:%d\n" % ed.port,
                                           STEP_TIME, mark)
            # A new connection drops the old keys: the track is empty again.
            wait_value(s, "scene", "uFocusDist", 9.2, "the default after a new greeting")

            player.key("Escape")
            self.assertEqual(player.wait_exit(STEP_TIME), 0, player.stderr_text)
            demo.rest_until_closed(STEP_TIME)


class Loop(unittest.TestCase):
    """The loop extension on a loaded machine: two busy processes share the
    cores with the demo, as while a maker's build runs."""

    FIRST, LAST = 816, 863  # bar 18 of Vanterra's 48-row bars

    def load_the_machine(self):
        for _ in range(2):
            hog = subprocess.Popen([sys.executable, "-c", "while True: pass"])
            self.addCleanup(hog.wait)
            self.addCleanup(hog.kill)

    def test_a_demo_that_took_the_offer_never_reports_a_row_past_the_loop(self):
        self.load_the_machine()
        with qh.session(EDIT, shaders=PROBE, start_player=False) as s, Editor() as ed:
            player = start(s, ed)
            demo = connect(self, s, ed)
            player.wait_for_stderr("Sync: connected to 127.0.0.1:%d\n" % ed.port, STARTUP)
            demo.offer_loop(STEP_TIME)
            demo.set_loop(self.FIRST, self.LAST)
            demo.set_row(self.FIRST)
            title_with(player, "| row %d |" % self.FIRST)  # so the first report is the loop's
            demo.pause(0)

            # As a plain editor would, this one also sends the demo back to
            # the loop's start once it reports a row past the end: the demo
            # under test must never need it.
            def wrapped_three_times():
                for row in demo.read_rows(0.5):
                    if row > self.LAST:
                        demo.set_row(self.FIRST)
                return demo.rows if sum(b < a for a, b in zip(demo.rows, demo.rows[1:])) >= 3 else None
            qh.wait_until(wrapped_three_times, STARTUP, what="three passes of the loop")
            demo.pause(1)

            rows = demo.rows
            past = [r for r in rows if r > self.LAST]
            if past:
                print("\nrows past the loop's end %d: up to %d (%d reports)" % (self.LAST, max(past), len(past)))
            self.assertEqual(past, [], "the demo played past the loop's end")
            self.assertEqual([r for r in rows if r < self.FIRST], [], "a row before the loop")
            # Each pass starts on the loop's first row exactly: the seek goes
            # to its time and the row comes back whole.
            starts = [b for a, b in zip(rows, rows[1:]) if b < a]
            self.assertEqual(starts, [self.FIRST] * len(starts))
            player.key("Escape")
            self.assertEqual(player.wait_exit(STEP_TIME), 0, player.stderr_text)
