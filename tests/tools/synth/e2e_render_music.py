"""scripts/render_music.sh and scripts/lib/music_stamp.sh on a small score: the
score and output as arguments, a section render, and the stamp that tells a
soundtrack the score has left behind.

SYNTH names a built vanterra_synth (the script then builds nothing):

    SYNTH=build/tools/vanterra_synth python3 -m unittest -v e2e_render_music   (from tests/tools/synth)
"""

import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest
import wave

SYNTH = os.environ.get("SYNTH", "")
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
RENDER = os.path.join(ROOT, "scripts", "render_music.sh")
STAMP = os.path.join(ROOT, "scripts", "lib", "music_stamp.sh")

# Four bars of 2 s (120 BPM, 4/4) and half a second of tail.
SCORE = """tempo 120
meter 4/4
tail 0.5
section a 1 2
section b 3 4
instrument tone wave=sine attack=0.01 decay=0.1 sustain=0.5 release=0.1
pattern p 4
| A4 C5 E5 .
play 1 4 tone p
"""


def seconds_of_wav(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def seconds_of_mp3(path):
    return float(subprocess.run(["soxi", "-D", path], check=True, capture_output=True,
                                text=True).stdout)


@unittest.skipUnless(SYNTH and os.access(SYNTH, os.X_OK), "SYNTH does not name vanterra_synth")
class RenderMusic(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="render-music-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.score = os.path.join(self.dir, "small.score")
        with open(self.score, "w") as f:
            f.write(SCORE)
        self.hash = hashlib.sha256(SCORE.encode()).hexdigest()

    def render(self, *args):
        env = dict(os.environ, SYNTH=os.path.abspath(SYNTH), BUILD=os.path.join(self.dir, "build"))
        return subprocess.run(["bash", RENDER] + list(args), cwd=self.dir, env=env,
                              capture_output=True, text=True)

    def stamp_of(self, out):
        with open(os.path.join(self.dir, out + ".score-sha256")) as f:
            return f.read()

    def check(self, score, out):
        run = subprocess.run(["bash", STAMP, "check", score, out], cwd=self.dir,
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0)
        return run.stderr

    def test_score_and_output_from_the_arguments_and_sections_by_bar(self):
        wav = os.path.join(self.dir, "build", "vanterra.wav")
        cases = [
            # arguments, seconds of music, stamp after the hash
            ((), 8.0, ""),
            (("--from", "2", "--to", "3"), 4.0, " bars 2-3"),
            (("--from", "4"), 2.0, " bars 4-end"),
            (("--to", "1"), 2.0, " bars 1-1"),
        ]
        for options, music, bars in cases:
            with self.subTest(options=options):
                run = self.render(*options, "small.score", "out.mp3")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("render_music: wrote %s/out.mp3 (" % self.dir, run.stdout)
                self.assertEqual(seconds_of_wav(wav), music + 0.5)
                # The MP3 loses the codec's delay and gains the encoder's padding.
                self.assertAlmostEqual(seconds_of_mp3(os.path.join(self.dir, "out.mp3")), music + 0.5,
                                       delta=0.06)
                self.assertEqual(self.stamp_of("out.mp3"), self.hash + bars + "\n")
                self.assertEqual(self.check("small.score", "out.mp3"),
                                 "" if not bars else "out.mp3 is older than small.score\n")

    def test_bad_arguments_write_nothing(self):
        cases = [
            (("--from", "5", "small.score", "out.mp3"), 1,
             "small.score: bars 5-4 are not within the piece's bars 1-4\n"),
            (("--from", "x", "small.score", "out.mp3"), 2,
             "vanterra_synth: --from takes a bar number from 1 to 512, not 'x'\n"),
            (("small.score", "out.mp3", "extra"), 2,
             "usage: render_music.sh [--from BAR] [--to BAR] [SCORE] [OUT]\n"),
            (("--bars", "2", "small.score"), 2,
             "usage: render_music.sh [--from BAR] [--to BAR] [SCORE] [OUT]\n"),
        ]
        for args, code, err in cases:
            with self.subTest(args=args):
                run = self.render(*args)
                self.assertEqual(run.returncode, code)
                self.assertTrue(run.stderr.endswith(err), run.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "out.mp3")))

    def test_the_stamp_says_when_the_score_has_changed(self):
        run = self.render("small.score", "out.mp3")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.check("small.score", "out.mp3"), "")
        with open(self.score, "a") as f:
            f.write("# a change\n")
        self.assertEqual(self.check("small.score", "out.mp3"), "out.mp3 is older than small.score\n")
        # Without a stamp, or without the score, there is nothing to tell.
        self.assertEqual(self.check("missing.score", "out.mp3"), "")
        os.remove(os.path.join(self.dir, "out.mp3.score-sha256"))
        self.assertEqual(self.check("small.score", "out.mp3"), "")


if __name__ == "__main__":
    unittest.main()
