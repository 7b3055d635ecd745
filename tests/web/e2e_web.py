"""The browser build end to end: the packaged page in headless Chromium,
driven with selenium and read back from screenshots. Runs under Debian's
/usr/bin/python3 (its selenium); one class at a time:

    QUILLMERE_WEB_SITE=build-web/site PYTHONPATH=tests/harness:tests/app \
        /usr/bin/python3 -m unittest -v e2e_web.ProbePage      (from tests/web)

Each class builds a site of its own from the built one (scripts/build_web.sh)
with its own data package: the probe shaders, a short tone as the
soundtrack, and the track files it needs.
"""

import contextlib
import json
import re
import math
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import probe
import web_page
from sync_editor import ScriptedEditor
from e2e_player import CAMERA, POST_DEFAULTS, SCENE_DEFAULTS
from quillmere_harness import (Player, Workdir, XServer, cpu_load, edit_title_row, rows_shown_paused, wait_until,
                               write_wav)

SITE = os.environ.get("QUILLMERE_WEB_SITE", "")
EDIT_SITE = os.environ.get("QUILLMERE_WEB_EDIT_SITE", "")  # scripts/build_web.sh --edit
EDITOR = os.environ.get("QUILLMERE_EDITOR", "")  # build/quillmere-editor
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
PROBE = os.path.join(REPO, "tests", "app", "shaders", "probe")
PROBE_ROWS = 352  # the probe's 11 rows of cells, 32 pixels each, at the bottom
TONE_HZ = 440.0
TONE_SECONDS = 60  # longer than the moves of the tests ever reach


def setUpModule():
    if not SITE:
        raise unittest.SkipTest("QUILLMERE_WEB_SITE does not name the built site")
    if not os.path.isfile(os.path.join(SITE, "index.html")):
        raise RuntimeError("no built site in %s: run scripts/build_web.sh first" % SITE)


def write_tone(path, seconds=TONE_SECONDS, rate=8000, amplitude=0.5):
    """A sine at TONE_HZ as a WAV (the player decodes it by its content)."""
    samples = (amplitude * math.sin(2 * math.pi * TONE_HZ * i / rate) for i in range(seconds * rate))
    write_wav(path, samples, rate)


class Demo:
    """A demo folder: the probe shaders, the tone as vanterra.mp3, extra files."""

    def __init__(self, files=None, site=None):
        self.tmp = tempfile.TemporaryDirectory(prefix="quillmere-demo-")
        shutil.copytree(PROBE, os.path.join(self.tmp.name, "shaders"))
        os.mkdir(os.path.join(self.tmp.name, "sync"))
        write_tone(os.path.join(self.tmp.name, "vanterra.mp3"))
        for rel, content in (files or {}).items():
            with open(os.path.join(self.tmp.name, rel), "wb") as f:
                f.write(content)
        self.site = web_page.site_with_data(site or SITE, self.tmp.name)

    def cleanup(self):
        self.site.cleanup()
        self.tmp.cleanup()

    @contextlib.contextmanager
    def first_frame(self):
        """The page served and open, its first frame drawn under the start
        prompt."""
        with web_page.Site(self.site.name) as site, web_page.Page(site.url) as page:
            page.wait_js("quillmerePage.state === 'start' && Module.framesDrawn >= 1", timeout=90)
            yield page


def es_probe_scene(marker):
    """The probe's scene pass with MARKER = marker, as GLSL ES 3.00."""
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        shutil.copytree(PROBE, src)
        path = os.path.join(src, "scene.frag")
        with open(path) as f:
            text = f.read().replace("const float MARKER = 1.0;", "const float MARKER = %r;" % marker)
        with open(path, "w") as f:
            f.write(text)
        subprocess.run(["bash", os.path.join(REPO, "scripts", "lib", "web_shaders.sh"), src,
                        os.path.join(tmp, "es")], check=True)
        with open(os.path.join(tmp, "es", "scene.frag")) as f:
            return f.read()


def files_before_main(files):
    """JavaScript for Page(before=...): writes files (path -> text) over the
    packaged ones after the data package is in place, before main runs."""
    return """
window.Module = window.Module || {};
Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  var files = %s;
  addRunDependency('test-files');
  (function wait() {
    for (var path in files) {
      try { FS.stat(path); } catch (e) { return setTimeout(wait, 10); }
    }
    for (var path in files) FS.writeFile(path, files[path]);
    removeRunDependency('test-files');
  })();
});
""" % json.dumps(files)


# Measures the soundtrack's level after the player's Web Audio node: an
# analyser fed from miniaudio's script node, RMS over its window.
LEVEL_JS = """
(function () {
  var d = miniaudio.devices.filter(function (x) { return x && x.scriptNode; })[0];
  if (!window.__analyser) {
    window.__analyser = d.webaudio.createAnalyser();
    __analyser.fftSize = 2048;
    d.scriptNode.connect(__analyser);
  }
  var data = new Float32Array(__analyser.fftSize);
  __analyser.getFloatTimeDomainData(data);
  var sum = 0;
  for (var i = 0; i < data.length; i++) sum += data[i] * data[i];
  return Math.sqrt(sum / data.length);
})()
"""


def shown(page):
    """The probe's values in the next screenshot that shows them."""
    def read():
        image = page.screenshot(bottom=PROBE_ROWS)
        try:
            return image, probe.read_pass(image, "scene"), probe.read_pass(image, "post")
        except ValueError:
            return None
    return wait_until(read, timeout=60, what="the probe drawn")


def frames_after(page, count):
    """Waits until `count` more frames than now were drawn."""
    start = page.js("Module.framesDrawn || 0")
    page.wait_js("Module.framesDrawn >= %d" % (start + count), timeout=60)


class ProbePage(unittest.TestCase):
    """The page with the probe shaders, the tone and one damaged track file:
    the start prompt, a key starting it, the exact values of both passes,
    time, the arrows and Home, Space, sound. The editing build's page (not in
    live mode, so it plays its tracks as the release does): its run has no
    80-second end, which a busy machine could reach in the middle of this
    class's steps (RunEnd tests the release's end)."""

    @classmethod
    def setUpClass(cls):
        if not EDIT_SITE or not os.path.isfile(os.path.join(EDIT_SITE, "index.html")):
            raise RuntimeError("QUILLMERE_WEB_EDIT_SITE names no built site (scripts/build_web.sh --edit)")
        cls.demo = Demo({os.path.join("sync", "demo_post-3Aglitch.seed.track"): b"\x01\x02junk"},
                        site=EDIT_SITE)
        try:
            cls.observe()
        finally:
            cls.demo.cleanup()

    @classmethod
    def observe(cls):
        with cls.demo.first_frame() as page:
            cls.prompt_before = page.js("document.getElementById('prompt').hidden ? '' : "
                                        "document.getElementById('prompt').textContent")
            time.sleep(0.5)
            cls.frames_waiting = page.js("Module.framesDrawn")
            cls.before = shown(page)
            page.js("window.__samePage = 1")

            page.key("x")
            page.wait_js("quillmerePage.state === 'playing'")
            cls.prompt_after = page.js("document.getElementById('prompt').hidden")
            frames_after(page, 2)
            cls.image, cls.scene, cls.post = shown(page)
            cls.raw = probe.read_raw(cls.image)
            cls.audio_state = page.js("miniaudio.devices.filter(function (d) { return d; })"
                                      "[0].webaudio.state")
            cls.level_playing = page.wait_js(LEVEL_JS + " > 0.2 && " + LEVEL_JS, timeout=30,
                                             what="the tone's level")
            cls.later = wait_until(lambda: (lambda v: v if v[1]["fGlobalTime"] > cls.scene["fGlobalTime"] + 0.5 else None)(shown(page)),
                                   timeout=60, what="time to pass")

            page.key("SPACE")
            frames_after(page, 3)
            cls.paused = shown(page)
            frames_after(page, 3)
            time.sleep(0.5)
            cls.paused_later = shown(page)
            cls.level_paused = page.js(LEVEL_JS)
            # Paused, the moves show exactly.
            cls.moves = [cls.paused_later[1]["fGlobalTime"]]
            for key in ("ARROW_RIGHT", "ARROW_RIGHT", "ARROW_LEFT", "HOME"):
                page.key(key)
                frames_after(page, 2)
                cls.moves.append(shown(page)[1]["fGlobalTime"])
            page.key("SPACE")
            cls.log = page.log()

    def test_first_frame_waits_under_the_start_prompt(self):
        self.assertEqual(self.prompt_before, "Click or press a key to start")
        self.assertEqual(self.frames_waiting, 1, "frames drawn while waiting for the gesture")
        self.assertEqual(self.before[1]["fGlobalTime"], 0.0)

    def test_a_key_starts_the_demo_and_hides_the_prompt(self):
        self.assertTrue(self.prompt_after)
        self.assertGreater(self.later[1]["fGlobalTime"], self.scene["fGlobalTime"])

    def test_each_parameter_reaches_its_own_pass_exactly(self):
        for name, value in SCENE_DEFAULTS.items():
            with self.subTest(uniform=name):
                self.assertEqual(self.scene[name], probe.f32(value))
                self.assertEqual(self.post[name], 0.0)
        for name, value in POST_DEFAULTS.items():
            with self.subTest(uniform=name):
                self.assertEqual(self.post[name], probe.f32(value))
                self.assertEqual(self.scene[name], 0.0)
        for name, value in CAMERA.items():
            with self.subTest(component=name):
                self.assertEqual(self.scene[name], probe.f32(value))
                self.assertEqual(self.post[name], probe.f32(value))

    def test_resolution_is_the_canvas_and_time_agrees_in_both_passes(self):
        for values in (self.scene, self.post):
            self.assertEqual((values["v2Resolution.x"], values["v2Resolution.y"]), (1280.0, 720.0))
            self.assertEqual(values["MARKER"], 1.0)
        self.assertEqual(self.scene["fGlobalTime"], self.post["fGlobalTime"])

    def test_values_above_one_survive_the_half_float_target(self):
        self.assertLessEqual(abs(self.raw["focus_half"] - 9.2), 2.0 ** -7)
        self.assertNotEqual(self.raw["focus_half"], probe.f32(9.2))
        self.assertEqual(self.raw["focus_x100_half"], 920.0)

    def test_space_stops_the_pictures_time(self):
        self.assertEqual(self.paused[1]["fGlobalTime"], self.paused_later[1]["fGlobalTime"])

    def test_right_left_and_home_move_the_time_as_on_the_desktop(self):
        start = self.moves[0]
        expected = [start + 5.0, start + 10.0, start + 5.0, 0.0]
        for got, want in zip(self.moves[1:], expected):
            self.assertAlmostEqual(got, want, delta=0.01, msg=self.moves)

    def test_the_soundtrack_plays_through_web_audio_and_stops_when_paused(self):
        self.assertEqual(self.audio_state, "running")
        self.assertGreater(self.level_playing, 0.2)  # a 0.5 sine: 0.35
        self.assertLess(self.level_paused, 0.01)

    def test_a_damaged_track_file_is_reported_and_the_demo_plays_on(self):
        damaged = [l for l in self.log if l.startswith("Damaged track file")]
        self.assertEqual(len(damaged), 1, self.log)
        self.assertIn("sync/demo_post-3Aglitch.seed.track", damaged[0])
        self.assertTrue(damaged[0].endswith(": the track stays empty."), damaged[0])
        self.assertEqual(self.scene["uGlitchSeed"], 0.0)


# What the page draws over the picture: the text of its corner of messages
# and of its failure box.
OVER_THE_PICTURE_JS = ("[document.getElementById('log').textContent, "
                       "document.getElementById('message').hidden]")


class PageKeys(unittest.TestCase):
    """The release page's keys beyond playback: Escape, F5, full screen, and
    the canvas's fit. On the way, a normal start as a viewer meets it: the
    player's notes at the console's info level, nothing at its error level,
    and no text over the picture."""

    @classmethod
    def setUpClass(cls):
        cls.demo = Demo()
        try:
            with cls.demo.first_frame() as page:
                cls.over_the_opening = page.js(OVER_THE_PICTURE_JS)
                page.js("window.__samePage = 1")
                page.key("x")
                page.wait_js("quillmerePage.state === 'playing'")
                cls.observe(page)
        finally:
            cls.demo.cleanup()

    @classmethod
    def observe(cls, page):
        page.key("ESCAPE")
        frames_after(page, 3)
        cls.after_escape = (page.state(), page.js("window.__samePage"))

        marker_two = es_probe_scene(2.0)
        page.js("FS.writeFile('shaders/scene.frag', %s), 1" % json.dumps(marker_two))
        reloads = page.log().count("Shaders reloaded.")
        page.key("F5")
        page.wait_js("quillmerePage.log.filter(function (l) { return l === 'Shaders reloaded.'; })"
                     ".length > %d" % reloads)
        frames_after(page, 2)
        cls.after_f5 = shown(page)
        cls.same_page_after_f5 = page.js("window.__samePage")
        cls.over_the_picture_after_f5 = page.js(OVER_THE_PICTURE_JS)
        cls.lines = page.log()
        cls.console = page.console()

        cls.full_screen = []
        for act in (lambda: page.key("f"), lambda: page.key("f"), page.double_click):
            want = not cls.full_screen[-1] if cls.full_screen else True
            act()
            try:
                page.wait_js("!!document.fullscreenElement === %s" % ("true" if want else "false"),
                             timeout=10)
            except TimeoutError:
                pass
            cls.full_screen.append(page.js("!!document.fullscreenElement"))
        page.resize(1000, 1000)
        try:  # the page refits on its resize event
            page.wait_js("canvas.getBoundingClientRect().width !== 1280", timeout=15)
        except TimeoutError:
            pass
        cls.fitted = page.js("[canvas.width, canvas.height, canvas.getBoundingClientRect().left, "
                             "canvas.getBoundingClientRect().top, canvas.getBoundingClientRect().width, "
                             "canvas.getBoundingClientRect().height]")

    def test_escape_does_not_end_the_demo(self):
        self.assertEqual(self.after_escape, ("playing", 1))

    def test_f5_rebuilds_the_shaders_from_the_files_without_reloading_the_page(self):
        self.assertEqual(self.after_f5[1]["MARKER"], 2.0)
        self.assertEqual(self.after_f5[2]["MARKER"], 1.0)
        self.assertEqual(self.same_page_after_f5, 1)

    def test_normal_lines_are_info_and_nothing_is_an_error(self):
        for prefix in ("OpenGL: ", "GLSL: ", "Audio loaded: ", "Shaders reloaded."):
            with self.subTest(line=prefix):
                self.assertTrue(any(l.startswith(prefix) for l in self.lines), self.lines)
        for line in self.lines:
            with self.subTest(line=line):
                levels = {level for level, source, message in self.console
                          if source == "console-api" and message.endswith(json.dumps(line))}
                self.assertEqual(levels, {"INFO"}, self.console)
        self.assertEqual([e for e in self.console if e[0] == "SEVERE"], [])

    def test_no_start_up_text_is_drawn_over_the_picture(self):
        self.assertEqual(self.over_the_opening, ["", True])
        self.assertEqual(self.over_the_picture_after_f5, ["", True])

    def test_f_and_a_double_click_toggle_full_screen(self):
        self.assertEqual(self.full_screen, [True, False, True])

    def test_the_canvas_fills_the_page_keeping_its_aspect_ratio(self):
        # 1280x720 drawn, shown 1000 wide in a 1000x1000 page, centred.
        self.assertEqual(self.fitted, [1280, 720, 0, 219, 1000, 562])


class RunEnd(unittest.TestCase):
    """The release's 80 s: the last frame stays under "Play again", and the
    next gesture plays the demo from its start."""

    @classmethod
    def setUpClass(cls):
        cls.demo = Demo()
        try:
            with cls.demo.first_frame() as page:
                page.click()
                page.wait_js("quillmerePage.state === 'playing'")
                page.wait_js("quillmerePage.state === 'again'", timeout=200)
                cls.prompt = page.js("document.getElementById('prompt').textContent")
                cls.last = shown(page)
                frames = page.js("Module.framesDrawn")
                time.sleep(1.0)
                cls.frames_while_ended = page.js("Module.framesDrawn") - frames
                cls.last_later = shown(page)
                pressed = time.monotonic()
                page.key("SPACE")
                page.wait_js("quillmerePage.state === 'playing'")
                frames_after(page, 2)
                cls.again = shown(page)
                cls.since_pressed = time.monotonic() - pressed
        finally:
            cls.demo.cleanup()

    def test_the_last_frame_stays_under_play_again(self):
        self.assertEqual(self.prompt, "Play again")
        self.assertEqual(self.frames_while_ended, 0)
        self.assertEqual(self.last[1]["fGlobalTime"], self.last_later[1]["fGlobalTime"])

    def test_a_gesture_plays_again_from_the_start(self):
        # From 0: no more time than has passed since the key.
        self.assertLessEqual(self.again[1]["fGlobalTime"], self.since_pressed)
        self.assertLess(self.again[1]["fGlobalTime"], self.last[1]["fGlobalTime"])


class LiveEdit(unittest.TestCase):
    """The editing build's page with ?sync=HOST:PORT: it reaches a sync editor
    over WebSocket, asks for the 45 tracks, a key sent shows in the picture,
    and a save writes the track files."""

    def test_a_key_from_the_editor_over_websocket_reaches_the_picture(self):
        if not EDIT_SITE or not os.path.isfile(os.path.join(EDIT_SITE, "index.html")):
            self.fail("QUILLMERE_WEB_EDIT_SITE names no built site (scripts/build_web.sh --edit)")
        demo = Demo(site=EDIT_SITE)
        try:
            with ScriptedEditor() as editor, web_page.Site(demo.site.name) as site, \
                    web_page.Page(site.url + "?sync=127.0.0.1:%d" % editor.port) as page:
                page.wait_js("quillmerePage.state === 'start'", timeout=90)
                page.key("x")
                conn = editor.accept(timeout=60, websocket=True)
                conn.greet()
                names = conn.read_get_tracks(45)
                before = shown(page)[1]["uFocusDist"]
                conn.set_key(names.index("scene:dof.focus"), 0, 3.5)
                wait_until(lambda: shown(page)[1]["uFocusDist"] == probe.f32(3.5), timeout=60,
                           what="the key in the picture")
                # A save writes the 45 track files into the page's file system.
                conn.save()
                saved = page.wait_js("(function () { try { return FS.readdir('sync').filter("
                                     "function (n) { return /^demo_.*\\.track$/.test(n); }).length === 45"
                                     " && Array.from(FS.readFile('sync/demo_scene-3Adof.focus.track'));"
                                     " } catch (e) { return false; } })()",
                                     timeout=60, what="the saved track files")
        finally:
            demo.cleanup()
        self.assertEqual(len(set(names)), 45)
        self.assertEqual(before, probe.f32(9.2))
        self.assertIn(list(struct.pack("<f", 3.5)), [saved[i:i + 4] for i in range(len(saved) - 3)])


class PausedRows(unittest.TestCase):
    """The editing build's page, paused by the editor on each row of bar 20
    on a loaded machine, shows that row: the page's title names it, and the
    picture draws the row's key (post:fade.white has a step key of value R
    at each row R). The tone's 8000 frames a second put a third of the rows
    between two frames' times."""

    BAR = range(912, 960)
    SLOT = (probe.BASE_ROW["post"], probe.SLOTS.index("uFadeWhite"))

    def test_each_row_of_a_bar_is_the_row_shown(self):
        if not EDIT_SITE or not os.path.isfile(os.path.join(EDIT_SITE, "index.html")):
            self.fail("QUILLMERE_WEB_EDIT_SITE names no built site (scripts/build_web.sh --edit)")
        demo = Demo(site=EDIT_SITE)
        self.addCleanup(demo.cleanup)
        # uFadeWhite's two cells, the first of their line, read from each
        # frame as it is drawn; a canvas no larger than their line and those
        # below it keeps frames (and the page's answers) quick under load.
        size = "%dx%d" % (2 * probe.CELL_W, PROBE_ROWS)
        with ScriptedEditor() as editor, web_page.Site(demo.site.name) as site, \
                web_page.Page(site.url + "?size=%s&sync=127.0.0.1:%d" % (size, editor.port),
                              before=web_page.frame_pixels_before(probe.slot_cells(*self.SLOT))) as page:
            page.wait_js("quillmerePage.state === 'start'", timeout=90)
            page.key("x")
            conn = editor.accept(timeout=60, websocket=True)
            conn.greet()
            fade = conn.read_get_tracks(45).index("post:fade.white")
            conn.pause(1)  # as the editor holds a demo that connects
            for row in range(self.BAR[0] - 1, self.BAR[-1] + 2):
                conn.set_key(fade, row, float(row))

            def drawn_row():
                pixels = page.frame_pixels()
                try:
                    return probe.slot_value(*self.SLOT, *pixels) if pixels else None
                except ValueError:  # no probe frame yet
                    return None
            with cpu_load():
                wrong = rows_shown_paused(conn.set_row, lambda: edit_title_row(page.js("document.title")),
                                          drawn_row, self.BAR)
        self.assertEqual(wrong, {}, "rows shown (title, picture) other than the editor's")


class ReleaseWithSync(unittest.TestCase):
    """The release page ignores ?sync=: it plays its shipped tracks."""

    def test_the_release_page_plays_its_tracks_whatever_the_address_says(self):
        demo = Demo()
        self.addCleanup(demo.cleanup)
        with ScriptedEditor() as editor, web_page.Site(demo.site.name) as site, \
                web_page.Page(site.url + "?sync=127.0.0.1:%d" % editor.port) as page:
            page.wait_js("quillmerePage.state === 'start'", timeout=90)
            page.key("x")
            frames_after(page, 3)
            focus = shown(page)[1]["uFocusDist"]
            log = page.log()
        self.assertEqual(focus, probe.f32(9.2))
        self.assertEqual([l for l in log if "argument" in l or l.startswith("Sync:")], [])


class WithTheEditor(unittest.TestCase):
    """The editing build's page and the real sync editor (under a private
    Xvfb): the editor's key of the focus track shows in the page's picture,
    and the editor says a demo is connected."""

    def test_the_editor_serves_the_page_over_websocket(self):
        if not EDITOR or not os.access(EDITOR, os.X_OK):
            self.skipTest("QUILLMERE_EDITOR does not name the sync editor")
        if not EDIT_SITE or not os.path.isfile(os.path.join(EDIT_SITE, "index.html")):
            self.fail("QUILLMERE_WEB_EDIT_SITE names no built site (scripts/build_web.sh --edit)")
        demo = Demo(site=EDIT_SITE)
        self.addCleanup(demo.cleanup)
        with XServer() as x, Workdir() as wd:
            wd.write("sync/text/scene-3Adof.focus.txt", "0 2.5 step\n")
            editor = Player(EDITOR, wd.path, x.env, ["--port", "0"], xserver=x)
            self.addCleanup(editor.stop)
            editor.wait_for_stderr("Listening on 127.0.0.1:")
            port = int(re.search(r"Listening on 127\.0\.0\.1:(\d+)\.", editor.stderr_text).group(1))
            window = editor.window()
            with web_page.Site(demo.site.name) as site, \
                    web_page.Page(site.url + "?sync=127.0.0.1:%d" % port) as page:
                page.wait_js("quillmerePage.state === 'start'", timeout=90)
                page.key("x")
                page.wait_log("Sync: connected to 127.0.0.1:%d" % port)
                wait_until(lambda: shown(page)[1]["uFocusDist"] == 2.5, timeout=60,
                           what="the editor's key in the picture")
                wait_until(lambda: x.xdotool("getwindowname", window).strip().endswith("demo connected"),
                           timeout=60, what="the editor's title")


BLOCK_FLOAT_TARGETS = """
(function () {
  var get = WebGL2RenderingContext.prototype.getExtension;
  WebGL2RenderingContext.prototype.getExtension = function (name) {
    return name === 'EXT_color_buffer_float' ? null : get.call(this, name);
  };
  var list = WebGL2RenderingContext.prototype.getSupportedExtensions;
  WebGL2RenderingContext.prototype.getSupportedExtensions = function () {
    return list.call(this).filter(function (n) { return n !== 'EXT_color_buffer_float'; });
  };
})();
"""


class StartFailures(unittest.TestCase):
    """Start-up failures: said on the page, and the page stays alive."""

    CASES = [
        ("no float targets", BLOCK_FLOAT_TARGETS,
         "This browser's WebGL 2 cannot draw into floating-point targets "
         "(EXT_color_buffer_float is missing), so the demo cannot run here."),
        ("scene shader does not compile",
         files_before_main({"/shaders/scene.frag": "#version 300 es\nvoid main() { oops }\n"}),
         "Initial shader load failed."),
    ]

    @classmethod
    def setUpClass(cls):
        cls.demo = Demo()

    @classmethod
    def tearDownClass(cls):
        cls.demo.cleanup()

    def test_each_failure_is_shown_on_the_page(self):
        with web_page.Site(self.demo.site.name) as site:
            for name, before, line in self.CASES:
                with self.subTest(case=name), web_page.Page(site.url, before=before) as page:
                    page.wait_js("quillmerePage.state === 'failed'", timeout=90)
                    self.assertIn(line, page.log())
                    text = page.js("document.getElementById('message').textContent")
                    self.assertTrue(text.startswith("The demo cannot run:"), text)
                    self.assertIn(line, text)
                    self.assertTrue(page.js("document.getElementById('prompt').hidden"))
                    self.assertEqual(page.js("1 + 1"), 2)  # the page still answers
                    if name == "scene shader does not compile":
                        self.assertTrue(any(l.startswith("Shader compile failed: shaders/scene.frag")
                                            for l in page.log()), page.log())


if __name__ == "__main__":
    unittest.main()
