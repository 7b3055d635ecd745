"""The scripts' arguments: each script refuses unknown options, extra
arguments, bad numbers and ports, and missing folders with its usage line
and exit status 2, takes relative paths from the caller's folder, and
render_music.sh never writes its output in place. Stand-ins on PATH take the
place of the programs that the scripts start (python3's web server, sox,
lame), so nothing is served, built or encoded.

    python3 -m unittest -v test_script_args   (from tests/scripts)
"""

import os
import shutil
import signal
import subprocess
import tempfile
import textwrap
import unittest

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPTS = os.path.join(ROOT, "scripts")

SERVE_USAGE = "usage: scripts/serve_web.sh [DIR] [PORT]\n"
RENDER_USAGE = "usage: render_music.sh [--from BAR] [--to BAR] [SCORE] [OUT]\n"
FARM_USAGE = ("usage: scripts/render_farm.sh --jobs N [--sshlogin LIST] [--ranges R] [--video FILE] "
              "--render OUT/ [the capture's options]\n")

# The stand-ins: python3 says how it was started; the synthesizer and sox
# copy; lame writes its output and then does what $LAME_THEN says.
STAND_INS = {
    "python3": 'echo "python3 $*"\n',
    "synth": 'cp "${@: -2:1}" "${@: -1}"\n',
    "sox": 'cp "$1" "$2"\n',
    "lame": textwrap.dedent("""\
        out=${@: -1}
        echo "new mp3, half" > "$out"
        case "${LAME_THEN:-}" in
        hangup) kill -HUP $PPID ;;
        fail) exit 1 ;;
        esac
        echo "new mp3, all" > "$out"
        """),
}


class ScriptArgs(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="script-args-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        for name, body in STAND_INS.items():
            with open(os.path.join(self.bin, name), "w") as f:
                f.write("#!/bin/bash\n" + body)
            os.chmod(os.path.join(self.bin, name), 0o755)
        self.work = os.path.join(self.dir, "work")  # the caller's folder
        os.makedirs(os.path.join(self.work, "site"))
        self.write("site/index.html", "<html></html>\n")
        self.write("my score.score", "tempo 120\n")

    def write(self, name, text):
        with open(os.path.join(self.work, name), "w") as f:
            f.write(text)

    def read(self, name):
        with open(os.path.join(self.work, name)) as f:
            return f.read()

    def run_script(self, script, *args, **env):
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"],
                   SYNTH=os.path.join(self.bin, "synth"), BUILD=os.path.join(self.dir, "build"), **env)
        return subprocess.run(["bash", os.path.join(SCRIPTS, script)] + list(args), cwd=self.work,
                              env=env, capture_output=True, text=True)

    def test_bad_arguments_print_the_usage_and_exit_with_2(self):
        w = self.work
        cases = [
            ("serve_web.sh", ("site", "--cgi"), "serve_web: unknown option --cgi\n" + SERVE_USAGE),
            ("serve_web.sh", ("site", "-1"), "serve_web: unknown option -1\n" + SERVE_USAGE),
            ("serve_web.sh", ("site", "0"),
             "serve_web: the port must be a whole number from 1 to 65535, not '0'\n" + SERVE_USAGE),
            ("serve_web.sh", ("site", "65536"),
             "serve_web: the port must be a whole number from 1 to 65535, not '65536'\n" + SERVE_USAGE),
            ("serve_web.sh", ("site", "80x"),
             "serve_web: the port must be a whole number from 1 to 65535, not '80x'\n" + SERVE_USAGE),
            ("serve_web.sh", ("site", "8080", "extra"), "serve_web: too many arguments\n" + SERVE_USAGE),
            ("serve_web.sh", ("nowhere",), "serve_web: no folder %s/nowhere\n" % w + SERVE_USAGE),
            ("render_music.sh", ("--bars", "2"), "render_music: unknown option --bars\n" + RENDER_USAGE),
            ("render_music.sh", ("a.score", "b.mp3", "c"), "render_music: too many arguments\n" + RENDER_USAGE),
            ("render_music.sh", ("--from",), "render_music: --from needs a bar number\n" + RENDER_USAGE),
            ("render_music.sh", ("my score.score", "nowhere/out.mp3"),
             "render_music: no folder %s/nowhere\n" % w + RENDER_USAGE),
            ("render_music.sh", ("my score.score", "site"),
             "render_music: %s/site is a folder\n" % w + RENDER_USAGE),
            ("build_tracks.sh", ("a", "b"),
             "build_tracks.sh: too many arguments\nusage: scripts/build_tracks.sh [TRACKTOOL]\n"),
            ("build_tracks.sh", ("--fast",),
             "build_tracks.sh: unknown option --fast\nusage: scripts/build_tracks.sh [TRACKTOOL]\n"),
            ("build_web.sh", ("--edit", "x"), "build_web: too many arguments\nusage: scripts/build_web.sh [--edit]\n"),
            ("build_windows.sh", ("x65",),
             "build_windows: unknown argument x65\nusage: scripts/build_windows.sh [x64|x86|all]\n"),
            ("check_format.sh", ("--fix", "--fix"),
             "check_format: too many arguments\nusage: bash scripts/check_format.sh [--fix]\n"),
            ("test.sh", ("--quick",), "test: unknown option --quick\nusage: scripts/test.sh\n"),
            ("render_farm.sh", ("--render", "fr/"), "render_farm: --jobs N is needed\n" + FARM_USAGE),
            ("render_farm.sh", ("--jobs", "0", "--render", "fr/"),
             "render_farm: --jobs must be a whole number from 1 to 1000, not '0'\n" + FARM_USAGE),
            ("render_farm.sh", ("--jobs", "2x", "--render", "fr/"),
             "render_farm: --jobs must be a whole number from 1 to 1000, not '2x'\n" + FARM_USAGE),
            ("render_farm.sh", ("--render", "fr/", "--jobs"), "render_farm: --jobs needs a value\n" + FARM_USAGE),
            ("render_farm.sh", ("--jobs", "2"), "render_farm: --render OUT/ is needed\n" + FARM_USAGE),
            ("render_farm.sh", ("--jobs", "2", "--render", "fr.mp4"),
             "render_farm: --render needs a folder for the frames (end it with /), not 'fr.mp4'\n" + FARM_USAGE),
            ("render_farm.sh", ("--jobs", "2", "--render", "fr/", "--ranges", "0"),
             "render_farm: --ranges must be a whole number from 1 to 100000, not '0'\n" + FARM_USAGE),
            ("render_farm.sh", ("--jobs", "2", "--render", "fr/", "--start-number", "-1"),
             "render_farm: --start-number must be a whole number from 0 to 99999999, not '-1'\n" + FARM_USAGE),
            ("render_farm.sh", ("--jobs", "2", "--render", "fr/", "--video", "fr.avi"),
             "render_farm: --video: 'fr.avi' is not a video (.mp4, .mkv)\n" + FARM_USAGE),
            ("render_farm.sh", ("--jobs", "2", "--render", "fr/", "--sshlogin", "-x"),
             "render_farm: --sshlogin: '-x' is not a list of logins\n" + FARM_USAGE),
            ("render_farm.sh", ("--jobs", "2", "--render", "fr/", "--frames", "0:5"),
             "render_farm: unknown option --frames\n" + FARM_USAGE),
            ("render_farm.sh", ("--jobs", "2", "--render", "fr/", "more"),
             "render_farm: unexpected argument more\n" + FARM_USAGE),
            ("render_farm.sh", ("--jobs", "2", "--render", "f\tr/"),
             "render_farm: a name with a tab or a line break is not taken\n" + FARM_USAGE),
            ("measure/measure_fps.sh", ("build/quillmere", "-5"),
             "measure_fps: unknown option -5\nusage: scripts/measure/measure_fps.sh [PLAYER] [SECONDS] [RUNS]\n"),
            ("measure/measure_fps.sh", ("build/quillmere", "5", "0"),
             "measure_fps: RUNS must be a whole number from 1 to 100, not '0'\n"
             "usage: scripts/measure/measure_fps.sh [PLAYER] [SECONDS] [RUNS]\n"),
        ]
        for script, args, err in cases:
            with self.subTest(script=script, args=args):
                run = self.run_script(script, *args)
                self.assertEqual((run.returncode, run.stderr, run.stdout), (2, err, ""))
        self.assertEqual(sorted(os.listdir(w)), ["my score.score", "site"])  # nothing made

    def test_relative_paths_are_the_callers(self):
        cases = [
            ("serve_web.sh", ("site", "8080"), 0,
             "serve_web: http://127.0.0.1:8080/\n"
             "python3 -m http.server 8080 --bind 127.0.0.1 --directory %s/site\n" % self.work, ""),
            ("build_tracks.sh", ("bin/tracktool",), 1, "",
             "build_tracks.sh: no tracktool at %s/bin/tracktool (cmake --build build --target tracktool)\n"
             % self.work),
        ]
        for script, args, code, out, err in cases:
            with self.subTest(script=script, args=args):
                run = self.run_script(script, *args)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (code, out, err))

    def test_render_music_refuses_to_write_over_its_score(self):
        os.link(os.path.join(self.work, "my score.score"), os.path.join(self.work, "linked.mp3"))
        os.mkdir(os.path.join(self.work, "sub"))
        for out in ("my score.score", "./sub/../my score.score", "linked.mp3"):
            with self.subTest(out=out):
                run = self.run_script("render_music.sh", "my score.score", out)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stderr, "render_music: %s/%s is the same file as %s/my score.score\n"
                                 % (self.work, out, self.work) + RENDER_USAGE)
                self.assertEqual(self.read("my score.score"), "tempo 120\n")

    def test_render_music_replaces_the_mp3_and_its_stamp_only_when_complete(self):
        cases = [
            # what lame does, exit status, the MP3 after, whether the stamp changed
            ("", 0, "new mp3, all\n", True),
            ("hangup", 128 + signal.SIGHUP, "old mp3\n", False),
            ("fail", 1, "old mp3\n", False),
        ]
        for then, code, mp3, stamped in cases:
            with self.subTest(lame=then or "completes"):
                self.write("out.mp3", "old mp3\n")
                self.write("out.mp3.score-sha256", "old stamp\n")
                before = sorted(os.listdir(self.work))
                run = self.run_script("render_music.sh", "my score.score", "out.mp3", LAME_THEN=then)
                self.assertEqual(run.returncode, code, run.stderr)
                self.assertEqual(self.read("out.mp3"), mp3)
                self.assertEqual(self.read("out.mp3.score-sha256") != "old stamp\n", stamped)
                self.assertEqual(sorted(os.listdir(self.work)), before, "no temporary is left behind")


if __name__ == "__main__":
    unittest.main()
