"""The sync editor end to end: build/quillmere-editor under a private Xvfb,
driven by xdotool, serving
  - EditorWithDemo: a stand-in demo (editor_demo_client) that runs the real
    sync library over TCP and prints what it receives;
  - EditorWithPlayer: the editing build of the player (build/quillmere-edit)
    with the probe shaders, whose picture shows the exact parameter values.

    QUILLMERE_EDITOR=build/quillmere-editor DEMO_CLIENT=build/tests/tools/editor/editor_demo_client \\
    QUILLMERE_EDIT=build/quillmere-edit TRACKTOOL=build/tools/tracktool PYTHONPATH=tests/harness \\
        python3 -m unittest -v e2e_editor          (from tests/tools/editor)
"""

import os
import re
import subprocess
import threading
import time
import unittest

import probe
from quillmere_harness import (EMULATED, NOT_A_FILE, Player, Workdir, XServer, command, cpu_load, end_process,
                               make_not_a_file, private_wine_prefix, remove_wine_prefix, wait_until,
                               write_silence)

EDITOR = os.environ.get("QUILLMERE_EDITOR", "")
EDIT = os.environ.get("QUILLMERE_EDIT", "")
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "shaders", "probe")
STARTUP = 120.0  # the player's shader builds under llvmpipe, tests sharing two cores
DEMO_CLIENT = os.environ.get("DEMO_CLIENT", "")
TRACKTOOL = os.environ.get("TRACKTOOL", "")

# Two annotated text tracks; the editor loads them in file-name order, so
# post:b is its first column and scene:a its second. scene:new is asked for
# by the demo only, and becomes the third.
POST_B = "# post:b, a test track\n0 1 step  # bar 1\n"
SCENE_A = "# scene:a: a focus pull\n\n0    2.5  linear  # bar 1\n48   4    step    # bar 2\n# the end\n"
NAMES = ["post:b", "scene:a", "scene:new"]


def setUpModule():
    for name, path in (("QUILLMERE_EDITOR", EDITOR), ("DEMO_CLIENT", DEMO_CLIENT), ("TRACKTOOL", TRACKTOOL)):
        if not path or not os.access(path, os.X_OK):
            raise unittest.SkipTest("%s does not name the program" % name)


class Demo:
    """editor_demo_client, with its stdout lines collected."""

    def __init__(self, cwd, port):
        self.proc = subprocess.Popen(command(DEMO_CLIENT, port, *NAMES), cwd=cwd,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def wait_for(self, pattern, start=0, timeout=60):
        """The index just past the first line from `start` on that matches
        `pattern` (a regular expression matched whole), and its match."""
        rx = re.compile(pattern)

        def find():
            with self.lock:
                for i in range(start, len(self.lines)):
                    m = rx.fullmatch(self.lines[i])
                    if m:
                        return i + 1, m
            return None
        try:
            return wait_until(find, timeout, interval=0.05, what="demo line %r" % pattern)
        except TimeoutError:
            with self.lock:
                raise AssertionError("no demo line %r; it printed:\n%s" % (pattern, "\n".join(self.lines)))

    def mark(self):
        with self.lock:
            return len(self.lines)

    def stop(self):
        end_process(self.proc)
        self.reader.join(10)
        self.proc.stdout.close()


class EditorTest(unittest.TestCase):
    """An X server, a working folder with `TEXTS` in sync/text, and the
    editor on a port of the system's choosing, with keys to drive it."""

    TEXTS = {}
    SHADERS = None
    ARGS = []

    def setUp(self):
        self.x = XServer().__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        self.wd = Workdir(self.SHADERS).__enter__()
        self.addCleanup(self.wd.__exit__, None, None, None)
        for rel, text in self.TEXTS.items():
            self.wd.write(rel, text)
        self.editor = Player(EDITOR, self.wd.path, self.x.env, ["--port", "0"] + self.ARGS, xserver=self.x)
        self.addCleanup(self.editor.stop)
        self.port = int(listening_port(self.editor))
        self.window = self.editor.window()

    def keys(self, *names):
        self.x.xdotool("windowfocus", "--sync", self.window)
        self.x.xdotool("key", "--delay", "60", *names)

    def type(self, text):
        self.x.xdotool("windowfocus", "--sync", self.window)
        self.x.xdotool("type", "--delay", "60", "--", text)

    def title(self):
        return self.x.xdotool("getwindowname", self.window).strip()

    def wait_title(self, pattern, timeout=60):
        return wait_until(lambda: re.fullmatch(pattern, self.title()), timeout, what="editor title %r" % pattern)

    def title_row(self):
        return int(re.search(r"row (\d+)", self.title()).group(1))


def listening_port(editor):
    """The port of the editor's whole "Listening on" line (a line may come in
    pieces: under wine, each piece of a print is a write of its own)."""
    found = wait_until(lambda: re.search(r"Listening on 127\.0\.0\.1:(\d+)\.\n", editor.stderr_text),
                       60, what="the editor's listening line")
    return found.group(1)


class EditorStartup(unittest.TestCase):
    """On a bare X server (no XDG_RUNTIME_DIR, no sound server) the editor
    says where it listens, that it has no soundtrack, and nothing else."""

    def test_start_up_prints_its_own_lines_only(self):
        with XServer() as x, Workdir() as wd:
            os.makedirs(wd.join("sync/text"))
            env = dict(x.env, PULSE_SERVER="unix:" + wd.join("no-server"))
            env.pop("XDG_RUNTIME_DIR")
            with Player(EDITOR, wd.path, env, ["--port", "0"], xserver=x) as editor:
                editor.window()
                editor.wait_for_stderr("No soundtrack: cannot decode vanterra.mp3.\n")
                time.sleep(1.0)  # anything printed after the first frames
                self.assertRegex(editor.stderr_text,
                                 r"^Listening on 127\.0\.0\.1:\d+\.\nNo soundtrack: cannot decode vanterra\.mp3\.\n$")

    def test_a_soundtrack_that_is_no_file_is_refused_and_ctrl_q_quits(self):
        for what in NOT_A_FILE:
            with self.subTest(soundtrack=what), XServer() as x, Workdir() as wd:
                os.makedirs(wd.join("sync/text"))
                path = make_not_a_file(wd, "sound.mp3", what)
                with Player(EDITOR, wd.path, x.env, ["--port", "0", "--audio", path], xserver=x) as editor:
                    window = editor.window()
                    editor.wait_for_stderr("No soundtrack: not a file: %s.\n" % path)
                    x.xdotool("windowfocus", "--sync", window)
                    x.xdotool("key", "ctrl+q")
                    self.assertEqual(editor.wait_exit(60), 0, editor.stderr_text)

    def test_a_second_editor_on_a_taken_port_is_refused(self):
        with XServer() as x, Workdir() as wd:
            os.makedirs(wd.join("sync/text"))
            with Player(EDITOR, wd.path, x.env, ["--port", "0"], xserver=x) as editor:
                port = listening_port(editor)
                second = subprocess.run(command(EDITOR, "--port", port), cwd=wd.path, env=x.env,
                                        stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                self.assertEqual(second.returncode, 1)
                self.assertEqual(second.stderr.decode(errors="replace"),
                                 "quillmere-editor: cannot listen on 127.0.0.1:%s: Address already in use.\n"
                                 % port)


class DemoTest(EditorTest):
    """The editor serving a stand-in demo that asks for `NAMES`."""

    def setUp(self):
        super().setUp()
        self.demo = self.start_demo()

    def start_demo(self):
        demo = Demo(self.wd.path, self.port)
        self.addCleanup(demo.stop)
        demo.wait_for("connected")
        # The editor holds the timeline: a new demo waits at the cursor. Its
        # pause carries the flag 0x51, the loop extension's offer (a pause
        # to any demo), which the library answers.
        demo.wait_for("pause 81")
        demo.wait_for("row 0")
        return demo


class EditorWithDemo(DemoTest):
    TEXTS = {"sync/text/post-3Ab.txt": POST_B, "sync/text/scene-3Aa.txt": SCENE_A}

    def test_keys_reach_the_demo_and_undo_takes_them_back(self):
        self.demo.wait_for(r"value scene:a 0 2\.5")
        self.demo.wait_for(r"value post:b 0 1")
        mark = self.demo.mark()
        self.keys("Right")
        self.type("7.25")
        self.keys("Return")
        self.demo.wait_for(r"value scene:a 0 7\.25", mark)
        mark = self.demo.mark()
        self.keys("ctrl+z")
        self.demo.wait_for(r"value scene:a 0 2\.5", mark)
        mark = self.demo.mark()
        self.keys("ctrl+y")
        self.demo.wait_for(r"value scene:a 0 7\.25", mark)
        # Delete takes the key away: the track holds the next key's value.
        mark = self.demo.mark()
        self.keys("Delete")
        self.demo.wait_for(r"value scene:a 0 4", mark)

    def test_space_plays_and_pauses_and_the_cursor_follows(self):
        mark = self.demo.mark()
        self.keys("Down", "Down", "Next")
        self.demo.wait_for("row 50", mark)
        self.wait_title(r"Quillmere editor - row 50 - paused - demo connected")
        mark = self.demo.mark()
        self.keys("space")
        self.demo.wait_for("pause 0", mark)
        # The demo plays on from row 50 and the editor's cursor follows it.
        m = self.wait_title(r"Quillmere editor - row (\d+) - playing - demo connected")
        wait_until(lambda: self.title_row() >= 100, 60, what="the cursor following the demo past row 100")
        mark = self.demo.mark()
        self.keys("space")
        after, _ = self.demo.wait_for("pause 1", mark)
        # Both stop on one row: the demo is put back on the editor's cursor,
        # the last row it reported, and reports still on their way are late.
        _, back = self.demo.wait_for(r"row (\d+)", after)
        m = self.wait_title(r"Quillmere editor - row (\d+) - paused - demo connected")
        self.assertGreaterEqual(int(m.group(1)), 100)
        time.sleep(0.5)
        self.assertEqual(self.title_row(), int(back.group(1)))

    def test_a_loop_sends_the_playing_demo_back(self):
        # Rows 0 to 48 selected and looped; the demo plays 24 rows a second.
        self.keys("shift+Next", "l")
        self.editor.wait_for_stderr("Looping rows 0 to 48.\n")
        mark = self.demo.mark()
        self.keys("space")
        after, _ = self.demo.wait_for("pause 0", mark)
        # Each time it passes row 48 it goes back to row 0: by itself, since
        # its library took the loop extension's offer.
        after, _ = self.demo.wait_for("row 0", after)
        self.demo.wait_for("row 0", after)
        self.keys("l")
        self.editor.wait_for_stderr("No loop.\n")
        wait_until(lambda: self.title_row() > 60, 60, what="the demo playing past the loop once it is gone")

    def test_a_click_on_a_cell_moves_the_cursor_and_the_demo(self):
        # The grid at scale 1: rows of 15 points under a 34-point header,
        # columns of 80 points after the ruler (70) and the waveform (56).
        mark = self.demo.mark()
        self.x.xdotool("mousemove", "--window", self.window, 126 + 80 + 20, 34 + 10 * 15 + 7, "click", "1")
        self.demo.wait_for("row 10", mark)
        self.wait_title(r"Quillmere editor - row 10 - paused - demo connected")
        # A double-click on scene:a's row 0 types its value; Enter keeps it,
        # typed over it sets a new one.
        self.x.xdotool("mousemove", "--window", self.window, 126 + 80 + 20, 34 + 7, "click", "--repeat", "2",
                       "--delay", "80", "1")
        self.keys("BackSpace", "BackSpace", "BackSpace")
        self.type("6")
        mark = self.demo.mark()
        self.keys("Return")
        self.demo.wait_for(r"value scene:a 0 6", mark)

    # Under wine the drag that xdotool makes over a key's dot did not reach
    # the editor as a drag (clicks on cells do work). On Linux the same
    # failure, now and then, came from a press placed where the pointer was
    # when it was handled, now mended; under wine that is not yet proven, so
    # the drag's model is tested by units there, and this test runs on Linux.
    @unittest.skipIf(EMULATED, "wine does not hand on xdotool's drag in the curve view")
    def test_a_key_dragged_in_the_curve_view_reaches_the_demo(self):
        # The curve view spans rows -192 to 192 across the window's 1280
        # points; scene:a runs from 2.5 (at x 640: row 0) up to 4 (from row
        # 48, x 800), where post:b's curve is flat. The press is looked up
        # in the curve last drawn, so the drag waits for scene:a's, and
        # finds its key where the picture shows it (y 678 at scale 1, with
        # 4 at y 600).
        self.keys("Right")

        def scene_a_drawn():
            shot = self.x.screenshot()
            low, high = curve_line_y(shot, 300), curve_line_y(shot, 1000)
            return (low, high) if low and high and high < low else None
        low, high = wait_until(scene_a_drawn, 60, what="scene:a's rising curve drawn")
        mark = self.demo.mark()
        self.x.xdotool("mousemove", "--window", self.window, 640, low, "mousedown", "1")
        for y in (low - 8, low - 23, (low + high) // 2):
            self.x.xdotool("mousemove", "--window", self.window, 640, y)
        self.x.xdotool("mouseup", "1")
        # Half the curve's height up: halfway from 2.5 to 4, exactly.
        try:
            self.demo.wait_for(r"value scene:a 0 3\.25", mark)
        except AssertionError as e:
            raise AssertionError("%s\nthe line at y %d and %d; the editor said:\n%s"
                                 % (e, low, high, self.editor.stderr_text)) from None
        self.wait_title(r"Quillmere editor - row 0 - paused - demo connected")
        mark = self.demo.mark()
        self.keys("ctrl+z")
        self.demo.wait_for(r"value scene:a 0 2\.5", mark)

    def test_save_writes_text_the_demo_files_agree_with(self):
        self.keys("Right", "Down", "Down", "Down")
        self.type("1.5")
        self.keys("Return", "i")       # linear, as the segment, then smooth
        self.keys("Right")
        self.type("-3")
        self.keys("Return")            # a key on scene:new, the demo's own track
        mark = self.demo.mark()
        self.keys("ctrl+s")
        files = {"scene:a": "sync/text/scene-3Aa.txt", "scene:new": "sync/text/scene-3Anew.txt"}
        wait_until(lambda: all(os.path.exists(self.wd.join("sync/demo_%s.track" % n.replace(":", "-3A")))
                               for n in files), 60, what="the demo's saved track files")
        wait_until(lambda: os.path.exists(self.wd.join(files["scene:new"])), 60, what="the new text file")
        # The editor saw the demo's files hold what it saved: the save is done.
        self.editor.wait_for_stderr("Saved 2 changed file(s) in sync/text; the demo saved the binary tracks.\n")
        # The comments stay; the new key has a line of its own, with a bar
        # and beat comment in its neighbour's column.
        self.assertEqual(self.wd.read(files["scene:a"]),
                         "# scene:a: a focus pull\n\n0    2.5  linear  # bar 1\n3 1.5 smooth      # bar 1 beat 1 +3\n"
                         "48   4    step    # bar 2\n# the end\n")
        self.assertEqual(self.wd.read(files["scene:new"]), "3 -3 step\n")
        self.assertEqual(self.wd.read("sync/text/post-3Ab.txt"), POST_B, "an untouched track keeps its file")
        for name, text in files.items():
            built = self.wd.join("built.track")
            subprocess.run(command(TRACKTOOL, "build", self.wd.join(text), built), check=True)
            with open(built, "rb") as a, open(self.wd.join("sync/demo_%s.track" % name.replace(":", "-3A")), "rb") as b:
                self.assertEqual(a.read(), b.read(), "%s: tracktool's file and the demo's" % name)
        self.assertNotIn("(modified)", self.title())

    def test_a_hand_edited_text_reaches_the_demo_and_a_conflicted_one_is_kept(self):
        self.demo.wait_for(r"value post:b 0 1")
        # post:b has no edits in the editor: its new text is taken.
        mark = self.demo.mark()
        self.wd.write("sync/text/post-3Ab.txt", "# post:b, by hand\n0 6 step  # bar 1\n")
        at = self.editor.wait_for_stderr("Reloaded post:b: its file changed on disk.\n")
        self.demo.wait_for(r"value post:b 0 6", mark)
        # scene:a is edited in the editor and by hand: Ctrl+S leaves the file.
        self.keys("Right")
        self.type("8")
        self.keys("Return")
        hand = "# scene:a by hand\n0 3 step\n"
        self.wd.write("sync/text/scene-3Aa.txt", hand)
        at = self.editor.wait_for_stderr("scene:a changed on disk and in the editor", start=at)
        self.keys("ctrl+s")  # asked first: the demo's scene:new has no keys
        at = self.editor.wait_for_stderr("Ctrl+S again within 5 s to save", start=at)
        self.keys("ctrl+s")
        at = self.editor.wait_for_stderr("Track 'scene:a' not saved: its file changed on disk too", start=at)
        self.assertEqual(self.wd.read("sync/text/scene-3Aa.txt"), hand)
        # Ctrl+R takes the file's keys to the demo.
        mark = self.demo.mark()
        self.keys("ctrl+r")
        self.demo.wait_for(r"value scene:a 0 3", mark)

    # Under wine the editor sometimes showed the stopped demo as connected.
    # On Linux the same, now and then, came from a hang-up seen in a frame's
    # last poll and drawn by no frame after it, now mended; under wine that
    # is not yet proven, so the restart is checked on Linux only.
    @unittest.skipIf(EMULATED, "wine does not always tell the editor that the stopped demo hung up")
    def test_a_restarted_demo_gets_the_same_keys(self):
        self.keys("Right", "Right")
        self.type("9")
        self.keys("Return")
        self.demo.wait_for(r"value scene:new 0 9")
        self.demo.stop()
        self.wait_title(r"Quillmere editor - row 0 - paused - no demo")
        demo = self.start_demo()
        demo.wait_for(r"value scene:new 0 9")
        demo.wait_for(r"value scene:a 0 2\.5")
        mark = demo.mark()
        self.keys("Left")
        self.type("5")
        self.keys("Return")
        demo.wait_for(r"value scene:a 0 5", mark)


class EditorOnAnEmptyFolder(DemoTest):
    """An editor that knows no keys: the demo's tracks are not its to empty."""
    TEXTS = {"sync/text/README": "no tracks yet\n"}

    def demo_files(self):
        return sorted(f for f in os.listdir(self.wd.join("sync")) if f.endswith(".track"))

    def test_a_save_never_empties_the_demos_tracks_unasked(self):
        self.demo.wait_for("row 0")
        # Without edits, Ctrl+S sends nothing.
        self.keys("ctrl+s")
        at = self.editor.wait_for_stderr("Nothing to save: no edits since the last save.\n")
        self.assertEqual(self.demo_files(), [])
        # One key on post:b: the save would leave the demo's two other tracks
        # without keys, so the first Ctrl+S asks and the second saves.
        mark = self.demo.mark()
        self.type("2")
        self.keys("Return")
        self.demo.wait_for(r"value post:b 0 2", mark)
        self.keys("ctrl+s")
        at = self.editor.wait_for_stderr(
            "Ctrl+S again within 5 s to save: it would leave 2 track(s) without keys: scene:a, scene:new.\n", start=at)
        self.assertEqual(self.demo_files(), [], "nothing saved before the second Ctrl+S")
        self.keys("ctrl+s")
        self.editor.wait_for_stderr("Saved 1 changed file(s) in sync/text; the demo saved the binary tracks.\n",
                                    start=at)
        wait_until(lambda: len(self.demo_files()) == 3, 60, what="the demo's three saved files")
        self.assertEqual(self.wd.read("sync/text/post-3Ab.txt"), "0 2 step\n")


class EditorAlone(EditorTest):
    """The editor with no demo connected."""
    TEXTS = {"sync/text/post-3Ab.txt": POST_B, "sync/text/scene-3Aa.txt": SCENE_A}

    def test_a_save_without_a_demo_writes_the_binary_files_too(self):
        self.keys("Right", "Down")
        self.type("1.5")
        self.keys("Return", "ctrl+s")
        self.editor.wait_for_stderr(
            "Saved 1 changed file(s) in sync/text and 2 binary track file(s) as sync/demo_*.track.\n")
        for stem in ("scene-3Aa", "post-3Ab"):
            built = self.wd.join("built.track")
            subprocess.run(command(TRACKTOOL, "build", self.wd.join("sync/text/%s.txt" % stem), built), check=True)
            with open(built, "rb") as a, open(self.wd.join("sync/demo_%s.track" % stem), "rb") as b:
                self.assertEqual(a.read(), b.read(), "%s: tracktool's file and the editor's" % stem)

    def test_without_a_soundtrack_the_column_says_so(self):
        self.editor.wait_for_stderr("No soundtrack: cannot decode vanterra.mp3.\n")
        self.keys("Down")
        self.wait_title(r"Quillmere editor - row 1 - paused - no demo")
        self.assertEqual(wave_pixels(self.x.screenshot()), 0)

    def test_ctrl_q_quits_asking_once_over_unsaved_edits(self):
        self.type("4")
        self.keys("Return", "ctrl+q")
        self.editor.wait_for_stderr("Unsaved changes: Ctrl+S saves them; Ctrl+Q again to quit.\n")
        self.assertIsNone(self.editor.proc.poll(), "the first Ctrl+Q only asks")
        self.keys("ctrl+q")
        self.assertEqual(self.editor.wait_exit(60), 0)


# The waveform column at scale 1: after the ruler's 70 points, 56 wide.
WAVE_COLUMN = range(72, 122)
GRID_TOP, GRID_BOTTOM = 40, 560


def wave_pixels(image):
    """How many pixels of the waveform column are drawn in its colour."""
    n = 0
    for y in range(GRID_TOP, GRID_BOTTOM, 3):
        for x in WAVE_COLUMN:
            r, g, b = image.pixel(x, y)
            n += r < 120 and g > 120 and b > 150
    return n


class EditorWithTheSoundtrack(EditorTest):
    """Vanterra's tracks and soundtrack from the repository: the waveform
    column, zoomed out a step, and the README's picture when EDITOR_PICTURE
    names where to write it."""
    ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
    ARGS = ["--tracks", os.path.join(ROOT, "sync", "text"), "--audio", os.path.join(ROOT, "vanterra.mp3")]

    def test_the_waveform_column_draws_the_soundtrack(self):
        self.editor.wait_for_stderr("Soundtrack: ", STARTUP)
        self.keys("ctrl+minus", "Next", "Next", "Next", "Next", "Next", "Next", "Next", "Next")
        self.wait_title(r"Quillmere editor - row 384 - paused - no demo")
        time.sleep(0.5)
        shot = self.x.screenshot()
        self.assertGreater(wave_pixels(shot), 100, "the soundtrack's peaks in the column")
        if os.environ.get("EDITOR_PICTURE"):
            shot.save_png(os.environ["EDITOR_PICTURE"])


    def test_w_shows_the_kicks_of_the_drop_on_every_beat(self):
        """In the kick view, the drop's lines with the widest bars are its
        beats, one every 12 rows; w again brings the peaks back."""
        self.editor.wait_for_stderr("Soundtrack: ", STARTUP)
        self.keys(*["Next"] * 17)
        self.wait_title(r"Quillmere editor - row 816 - paused - no demo")
        self.type("w")
        self.editor.wait_for_stderr("Waveform: kicks (the rise of 50-400 Hz, line by line).\n")
        shot = steady_picture(self.x)
        if os.environ.get("EDITOR_KICKS_PICTURE"):
            shot.save_png(os.environ["EDITOR_KICKS_PICTURE"])
        self.assertEqual(wave_pixels(shot), 0, "no peaks drawn in the kick view")
        bars = kick_bars(shot)
        wide = [y for y, width in bars if width >= 0.6 * max(w for _, w in bars)]
        self.assertGreaterEqual(len(wide), 3, "the beats shown: %r" % bars)
        # The wide bars lie a beat apart: 12 lines. A line is the commonest
        # step between two bars: lines at or below the median draw no bar,
        # and a bar under the cursor's line may read as two.
        steps = [b[0] - a[0] for a, b in zip(bars, bars[1:])]
        line = max(set(steps), key=steps.count)
        for a, b in zip(wide, wide[1:]):
            self.assertAlmostEqual(b - a, 12 * line, delta=2, msg="lines of %d pixels, bars at %r" % (line, wide))
        self.type("w")
        self.editor.wait_for_stderr("Waveform: peaks.\n")
        self.assertGreater(wave_pixels(steady_picture(self.x)), 100)


KICK_COLOUR = (240, 150, 50)


def kick_bars(image):
    """The kick view's bars in the waveform column, top to bottom: the
    bottom pixel row of each (the top one may lie under the names) and its
    width."""
    bars, width = [], 0
    for y in range(GRID_TOP, GRID_BOTTOM + 1):
        w = sum(1 for x in WAVE_COLUMN if near(image.pixel(x, y), KICK_COLOUR)) if y < GRID_BOTTOM else 0
        if w:
            width = max(width, w)
        elif width:
            bars.append((y - 1, width))
            width = 0
    return bars


def near(rgb, want):
    """True when the pixel is `want` drawn over the dark background (the bar
    is slightly transparent)."""
    return all(abs(a - b) < 40 for a, b in zip(rgb, want))


def grid_bytes(image):
    """The rows of the picture above the curve: the names, the ruler, the
    waveform and the columns."""
    return image.rgb[GRID_TOP * image.width * 3:GRID_BOTTOM * image.width * 3]


CURVE_LINE = (64, 116, 196)  # the curve view's line, two pixels thick


def curve_line_y(image, x):
    """The lowest row of the curve's line in column x, None where none is."""
    ys = [y for y in range(GRID_BOTTOM, image.height) if image.pixel(x, y) == CURVE_LINE]
    return max(ys) if ys else None


def steady_picture(x, timeout=60):
    """A screenshot once two in a row show the same grid (the frames after
    the last key or the soundtrack's peaks have been drawn)."""
    last = [None]

    def same():
        shot = x.screenshot()
        if last[0] is not None and grid_bytes(shot) == grid_bytes(last[0]):
            return (shot,)
        last[0] = shot
        time.sleep(0.2)
        return None
    return wait_until(same, timeout, interval=0.1, what="a steady picture")[0]


def vanterra_texts(root):
    """Vanterra's track texts from the repository, by their paths in a
    working folder."""
    folder = os.path.join(root, "sync", "text")
    texts = {}
    for f in sorted(os.listdir(folder)):
        if f.endswith(".txt"):
            with open(os.path.join(folder, f)) as text:
                texts["sync/text/" + f] = text.read()
    return texts


class EditorLayout(EditorTest):
    """Vanterra's 45 track texts, copied, and its soundtrack: the layout
    file keeps a folded group and a hidden track across a restart; the
    README's picture of a folded group when EDITOR_GROUPS_PICTURE names
    where to write it."""
    ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
    TEXTS = vanterra_texts(ROOT)
    ARGS = ["--audio", os.path.join(ROOT, "vanterra.mp3")]

    def test_the_layout_survives_a_restart(self):
        self.editor.wait_for_stderr("Soundtrack: ", STARTUP)
        default = steady_picture(self.x)
        # post:chroma.amount is the first column: G folds "post", Right
        # goes to scene:bulb0.power.mode (file-name order), h hides it, Left
        # back to the fold.
        self.keys("shift+g", "Right")
        self.keys("h")
        self.editor.wait_for_stderr("Hid scene:bulb0.power.mode (H shows it).\n")
        self.keys("Left")
        before = steady_picture(self.x)
        self.assertNotEqual(grid_bytes(before), grid_bytes(default), "the fold and the hidden track drawn")
        self.keys("ctrl+q")
        self.assertEqual(self.editor.wait_exit(), 0)
        self.assertIn("Saved the layout in sync/text/editor.layout.\n", self.editor.stderr_text)
        text = self.wd.read("sync/text/editor.layout")
        self.assertIn("\nfold post\nhide scene:bulb0.power.mode\n", text)
        self.assertEqual(re.findall(r"bookmark (\d+)", text), ["0", "384", "768", "1152", "1440"],
                         "the sections' bars seeded the bookmarks")

        again = Player(EDITOR, self.wd.path, self.x.env, ["--port", "0"] + self.ARGS, xserver=self.x)
        self.addCleanup(again.stop)
        again.window()
        again.wait_for_stderr("Soundtrack: ", STARTUP)
        wait_until(lambda: grid_bytes(self.x.screenshot()) == grid_bytes(before), 60,
                   what="the restarted editor drawing the saved layout")
        if os.environ.get("EDITOR_GROUPS_PICTURE"):
            # Zoomed out a step, at bar 9 (the build's first bookmark).
            self.window = again.window()
            self.keys("ctrl+minus", "ctrl+Down")
            wait_until(lambda: "row 384 " in again.title(), 60, what="the cursor at the second bookmark")
            steady_picture(self.x).save_png(os.environ["EDITOR_GROUPS_PICTURE"])


class PlayerTest(EditorTest):
    """The editor and the editing build side by side on one screen: the
    player's window covers it, the editor's is moved to the right half, so
    the probe's cells at the bottom left stay in sight. The player plays
    `AUDIO`, or 90 s of silence."""

    SHADERS = PROBE
    AUDIO = None

    def setUp(self):
        if not EDIT or not os.access(EDIT, os.X_OK):
            self.skipTest("QUILLMERE_EDIT does not name the editing build")
        super().setUp()
        self.x.xdotool("windowmove", "--sync", self.window, 640, 0)
        if not self.AUDIO:
            write_silence(self.wd.join("silence.wav"), 90)
        self.player = self.start_player()

    def start_player(self):
        # Under wine the player gets a prefix, so a wineserver and a desktop,
        # of its own: on the editor's, its window would keep wine's
        # foreground, and the keys typed into the editor would never reach it.
        env = self.x.env
        if EMULATED and env.get("WINEPREFIX"):
            prefix = private_wine_prefix(os.environ["WINEPREFIX"])
            self.addCleanup(remove_wine_prefix, prefix, env)
            env = dict(env, WINEPREFIX=prefix)
        player = Player(EDIT, self.wd.path, env,
                        ["--sync-live", "--sync-port", str(self.port), "--audio", self.AUDIO or "silence.wav",
                         "--window", "1280x720"], xserver=self.x)
        self.addCleanup(player.stop)
        player.wait_for_stderr("Sync: connected to 127.0.0.1:%d\n" % self.port, STARTUP)
        return player

    def value(self, name):
        stage = "post" if SLOT_STAGE.get(name) == "post" else "scene"
        return probe.read_slot(self.x.screenshot(), probe.BASE_ROW[stage], probe.SLOTS.index(name))

    def wait_value(self, name, predicate, what, timeout=STARTUP):
        return probe.wait_for_value(lambda: self.value(name), predicate, what, name, timeout)


class EditorWithPlayer(PlayerTest):
    """The editor drives the player's picture, and their files agree."""

    FOCUS = "# the focus distance\n0 2.5 step  # bar 1\n"
    FADE = "0 0 linear\n2400 100 linear  # fade.white is the time in seconds\n"
    TEXTS = {"sync/text/scene-3Adof.focus.txt": FOCUS, "sync/text/post-3Afade.white.txt": FADE}

    def test_the_editor_drives_the_player(self):
        # The editor's keys replace the files': the focus is the text's 2.5.
        self.wait_value("uFocusDist", lambda v: v == 2.5, "the editor's key drawn")
        self.wait_title(r"Quillmere editor - row 0 - paused - demo connected")

        # Typing a key changes the picture. The columns: post:fade.white,
        # scene:dof.focus (file-name order), then the tracks the player asked for.
        self.keys("Right")
        self.type("3.5")
        self.keys("Return")
        self.wait_value("uFocusDist", lambda v: v == 3.5, "the typed key drawn")

        # Space plays both; the editor's cursor follows the player's rows.
        self.keys("space")
        self.wait_value("fGlobalTime", lambda v: v > 1.0, "the player's time running")
        wait_until(lambda: self.title_row() >= 24, STARTUP, what="the cursor following the player")
        self.wait_title(r"Quillmere editor - row \d+ - playing - demo connected")
        # fade.white is the time: the player draws the editor's ramp.
        self.keys("space")
        self.wait_title(r"Quillmere editor - row \d+ - paused - demo connected")
        held = self.wait_frozen()
        self.assertGreater(held, 1.0)
        self.assertAlmostEqual(self.value("uFadeWhite"), held, delta=1e-3)

        # Ctrl+S: the editor's text and the player's binary files agree. The
        # player's other tracks have no text here: the editor asks first.
        self.keys("Home", "ctrl+s")
        self.editor.wait_for_stderr("Ctrl+S again within 5 s to save: it would leave 43 track(s) without keys")
        self.keys("ctrl+s")
        for name, stem in (("scene:dof.focus", "scene-3Adof.focus"), ("post:fade.white", "post-3Afade.white")):
            binary = self.wd.join("sync/demo_%s.track" % stem)
            wait_until(lambda: os.path.exists(binary), STARTUP, what="the player's %s file" % name)
            built = self.wd.join("built.track")
            subprocess.run(command(TRACKTOOL, "build", self.wd.join("sync/text/%s.txt" % stem), built), check=True)
            wait_until(lambda: open(built, "rb").read() == open(binary, "rb").read(), 60,
                       what="%s: tracktool's file and the player's, byte for byte" % name)
        self.assertEqual(self.wd.read("sync/text/scene-3Adof.focus.txt"),
                         "# the focus distance\n0 3.5 step  # bar 1\n")
        self.assertEqual(self.wd.read("sync/text/post-3Afade.white.txt"), self.FADE)

        # The player quits and starts again: the editor serves it the same
        # keys, one of them edited while it was away and never saved.
        if EMULATED:
            # The Escape is sent to the player's window: under wine, keys
            # typed into the editor after the X focus went to the player's
            # window and back never reached the editor.
            self.x.xdotool("key", "--window", self.player.window(), "Escape")
        else:
            self.x.xdotool("windowfocus", "--sync", self.player.window())
            self.player.key("Escape")
        self.assertEqual(self.player.wait_exit(STARTUP), 0)
        self.wait_title(r"Quillmere editor - row 0 - paused - no demo")
        self.type("4.75")
        self.keys("Return")
        self.player = self.start_player()
        self.wait_value("uFocusDist", lambda v: v == 4.75, "the key edited while the player was away")
        self.wait_title(r"Quillmere editor - row 0 - paused - demo connected")

    def test_a_scaled_block_reaches_the_players_pixels(self):
        self.wait_value("uFocusDist", lambda v: v == 2.5, "the editor's key drawn")
        self.wait_title(r"Quillmere editor - row 0 - paused - demo connected")
        # Row 0 of both columns: fade.white's 0 stays 0, the focus doubles.
        self.keys("Right", "shift+Left")
        self.type("x2")
        self.keys("Return")
        self.wait_value("uFocusDist", lambda v: v == 5.0, "the scaled key drawn")
        self.assertEqual(self.value("uFadeWhite"), 0.0)
        # One undo step takes the whole block back.
        self.keys("ctrl+z")
        self.wait_value("uFocusDist", lambda v: v == 2.5, "the scaling undone")

    def wait_frozen(self):
        """The player's time once it holds still for a while."""
        def check():
            first = self.value("fGlobalTime")
            time.sleep(0.6)
            second = self.value("fGlobalTime")
            return (second,) if first == second else None
        return wait_until(check, STARTUP, interval=0.1, what="the player's time held")[0]


def keys_of(text):
    """(row, value as a float, type) of each key of a track's text."""
    keys = []
    for line in text.splitlines():
        fields = line.split("#", 1)[0].split()
        if fields:
            keys.append((int(fields[0]), probe.f32(float(fields[1])), fields[2]))
    return keys


class SelectionWhilePlaying(PlayerTest):
    """The walkthrough's flashes on post:fade.white, bars 10 to 12, with the
    player playing Vanterra's soundtrack on a loaded machine: rows 432 to
    479 selected, then Space, and keypad + once the cursor has followed the
    demo past bar 12. The selection kept its rows, so the nudge and the save
    change exactly its keys, each by one step."""

    ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
    AUDIO = os.path.join(ROOT, "vanterra.mp3")
    FADE = ("# post:fade.white, flashes on beat 1\n"
            "432 1 linear  # bar 10\n438 0 step\n456 0.5 linear\n462 0 step\n"
            "480 1 linear  # bar 11\n486 0 step\n528 1 linear  # bar 12\n534 0 step\n")
    TEXTS = {"sync/text/post-3Afade.white.txt": FADE}
    NUDGED = {432: 1.1, 438: 0.1, 456: 0.51, 462: 0.1}  # a tenth of each value's order of magnitude

    def test_a_nudge_while_playing_changes_the_selections_keys_only(self):
        self.wait_title(r"Quillmere editor - row 0 - paused - demo connected")
        # post:fade.white is the first column: nine bars down, a bar
        # selected, and back a row.
        self.keys(*["Next"] * 9, "shift+Next", "shift+Up")
        self.wait_title(r"Quillmere editor - row 479 - paused - demo connected")
        with cpu_load():
            self.keys("space")
            wait_until(lambda: self.title_row() > 560, STARTUP, what="the cursor following the demo past bar 12")
            self.keys("KP_Add")
            self.keys("space")
            self.wait_title(r"Quillmere editor - row \d+ - paused - demo connected")
        at = len(self.editor.stderr)
        self.keys("ctrl+s")  # asked first: the player's other tracks have no keys
        at = self.editor.wait_for_stderr("Ctrl+S again within 5 s to save", start=at)
        self.keys("ctrl+s")
        self.editor.wait_for_stderr("Saved 1 changed file(s) in sync/text; the demo saved the binary tracks.\n",
                                    STARTUP, start=at)
        want = [(row, probe.f32(self.NUDGED.get(row, value)), kind) for row, value, kind in keys_of(self.FADE)]
        self.assertEqual(keys_of(self.wd.read("sync/text/post-3Afade.white.txt")), want)


# Which pass draws each probe slot name that the tests read.
SLOT_STAGE = {"uFadeWhite": "post", "fGlobalTime": "post"}


if __name__ == "__main__":
    unittest.main()
