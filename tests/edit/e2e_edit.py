"""The editing build (build/quillmere-edit) end to end, under a private Xvfb,
with the probe shaders (tests/app/shaders/probe), which draw the exact value
of every uniform, and a scripted sync editor (tests/harness/sync_editor.py)
on loopback.

The soundtrack is a silent WAV made here and given with --audio, so the
timeline is a real soundtrack's that the editor can pause and move.

    QUILLMERE_EDIT=build/quillmere-edit TRACKTOOL=build/tools/tracktool \\
        PYTHONPATH=tests/harness python3 -m unittest -v e2e_edit   (from tests/edit)
"""

import hashlib
import os
import socket
import subprocess
import threading
import time
import unittest

import probe
import quillmere_harness as qh
from sync_editor import KEY_LINEAR, KEY_STEP, ScriptedEditor, set_key_bytes, set_row_bytes

EDIT = os.environ.get("QUILLMERE_EDIT", "")
TRACKTOOL = os.environ.get("TRACKTOOL", "")
HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = os.path.join(HERE, "..", "app", "shaders", "probe")
FLAT = os.path.join(HERE, "..", "app", "shaders", "flat")

STARTUP = 120.0  # shader builds under llvmpipe, two tests sharing two cores
STEP = 60.0
TRACK_COUNT = 45
ROWS_PER_SECOND = 24


def setUpModule():
    for name, path in (("QUILLMERE_EDIT", EDIT), ("TRACKTOOL", TRACKTOOL)):
        if not path or not os.access(path, os.X_OK):
            raise unittest.SkipTest("%s does not name the program" % name)


def track_path(name):
    return subprocess.run(qh.command(TRACKTOOL, "path", "sync/demo", name), check=True,
                          capture_output=True, text=True).stdout.strip()


def build_track(wd, name, text):
    """Writes the track file of `name` from tracktool text."""
    rel = track_path(name)
    wd.write(rel + ".txt", text)
    subprocess.run(qh.command(TRACKTOOL, "build", wd.join(rel + ".txt"), wd.join(rel)), check=True)
    wd.remove(rel + ".txt")


def keys_of(dump):
    """(row, value, type) of each key in `tracktool dump` text."""
    keys = []
    for line in dump.splitlines():
        line = line.split("#", 1)[0].split()
        if line:
            keys.append((int(line[0]), float(line[1]), line[2]))
    return keys


class Picture:
    """Reads the probe's values from the screen (or from the part of it that
    a window covers)."""

    def __init__(self, x, region=None):
        self.x = x
        self.region = region  # (left, top, width, height) or None: the whole screen

    def image(self):
        img = self.x.screenshot()
        if self.region is None:
            return img
        left, top, w, h = self.region
        rows = [img.rgb[((top + y) * img.width + left) * 3:((top + y) * img.width + left + w) * 3]
                for y in range(h)]
        return qh.Image(w, h, b"".join(rows))

    def value(self, stage, name):
        return probe.read_slot(self.image(), probe.BASE_ROW[stage], probe.SLOTS.index(name))

    def time(self):
        return self.value("post", "fGlobalTime")

    def wait(self, stage, name, predicate, what, timeout=STEP):
        return probe.wait_for_value(lambda: self.value(stage, name), predicate, what, name, timeout)

    def wait_time(self, predicate, what, timeout=STEP):
        return self.wait("post", "fGlobalTime", predicate, what, timeout)

    def wait_frozen(self, what, hold=0.6):
        """The timeline once it holds still for `hold` seconds."""
        def check():
            first = self.time()
            time.sleep(hold)
            second = self.time()
            return (second,) if first == second else None
        return qh.wait_until(check, STEP, interval=0.1, what=what)[0]


def wait_title_with(player, text, timeout=STEP):
    """The first title that contains `text`."""
    return qh.wait_until(lambda: (lambda t: t if text in t else None)(player.title()),
                         timeout, interval=0.1, what="a title with %r" % text)


class LiveSession(unittest.TestCase):
    """The editor connects, gets the 45 track requests, and drives the
    picture: keys, play and pause, rows, save; it quits and the player waits
    for the next one with the keys it had."""

    def test_editor_drives_the_picture_and_the_player_waits_again_after_it_quits(self):
        with qh.session(EDIT, shaders=PROBE, start_player=False) as s, \
                ScriptedEditor(listening=False) as ed:
            qh.write_silence(s.wd.join("silence.wav"), 90)
            s.start(["--sync-live", "--sync-port", str(ed.port), "--audio", "silence.wav"])
            pic = Picture(s.x)
            player = s.player

            # No editor yet: the player draws and waits for one.
            wait_title_with(player, "SYNC WAIT", STARTUP)
            ed.listen()
            conn = ed.accept(STARTUP)
            conn.greet()
            names = conn.read_get_tracks(TRACK_COUNT)
            self.assertEqual(names[0], "scene:dof.focus")
            self.assertEqual(len(set(names)), TRACK_COUNT)
            player.wait_for_stderr("Sync: connected to 127.0.0.1:%d\n" % ed.port, STARTUP)
            wait_title_with(player, "SYNC LIVE")

            # Live mode does not start the soundtrack: the editor does.
            self.assertEqual(pic.wait_frozen("the timeline held at its start"), 0.0)
            self.assertEqual(conn.rows(wait=0.5), [])

            focus = names.index("scene:dof.focus")
            fade = names.index("post:fade.white")
            conn.set_key(focus, 0, 3.5, KEY_STEP)
            conn.set_key(fade, 0, 0.0, KEY_LINEAR)
            conn.set_key(fade, 2400, 100.0, KEY_LINEAR)  # fade.white = seconds
            pic.wait("scene", "uFocusDist", lambda v: v == 3.5, "the editor's key drawn")
            conn.set_key(focus, 0, -2.25, KEY_STEP)
            pic.wait("scene", "uFocusDist", lambda v: v == -2.25, "the replaced key drawn")

            # Play: the time runs, and the player reports its rows.
            conn.pause(0)
            t = pic.wait_time(lambda v: v > 0.5, "the timeline running after the editor's play")
            rows = qh.wait_until(lambda: (lambda r: r if len(r) >= 3 else None)(conn.rows(wait=0.2)),
                                 STEP, what="three row reports")
            self.assertEqual(rows, sorted(rows), "rows reported out of order")
            self.assertGreater(rows[-1], 0)
            # The values follow the frame's time.
            img = pic.image()
            now = probe.read_slot(img, probe.BASE_ROW["post"], probe.SLOTS.index("fGlobalTime"))
            white = probe.read_slot(img, probe.BASE_ROW["post"], probe.SLOTS.index("uFadeWhite"))
            self.assertAlmostEqual(white, now, delta=1e-3)
            self.assertGreater(now, t - 1e-6)

            # Pause, then move to row 480: the picture shows 20 s, held.
            conn.pause(1)
            pic.wait_frozen("the timeline paused by the editor")
            conn.set_row(480)
            self.assertEqual(pic.wait_time(lambda v: v == 20.0, "the editor's row 480"), 20.0)
            self.assertEqual(pic.wait_frozen("row 480 held while paused"), 20.0)
            wait_title_with(player, "| 20.00 s | row 480 | bar 11")

            # Save: the files are what tracktool reads back.
            conn.save()
            rel = track_path("scene:dof.focus")
            qh.wait_until(lambda: os.path.exists(s.wd.join(rel)), STEP, what="the saved focus track")
            dumped = qh.wait_until(
                lambda: (lambda out: out if out.strip() else None)(
                    subprocess.run(qh.command(TRACKTOOL, "dump", s.wd.join(track_path("post:fade.white"))),
                                   capture_output=True, text=True).stdout),
                STEP, what="the saved fade track")
            self.assertEqual(keys_of(dumped), [(0, 0.0, "linear"), (2400, 100.0, "linear")])
            focus_dump = subprocess.run(qh.command(TRACKTOOL, "dump", s.wd.join(rel)), check=True,
                                        capture_output=True, text=True).stdout
            self.assertEqual(keys_of(focus_dump), [(0, -2.25, "step")])

            # The editor quits: the player says so, waits again, keeps the keys.
            conn.close()
            player.wait_for_stderr("Sync: connection lost; retrying.\n", STEP)
            wait_title_with(player, "SYNC WAIT")
            self.assertEqual(pic.value("scene", "uFocusDist"), -2.25)
            # ... and comes back once a second: a new editor is greeted again.
            again = ed.accept(STEP)
            again.greet()
            self.assertEqual(again.read_get_tracks(TRACK_COUNT), names)
            wait_title_with(player, "SYNC LIVE")

            player.key("Escape")
            self.assertEqual(player.wait_exit(STEP), 0)


# Bar 20 (rows 912 to 959), where the walkthrough met rows 932, 934, 935 and
# 938 drawn one row short; a step key of value R at each row from 911 to 960
# of post:fade.white makes the picture draw the row it shows.
PAUSED_BAR = range(912, 960)
PROBE_HEIGHT = 352  # the probe's 11 rows of cells, 32 pixels each


class PausedRows(unittest.TestCase):
    """Paused by the editor on each row of a bar, on a loaded machine, the
    demo shows that row: its title names it and its picture draws the row's
    key. The soundtrack's 8000 frames a second put a third of the rows
    between two frames' times. The window is only as high as the probe's
    cells, and only it is read back: less to draw and to move on a busy
    machine."""

    def test_each_row_of_a_bar_is_the_row_shown(self):
        with qh.session(EDIT, shaders=PROBE, start_player=False) as s, ScriptedEditor() as ed:
            qh.write_silence(s.wd.join("silence.wav"), 90)
            s.start(["--sync-live", "--sync-port", str(ed.port), "--audio", "silence.wav",
                     "--window", "1280x%d" % PROBE_HEIGHT])
            conn = ed.accept(STARTUP)
            conn.greet()
            fade = conn.read_get_tracks(TRACK_COUNT).index("post:fade.white")
            conn.pause(1)  # as the editor holds a demo that connects
            for row in range(PAUSED_BAR[0] - 1, PAUSED_BAR[-1] + 2):
                conn.set_key(fade, row, float(row), KEY_STEP)
            window = s.player.window()

            def drawn_row():
                try:
                    return probe.read_slot(s.x.screenshot(window), probe.BASE_ROW["post"],
                                           probe.SLOTS.index("uFadeWhite"))
                except ValueError:  # no probe frame on screen yet
                    return None
            with qh.cpu_load():
                wrong = qh.rows_shown_paused(conn.set_row, lambda: qh.edit_title_row(s.player.title()), drawn_row,
                                             PAUSED_BAR, STARTUP)
            self.assertEqual(wrong, {}, "rows shown (title, picture) other than the editor's")
            s.player.key("Escape")
            self.assertEqual(s.player.wait_exit(STEP), 0)


class MakerKeys(unittest.TestCase):
    """--start and --paused, the bar keys and the title, and the files
    followed from disk: tracks on F6 and on change, shaders on change."""

    def test_bars_title_and_files_followed_from_disk(self):
        with qh.session(EDIT, shaders=PROBE, start_player=False) as s:
            qh.write_silence(s.wd.join("silence.wav"), 90)
            build_track(s.wd, "scene:dof.focus", "0 1.5 step\n")
            s.start(["--audio", "silence.wav", "--start", "10", "--paused"])
            pic = Picture(s.x)
            player = s.player
            player.wait_for_stderr("Audio loaded: silence.wav (90.00 sec)\n", STARTUP)

            self.assertEqual(pic.wait_time(lambda v: v == 10.0, "the --start time", STARTUP), 10.0)
            self.assertEqual(pic.wait_frozen("--paused holds the start"), 10.0)
            self.assertEqual(wait_title_with(player, "SYNC OFFLINE"),
                             "Vanterra | SYNC OFFLINE | 10.00 s | row 240 | bar 6")

            # A bar is 48 rows, 2 s: Page Down forward, Page Up back.
            for key, expected in (("Next", 12.0), ("Prior", 10.0), ("Prior", 8.0)):
                with self.subTest(key=key):
                    player.key(key)
                    self.assertEqual(pic.wait_time(lambda v, e=expected: v == e, "%s to %s" % (key, expected)),
                                     expected)
            wait_title_with(player, "| 8.00 s | row 192 | bar 5")

            # Tracks: the file as loaded, then a change on disk is followed
            # without a key, and F6 loads again on request.
            self.assertEqual(pic.wait("scene", "uFocusDist", lambda v: v == 1.5, "the track file"), 1.5)
            mark = len(player.stderr)
            build_track(s.wd, "scene:dof.focus", "0 4.25 step\n")
            pic.wait("scene", "uFocusDist", lambda v: v == 4.25, "the changed track file")
            player.wait_for_stderr("Sync: tracks reloaded.\n", STEP, start=mark)
            mark = len(player.stderr)
            player.key("F6")
            player.wait_for_stderr("Sync: tracks reloaded.\n", STEP, start=mark)

            # Shaders: an edit on disk is rebuilt without F5; a broken one
            # keeps the old programs.
            post = s.wd.join("shaders/post.frag")
            with open(post) as f:
                source = f.read()
            self.assertIn("const float MARKER = 1.0;", source)
            with open(post, "w") as f:
                f.write(source.replace("const float MARKER = 1.0;", "const float MARKER = 7.0;"))
            pic.wait("post", "MARKER", lambda v: v == 7.0, "the edited shader")
            mark = len(player.stderr)
            with open(post, "w") as f:
                f.write(source.replace("const float MARKER = 1.0;", "const float MARKER = ;"))
            player.wait_for_stderr("Shader reload failed\n", STEP, start=mark)
            self.assertEqual(pic.value("post", "MARKER"), 7.0)

            player.key("Escape")
            self.assertEqual(player.wait_exit(STEP), 0)


class HostileFiles(unittest.TestCase):
    """The files followed from disk replaced by what is no shader and no track:
    a pipe (which blocks an open for reading until a writer comes), a folder,
    a file of 100 MB, a link to itself, garbage. Each is one line on stderr,
    and the frames go on with the programs and the keys already in use."""

    def test_what_replaces_a_file_is_refused_and_the_frames_go_on(self):
        with qh.session(EDIT, shaders=PROBE, start_player=False) as s:
            build_track(s.wd, "scene:dof.focus", "0 1.5 step\n")
            s.start([])
            pic = Picture(s.x)
            player = s.player
            pic.wait("scene", "uFocusDist", lambda v: v == 1.5, "the track file", STARTUP)
            self.assertEqual(pic.value("post", "MARKER"), 1.0)

            post = s.wd.join("shaders/post.frag")
            with open(post) as f:
                source = f.read()

            def pipe(path):
                os.mkfifo(path)

            def folder(path):
                os.mkdir(path)

            def large(path):
                with open(path, "wb") as f:
                    f.truncate(100 * 1024 * 1024)

            def loop(path):
                os.symlink(os.path.basename(path), path)

            def garbage(path):
                with open(path, "wb") as f:
                    f.write(b"garbage!")

            def clear(path):
                if os.path.isdir(path) and not os.path.islink(path):
                    os.rmdir(path)
                elif os.path.lexists(path):
                    os.remove(path)

            shader_cases = (
                ("a pipe", pipe, "Not a file: shaders/post.frag\n"),
                ("a folder", folder, "Not a file: shaders/post.frag\n"),
                ("a file of 100 MB", large, "File too large: shaders/post.frag (the editing build takes "
                                            "shaders of up to 256 KiB)\n"),
                ("a link to itself", loop, "Cannot open file: shaders/post.frag\n"),
            )
            for what, make, message in shader_cases:
                with self.subTest(shader=what):
                    mark = len(player.stderr)
                    clear(post)
                    make(post)
                    player.wait_for_stderr(message + "Shader reload failed\n", STEP, start=mark)
                    frames_seen(pic, 3, "after the shader became %s" % what)
                    self.assertEqual(pic.value("post", "MARKER"), 1.0)
            mark = len(player.stderr)
            clear(post)
            with open(post, "w") as f:
                f.write(source.replace("const float MARKER = 1.0;", "const float MARKER = 3.0;"))
            pic.wait("post", "MARKER", lambda v: v == 3.0, "the shader restored")

            # A track file that cannot be loaded stops the reload: its keys
            # and every other track's stay as they are. Each replaces the
            # file in one step, so that no check sees it missing (a missing
            # file is an empty track, which a reload would rightly load).
            track = s.wd.join(track_path("scene:dof.focus"))
            count = int.from_bytes(b"garb", "little")
            track_cases = (
                ("garbage", garbage, "key count %d, over the limit of 1048576" % count),
                ("a pipe", pipe, "not a file"),
            )
            for what, make, reason in track_cases:
                with self.subTest(track=what):
                    mark = len(player.stderr)
                    make(track + ".new")
                    os.replace(track + ".new", track)
                    player.wait_for_stderr("Damaged track file %s (%s): the tracks are not reloaded.\n"
                                           % (track_path("scene:dof.focus"), reason), STEP, start=mark)
                    frames_seen(pic, 3, "after the track file became %s" % what)
                    self.assertEqual(pic.value("scene", "uFocusDist"), 1.5)
                    self.assertNotIn(b"Sync: tracks reloaded.", player.stderr[mark:])
            clear(track)
            mark = len(player.stderr)
            build_track(s.wd, "scene:dof.focus", "0 4.25 step\n")
            pic.wait("scene", "uFocusDist", lambda v: v == 4.25, "the track file restored")
            player.wait_for_stderr("Sync: tracks reloaded.\n", STEP, start=mark)

            player.key("Escape")
            self.assertEqual(player.wait_exit(STEP), 0)


class OrdinaryWindow(unittest.TestCase):
    """--window opens an ordinary window of that size, and the editing build
    has no 80-second limit."""

    def test_window_of_the_size_asked_and_no_run_limit(self):
        with qh.session(EDIT, shaders=PROBE, args=["--window", "640x480"]) as s:
            player = s.player
            player.wait_for_stderr("Shaders reloaded.\n", STARTUP)
            win = player.window(STARTUP)
            geometry = dict(line.split("=", 1) for line in
                            s.x.xdotool("getwindowgeometry", "--shell", win).split())
            region = (int(geometry["X"]), int(geometry["Y"]), int(geometry["WIDTH"]), int(geometry["HEIGHT"]))
            self.assertEqual(region[2:], (640, 480))
            pic = Picture(s.x, region)
            pic.wait("post", "v2Resolution.x", lambda v: v == 640.0, "a 640-wide frame", STARTUP)
            self.assertEqual(pic.value("scene", "v2Resolution.y"), 480.0)

            # Resized, the frames (and the scene target) follow the window.
            s.x.xdotool("windowsize", win, 600, 400)
            pic.region = (region[0], region[1], 600, 400)
            pic.wait("post", "v2Resolution.x", lambda v: v == 600.0, "a 600-wide frame after the resize")
            self.assertEqual(pic.value("scene", "v2Resolution.y"), 400.0)

            # Past 80 s of wall clock the picture still moves (no soundtrack
            # here: the timeline is the wall clock).
            qh.wait_until(lambda: pic.time() > 85.0, 400, interval=2.0, what="85 s of timeline")
            self.assertIsNone(player.proc.poll())
            # No window manager gives an ordinary window the focus (under
            # wine, the resize leaves it without): the key goes where it is.
            s.x.xdotool("windowfocus", "--sync", win)
            player.key("Escape")
            self.assertEqual(player.wait_exit(STEP), 0)


# The error overlay's letters: one exact colour, which the flat shaders'
# picture (blue 0.6 throughout) never shows.
OVERLAY_TEXT = (255, 208, 64)


def overlay_pixels(img):
    """(count, bounding box) of the pixels in the overlay's text colour."""
    count, left, top, right, bottom = 0, img.width, img.height, -1, -1
    target = bytes(OVERLAY_TEXT)
    rgb = img.rgb
    i = rgb.find(target)
    while i >= 0:
        if i % 3 == 0:
            x, y = (i // 3) % img.width, (i // 3) // img.width
            count += 1
            left, top, right, bottom = min(left, x), min(top, y), max(right, x), max(bottom, y)
        i = rgb.find(target, i + 1)
    return count, (left, top, right, bottom)


class ShaderErrors(unittest.TestCase):
    """A bad save of a shader: the errors go to stderr as FILE:LINE:COL:
    lines with the driver's candidate list cut to a count, and over the
    picture, which the old programs keep drawing; a good save takes the
    overlay away."""

    def test_a_bad_save_shows_file_line_errors_until_a_good_one(self):
        with qh.session(EDIT, shaders=FLAT) as s:
            player = s.player
            player.wait_for_stderr("Shaders reloaded.\n", STARTUP)
            player.window(STARTUP)
            # Frames drawn: the file watch has its baseline before the saves.
            qh.wait_until(lambda: s.x.screenshot().pixel(640, 600)[2] == 153, STARTUP,
                          what="the flat picture")
            self.assertEqual(overlay_pixels(s.x.screenshot())[0], 0)
            post = s.wd.join("shaders/post.frag")
            with open(post) as f:
                good = f.read()
            fetch = "texelFetch(uSceneTex, ivec2(gl_FragCoord.xy), 0)"
            self.assertIn(fetch, good)
            line = good[:good.index(fetch)].count("\n") + 1

            # A misspelt sampler: the driver lists every overload of texture().
            mark = len(player.stderr)
            with open(post, "w") as f:
                f.write(good.replace(fetch, "texture(uSceneTx, gl_FragCoord.xy)"))
            end = player.wait_for_stderr("Shader reload failed\n", STEP, start=mark)
            said = player.stderr[mark:end].decode()
            self.assertRegex(said, r"^\nShader compile failed: shaders/post\.frag\n"
                             r"shaders/post\.frag:%d:\d+: error: `uSceneTx' undeclared\n"
                             r"shaders/post\.frag:%d:\d+: error: no matching function[^\n]*\n"
                             r"(shaders/post\.frag:%d:\d+: error:    [^\n]*\n){2}"
                             r"\.\.\. and \d+ more lines\n"
                             r"Shader reload failed\n$" % (line, line, line))

            def shown(predicate):
                def check():
                    count, box = overlay_pixels(s.x.screenshot())
                    return (count, box) if predicate(count) else None
                return check

            count, (left, top, right, bottom) = qh.wait_until(
                shown(lambda n: n > 300), STEP, what="the errors over the picture")
            # Top left, four lines of two-pixel letters across most of the width.
            self.assertLess(left, 20)
            self.assertLess(top, 20)
            self.assertGreater(right, 400)
            self.assertTrue(60 < bottom < 140, "the text's bottom at %d" % bottom)

            # A good save: the overlay goes.
            mark = len(player.stderr)
            with open(post, "w") as f:
                f.write(good)
            player.wait_for_stderr("Shaders reloaded.\n", STEP, start=mark)
            qh.wait_until(shown(lambda n: n == 0), STEP, what="the overlay gone after the fix")

            # Another bad save (a syntax error) shows again.
            with open(post, "w") as f:
                f.write(good.replace(fetch, fetch + " +"))
            qh.wait_until(shown(lambda n: n > 100), STEP, what="the second error over the picture")
            self.assertRegex(player.stderr_text,
                             r"\nshaders/post\.frag:%d:\d+: error: syntax error" % line)
            self.assertNotRegex(player.stderr_text, r"\n0:\d+\(\d+\)")

            player.key("Escape")
            self.assertEqual(player.wait_exit(STEP), 0)


    def test_a_hostile_error_line_is_shown_as_escapes_on_stderr_and_over_the_picture(self):
        # The driver quotes an #error line as it is; on a terminal its ESC
        # sequences would set the title and clear the screen, and the overlay's
        # font has no letter for them or for 0xFF.
        with qh.session(EDIT, shaders=FLAT) as s:
            player = s.player
            player.wait_for_stderr("Shaders reloaded.\n", STARTUP)
            player.window(STARTUP)
            qh.wait_until(lambda: s.x.screenshot().pixel(640, 600)[2] == 153, STARTUP,
                          what="the flat picture")
            scene = s.wd.join("shaders/scene.frag")
            with open(scene, "rb") as f:
                good = f.read()
            mark = len(player.stderr)
            with open(scene, "wb") as f:
                f.write(good.replace(b"void main()", b"#error \x1b]0;owned\x07\x1b[2J \xff\xfe end\n"
                                     b"void main()", 1))
            end = player.wait_for_stderr("Shader reload failed\n", STEP, start=mark)
            said = player.stderr[mark:end]
            self.assertRegex(said, rb"\nshaders/scene\.frag:\d+:\d+: [^\n]*#error "
                             rb"\\x1b\]0;owned\\x07\\x1b\[2J \\xff\\xfe end\n")
            qh.wait_until(lambda: overlay_pixels(s.x.screenshot())[0] > 300, STEP,
                          what="the errors over the picture")
            player.key("Escape")
            self.assertEqual(player.wait_exit(STEP), 0)
            self.assertEqual(sorted({b for b in player.stderr if not (0x20 <= b <= 0x7E or b in (9, 10))}),
                             [])


class ShaderCap(unittest.TestCase):
    """The editing build hands the driver no shader over 256 KiB (the
    driver's time grows with the size): a larger save is refused and the
    old programs keep drawing."""

    def test_a_shader_over_the_cap_is_refused_and_the_old_programs_keep_drawing(self):
        with qh.session(EDIT, shaders=FLAT) as s:
            player = s.player
            player.wait_for_stderr("Shaders reloaded.\n", STARTUP)
            player.window(STARTUP)
            qh.wait_until(lambda: s.x.screenshot().pixel(640, 600)[2] == 153, STARTUP,
                          what="the flat picture")
            post = s.wd.join("shaders/post.frag")
            with open(post, "rb") as f:
                good = f.read()
            # A valid shader, padded with comment lines to one byte over.
            pad = 256 * 1024 + 1 - len(good)
            big = good + (b"//" + b"x" * 62 + b"\n") * (pad // 65) + b"/" * (pad % 65)
            self.assertEqual(len(big), 256 * 1024 + 1)
            mark = len(player.stderr)
            with open(post, "wb") as f:
                # Built, it would draw black.
                f.write(big.replace(b"fragColor = texelFetch(uSceneTex, ivec2(gl_FragCoord.xy), 0);",
                                    b"fragColor = vec4(0.0, 0.0, 0.0, 1.0);                        "))
            end = player.wait_for_stderr("Shader reload failed\n", STEP, start=mark)
            self.assertEqual(player.stderr[mark:end].decode(),
                             "File too large: shaders/post.frag (the editing build takes shaders "
                             "of up to 256 KiB)\nShader reload failed\n")
            qh.wait_until(lambda: overlay_pixels(s.x.screenshot())[0] > 50, STEP,
                          what="the refusal over the picture")
            self.assertEqual(s.x.screenshot().pixel(640, 600)[2], 153)
            player.key("Escape")
            self.assertEqual(player.wait_exit(STEP), 0)


def slow_scene(flat_scene, depth=14):
    """The flat scene with a chain of functions each calling the one before
    twice: a few hundred bytes that the driver inlines into 2**depth calls,
    minutes of building on llvmpipe."""
    chain = ["float f0(float x) { return sin(x) * 1.01 + 0.3; }"]
    for i in range(1, depth + 1):
        chain.append("float f%d(float x) { return f%d(x * 1.01) + f%d(x * 0.99 + 0.1); }"
                     % (i, i - 1, i - 1))
    text = flat_scene.replace("void main()", "\n".join(chain) + "\nvoid main()", 1)
    return text.replace("0.6, 1.0);", "0.6, 1.0 + 1e-6 * f%d(gl_FragCoord.x));" % depth, 1)


class SlowShaderBuild(unittest.TestCase):
    """A shader the driver takes minutes over is built on a worker: the
    frames keep coming with the old programs, and Escape quits at once
    without waiting for the driver."""

    def test_frames_and_escape_go_on_while_a_slow_shader_builds(self):
        with qh.session(EDIT, shaders=FLAT) as s:
            player = s.player
            player.wait_for_stderr("Shaders reloaded.\n", STARTUP)
            player.window(STARTUP)
            qh.wait_until(lambda: s.x.screenshot().pixel(640, 600)[2] == 153, STARTUP,
                          what="the flat picture")
            scene = s.wd.join("shaders/scene.frag")
            with open(scene) as f:
                slow = slow_scene(f.read())
            self.assertIn("1e-6 * f14(", slow)
            mark = len(player.stderr)
            with open(scene, "w") as f:
                f.write(slow)
            player.key("F5")
            # The title follows the clock frame by frame: it changes while
            # the driver is busy.
            for _ in range(3):
                before = player.title()
                qh.wait_until(lambda: player.title() != before, STEP, what="a new frame's title")
            self.assertNotIn(b"Shaders reloaded.", player.stderr[mark:])
            self.assertEqual(s.x.screenshot().pixel(640, 600)[2], 153)
            player.key("Escape")
            self.assertEqual(player.wait_exit(STEP), 0)
            self.assertNotIn(b"Shaders reloaded.", player.stderr[mark:])


class StaleSoundtrack(unittest.TestCase):
    """At start-up the editing build says when vanterra.mp3's stamp is not
    the hash of music/vanterra.score beside it, and only then."""

    def test_a_stamp_of_another_score_is_reported(self):
        score = b"tempo 120\n"
        cases = [("the score's", hashlib.sha256(score).hexdigest() + "\n", ""),
                 ("another score's", "0" * 64 + "\n", "vanterra.mp3 is older than music/vanterra.score\n"),
                 ("a section's", hashlib.sha256(score).hexdigest() + " bars 9-16\n",
                  "vanterra.mp3 is older than music/vanterra.score\n")]
        for what, stamp, said in cases:
            with self.subTest(stamp=what), qh.session(EDIT, shaders=FLAT, start_player=False) as s:
                qh.write_silence(s.wd.join("vanterra.mp3"), 2)  # a WAV by that name decodes as well
                s.wd.write("music/vanterra.score", score)
                s.wd.write("vanterra.mp3.score-sha256", stamp)
                s.start()
                end = s.player.wait_for_stderr("Audio loaded: vanterra.mp3 (2.00 sec)\n", STARTUP)
                s.player.window(STARTUP)
                # The check comes before the first frame.
                qh.wait_until(lambda: s.x.screenshot().pixel(640, 600)[2] == 153, STARTUP,
                              what="the flat picture")
                self.assertEqual(s.player.stderr[end:].decode(), said)


class SoundtrackNotAFile(unittest.TestCase):
    """--audio naming no regular file is refused at once, as a missing file
    is: the frames come, and Escape ends the run."""

    def test_a_soundtrack_that_is_no_file_is_refused_and_escape_ends_the_run(self):
        for what in qh.NOT_A_FILE:
            with self.subTest(soundtrack=what), qh.session(EDIT, shaders=FLAT, start_player=False) as s:
                path = qh.make_not_a_file(s.wd, "sound.mp3", what)
                s.start(["--audio", path])
                s.player.wait_for_stderr("Not a file: %s\nContinuing without audio.\n" % path, STARTUP)
                qh.wait_until(lambda: s.x.screenshot().pixel(640, 600)[2] == 153, STARTUP,
                              what="the flat picture")
                s.player.key("Escape")
                self.assertEqual(s.player.wait_exit(STEP), 0, s.player.stderr_text)


def frames_seen(pic, count, what, timeout=STEP):
    """Waits until `count` different frames (by their time) have been on
    screen; the player must keep presenting frames for that."""
    seen = set()

    def check():
        try:
            seen.add(pic.time())
        except ValueError:
            pass
        return len(seen) >= count

    qh.wait_until(check, timeout, interval=0.05, what="%d frames %s" % (count, what))
    return len(seen)


class Flood:
    """Sends `chunk` over and over from a thread until stopped (or the
    player closes the connection)."""

    def __init__(self, conn, chunk):
        self.conn = conn
        self.chunk = chunk
        self.stop = threading.Event()
        self.sent = 0
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self.stop.is_set():
            try:
                self.conn.sock.sendall(self.chunk)
            except OSError:
                return
            self.sent += len(self.chunk)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(30)
        return False


class HostileEditors(unittest.TestCase):
    """Editors that stall, flood or never read, and a host that drops
    packets: the player keeps presenting frames (counted by their time on
    screen) through each, and drops or serves the connection."""

    def test_the_frame_loop_never_waits_for_the_editor(self):
        with qh.session(EDIT, shaders=PROBE, start_player=False) as s, ScriptedEditor() as ed:
            qh.write_silence(s.wd.join("silence.wav"), 600)
            s.start(["--sync-live", "--sync-port", str(ed.port), "--audio", "silence.wav"])
            pic = Picture(s.x)
            player = s.player
            player.wait_for_stderr("Audio loaded: silence.wav", STARTUP)
            pic.wait_time(lambda v: v == 0.0, "the first frame", STARTUP)
            player.key("space")  # live mode starts paused; play, so every frame has its own time
            pic.wait_time(lambda v: v > 0.0, "the timeline running")

            def greeted():
                conn = ed.accept(STEP)
                conn.greet()
                conn.read_get_tracks(TRACK_COUNT)
                return conn

            # (a) No answer to the greeting, or half of one: frames go on, and
            # the attempt is dropped, silently, after a few seconds.
            for reply in (b"", b"hello"):
                with self.subTest(fault="a", reply=reply):
                    mark = len(player.stderr)
                    conn = ed.accept(STEP)
                    conn.read_exact(19)
                    conn.send_raw(reply)
                    frames_seen(pic, 5, "while the greeting waits")
                    self.assertTrue(conn.closed_by_peer(STEP), "the stalled greeting was not dropped")
                    self.assertNotIn(b"Sync: connected", player.stderr[mark:])
                    conn.close()

            # (b) Part of a message: 6 of the 14 bytes of a SET_KEY, or a
            # SET_ROW's command byte alone. Frames go on, the rest would be
            # taken in a later frame, and after a few seconds it is a loss.
            for part in (set_key_bytes(0, 0, 1.0, KEY_STEP)[:6], b"\x03"):
                with self.subTest(fault="b", part=part):
                    mark = len(player.stderr)
                    conn = greeted()
                    player.wait_for_stderr("Sync: connected to", STEP, start=mark)
                    conn.send_raw(part)
                    frames_seen(pic, 5, "while a message waits for its rest")
                    self.assertTrue(conn.closed_by_peer(STEP), "the stalled message was not dropped")
                    player.wait_for_stderr("Sync: connection lost; retrying.\n", STEP, start=mark)
                    conn.close()

            # A message split by TCP and completed in time is taken whole.
            conn = greeted()
            focus = 0  # scene:dof.focus, the first track requested
            key = set_key_bytes(focus, 0, 6.5, KEY_STEP)
            conn.send_raw(key[:6])
            frames_seen(pic, 2, "between the pieces")
            conn.send_raw(key[6:])
            pic.wait("scene", "uFocusDist", lambda v: v == 6.5, "the key sent in two pieces")

            # (c) A stream of SET_ROW: served a frame at a time; the picture
            # follows the rows and frames go on while the stream lasts.
            with self.subTest(fault="c"):
                rows = b"".join(set_row_bytes(240 + (i % 48)) for i in range(4096))
                with Flood(conn, rows) as flood:
                    frames_seen(pic, 5, "while SET_ROWs stream in")
                    self.assertTrue(flood.thread.is_alive(), "the stream ended before the frames were seen")
                    t = pic.time()
                    self.assertTrue(10.0 <= t < 12.0, "the time %r is not the editor's rows" % t)
                conn.rows(wait=0.2)

            # (d) A stream of SAVE_TRACKS: frames go on (the files are written
            # at most once a second; LiveSession reads a save back).
            with self.subTest(fault="d"):
                with Flood(conn, b"\x05" * 300) as flood:
                    frames_seen(pic, 5, "while SAVE_TRACKS stream in")
                    self.assertTrue(flood.thread.is_alive())

            # (e) An editor that reads nothing: the row reports wait, frames go on.
            with self.subTest(fault="e"):
                conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
                frames_seen(pic, 10, "while the editor reads nothing")
                self.assertEqual(player.proc.poll(), None)
                self.assertTrue(conn.rows(wait=0.5), "no row report reached the editor")
                conn.close()
                player.wait_for_stderr("Sync: connection lost; retrying.\n", STEP,
                                       start=player.stderr.rfind(b"Sync: connected to"))

            # (f) A host that drops the connection request (a full backlog
            # that is never accepted): each attempt gives up after a few
            # seconds, silently, and frames go on meanwhile.
            with self.subTest(fault="f"):
                ed.listener.listen(0)
                filler = []
                for _ in range(3):
                    f = socket.socket()
                    f.setblocking(False)
                    f.connect_ex(("127.0.0.1", ed.port))  # queued, or dropped like the player's
                    filler.append(f)
                try:
                    mark = len(player.stderr)
                    frames_seen(pic, 20, "while the editor's host drops the requests", timeout=120)
                    self.assertNotIn(b"Sync: connected", player.stderr[mark:])
                finally:
                    for f in filler:
                        f.close()

            player.key("Escape")
            self.assertEqual(player.wait_exit(STEP), 0)


if __name__ == "__main__":
    unittest.main()
