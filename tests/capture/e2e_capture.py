"""End-to-end tests of the capture (quillmere --render) under a private Xvfb.

The probe shaders (tests/app/shaders/probe) show the exact bits of every
uniform; the clock shaders (shaders/clock) show fGlobalTime and fFrameTime as
32 wide black-and-white columns each, which survive a video codec; the edge
shaders (shaders/edges) draw hard edges for the supersampling check. Frames
are decoded with ffmpeg (PNG files and videos alike), videos inspected with
ffprobe. Where no ffmpeg is to be had (the Windows build under wine), the
frames' way into an encoder is checked with a stand-in encoder
(stand_in_encoder.c, STAND_IN_ENCODER) that reports what it was sent. A
test soundtrack of sharp tone bursts at uneven times, written by
the test, checks that picture and sound line up.
"""

import hashlib
import json
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import time
import unittest
import wave

from probe import f32, read_pass
from quillmere_harness import (EMULATED, Image, Workdir, XServer, command, make_not_a_file, wait_until,
                               write_wav)

PLAYER = os.environ.get("QUILLMERE_PLAYER", "build/quillmere")
STAND_IN_ENCODER = os.environ.get("STAND_IN_ENCODER", "")
HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = os.path.join(HERE, "..", "app", "shaders", "probe")
CLOCK = os.path.join(HERE, "shaders", "clock")
EDGES = os.path.join(HERE, "shaders", "edges")
RATE = 44100
RECORD = ".quillmere-capture"  # the record of a PNG capture's settings in its folder


def run_capture(x, wd, args, timeout=600, env=None):
    """Runs a capture to its end: (exit code, stderr text)."""
    result = subprocess.run(command(PLAYER, *args), cwd=wd.path,
                            env=env or x.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout)
    return result.returncode, result.stderr.decode(errors="replace")


def without_progress(err):
    """Stderr without the progress lines, which a capture prints as its
    frames are drawn, however far its encoder has read them."""
    return re.sub(r"(?m)^Frame \d+ of \d+ .*\n", "", err)


def native(rel):
    """A relative path as the player's system writes it: with backslashes
    for the Windows build."""
    return rel.replace("/", "\\") if EMULATED else rel


def video_encoder():
    """The encoder option of a video capture that must get past looking its
    encoder up: none where ffmpeg is at hand, the stand-in under wine."""
    return ["--ffmpeg", STAND_IN_ENCODER] if EMULATED else []


def clock_hex(value):
    """A float as the 8 hex digits of its 32 bits (as the stand-in reports)."""
    return "%08x" % struct.unpack("<I", struct.pack("<f", value))[0]


def decode(path, width, height):
    """Every frame of a video or PNG file, as Images (ffmpeg decodes)."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], check=True, capture_output=True,
                         timeout=300).stdout
    size = width * height * 3
    if len(raw) % size:
        raise ValueError("%s: %d bytes is not whole %dx%d frames" % (path, len(raw), width, height))
    return [Image(width, height, raw[i:i + size]) for i in range(0, len(raw), size)]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def probe_streams(path):
    """ffprobe's streams (frames counted) as a dict codec_type -> stream."""
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams",
                          "-of", "json", path], check=True, capture_output=True,
                         timeout=300).stdout
    return {s["codec_type"]: s for s in json.loads(out)["streams"]}


def clock_bits(image, upper):
    """The 32-bit float a clock frame shows in its upper or lower half."""
    y = image.height // 4 if upper else 3 * image.height // 4
    bits = 0
    for column in range(32):
        x = int((column + 0.5) * image.width / 32)
        bits = (bits << 1) | (1 if image.pixel(x, y)[0] >= 128 else 0)
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def frame_names(folder):
    """The frame files in a capture's folder, sorted: without the record and
    the lock file the capture keeps there (dot files)."""
    return sorted(n for n in os.listdir(folder) if not n.startswith("."))


def files_in(wd):
    """Every file under the working folder but its shaders, relative."""
    found = []
    for root, _dirs, files in os.walk(wd.path):
        rel = os.path.relpath(root, wd.path)
        if rel == "shaders" or rel.startswith("shaders" + os.sep):
            continue
        found += [os.path.normpath(os.path.join(rel, f)) for f in files]
    return sorted(found)


def write_track(wd, name, keys):
    """A track file of (row, value, type) keys for parameter track `name`."""
    encoded = "".join(c if c.isalnum() or c in "._/" else "-%02X" % ord(c) for c in name)
    data = struct.pack("<i", len(keys)) + b"".join(struct.pack("<ifB", r, v, t) for r, v, t in keys)
    wd.write("sync/demo_%s.track" % encoded, data)


# Sharp tone bursts at uneven times: one clear peak in the cross-correlation.
BURST_TIMES = [0.1 + 0.37 * k + 0.05 * ((k * 7) % 5) for k in range(11)]
BURST_SAMPLES = 96


def burst_soundtrack(seconds=4.5):
    """Mono samples (floats): a 3 kHz burst with a sharp onset at each time."""
    samples = [0.0] * int(seconds * RATE)
    for t in BURST_TIMES:
        start = int(round(t * RATE))
        for n in range(BURST_SAMPLES):
            fade = 1.0 - n / BURST_SAMPLES
            samples[start + n] = 0.8 * fade * math.sin(2 * math.pi * 3000 * n / RATE)
    return samples


def read_wav(path):
    with wave.open(path, "rb") as w:
        data = w.readframes(w.getnframes())
    return [v / 32767 for v in struct.unpack("<%dh" % (len(data) // 2), data)]


def best_lag(reference, signal_, max_lag):
    """The lag (samples) where signal_ matches the sparse reference best."""
    nonzero = [(i, v) for i, v in enumerate(reference) if v != 0.0]
    best = None
    for lag in range(-max_lag, max_lag + 1):
        total = 0.0
        for i, v in nonzero:
            j = i + lag
            if 0 <= j < len(signal_):
                total += v * signal_[j]
        if best is None or total > best[1]:
            best = (lag, total)
    return best[0]


def sound_lag(video, soundtrack, frm):
    """How many samples the sound of `video`, captured from time `frm`, lags
    the soundtrack (decoded by ffmpeg beside the video)."""
    wav = video + ".wav"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", video, "-f", "wav", "-ac", "1",
                    "-ar", str(RATE), wav], check=True, timeout=120)
    heard = read_wav(wav)
    os.remove(wav)
    first = int(round(float(frm) * RATE))
    reference = soundtrack[first:first + len(heard)]
    return best_lag(reference, heard, max_lag=int(0.02 * RATE))


class Case(unittest.TestCase):
    """A private X server for the class; a working folder per test."""

    @classmethod
    def setUpClass(cls):
        cls.x = XServer().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)

    def workdir(self, shaders):
        wd = Workdir(shaders).__enter__()
        self.addCleanup(wd.__exit__, None, None, None)
        return wd

    def capture(self, wd, *args, **kw):
        code, err = run_capture(self.x, wd, args, **kw)
        self.assertEqual(code, 0, err)
        return err

    def stopped_capture(self, wd, args, sig, ready, ready_timeout=300, settle=0.0, interval=0.2,
                        stop_timeout=120):
        """Starts a capture with `args`, sends it `sig` `settle` seconds after
        the file `ready` (relative) appears: (exit code, stderr text). A
        capture still running after `stop_timeout` seconds is killed."""
        proc = subprocess.Popen([os.path.abspath(PLAYER)] + list(args), cwd=wd.path, env=self.x.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        try:
            wait_until(lambda: proc.poll() is not None or os.path.exists(wd.join(ready)),
                       timeout=ready_timeout, interval=interval, what=ready)
            time.sleep(settle)
            proc.send_signal(sig)
            _out, err = proc.communicate(timeout=stop_timeout)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        return proc.returncode, err.decode(errors="replace")


class PngFrames(Case):
    def test_every_frame_shows_its_exact_time_and_track_values(self):
        # Larger than the 1280x720 screen both ways: the frames are off-screen.
        wd = self.workdir(PROBE)
        # scene:dof.focus rises linearly by 1 a second (24 rows).
        write_track(wd, "scene:dof.focus", [(0, 0.0, 1), (2400, 100.0, 1)])
        cases = [  # (from, to, fps): frames = round((to - from) * fps)
            ("1.25", "2", 7, 5),
            ("0", "0.5", 6, 3),
            ("61.3", "61.7", 13, 5),
        ]
        for frm, to, fps, count in cases:
            with self.subTest(frm=frm, to=to, fps=fps):
                out = "frames_%s_%d/" % (frm, fps)
                err = self.capture(wd, "--render", out, "--size", "1344x800", "--fps", str(fps),
                                   "--from", frm, "--to", to)
                self.assertIn("Wrote %s: %d frames" % (out, count), err)
                names = frame_names(wd.join(out))
                self.assertEqual(names, ["frame_%06d.png" % i for i in range(count)])
                for i, name in enumerate(names):
                    path = wd.join(out + name)
                    self.assertEqual(png_size(path), (1344, 800))
                    image = decode(path, 1344, 800)[0]
                    want = float(frm) + i / fps
                    for pass_name in ("scene", "post"):
                        values = read_pass(image, pass_name)
                        self.assertEqual(values["fGlobalTime"], f32(want), (name, pass_name))
                        self.assertEqual(values["fFrameTime"], f32(1.0 / fps), (name, pass_name))
                        self.assertEqual((values["v2Resolution.x"], values["v2Resolution.y"]),
                                         (1344.0, 800.0))
                    self.assertAlmostEqual(read_pass(image, "scene")["uFocusDist"], want, places=4)

    def test_an_existing_folder_without_a_slash_gets_frames(self):
        wd = self.workdir(CLOCK)
        os.mkdir(wd.join("shots"))
        err = self.capture(wd, "--render", "shots", "--size", "64x32", "--fps", "4",
                           "--to", "1")
        self.assertIn("Wrote shots: 4 frames, 1.00 s at 4 fps", err)
        self.assertEqual(len(frame_names(wd.join("shots"))), 4)


class Video(Case):
    def test_video_has_exact_frames_rate_times_and_the_soundtrack(self):
        wd = self.workdir(CLOCK)
        write_wav(wd.join("vanterra.mp3"), burst_soundtrack(), RATE)
        cases = [  # (OUT, from, to, fps, frames, sound codec)
            ("clock.mp4", "0", "2", 25, 50, "aac"),
            ("clock.mkv", "1.5", "3.7", 12, 26, "flac"),
        ]
        for out, frm, to, fps, count, sound in cases:
            with self.subTest(out=out):
                err = self.capture(wd, "--render", out, "--size", "320x64", "--fps", str(fps),
                                   "--from", frm, "--to", to)
                self.assertIn("Audio loaded: vanterra.mp3 (4.50 sec)", err)
                self.assertNotIn(out + ".part", files_in(wd))
                streams = probe_streams(wd.join(out))
                v, a = streams["video"], streams["audio"]
                self.assertEqual((v["codec_name"], v["pix_fmt"]), ("h264", "yuv420p"))
                self.assertEqual(int(v["nb_read_frames"]), count)
                self.assertEqual(v["r_frame_rate"], "%d/1" % fps)
                self.assertEqual(a["codec_name"], sound)
                video_seconds = count / fps
                tags = lambda s: float(s.get("duration") or s["tags"]["DURATION"].split(":")[-1])
                self.assertAlmostEqual(tags(v), video_seconds, delta=0.5 / fps)
                self.assertAlmostEqual(tags(a), video_seconds, delta=1.0 / fps)
                self.assertAlmostEqual(float(a.get("start_time", 0)), float(v.get("start_time", 0)),
                                       delta=0.001)
                frames = decode(wd.join(out), 320, 64)
                self.assertEqual(len(frames), count)
                for i, image in enumerate(frames):
                    self.assertEqual(clock_bits(image, True), f32(float(frm) + i / fps), i)
                    self.assertEqual(clock_bits(image, False), f32(1.0 / fps), i)

    def test_sound_lines_up_with_the_picture_within_a_millisecond(self):
        wd = self.workdir(CLOCK)
        soundtrack = burst_soundtrack()
        write_wav(wd.join("vanterra.mp3"), soundtrack, RATE)
        for frm in ("0", "1.3"):
            with self.subTest(frm=frm):
                self.capture(wd, "--render", "sync.mp4", "--size", "64x32", "--fps", "10",
                             "--from", frm, "--to", "4.2")
                lag = sound_lag(wd.join("sync.mp4"), soundtrack, frm)
                self.assertLessEqual(abs(lag), RATE // 1000, "sound off by %d samples" % lag)


class EncoderPipe(Case):
    """The raw frames and the soundtrack's samples on their way into the
    encoder process, read back by the stand-in encoder's report."""

    def test_the_encoder_reads_every_frame_whole_with_its_exact_time(self):
        if not STAND_IN_ENCODER:
            self.skipTest("STAND_IN_ENCODER names no stand-in encoder")
        wd = self.workdir(CLOCK)
        write_wav(wd.join("vanterra.mp3"), burst_soundtrack(), RATE)
        # Names with spaces, in the system's own path form.
        encoder = "an encoder/" + os.path.basename(STAND_IN_ENCODER)
        os.makedirs(wd.join("an encoder"))
        shutil.copy(STAND_IN_ENCODER, wd.join(encoder))
        os.makedirs(wd.join("out put"))
        cases = [  # (OUT, from, to, fps, size, frames)
            ("clock.mp4", "0", "2", 25, "320x64", 50),
            ("out put/clock two.mkv", "1.5", "3.7", 12, "64x32", 26),
        ]
        for out, frm, to, fps, size, count in cases:
            with self.subTest(out=out):
                err = self.capture(wd, "--render", native(out), "--size", size, "--fps", str(fps),
                                   "--from", frm, "--to", to, "--ffmpeg", native(encoder))
                self.assertIn("Wrote %s: %d frames" % (native(out), count), err)
                self.assertNotIn(out + ".part", files_in(wd))
                report = wd.read(out).splitlines()
                self.assertEqual(report[0], "%d frames of %s" % (count, size))
                sound_bytes, rate, channels = (int(v) for v in report[1].split()[1:])
                self.assertEqual(sound_bytes % (4 * channels), 0)
                self.assertAlmostEqual(sound_bytes / (4 * channels * rate), count / fps,
                                       delta=1.0 / fps)
                times = report[2:]
                self.assertEqual(len(times), count)
                for i, line in enumerate(times):
                    want = f32(float(frm) + i / fps)
                    self.assertEqual(line, "%s %s" % (clock_hex(want), clock_hex(1.0 / fps)), i)


class Supersample(Case):
    def test_each_pixel_is_the_mean_of_its_samples(self):
        wd = self.workdir(EDGES)
        for k in (2, 3, 4):
            with self.subTest(k=k):
                self.capture(wd, "--render", "low%d/" % k, "--size", "40x30", "--fps", "1",
                             "--to", "1", "--supersample", str(k))
                self.capture(wd, "--render", "high%d/" % k, "--size", "%dx%d" % (40 * k, 30 * k),
                             "--fps", "1", "--to", "1")
                low = decode(wd.join("low%d/frame_000000.png" % k), 40, 30)[0]
                high = decode(wd.join("high%d/frame_000000.png" % k), 40 * k, 30 * k)[0]
                between = 0
                for y in range(30):
                    for x in range(40):
                        block = [high.pixel(x * k + i, y * k + j) for j in range(k) for i in range(k)]
                        for c in range(3):
                            values = [p[c] for p in block]
                            mean = sum(values) / len(values)
                            got = low.pixel(x, y)[c]
                            self.assertTrue(math.floor(mean) <= got <= math.ceil(mean),
                                            "pixel (%d, %d) channel %d: %d, samples %s"
                                            % (x, y, c, got, values))
                            between += min(values) < got < max(values)
                self.assertGreater(between, 20)  # edges were really averaged


FAKE_FFMPEG_FAILS = "#!/bin/sh\nhead -c 100000 >/dev/null\necho 'fake ffmpeg: giving up' >&2\nexit 3\n"


class Errors(Case):
    """Every bad option and unusable output: one line and an exit code, and
    nothing written. Under wine the same rows give the same lines, but two:
    the encoder that fails is a shell script, and an empty PATH is the
    host's, not the one Windows searches."""

    def test_each_error_says_one_line_and_writes_nothing(self):
        wd = self.workdir(CLOCK)
        wd.write("afile", "not a folder")
        wd.write("fake/ffmpeg", FAKE_FFMPEG_FAILS)
        os.chmod(wd.join("fake/ffmpeg"), 0o755)
        os.mkdir(wd.join("empty"))
        empty_path = dict(self.x.env, PATH=wd.join("empty"))
        no_display = {k: v for k, v in self.x.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        small = ["--size", "64x32", "--fps", "5", "--to", "1"]
        enc = video_encoder()
        cases = [  # (args, env, message, exit code)
            (["--render", "a.mp4", "--size", "0x720"], None,
             "--size: '0x720' is not WIDTHxHEIGHT (whole numbers from 1)", 2),
            (["--render", "a.mp4", "--size", "-5x10"], None,
             "--size: '-5x10' is not WIDTHxHEIGHT (whole numbers from 1)", 2),
            (["--render", "a.mp4", "--size", "1280"], None,
             "--size: '1280' is not WIDTHxHEIGHT (whole numbers from 1)", 2),
            (["--render", "a.mp4", "--size", "1280x720x3"], None,
             "--size: '1280x720x3' is not WIDTHxHEIGHT (whole numbers from 1)", 2),
            (["--render", "a.mp4", "--size", "321x180"], None,
             "--size: a video needs an even width and height, not 321x180", 2),
            (["--render", "a.mp4", "--size", "40000x200"] + enc, None,
             "--size 40000x200 is larger than OpenGL allows here (16384x16384)", 2),
            (["--render", "f/", "--size", "6000x100", "--supersample", "3"], None,
             "--size 6000x100 with --supersample 3 is larger than OpenGL allows here (16384x16384)", 2),
            (["--render", "a.mp4", "--fps", "0"], None, "--fps: '0' is not a whole number from 1 to 240", 2),
            (["--render", "a.mp4", "--fps", "-1"], None, "--fps: '-1' is not a whole number from 1 to 240", 2),
            (["--render", "a.mp4", "--fps", "241"], None, "--fps: '241' is not a whole number from 1 to 240", 2),
            (["--render", "a.mp4", "--fps", "29.97"], None, "--fps: '29.97' is not a whole number from 1 to 240", 2),
            (["--render", "a.mp4", "--supersample", "5"], None,
             "--supersample: '5' is not a whole number from 1 to 4", 2),
            # Refused before the window opens, so before any buffer is made.
            (["--render", "a.mp4", "--size", "16384x16384"], None,
             "--size 16384x16384 needs 12.3 GB of frame buffers; the limit is 4 GB", 2),
            (["--render", "f/", "--size", "8192x8192", "--supersample", "2"], None,
             "--size 8192x8192 with --supersample 2 needs 5.5 GB of frame buffers; the limit is 4 GB", 2),
            (["--render", "a.mp4", "--from", "5", "--to", "3"], None, "--from (5) is not below --to (3)", 2),
            (["--render", "a.mp4", "--from", "3", "--to", "3"], None, "--from (3) is not below --to (3)", 2),
            (["--render", "a.mp4", "--from", "-1"], None,
             "--from: '-1' is not a time in seconds from 0 to 86400", 2),
            (["--render", "a.mp4", "--to", "1e3"], None,
             "--to: '1e3' is not a time in seconds from 0 to 86400", 2),
            (["--render", "a.mp4", "--from", "90"] + enc, None,
             "--from (90.00 s) is not below the end (80.00 s); give --to", 2),
            (["--render", "a.avi"], None,
             "--render: 'a.avi' is neither a video (.mp4, .mkv) nor a folder (end it with /)", 2),
            (["--fps", "30"], None, "--fps needs --render OUT", 2),
            (["--render", "a.mp4", "--resume"], None,
             "--resume: only PNG frames (OUT a folder) resume or are numbered, not 'a.mp4'", 2),
            (["--render", "f/", "--start-number", "-3"], None,
             "--start-number: '-3' is not a whole number from 0 to 99999999", 2),
            (["--render", "missing/a.mp4"] + small, None,
             "Cannot write in 'missing': No such file or directory", 1),
            (["--render", "afile/a.mp4"] + small, None, "Cannot write in 'afile': Not a directory", 1),
            (["--render", "afile/"] + small, None, "Cannot write in 'afile': it is not a folder", 1),
            (["--render", "missing/deeper/"] + small, None,
             "Cannot write in 'missing': No such file or directory", 1),
            (["--render", "a.mp4", "--ffmpeg", "/nowhere/ffmpeg"] + small, None,
             "ffmpeg not found: '/nowhere/ffmpeg' (install it, or name it with --ffmpeg PATH)", 1),
        ]
        posix_cases = [
            (["--render", "a.mp4"] + small, empty_path,
             "ffmpeg not found: 'ffmpeg' (install it, or name it with --ffmpeg PATH)", 1),
            (["--render", "a.mp4", "--ffmpeg", "fake/ffmpeg"] + small, None,
             "ffmpeg failed (exit code 3); nothing written to a.mp4.", 1),
            # Said in its own words, not GLFW's and the window libraries'.
            (["--render", "a.mp4"] + small, no_display,
             "No display: a capture draws in a hidden window, and neither DISPLAY nor WAYLAND_DISPLAY "
             "is set. Run it under Xvfb: xvfb-run -a build/quillmere --render ...", 1),
        ]
        cases += [] if EMULATED else posix_cases
        cases += [
            # The rows of the player's own command line stay as they were.
            (["--render"], None, "fuck argument: --render", 2),
            (["--render", "a.mp4", "--bogus"], None, "fuck argument: --bogus", 2),
        ]
        before = files_in(wd)
        for args, env, message, code in cases:
            with self.subTest(args=" ".join(args)):
                got_code, err = run_capture(self.x, wd, args, timeout=300, env=env)
                self.assertEqual(got_code, code, err)
                self.assertIn(message + "\n", err)
                if "frame buffers" in message:  # refused before any window or buffer
                    self.assertNotIn("OpenGL: ", err)
                if env is no_display:  # the one line
                    self.assertEqual(err, message + "\n")
                self.assertEqual(files_in(wd), before)
                self.assertFalse(os.path.exists(wd.join("f")))

    def test_a_shader_that_does_not_compile_gives_the_players_messages(self):
        wd = self.workdir(CLOCK)
        wd.write("shaders/post.frag", "#version 420 core\nvoid main() { nonsense; }\n")
        for out in ("bad.mp4", "bad/"):
            with self.subTest(out=out):
                code, err = run_capture(self.x, wd, ["--render", out, "--size", "64x32"] + video_encoder())
                self.assertEqual(code, 1, err)
                self.assertIn("OpenGL: ", err)
                self.assertIn("\nShader compile failed: shaders/post.frag\n", err)
                self.assertIn("Initial shader load failed.\n", err)
                self.assertEqual(files_in(wd), [])
                self.assertFalse(os.path.exists(wd.join("bad")))


def held_back(sig):
    """A preexec_fn that blocks `sig` in the child, as a parent that blocks
    it around its fork passes it on: a `sig` sent to the capture then waits
    until the capture catches its stops, its very first step, and so comes
    during the start-up, however fast that is."""
    return lambda: signal.pthread_sigmask(signal.SIG_BLOCK, [sig])


class Interruption(Case):
    def interrupt(self, wd, out, sig, first_file):
        """Starts a long capture, stops it with `sig` a little after
        `first_file` (relative) appears: (exit code, stderr text)."""
        args = ["--render", out, "--size", "640x360", "--fps", "60", "--to", "600"]
        return self.stopped_capture(wd, args, sig, first_file, settle=2)

    def test_a_stopped_video_leaves_nothing_under_its_name(self):
        wd = self.workdir(CLOCK)
        write_wav(wd.join("vanterra.mp3"), burst_soundtrack(), RATE)
        for sig, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "Ctrl-C (SIGINT)")):
            with self.subTest(signal=name):
                code, err = self.interrupt(wd, "long.mp4", sig, "long.mp4.part")
                self.assertEqual(code, 1, err)
                self.assertIn("Capture stopped by %s after " % name, err)
                self.assertIn("; nothing written to long.mp4.\n", err)
                self.assertEqual(files_in(wd), ["vanterra.mp3"])

    def test_a_stop_during_start_up_makes_nothing_whatever_the_soundtrack(self):
        # A soundtrack that is no file is refused at once, never waited on:
        # the stop that came meanwhile ends the start-up.
        cases = [  # (vanterra.mp3, signal, its name, OUT, what is left)
            ("a folder", signal.SIGTERM, "SIGTERM", "a.mp4", "nothing written to a.mp4."),
            ("a FIFO", signal.SIGTERM, "SIGTERM", "a.mp4", "nothing written to a.mp4."),
            ("/dev/zero", signal.SIGINT, "Ctrl-C (SIGINT)", "frames/",
             "the frames finished before it are in frames."),
        ]
        for what, sig, name, out, left in cases:
            with self.subTest(soundtrack=what):
                wd = self.workdir(CLOCK)
                make_not_a_file(wd, "vanterra.mp3", what)
                proc = subprocess.Popen([os.path.abspath(PLAYER), "--render", out, "--size", "64x36",
                                         "--fps", "60", "--to", "20"], cwd=wd.path, env=self.x.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, preexec_fn=held_back(sig))
                try:
                    proc.send_signal(sig)
                    _out, err = proc.communicate(timeout=120)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                err = err.decode(errors="replace")
                self.assertEqual(proc.returncode, 1, err)
                self.assertIn("Not a file: vanterra.mp3\nContinuing without audio.\n", err)
                self.assertTrue(err.endswith("Capture stopped by %s after 0 of 1200 frames; %s\n"
                                             % (name, left)), err)
                self.assertEqual([f for f in files_in(wd) if f != "vanterra.mp3"], [])
                self.assertFalse(os.path.exists(wd.join("frames")))

    def test_a_stopped_png_capture_keeps_only_whole_frames(self):
        wd = self.workdir(CLOCK)
        code, err = self.interrupt(wd, "many/", signal.SIGTERM, "many/frame_000001.png")
        self.assertEqual(code, 1, err)
        self.assertIn("the frames finished before it are in many.\n", err)
        names = frame_names(wd.join("many"))
        self.assertTrue(names)
        self.assertEqual(names, ["frame_%06d.png" % i for i in range(len(names))])
        # The message counts the frames on disk.
        self.assertIn("Capture stopped by SIGTERM after %d of 36000 frames; " % len(names), err)
        for name in names:
            self.assertEqual(len(decode(wd.join("many/" + name), 640, 360)), 1, name)


def hashes(folder, every=False):
    """{name: sha256} of every frame file in a folder (`every`: and of the
    capture's record there)."""
    out = {}
    for name in os.listdir(folder):
        if name.startswith(".") and not (every and name == RECORD):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = hashlib.sha256(f.read()).hexdigest()
    return out


class Resume(Case):
    """A stopped PNG capture resumed, ranges joined with --start-number, and
    Ctrl-C reaching a capture that a script started in the background."""

    SMALL = ["--size", "64x36", "--fps", "60", "--to", "20"]  # 1200 frames

    def test_a_capture_stopped_by_ctrl_c_then_resumed_gives_the_files_of_one_whole_run(self):
        wd = self.workdir(CLOCK)
        self.capture(wd, "--render", "whole/", *self.SMALL)
        whole = hashes(wd.join("whole"))
        self.assertEqual(len(whole), 1200)

        code, err = self.stopped_capture(wd, ["--render", "parts/"] + self.SMALL, signal.SIGINT,
                                         "parts/frame_000002.png", interval=0.01)
        self.assertEqual(code, 1, err)
        names = frame_names(wd.join("parts"))
        kept = len(names)
        self.assertTrue(3 <= kept < 1200, err)
        self.assertEqual(names, ["frame_%06d.png" % i for i in range(kept)])
        # The stop message counts the files on disk.
        self.assertIn("Capture stopped by Ctrl-C (SIGINT) after %d of 1200 frames; the frames "
                      "finished before it are in parts.\n" % kept, err)
        for name in names:
            self.assertEqual(hashes(wd.join("parts"))[name], whole[name], name)

        # What a killed run leaves: a half-written frame, and a hole.
        wd.write("parts/frame_%06d.png.part" % kept, b"half a frame")
        wd.write("parts/frame_000001.png.part", b"half a frame")
        os.remove(wd.join("parts/frame_000001.png"))
        inodes = {n: os.stat(wd.join("parts/" + n)).st_ino for n in names if n != "frame_000001.png"}
        err = self.capture(wd, "--render", "parts/", "--resume", *self.SMALL)
        self.assertIn("Resuming in parts: %d of 1200 frames are there already.\n" % (kept - 1), err)
        self.assertIn("Wrote parts/: 1200 frames (%d kept), " % (kept - 1), err)
        self.assertEqual(hashes(wd.join("parts")), whole)
        for name, inode in inodes.items():  # kept, not drawn again
            self.assertEqual(os.stat(wd.join("parts/" + name)).st_ino, inode, name)

    RUN = ["--size", "64x36", "--fps", "10", "--to", "2"]  # 20 frames

    def test_kept_files_that_are_not_whole_frames_of_the_run_are_drawn_again(self):
        wd = self.workdir(CLOCK)
        self.capture(wd, "--render", "whole/", *self.RUN)
        whole = hashes(wd.join("whole"))
        self.capture(wd, "--render", "small/", "--size", "32x18", "--fps", "10", "--to", "1")
        shutil.copytree(wd.join("whole"), wd.join("fr"))

        def frame(folder, i):
            with open(wd.join("%s/frame_%06d.png" % (folder, i)), "rb") as f:
                return f.read()

        middle = len(frame("fr", 9)) // 2
        cases = [  # (frame, what it is, its bytes)
            (3, "zero bytes", b""),
            (5, "cut to 100 bytes", frame("fr", 5)[:100]),
            (7, "the same time at another size", frame("small", 7)),
            (9, "a byte changed (its chunk's CRC fails)",
             frame("fr", 9)[:middle] + bytes([frame("fr", 9)[middle] ^ 0x10]) + frame("fr", 9)[middle + 1:]),
            (11, "a byte after its end", frame("fr", 11) + b"x"),
        ]
        for i, _what, data in cases:
            wd.write("fr/frame_%06d.png" % i, data)
        damaged = {"frame_%06d.png" % i for i, _what, _data in cases}
        inodes = {n: os.stat(wd.join("fr/" + n)).st_ino for n in whole if n not in damaged}

        err = self.capture(wd, "--render", "fr/", "--resume", *self.RUN)
        self.assertIn("Resuming in fr: 15 of 20 frames are there already.\n", err)
        self.assertIn("Resuming in fr: drawing again 5 frame files that are not whole 64x36 frames "
                      "(frame_000003.png: not a PNG file).\n", err)
        self.assertIn("Wrote fr/: 20 frames (15 kept), ", err)
        self.assertEqual(hashes(wd.join("fr")), whole)
        for name, inode in inodes.items():  # kept, not drawn again
            self.assertEqual(os.stat(wd.join("fr/" + name)).st_ino, inode, name)
        for i, what, _data in cases:  # drawn again, at its own time
            with self.subTest(frame=what):
                image = decode(wd.join("fr/frame_%06d.png" % i), 64, 36)[0]
                self.assertEqual(clock_bits(image, True), f32(i / 10))

    def test_a_resume_whose_settings_differ_from_the_folders_record_is_refused(self):
        wd = self.workdir(CLOCK)
        self.capture(wd, "--render", "fr/", *self.RUN)
        with open(wd.join("fr/" + RECORD)) as f:
            self.assertEqual(f.read(), "quillmere capture record\nsize 64x36\nsupersample 1\n"
                                       "fps 10\nfrom 0\nstart-number 0\n")
        before = hashes(wd.join("fr"), every=True)
        cases = [  # (the resume's options, what fr/ was captured with, what it asks for)
            (["--size", "128x72", "--fps", "10", "--to", "2"], "--size 64x36", "--size 128x72"),
            (["--size", "64x36", "--fps", "20", "--to", "2"], "--fps 10", "--fps 20"),
            (self.RUN + ["--supersample", "2"], "--supersample 1", "--supersample 2"),
            (self.RUN + ["--from", "0.5"], "--from 0", "--from 0.5"),
            (self.RUN + ["--start-number", "5"], "--start-number 0", "--start-number 5"),
            (["--size", "128x72", "--fps", "20", "--to", "2"], "--size 64x36 --fps 10",
             "--size 128x72 --fps 20"),
        ]
        for args, was, now in cases:
            with self.subTest(now=now):
                code, err = run_capture(self.x, wd, ["--render", "fr/", "--resume"] + args)
                self.assertEqual(code, 1, err)
                self.assertIn("Cannot resume in 'fr/': it was captured with %s, this run asks for "
                              "%s.\n" % (was, now), err)
                self.assertNotIn("Resuming", err)
                self.assertEqual(hashes(wd.join("fr"), every=True), before)

        # A range of the same run: the same pictures under the same numbers.
        err = self.capture(wd, "--render", "fr/", "--resume", "--size", "64x36", "--fps", "10",
                           "--from", "1", "--to", "2", "--start-number", "10")
        self.assertIn("Resuming in fr: 10 of 10 frames are there already.\n", err)
        self.assertIn("Wrote fr/: 10 frames (10 kept), ", err)

        # A record that is not one is refused; a folder without one (an
        # older capture's) keeps its whole frames of the size, and says so.
        wd.write("fr/" + RECORD, "size 64x36\n")
        code, err = run_capture(self.x, wd, ["--render", "fr/", "--resume"] + self.RUN)
        self.assertEqual(code, 1, err)
        self.assertIn("Cannot resume in 'fr/': its record .quillmere-capture is not a capture record "
                      "(remove it to resume without it).\n", err)
        os.remove(wd.join("fr/" + RECORD))
        wd.write("fr/frame_000004.png", b"")
        err = self.capture(wd, "--render", "fr/", "--resume", *self.RUN)
        self.assertIn("Resuming in fr: no record of the settings its frames were made with (an older "
                      "capture's); only whole 64x36 frames are kept, their times unchecked.\n", err)
        self.assertIn("Wrote fr/: 20 frames (19 kept), ", err)
        self.assertEqual(hashes(wd.join("fr"), every=True), before)

    def test_ranges_numbered_with_start_number_join_into_one_whole_run(self):
        wd = self.workdir(CLOCK)
        self.capture(wd, "--render", "whole/", "--size", "64x36", "--fps", "10", "--to", "3")
        cases = [  # (from, to, start number)
            ("0", "1", "0"),
            ("2", "3", "20"),
            ("1", "2", "10"),
        ]
        for frm, to, start in cases:
            with self.subTest(frm=frm):
                err = self.capture(wd, "--render", "joined/", "--size", "64x36", "--fps", "10",
                                   "--from", frm, "--to", to, "--start-number", start)
                self.assertIn("Wrote joined/: 10 frames, ", err)
        self.assertEqual(hashes(wd.join("joined")), hashes(wd.join("whole")))
        self.assertEqual(len(hashes(wd.join("joined"))), 30)

    def test_ctrl_c_stops_a_capture_that_a_script_started_in_the_background(self):
        # A non-interactive shell starts a background job with Ctrl-C ignored.
        # During start-up: the job sends itself Ctrl-C, held back (blocked)
        # until the capture catches its stops, then becomes the capture.
        wd = self.workdir(CLOCK)
        cases = [  # (when the signal comes, the job, frames, how many may be on disk)
            ("during start-up", 'kill -INT $$; exec "$0" "$@"', "1200", lambda n: n == 0),
            ("while frames are written", 'exec "$0" "$@"', "36000", lambda n: n >= 2),
        ]
        for when, job, frames, count_ok in cases:
            with self.subTest(when=when):
                shutil.rmtree(wd.join("bg"), ignore_errors=True)
                with open(wd.join("err.txt"), "wb") as err_file:
                    shell = subprocess.Popen(
                        ["sh", "-c", 'sh -c \'%s\' "$@" & echo $! > player.pid; wait $!' % job, "sh",
                         os.path.abspath(PLAYER), "--render", "bg/", "--size", "64x36", "--fps",
                         "60", "--to", str(int(frames) // 60)],
                        cwd=wd.path, env=self.x.env, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=err_file,
                        preexec_fn=held_back(signal.SIGINT) if when == "during start-up" else None)
                try:
                    if when == "while frames are written":
                        wait_until(lambda: shell.poll() is not None or
                                   os.path.exists(wd.join("bg/frame_000001.png")), timeout=300,
                                   interval=0.01, what=when)
                        os.kill(int(wd.read("player.pid")), signal.SIGINT)
                    shell.wait(timeout=120)
                finally:
                    if shell.poll() is None:
                        shell.kill()
                        shell.wait()
                err = wd.read("err.txt")
                self.assertEqual(shell.returncode, 1, err)
                match = re.search(r"Capture stopped by Ctrl-C \(SIGINT\) after (\d+) of %s frames; "
                                  % frames, err)
                self.assertTrue(match, err)
                on_disk = len(frame_names(wd.join("bg"))) if os.path.isdir(wd.join("bg")) else 0
                self.assertEqual(int(match.group(1)), on_disk)
                self.assertTrue(count_ok(on_disk), err)


# Stand-in encoders: each is given what ffmpeg is given, its output last.
NEVER_READS = "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/encoder.pid\"\nsleep 600\n"
EXITS_AT_ONCE = "#!/bin/sh\necho 'stand-in: giving up' >&2\nexit %d\n"
EXITS_0_LATER = "#!/bin/sh\nsleep 1\nexit 0\n"
# Copies its input into its output, 4 KB at a time, slowly.
READS_SLOWLY = """#!/usr/bin/env python3
import sys, time
with open(sys.argv[-1], "wb") as out:
    while True:
        block = sys.stdin.buffer.read(4096)
        if not block:
            break
        out.write(block)
        time.sleep(0.05)
"""
VICTIM = "someone else's file\n"


def encoder_group_gone(wd):
    """True once the stand-in's process group (it leads it) has no process."""
    pid = int(wd.read("enc/encoder.pid"))

    def gone():
        try:
            os.killpg(pid, 0)
            return False
        except ProcessLookupError:
            return True
    wait_until(gone, timeout=10, what="the encoder's group to end")
    return True


class Hostile(Case):
    """Encoders that misbehave, names planted under the capture's own, a
    folder that fills up, and two captures of one OUT."""

    def stand_ins(self, wd):
        scripts = {"never_reads": NEVER_READS, "exits_0": EXITS_AT_ONCE % 0,
                   "exits_1": EXITS_AT_ONCE % 1, "exits_0_later": EXITS_0_LATER,
                   "reads_slowly": READS_SLOWLY}
        for name, text in scripts.items():
            wd.write("enc/" + name, text)
            os.chmod(wd.join("enc/" + name), 0o755)

    def outputs(self, wd, out):
        return [f for f in files_in(wd) if f.startswith(out)]

    def test_encoders_that_misbehave_fail_the_capture_with_their_cause(self):
        wd = self.workdir(CLOCK)
        self.stand_ins(wd)
        # 320x180 frames (230 KB) overfill a pipe at once; 64x32 ones do not.
        cases = [  # (encoder, size, exit code, message pattern)
            ("exits_0", "320x180", 1, r"ffmpeg exited \(exit code 0\) before reading every frame "
             r"\(\d of 5 sent\); nothing written to a\.mp4\.\n"),
            ("exits_0_later", "64x32", 1,
             r"ffmpeg exited \(exit code 0\) without writing anything; nothing written to a\.mp4\.\n"),
            ("exits_1", "320x180", 1,
             r"stand-in: giving up\nffmpeg failed \(exit code 1\); nothing written to a\.mp4\.\n"),
            ("reads_slowly", "64x32", 0, r"Wrote a\.mp4: 5 frames, 1\.00 s at 5 fps"),
            ("never_reads", "320x180", 1,
             r"ffmpeg stalled: nothing read for 30 s; nothing written to a\.mp4\.\n"),
        ]
        for encoder, size, code, pattern in cases:
            with self.subTest(encoder=encoder):
                got, err = run_capture(self.x, wd, ["--render", "a.mp4", "--size", size, "--fps", "5",
                                                    "--to", "1", "--ffmpeg", "enc/" + encoder])
                self.assertEqual(got, code, err)
                self.assertRegex(without_progress(err), pattern)
                if code == 0:
                    # What the encoder wrote went into OUT: the raw frames.
                    self.assertEqual(self.outputs(wd, "a.mp4"), ["a.mp4"])
                    self.assertEqual(os.path.getsize(wd.join("a.mp4")), 5 * 64 * 32 * 4)
                    os.remove(wd.join("a.mp4"))
                else:
                    self.assertEqual(self.outputs(wd, "a.mp4"), [])
                if encoder == "never_reads":
                    self.assertTrue(encoder_group_gone(wd))

    def test_stop_signals_end_a_capture_whose_encoder_never_reads(self):
        wd = self.workdir(CLOCK)
        self.stand_ins(wd)
        write_wav(wd.join("vanterra.mp3"), burst_soundtrack(), RATE)
        for sig, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "Ctrl-C (SIGINT)")):
            with self.subTest(signal=name):
                if os.path.exists(wd.join("enc/encoder.pid")):
                    os.remove(wd.join("enc/encoder.pid"))
                # A second after the encoder starts, the pipe is full: the writer waits.
                args = ["--render", "a.mp4", "--size", "320x180", "--fps", "10", "--to", "100",
                        "--ffmpeg", "enc/never_reads"]
                code, err = self.stopped_capture(wd, args, sig, "enc/encoder.pid", ready_timeout=120,
                                                 settle=1, stop_timeout=20)
                self.assertEqual(code, 1, err)
                self.assertRegex(err, r"Capture stopped by %s after \d+ of 1000 frames; "
                                 r"nothing written to a\.mp4\.\n" % re.escape(name))
                self.assertEqual(self.outputs(wd, "a.mp4"), [])
                self.assertTrue(encoder_group_gone(wd))

    def test_names_planted_under_the_capture_are_never_followed(self):
        wd = self.workdir(CLOCK)
        self.stand_ins(wd)
        write_wav(wd.join("vanterra.mp3"), burst_soundtrack(), RATE)
        os.mkdir(wd.join("frames"))
        small = ["--size", "64x32", "--fps", "4", "--to", "1"]
        cases = [  # (planted link, OUT, exit code, message, what OUT holds after)
            ("a.mp4.part", "a.mp4", 1,
             "a.mp4.part exists: another capture is writing a.mp4 (remove it if none is)\n", []),
            ("a.mp4.part.pcm", "a.mp4", 1,
             "a.mp4.part.pcm exists: another capture is writing a.mp4 (remove it if none is)\n", []),
            ("frames/frame_000000.png.part", "frames/", 1,
             "Capture failed after 0 of 4 frames (frames/frame_000000.png.part exists: another "
             "capture is writing in frames (remove it if none is)); the frames finished before it "
             "are in frames.\n", []),
            (".quillmere-capture-probe", "a.mp4", 0, "Wrote a.mp4: 4 frames", ["a.mp4"]),
            ("frames/.quillmere-capture-probe", "frames/", 0, "Wrote frames/: 4 frames",
             ["frame_%06d.png" % i for i in range(4)]),
        ]
        for link, out, code, message, left in cases:
            with self.subTest(link=link):
                wd.write("victim", VICTIM)
                os.symlink(os.path.abspath(wd.join("victim")), wd.join(link))
                extra = ["--ffmpeg", "enc/reads_slowly"] if out.endswith(".mp4") else []
                got, err = run_capture(self.x, wd, ["--render", out] + small + extra)
                self.assertEqual(got, code, err)
                self.assertIn(message, err)
                self.assertEqual(wd.read("victim"), VICTIM)
                self.assertTrue(os.path.islink(wd.join(link)))
                os.remove(wd.join(link))
                if out.endswith("/"):
                    self.assertEqual(frame_names(wd.join(out)), left)
                    for name in left:
                        os.remove(wd.join(out + name))
                else:
                    self.assertEqual(self.outputs(wd, out), left)
                    for name in left:
                        os.remove(wd.join(name))

    def test_two_captures_of_one_out_the_second_refused(self):
        wd = self.workdir(CLOCK)
        self.stand_ins(wd)
        first = subprocess.Popen([os.path.abspath(PLAYER), "--render", "a.mp4", "--size", "64x32",
                                  "--fps", "10", "--to", "2", "--ffmpeg", "enc/reads_slowly"],
                                 cwd=wd.path, env=self.x.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_until(lambda: first.poll() is not None or os.path.exists(wd.join("a.mp4.part")),
                       timeout=120, what="the first capture's a.mp4.part")
            code, err = run_capture(self.x, wd, ["--render", "a.mp4", "--size", "64x32", "--fps",
                                                 "10", "--to", "2", "--ffmpeg", "enc/reads_slowly"])
            _out, first_err = first.communicate(timeout=120)
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()
        self.assertEqual(code, 1, err)
        self.assertIn("a.mp4.part exists: another capture is writing a.mp4 (remove it if none is)\n",
                      err)
        first_err = first_err.decode(errors="replace")
        self.assertEqual(first.returncode, 0, first_err)
        self.assertIn("Wrote a.mp4: 20 frames", first_err)
        self.assertEqual(os.path.getsize(wd.join("a.mp4")), 20 * 64 * 32 * 4)
        self.assertEqual(self.outputs(wd, "a.mp4"), ["a.mp4"])

    def test_two_captures_into_one_folder_the_second_refused_naming_the_first(self):
        # The first is held still (SIGSTOP) while the second tries.
        wd = self.workdir(CLOCK)
        run = ["--size", "64x36", "--fps", "10", "--to", "20"]  # 200 frames
        self.capture(wd, "--render", "whole/", *run)
        whole = hashes(wd.join("whole"))
        first = subprocess.Popen([os.path.abspath(PLAYER), "--render", "fr/"] + run, cwd=wd.path,
                                 env=self.x.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_until(lambda: first.poll() is not None or
                       os.path.exists(wd.join("fr/frame_000001.png")),
                       timeout=120, interval=0.01, what="the first capture's frames")
            first.send_signal(signal.SIGSTOP)
            try:
                for second in ([], ["--resume"]):
                    with self.subTest(second=" ".join(second)):
                        code, err = run_capture(self.x, wd, ["--render", "fr/"] + run + second)
                        self.assertEqual(code, 1, err)
                        self.assertIn("Another capture (process %d) is writing in 'fr/'.\n"
                                      % first.pid, err)
                        self.assertNotIn("Resuming", err)
            finally:
                first.send_signal(signal.SIGCONT)
            _out, first_err = first.communicate(timeout=300)
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()
        first_err = first_err.decode(errors="replace")
        self.assertEqual(first.returncode, 0, first_err)
        self.assertIn("Wrote fr/: 200 frames, ", first_err)
        self.assertEqual(hashes(wd.join("fr")), whole)

        # A capture killed outright leaves no lock: the next one resumes it.
        shutil.rmtree(wd.join("fr"))
        code, _err = self.stopped_capture(wd, ["--render", "fr/"] + run, signal.SIGKILL,
                                          "fr/frame_000001.png", interval=0.01)
        self.assertEqual(code, -signal.SIGKILL)
        err = self.capture(wd, "--render", "fr/", "--resume", *run)
        self.assertIn("Wrote fr/: 200 frames (", err)
        self.assertEqual(hashes(wd.join("fr")), whole)

    def test_a_folder_that_fills_up_fails_with_the_reason(self):
        wd = self.workdir(CLOCK)
        write_wav(wd.join("vanterra.mp3"), burst_soundtrack(), RATE)
        os.mkdir(wd.join("small"))
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs",
                                  wd.join("small")], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a small tmpfs here: %s"
                          % mounted.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", wd.join("small")])
        cases = [  # (OUT, exit code, message pattern)
            # The sound file (4.5 s of float samples) does not fit.
            ("small/a.mp4", 1, r"Cannot write 'small/a\.mp4\.part\.pcm': No space left on device\n"),
            # 320x180 PNG frames of the clock fill it after a few.
            ("small/frames/", 1, r"Capture failed after (\d+) of 40 frames \(cannot write "
             r"small/frames/frame_\d{6}\.png\.part: No space left on device\); the frames "
             r"finished before it are in small/frames\.\n"),
        ]
        # Room for two and a half frames, each taking whole pages.
        self.capture(wd, "--render", "one/", "--size", "320x180", "--fps", "10", "--to", "0.1")
        page = os.statvfs(wd.join("small")).f_frsize
        frame = -(-os.path.getsize(wd.join("one/frame_000000.png")) // page) * page
        # (and a page each for the capture's record and lock file).
        room = {"small/a.mp4": None, "small/frames/": int(2.5 * frame) + 2 * page}
        for out, code, pattern in cases:
            with self.subTest(out=out):
                if room[out]:
                    st = os.statvfs(wd.join("small"))
                    wd.write("small/filler", b"\0" * (st.f_bavail * st.f_frsize - room[out]))
                got, err = run_capture(self.x, wd, ["--render", out, "--size", "320x180",
                                                    "--fps", "10", "--to", "4"])
                self.assertEqual(got, code, err)
                match = re.search(pattern, err)
                self.assertTrue(match, err)
                if out.endswith("/"):
                    names = frame_names(wd.join(out))
                    self.assertEqual(len(names), int(match.group(1)))
                    self.assertEqual(names, ["frame_%06d.png" % i for i in range(len(names))])
                    self.assertGreater(len(names), 0)
                    for name in names:
                        self.assertEqual(len(decode(wd.join(out + name), 320, 180)), 1, name)
                else:
                    self.assertEqual(os.listdir(wd.join("small")), [])


if __name__ == "__main__":
    unittest.main()


FARM = os.path.join(HERE, "..", "..", "scripts", "render_farm.sh")


@unittest.skipIf(EMULATED, "the farm is a shell script that runs a native player on each machine")
class Farm(Case):
    """scripts/render_farm.sh with two local jobs: the joined frames against
    one whole run, the video, ranges run again with --resume, failures."""

    # 36 frames from a time between frames, numbered from 7: ranges 0 to 17
    # (files 7 to 24) and 18 to 35 (files 25 to 42).
    RUN = ["--size", "320x180", "--fps", "12", "--from", "0.5", "--to", "3.5", "--start-number", "7"]

    def farm(self, wd, args, player=None):
        """Runs the farm from the working folder: (exit code, stderr text)."""
        env = dict(self.x.env, QUILLMERE=player or os.path.abspath(PLAYER))
        result = subprocess.run(["bash", FARM] + list(args), cwd=wd.path, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, timeout=600)
        return result.returncode, result.stderr.decode(errors="replace")

    def stand_in_player(self, wd, body):
        """A player that runs the real one as `body` (bash) says; $frames is
        its --frames value, $dir its --render folder, $once a first call's
        mark for that range. What it passes on writes its messages into
        $once.log too."""
        path = wd.join("player.sh")
        wd.write("player.sh", "#!/bin/bash\nREAL=%s\nargs=(\"$@\")\n"
                 "for ((i = 0; i < $#; i++)); do case ${args[i]} in\n"
                 "--frames) frames=${args[i+1]} ;; --render) dir=${args[i+1]} ;; esac; done\n"
                 "once=%s/mark-${frames/:/-}\n%s\nexec \"$REAL\" \"$@\" 2> >(tee -a \"$once.log\" >&2)\n"
                 % (os.path.abspath(PLAYER), wd.path, body))
        os.chmod(path, 0o755)
        return path

    def test_two_jobs_join_to_the_frames_of_one_whole_run_and_encode_them_once(self):
        wd = self.workdir(CLOCK)
        soundtrack = burst_soundtrack()
        write_wav(wd.join("vanterra.mp3"), soundtrack, RATE)
        self.capture(wd, "--render", "whole/", *self.RUN)
        whole = hashes(wd.join("whole"), every=True)
        self.assertEqual(len(whole), 37)

        code, err = self.farm(wd, ["--jobs", "2", "--render", "farm/"] + self.RUN)
        self.assertEqual(code, 0, err)
        self.assertIn("render_farm: 36 frames in 2 ranges, 2 at a time;", err)
        self.assertIn("render_farm: wrote %s, and its 36 frames into %s.\n"
                      % (wd.join("farm.mp4"), wd.join("farm")), err)
        self.assertNotIn("again", err)
        self.assertEqual(hashes(wd.join("farm"), every=True), whole)
        self.assertEqual(sorted(n for n in os.listdir(wd.join("farm")) if n.startswith(".")),
                         [RECORD, ".quillmere-capture.lock"])  # no ranges left
        self.assertNotIn("farm.mp4.part", os.listdir(wd.path))

        streams = probe_streams(wd.join("farm.mp4"))
        v, a = streams["video"], streams["audio"]
        self.assertEqual((v["codec_name"], v["pix_fmt"], v["width"], v["height"]),
                         ("h264", "yuv420p", 320, 180))
        self.assertEqual(int(v["nb_read_frames"]), 36)
        self.assertEqual(v["r_frame_rate"], "12/1")
        self.assertEqual(a["codec_name"], "aac")
        self.assertAlmostEqual(float(v["duration"]), 3.0, delta=0.5 / 12)
        self.assertAlmostEqual(float(a["duration"]), 3.0, delta=1.0 / 12)
        self.assertAlmostEqual(float(a.get("start_time", 0)), float(v.get("start_time", 0)),
                               delta=0.001)
        for i, image in enumerate(decode(wd.join("farm.mp4"), 320, 180)):
            self.assertEqual(clock_bits(image, True), f32(0.5 + i / 12), i)
        lag = sound_lag(wd.join("farm.mp4"), soundtrack, "0.5")
        self.assertLessEqual(abs(lag), RATE // 1000, "sound off by %d samples" % lag)

    def test_a_range_killed_or_removed_midway_is_made_again_with_resume(self):
        wd = self.workdir(CLOCK)
        self.capture(wd, "--render", "whole/", *self.RUN)
        whole = hashes(wd.join("whole"), every=True)
        # The first time: range 1 makes 6 frames and is killed writing its
        # 7th (what SIGKILL leaves); range 0 ends, then its folder goes.
        player = self.stand_in_player(wd, """\
if [ "$frames" = 18:18 ] && [ ! -e "$once" ]; then
    touch "$once"
    "$REAL" "${args[@]/#18:18/18:6}" || exit
    echo "half a frame" > "$dir/frame_000031.png.part"
    kill -KILL $$
fi
if [ "$frames" = 0:18 ] && [ ! -e "$once" ]; then
    touch "$once"
    "$REAL" "$@" && rm -r "$dir"
    exit
fi""")
        code, err = self.farm(wd, ["--jobs", "2", "--render", "farm/"] + self.RUN, player)
        self.assertEqual(code, 0, err)
        self.assertIn("render_farm: range 0 (frames 0 to 17) lacks 18 of 18 frames; running it "
                      "again with --resume.\n", err)
        self.assertIn("render_farm: range 1 (frames 18 to 35) lacks 12 of 18 frames; running it "
                      "again with --resume.\n", err)
        # The killed range kept its 6 whole frames and drew the others.
        self.assertIn("Resuming in %s: 6 of 18 frames are there already.\n"
                      % wd.join("farm/.farm/range-1"), wd.read("mark-18-18.log"))
        self.assertIn("Wrote %s/: 18 frames (6 kept), " % wd.join("farm/.farm/range-1"),
                      wd.read("mark-18-18.log"))
        self.assertEqual(hashes(wd.join("farm"), every=True), whole)
        self.assertEqual(int(probe_streams(wd.join("farm.mp4"))["video"]["nb_read_frames"]), 36)

    def test_a_range_that_fails_again_or_a_refused_option_fails_the_farm(self):
        wd = self.workdir(CLOCK)
        player = self.stand_in_player(wd, """\
if [ "$frames" = 18:18 ]; then echo "Broken on purpose." >&2; exit 1; fi""")
        code, err = self.farm(wd, ["--jobs", "2", "--render", "farm/"] + self.RUN, player)
        self.assertEqual(code, 1, err)
        log = wd.join("farm/.farm/jobs.log")
        self.assertIn("range 1:\tBroken on purpose.\n", err)
        self.assertTrue(err.endswith(
            "render_farm: range 1 (frames 18 to 35) still lacks 18 of 18 frames after running "
            "again; nothing joined (its messages are in %s).\n" % log), err)
        self.assertEqual(frame_names(wd.join("farm")), [])
        self.assertFalse(os.path.exists(wd.join("farm.mp4")))

        # The player's own checks: its message, and its exit code.
        code, err = self.farm(wd, ["--jobs", "2", "--render", "bad/", "--size", "0x5"])
        self.assertEqual(code, 2, err)
        self.assertIn("--size: '0x5' is not WIDTHxHEIGHT (whole numbers from 1)\n", err)
        self.assertEqual(frame_names(wd.join("bad")), [])

    def test_a_stopped_farm_ends_its_jobs_and_goes_on_with_resume(self):
        wd = self.workdir(CLOCK)
        self.capture(wd, "--render", "whole/", *self.RUN)
        whole = hashes(wd.join("whole"), every=True)
        # The first time, each range makes 6 frames, then waits to be stopped.
        player = self.stand_in_player(wd, """\
if [[ $frames == *:18 ]] && [ ! -e "$once" ]; then
    touch "$once"
    "$REAL" "${args[@]/%:18/:6}" || exit
    exec sleep 600
fi""")
        env = dict(self.x.env, QUILLMERE=player)
        farm = subprocess.Popen(["bash", FARM, "--jobs", "2", "--render", "farm/"] + self.RUN,
                                cwd=wd.path, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                start_new_session=True)
        try:
            made = lambda: sum(n.endswith(".png") for k in (0, 1)
                               for n in os.listdir(wd.join("farm/.farm/range-%d" % k))
                               if os.path.isdir(wd.join("farm/.farm/range-%d" % k)))
            wait_until(lambda: farm.poll() is not None or (
                os.path.isdir(wd.join("farm/.farm/range-1")) and made() == 12),
                timeout=300, interval=0.2, what="6 frames in each range")
            farm.send_signal(signal.SIGTERM)
            _out, err = farm.communicate(timeout=120)
        finally:
            if farm.poll() is None:
                farm.kill()
                farm.wait()
        err = err.decode(errors="replace")
        self.assertEqual(farm.returncode, 1, err)
        self.assertTrue(err.endswith(
            "render_farm: stopped by SIGTERM; the whole frames made so far are kept in %s (run "
            "again with --resume to go on).\n" % wd.join("farm/.farm")), err)
        # A process that has ended but is not reaped yet (<defunct>, handed to
        # init when its parent went first) runs nothing.
        left = subprocess.run(["ps", "-eo", "sid=,pid=,args="], capture_output=True, text=True).stdout
        self.assertEqual([l for l in left.splitlines()
                          if l.split()[0] == str(farm.pid) and not l.endswith("<defunct>")], [])
        self.assertFalse(os.path.exists(wd.join("farm.mp4")))

        code, err = self.farm(wd, ["--jobs", "2", "--render", "farm/", "--resume"] + self.RUN,
                              player)
        self.assertEqual(code, 0, err)
        for frames in ("0-18", "18-18"):
            self.assertIn("6 of 18 frames are there already.\n", wd.read("mark-%s.log" % frames))
        self.assertEqual(hashes(wd.join("farm"), every=True), whole)
