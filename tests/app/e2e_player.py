"""The real player end to end, under a private Xvfb, driven with xdotool and
read back from screenshots. Run one class at a time:

    QUILLMERE_PLAYER=build/quillmere PYTHONPATH=tests/harness \
        python3 -m unittest -v e2e_player.ProbeUniforms      (from tests/app)
"""

import os
import re
import shutil
import time
import unittest

import probe
from quillmere_harness import EMULATED, NOT_A_FILE, make_not_a_file, session, wait_until

PLAYER = os.environ.get("QUILLMERE_PLAYER", "")
HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = os.path.join(HERE, "shaders", "probe")
FLAT = os.path.join(HERE, "shaders", "flat")  # cheap to draw
SHIPPED = os.path.join(HERE, "..", "..", "shaders")

VERSION_LINES = re.compile(rb"OpenGL: [^\n]+\nGLSL:   [^\n]+\n")

# Every parameter uniform, its pass and its default value.
SCENE_DEFAULTS = {
    "uFocusDist": 9.2, "uDofAperture": 0.02, "uMbShutter": 0.06, "uCameraMotionBlur": 1.0,
    "uLightMotionBlur": 1.0, "uGlowInner": 2.4, "uGlowOuter": 1.1, "uBloomStrength": 0.55,
    "uBulbFill": 2.2, "uVignette": 0.4, "uBulbLayoutMode": 1.0, "uCameraMode": 1.0,
    "uBulbPower[0]": 1.0, "uBulbPowerMode[0]": 1.0, "uBulbPower[1]": 1.0, "uBulbPowerMode[1]": 1.0,
    "uBulbPower[2]": 1.0, "uBulbPowerMode[2]": 1.0, "uBulbPower[3]": 1.0, "uBulbPowerMode[3]": 1.0,
    "uBulbPower[4]": 1.0, "uBulbPowerMode[4]": 1.0, "uSkyThreshold": 0.5,
}
POST_DEFAULTS = {
    "uPostExposure": 1.0, "uPostGamma": 2.2, "uChromaAmount": 0.0035, "uChromaRadius": 1.0,
    "uChromaCenterX": 0.5, "uChromaCenterY": 0.5, "uFadeBlack": 0.0, "uFadeWhite": 0.0,
    "uGlitchAmount": 0.0, "uGlitchMode": 0.0, "uGlitchBlockSize": 96.0, "uGlitchDisplace": 0.06,
    "uGlitchRGB": 0.012, "uGlitchScan": 0.08, "uGlitchRate": 12.0, "uGlitchSeed": 0.0,
}
CAMERA = {"uCameraPos.x": 0.0, "uCameraPos.y": 0.0, "uCameraPos.z": 2.0,
          "uCameraTarget.x": 0.0, "uCameraTarget.y": 0.81, "uCameraTarget.z": 0.0}


def setUpModule():
    if not PLAYER or not os.access(PLAYER, os.X_OK):
        raise unittest.SkipTest("QUILLMERE_PLAYER does not name the player")


def started(s):
    """Waits until the player draws: shaders built and the title set by the first frame."""
    s.player.wait_for_stderr("Shaders reloaded.\n", timeout=90)
    s.player.wait_for_title("Vanterra", timeout=90)


def read_probe(s):
    return probe.read_when_drawn(s.x)


class StartupAndKeys(unittest.TestCase):
    def test_normal_start_prints_versions_then_shaders_and_titles_the_window(self):
        with session(PLAYER, shaders=SHIPPED) as s:
            started(s)
            err = s.player.stderr
            m = VERSION_LINES.match(err)
            self.assertIsNotNone(m, err)
            self.assertTrue(err[m.end():].startswith(b"Shaders reloaded.\n"), err)
            self.assertEqual(err.count(b"Shaders reloaded.\n"), 1, err)
            # The starting scene draws something other than black.
            def lit_points():
                img = s.x.screenshot()
                return sum(1 for y in range(0, img.height, 40) for x in range(0, img.width, 40)
                           if max(img.pixel(x, y)) > 24)
            wait_until(lambda: lit_points() > 10, timeout=60, what="the starting scene")
            s.player.key("Escape")
            self.assertEqual(s.player.wait_exit(60), 0)
            self.assertNotIn(b"GLFW error", s.player.stderr)

    def test_escape_with_or_without_modifiers_ends_the_run_with_0(self):
        for keys in ("Escape", "shift+Escape", "ctrl+alt+Escape"):
            with self.subTest(keys=keys), session(PLAYER, shaders=PROBE) as s:
                started(s)
                s.player.key(keys)
                self.assertEqual(s.player.wait_exit(60), 0, s.player.stderr_text)

    def test_other_keys_do_not_end_the_run(self):
        with session(PLAYER, shaders=PROBE) as s:
            started(s)
            s.player.key("q", "space", "Return", "Right", "Home")
            _, first, _ = read_probe(s)
            wait_until(lambda: read_probe(s)[1]["fGlobalTime"] > first["fGlobalTime"] + 0.5,
                       timeout=60, what="time to pass")
            self.assertIsNone(s.player.proc.poll(), s.player.stderr_text)
            s.player.key("Escape")
            self.assertEqual(s.player.wait_exit(60), 0)


class ProbeUniforms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with session(PLAYER, shaders=PROBE) as s:
            started(s)
            cls.image, cls.scene, cls.post = read_probe(s)
            cls.raw = probe.read_raw(cls.image)
            # The next frame shown, however long it takes to come.
            def next_frame():
                frame = read_probe(s)
                return frame if frame[1]["fGlobalTime"] != cls.scene["fGlobalTime"] else None
            _, cls.scene_later, cls.post_later = wait_until(next_frame, timeout=90, what="a later frame")
            s.player.key("Escape")
            cls.exit_code = s.player.wait_exit(60)

    def test_each_parameter_reaches_its_own_pass_at_its_default(self):
        for name, value in SCENE_DEFAULTS.items():
            with self.subTest(uniform=name):
                self.assertEqual(self.scene[name], probe.f32(value))
                self.assertEqual(self.post[name], 0.0, "scene parameter set in the post pass")
        for name, value in POST_DEFAULTS.items():
            with self.subTest(uniform=name):
                self.assertEqual(self.post[name], probe.f32(value))
                self.assertEqual(self.scene[name], 0.0, "post parameter set in the scene pass")

    def test_camera_vectors_reach_both_passes(self):
        for name, value in CAMERA.items():
            with self.subTest(component=name):
                self.assertEqual(self.scene[name], probe.f32(value))
                self.assertEqual(self.post[name], probe.f32(value))

    def test_every_bulb_array_element_arrives(self):
        for i in range(5):
            for name in ("uBulbPower[%d]" % i, "uBulbPowerMode[%d]" % i):
                with self.subTest(element=name):
                    self.assertEqual(self.scene[name], 1.0)

    def test_values_above_one_survive_the_half_float_target(self):
        # Whole-number bytes up to 255 carry the scene values through the
        # target; the raw slots show the stored half-precision values.
        focus = self.raw["focus_half"]
        self.assertNotEqual(focus, probe.f32(9.2), "scene target is wider than half precision")
        self.assertLessEqual(abs(focus - 9.2), 2.0 ** -7, "not 9.2 at half precision")
        self.assertEqual(self.raw["focus_x100_half"], 920.0)

    def test_resolution_is_the_framebuffer_size(self):
        for values in (self.scene, self.post):
            self.assertEqual(values["v2Resolution.x"], float(self.image.width))
            self.assertEqual(values["v2Resolution.y"], float(self.image.height))
        self.assertEqual((self.image.width, self.image.height), (1280, 720))

    def test_time_starts_near_zero_and_advances_in_both_passes(self):
        for before, after in ((self.scene, self.scene_later), (self.post, self.post_later)):
            self.assertGreaterEqual(before["fGlobalTime"], 0.0)
            self.assertLess(before["fGlobalTime"], 60.0)
            self.assertGreater(after["fGlobalTime"], before["fGlobalTime"])
            for frame_time in (before["fFrameTime"], after["fFrameTime"]):
                self.assertGreater(frame_time, 0.0)
                self.assertLessEqual(frame_time, 0.25)

    def test_run_ended_with_0(self):
        self.assertEqual(self.exit_code, 0)


def broken(text):
    """A shader that does not compile."""
    return text.replace("void main()", "void main() { this is not glsl; }\nvoid unused()", 1)


def unprintable(data):
    """The bytes of `data` a terminal could take for commands: all but
    0x20-0x7E, tab and newline."""
    return sorted({b for b in data if not (0x20 <= b <= 0x7E or b in (9, 10))})


def without_main(text):
    """A shader that compiles but cannot link: it has no main."""
    return text.replace("void main()", "void not_main()", 1)


class StartupFailures(unittest.TestCase):
    """Each failed first build ends the run through teardown, with exit code 0."""

    def run_case(self, edit):
        with session(PLAYER, shaders=PROBE, start_player=False) as s:
            edit(s.wd)
            player = s.start()
            code = player.wait_exit(90)
            return player.stderr, code

    def check(self, err, code, middle):
        m = VERSION_LINES.match(err)
        self.assertIsNotNone(m, err)
        rest = err[m.end():].decode()
        self.assertRegex(rest, "^" + middle + re.escape("Initial shader load failed.\n") + "$")
        self.assertEqual(code, 0)

    def test_missing_file(self):
        for name in ("fullscreen.vert", "scene.frag", "post.frag"):
            with self.subTest(missing=name):
                err, code = self.run_case(lambda wd: wd.remove("shaders/" + name))
                self.check(err, code, re.escape("Cannot open file: shaders/%s\n" % name))

    def test_folder_in_place_of_a_file(self):
        for name in ("fullscreen.vert", "post.frag"):
            with self.subTest(folder=name):
                def edit(wd, name=name):
                    wd.remove("shaders/" + name)
                    os.mkdir(wd.join("shaders/" + name))
                err, code = self.run_case(edit)
                self.check(err, code, re.escape("Not a file: shaders/%s\n" % name))

    def test_compile_error(self):
        for name, kind in (("fullscreen.vert", "vertex"), ("scene.frag", "scene"), ("post.frag", "post")):
            with self.subTest(broken=name):
                def edit(wd, name=name):
                    wd.write("shaders/" + name, broken(wd.read("shaders/" + name)))
                err, code = self.run_case(edit)
                self.check(err, code, re.escape("\nShader compile failed: shaders/%s\n" % name)
                           + r"[^\n][\s\S]*error[\s\S]*\n")

    def test_scene_compile_error_stops_before_post_is_read(self):
        def edit(wd):
            wd.write("shaders/scene.frag", broken(wd.read("shaders/scene.frag")))
            wd.remove("shaders/post.frag")
        err, code = self.run_case(edit)
        self.check(err, code, re.escape("\nShader compile failed: shaders/scene.frag\n") + r"[^\n][\s\S]*\n")
        self.assertNotIn(b"Cannot open file", err)

    def test_link_error_names_the_fragment_shader(self):
        for name in ("scene.frag", "post.frag"):
            with self.subTest(unlinkable=name):
                def edit(wd, name=name):
                    wd.write("shaders/" + name, without_main(wd.read("shaders/" + name)))
                err, code = self.run_case(edit)
                self.check(err, code, re.escape("\nProgram link failed: shaders/%s\n" % name)
                           + r"[^\n][\s\S]*\n")

    def test_a_drivers_log_reaches_the_terminal_as_printable_text(self):
        # An #error line is quoted by the driver as it is: a terminal would
        # take the ESC sequences as commands (set the title, clear the screen).
        def edit(wd):
            text = wd.read("shaders/scene.frag")
            wd.write("shaders/scene.frag", text.encode().replace(
                b"void main()", b"#error \x1b]0;owned\x07\x1b[2J \xff\xfe end\nvoid main()", 1))
        err, code = self.run_case(edit)
        self.check(err, code, re.escape("\nShader compile failed: shaders/scene.frag\n") + r"[^\n][\s\S]*\n")
        self.assertIn(rb"\x1b]0;owned\x07\x1b[2J \xff\xfe end", err)
        self.assertEqual(unprintable(err), [])

    def test_shader_folder_is_relative_to_the_working_folder(self):
        err, code = self.run_case(lambda wd: shutil.rmtree(wd.join("shaders")))
        self.check(err, code, re.escape("Cannot open file: shaders/fullscreen.vert\n"))


# GLFW's own report of a display without OpenGL: its text is the platform's
# (the Windows build under wine meets the missing GLX through WGL).
NO_GL_REPORT = {
    False: "GLFW error 65542: GLX: GLX extension not found\n",
    True: "GLFW error 65544: WGL: Failed to set pixel format for dummy context: "
          "Invalid window handle. \n",
}


class SoundtrackNotAFile(unittest.TestCase):
    """A vanterra.mp3 that is no regular file is refused at once, as a
    missing one is: the run draws from the wall clock and Escape ends it."""

    def test_the_run_goes_on_without_audio_and_escape_ends_it(self):
        for what in NOT_A_FILE:
            with self.subTest(soundtrack=what), session(PLAYER, shaders=FLAT,
                                                        start_player=False) as s:
                make_not_a_file(s.wd, "vanterra.mp3", what)
                s.start()
                started(s)
                s.player.wait_for_stderr("Not a file: vanterra.mp3\nContinuing without audio.\n")
                s.player.key("Escape")
                self.assertEqual(s.player.wait_exit(60), 0, s.player.stderr_text)


class WindowFailure(unittest.TestCase):
    def test_no_glx_means_no_window_and_exit_1(self):
        with session(PLAYER, shaders=PROBE, xvfb_args=("-extension", "GLX")) as s:
            self.assertEqual(s.player.wait_exit(60), 1)
            self.assertEqual(s.player.stderr_text,
                             NO_GL_REPORT[EMULATED] + "glfwCreateWindow failed.\n")


def bad(arg):
    return "fuck argument: %s\nfuck you\n" % arg


# The command-line rules on the Windows build: what the player prints, byte
# for byte, and its exit code. (On Linux test_options checks the same rules
# on the real binary, without a display.)
COMMAND_LINES = [
    (["--help"], "fuck you\n", 0),
    (["-h"], "fuck you\n", 0),
    (["--help", "-x", "a", "b"], "fuck you\n", 0),
    (["--sync-host", "h", "--audio", "a", "--help"], "fuck you\n", 0),
    (["-x", "--help"], bad("-x"), 2),
    (["--HELP"], bad("--HELP"), 2),
    (["-"], bad("-"), 2),
    (["a.mp3", "b.mp3"], bad("b.mp3"), 2),
    (["--audio", "a.mp3", "b.mp3"], bad("b.mp3"), 2),
    (["--audio"], bad("--audio"), 2),
    (["--sync-live", "--sync-host"], bad("--sync-host"), 2),
    (["a.mp3", ""], bad(""), 2),
]


@unittest.skipUnless(EMULATED, "test_options covers the command line of the native build")
class CommandLine(unittest.TestCase):
    def test_each_command_line_prints_exactly_this_and_exits_with_this_code(self):
        with session(PLAYER, shaders=PROBE, start_player=False) as s:
            for args, err, code in COMMAND_LINES:
                with self.subTest(args=args):
                    player = s.start(args)
                    self.assertEqual(player.wait_exit(60), code)
                    self.assertEqual(player.stderr_text, err)
                    player.stop()

    def test_accepted_command_lines_start_the_player(self):
        for args in ([], ["a.mp3", "--audio", "b.mp3"], ["--audio", "--help"],
                     ["--sync-host", "-x"], ["--sync-live", "--sync-live"]):
            with self.subTest(args=args), session(PLAYER, shaders=PROBE, args=args) as s:
                started(s)
                s.player.key("Escape")
                self.assertEqual(s.player.wait_exit(60), 0, s.player.stderr_text)


class ShaderReload(unittest.TestCase):
    def test_f5_picks_up_edits_and_a_failed_f5_keeps_the_old_programs(self):
        with session(PLAYER, shaders=PROBE) as s:
            started(s)
            wd, player = s.wd, s.player

            def marker_is(value):
                _, scene, post = read_probe(s)
                return scene["MARKER"] == value and post["MARKER"] == value

            self.assertTrue(marker_is(1.0))

            # A good edit of both passes: one rebuild, one more success line.
            for name in ("scene.frag", "post.frag"):
                wd.write("shaders/" + name, wd.read("shaders/" + name)
                         .replace("const float MARKER = 1.0;", "const float MARKER = 2.0;"))
            mark = len(player.stderr)
            player.key("F5")
            player.wait_for_stderr("Shaders reloaded.\n", start=mark)
            wait_until(lambda: marker_is(2.0), timeout=60, what="the edited shaders")
            good = wd.read("shaders/scene.frag"), wd.read("shaders/post.frag")

            failures = [
                ("scene compile error", {"scene.frag": broken(good[0])},
                 # the release keeps the driver's own lines (Mesa's "0:L(C): ")
                 re.escape("\nShader compile failed: shaders/scene.frag\n") + r"0:\d+\(\d+\): [\s\S]*\n"),
                ("post link error", {"post.frag": without_main(good[1])},
                 re.escape("\nProgram link failed: shaders/post.frag\n") + r"[^\n][\s\S]*\n"),
                ("missing post", {"post.frag": None},
                 re.escape("Cannot open file: shaders/post.frag\n")),
            ]
            for what, files, message in failures:
                with self.subTest(failure=what):
                    for name, text in files.items():
                        if text is None:
                            wd.remove("shaders/" + name)
                        else:
                            wd.write("shaders/" + name, text.replace("MARKER = 2.0", "MARKER = 3.0"))
                    mark = len(player.stderr)
                    player.key("F5")
                    end = player.wait_for_stderr("Shader reload failed\n", start=mark)
                    self.assertRegex(player.stderr[mark:end].decode(),
                                     "^" + message + re.escape("Shader reload failed\n") + "$")
                    # The old programs still draw, and time still moves them.
                    _, scene, post = read_probe(s)

                    def both_passes_moved_on():
                        _, scene_now, post_now = read_probe(s)
                        return (scene_now["fGlobalTime"] > scene["fGlobalTime"]
                                and post_now["fGlobalTime"] > post["fGlobalTime"])
                    wait_until(both_passes_moved_on, timeout=60, what="frames after the failed rebuild")
                    self.assertTrue(marker_is(2.0))
                    wd.write("shaders/scene.frag", good[0])
                    wd.write("shaders/post.frag", good[1])

            self.assertEqual(player.stderr.count(b"Shaders reloaded.\n"), 2)
            player.key("Escape")
            self.assertEqual(player.wait_exit(60), 0)


class RunLimit(unittest.TestCase):
    def test_run_ends_by_itself_after_80_seconds_with_0(self):
        with session(PLAYER, shaders=FLAT) as s:
            began = time.monotonic()
            started(s)
            code = s.player.wait_exit(200)
            elapsed = time.monotonic() - began
            self.assertEqual(code, 0, s.player.stderr_text)
            self.assertGreaterEqual(elapsed, 79.0)
            self.assertNotIn(b"GLFW error", s.player.stderr)


if __name__ == "__main__":
    unittest.main()
