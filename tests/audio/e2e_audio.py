"""The soundtrack end to end: the real player under a private Xvfb, playing
into a private PulseAudio null sink whose monitor the tests record.

The player runs in a temp folder with the probe shaders (tests/app/shaders/
probe), which draw the exact value of fGlobalTime, the timeline, into the
picture; the harness reads it back from a screenshot. The soundtrack is a
sine tone of known pitch made by the test (sox and lame) and named
vanterra.mp3, so the recording can be checked for loudness and pitch.

Run by CTest, one test per class; QUILLMERE_PLAYER names the player and
PYTHONPATH holds tests/harness.
"""

import contextlib
import os
import re
import struct
import subprocess
import time
import unittest

import probe
import pulse
import quillmere_harness as qh

PLAYER = os.environ.get("QUILLMERE_PLAYER", "")
PROBE_SHADERS = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                             "..", "app", "shaders", "probe")

TONE_HZ = 660.0
TONE_SECONDS = 20
LOADED_RE = re.compile(rb"Audio loaded: vanterra\.mp3 \((\d+\.\d\d) sec\)\n")

# Deadlines: generous, since two tests may share two cores under llvmpipe.
STARTUP = 90.0
STEP = 30.0


class _LazyScreen:
    """The pixels of an XWD dump of the usual Xvfb screen (32 bits per pixel,
    8-bit red, green and blue), decoded only where asked: the probe reads a
    few cells, and decoding the whole screen would double each reading."""

    def __init__(self, data):
        f = struct.unpack(">25I", data[:100])
        self.width, self.height = f[4], f[5]
        self._little = f[7] == 0
        self._stride = f[12]
        self._offset = f[0] + f[19] * 12
        self._data = data

    @staticmethod
    def usable(data):
        if len(data) < 100:
            return False
        f = struct.unpack(">25I", data[:100])
        return (f[1], f[2], f[11], f[14:17]) == (7, 2, 32, (0xFF0000, 0xFF00, 0xFF)) \
            and len(data) >= f[0] + f[19] * 12 + f[12] * f[5]

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) outside %dx%d" % (x, y, self.width, self.height))
        i = self._offset + y * self._stride + 4 * x
        b = self._data[i:i + 4]
        return (b[2], b[1], b[0]) if self._little else (b[1], b[2], b[3])


def screen(x):
    """A screenshot of X server `x` that the probe can read."""
    data = subprocess.run(["xwd", "-root", "-silent"], env=x.env, check=True,
                          capture_output=True, timeout=60).stdout
    return _LazyScreen(data) if _LazyScreen.usable(data) else qh.decode_xwd(data)


class Run:
    """Everything one player run needs: X server, sound server, a working
    folder with the probe shaders and (optionally) a vanterra.mp3, a
    recording of the sink, and the player."""

    def __init__(self, soundtrack=True, mp3_bytes=None):
        self.soundtrack = soundtrack
        self.mp3_bytes = mp3_bytes
        self.stack = contextlib.ExitStack()
        self._last = None  # (timeline, when it was first read)
        self.frame_gap = 0.0

    def __enter__(self):
        try:
            self.x = self.stack.enter_context(qh.XServer())
            self.wd = self.stack.enter_context(qh.Workdir(PROBE_SHADERS))
            self.pulse = self.stack.enter_context(pulse.PulseServer(self.wd.path))
            if self.mp3_bytes is not None:
                self.wd.write("vanterra.mp3", self.mp3_bytes)
            elif self.soundtrack:
                pulse.make_tone_mp3(self.wd.join("vanterra.mp3"), TONE_SECONDS, TONE_HZ)
            self.rec_path = self.wd.join("sink.raw")
            self.rec = self.stack.enter_context(self.pulse.record(self.rec_path))
            env = self.pulse.client_env(self.x.env)
            self.player = self.stack.enter_context(
                qh.Player(PLAYER, self.wd.path, env, xserver=self.x))
        except BaseException:
            self.stack.close()
            raise
        return self

    def __exit__(self, *exc):
        self.stack.close()
        return False

    # -- the picture ---------------------------------------------------
    def timeline(self):
        """fGlobalTime of the frame on screen, exactly as the shader got it.
        Also keeps `frame_gap`, the longest time seen between two frames of
        a running timeline (the timeline moved on about as far as the
        clock, so neither a pause nor a seek): how slowly frames come."""
        t = probe.read_slot(screen(self.x), probe.BASE_ROW["post"], probe.SLOTS.index("fGlobalTime"))
        now = time.monotonic()
        if self._last is not None and self._last[0] != t:
            moved, waited = t - self._last[0], now - self._last[1]
            if moved > 0 and abs(moved - waited) < 1.0:
                self.frame_gap = max(self.frame_gap, waited)
        if self._last is None or self._last[0] != t:
            self._last = (t, now)
        return t

    def wait_timeline(self, predicate, what, timeout=STEP):
        """Waits for a frame whose timeline satisfies `predicate`; returns it."""
        return probe.wait_for_value(self.timeline, predicate, what, "timelines", timeout)

    def wait_frozen(self, what, hold=0.6):
        """Waits until the timeline stays the same for `hold` seconds, and for
        three times the longest gap seen between frames, so that a slow
        machine's late next frame is not taken for a frozen timeline."""
        def check():
            first = self.timeline()
            time.sleep(max(hold, min(3.0 * self.frame_gap, 10.0)))
            second = self.timeline()
            return (second,) if first == second else None
        return qh.wait_until(check, STEP, interval=0.1, what=what)[0]

    def key(self, name):
        self.player.key(name)

    # -- the sound -----------------------------------------------------
    def listen(self, seconds=1.5):
        """Samples of the sink over the next `seconds`."""
        start = self.rec.size()
        time.sleep(seconds)
        end = self.rec.size()
        return pulse.read_s16le(self.rec_path, start, end)

    def loaded_length(self):
        """The length from the "Audio loaded" line."""
        self.player.wait_for_stderr("Audio loaded: ", STARTUP)
        self.player.wait_for_stderr(" sec)\n", STARTUP)
        m = LOADED_RE.search(self.player.stderr)
        if m is None:
            raise AssertionError("no well-formed loaded line in:\n" + self.player.stderr_text)
        return float(m.group(1))


@unittest.skipUnless(PLAYER, "QUILLMERE_PLAYER is not set")
class Soundtrack(unittest.TestCase):
    """The soundtrack loads, is heard at its pitch, and Space pauses both the
    sound and the timeline, then resumes them."""

    def test_plays_the_tone_and_space_pauses_and_resumes(self):
        with Run() as run:
            length = run.loaded_length()
            self.assertAlmostEqual(length, TONE_SECONDS, delta=0.15)
            self.assertNotIn("Continuing without audio.", run.player.stderr_text)

            # Playing: the timeline moves and the sink carries the tone.
            t1 = run.wait_timeline(lambda t: t > 0.5, "the timeline to pass 0.5 s", STARTUP)
            heard = run.listen()
            self.assertGreater(pulse.rms(heard), 0.1, "the sink is silent while playing")
            self.assertAlmostEqual(pulse.dominant_frequency(heard, run.pulse.rate), TONE_HZ, delta=15.0)
            run.wait_timeline(lambda t: t > t1 + 1.0, "the timeline to follow playback")

            # Space: the timeline freezes and the sink falls silent.
            run.key("space")
            paused = run.wait_frozen("the timeline to freeze after Space")
            self.assertLess(paused, TONE_SECONDS)
            quiet = run.listen()
            self.assertLess(pulse.rms(quiet), 0.001, "sound goes on while paused")
            self.assertEqual(run.timeline(), paused)

            # Space again: both go on from where they stopped.
            run.key("space")
            resumed = run.wait_timeline(lambda t: t != paused, "the timeline to resume")
            self.assertGreater(resumed, paused)
            self.assertLess(resumed, paused + 3.0, "resume jumped ahead")
            heard = run.listen()
            self.assertGreater(pulse.rms(heard), 0.1, "the sink is silent after resuming")
            self.assertAlmostEqual(pulse.dominant_frequency(heard, run.pulse.rate), TONE_HZ, delta=15.0)


@unittest.skipUnless(PLAYER, "QUILLMERE_PLAYER is not set")
class Seeking(unittest.TestCase):
    """Right and Left move the timeline by 5 s, bounded to the soundtrack;
    Home goes back to 0, playing or paused."""

    def test_arrows_and_home_move_the_timeline_within_the_soundtrack(self):
        with Run() as run:
            length = run.loaded_length()
            self.assertAlmostEqual(length, TONE_SECONDS, delta=0.15)
            run.wait_timeline(lambda t: t > 4.0, "playback to pass 4 s", STARTUP)

            run.key("Home")  # while playing
            run.wait_timeline(lambda t: t < 3.0, "Home to rewind while playing")

            run.key("space")
            p0 = run.wait_frozen("the pause")
            self.assertLess(p0 + 10.0, length - 1.0, "paused too late for the steps below")

            def press(key, expected, what):
                run.key(key)
                got = run.wait_timeline(lambda t: abs(t - expected) < 1e-3, what)
                self.assertAlmostEqual(got, expected, delta=1e-3)

            press("Right", p0 + 5.0, "Right to move 5 s on")
            press("Right", p0 + 10.0, "a second Right")
            press("Left", p0 + 5.0, "Left to move 5 s back")
            press("Left", p0, "Left back to the paused position")
            # Back in steps of 5 s; the last step starts within the first 5 s
            # and stops at the start.
            pos = p0
            while pos > 0.0:
                pos = max(pos - 5.0, 0.0)
                press("Left", pos, "Left to %.3f s" % pos)
            self.assertEqual(run.timeline(), 0.0)

            # Steps of 5 s from 0 reach the end and stop there (the length
            # on the loaded line is rounded to 0.01 s).
            step = 0
            while 5.0 * (step + 1) < length - 0.01:
                step += 1
                press("Right", 5.0 * step, "Right to %d s" % (5 * step))
            run.key("Right")
            end = run.wait_timeline(lambda t: abs(t - length) <= 0.006, "Right to stop at the end")
            run.key("Right")
            time.sleep(1.0)
            self.assertEqual(run.timeline(), end, "Right moved past the end")

            press("Home", 0.0, "Home while paused")
            self.assertEqual(run.wait_frozen("the timeline to stay paused at 0"), 0.0)

            run.key("space")
            t = run.wait_timeline(lambda t: t > 0.0, "playback to resume from 0")
            self.assertLess(t, 3.0)


@unittest.skipUnless(PLAYER, "QUILLMERE_PLAYER is not set")
class NoSoundtrack(unittest.TestCase):
    """Without a usable soundtrack the player says so, goes on, takes its
    timeline from the wall clock, and ignores the playback keys."""

    def test_unusable_file_gives_the_two_messages(self):
        cases = [("missing", None, "Resource does not exist"),
                 ("empty", b"", "Invalid file"),
                 ("not audio", b"just some text\n" * 100, "Invalid file")]
        for label, content, reason in cases:
            with self.subTest(label):
                with Run(soundtrack=False, mp3_bytes=content) as run:
                    run.player.wait_for_stderr("Continuing without audio.\n", STARTUP)
                    expected = ("miniaudio: cannot open 'vanterra.mp3': %s\n"
                                "Continuing without audio.\n" % reason)
                    self.assertIn(expected, run.player.stderr_text)
                    self.assertNotIn("Audio loaded", run.player.stderr_text)
                    run.wait_timeline(lambda t: t > 0.0, "a first frame", STARTUP)

    def test_timeline_follows_the_wall_clock_and_playback_keys_do_nothing(self):
        with Run(soundtrack=False) as run:
            run.player.wait_for_stderr("Continuing without audio.\n", STARTUP)
            run.wait_timeline(lambda t: t > 0.5, "the timeline to start", STARTUP)

            # Offset of the timeline against this process's clock: constant
            # while the timeline runs on the wall clock. The screenshot's own
            # duration widens the tolerance.
            def offset():
                before = time.monotonic()
                t = run.timeline()
                after = time.monotonic()
                return t - (before + after) / 2, (after - before) / 2, t

            base, base_slack, t_prev = offset()
            for key in ("space", "Right", "Left", "Home", "Left"):
                run.key(key)
                # A frame at least 1.5 s on (a slow machine may take longer
                # to draw one): the timeline keeps running.
                run.wait_timeline(lambda t, t_prev=t_prev: t > t_prev + 1.5,
                                  "the timeline to go on after %s" % key)
                off, slack, t = offset()
                self.assertGreater(t, t_prev + 0.5, "the timeline stopped after %s" % key)
                self.assertAlmostEqual(off, base, delta=1.0 + base_slack + slack,
                                       msg="the timeline left the wall clock after %s" % key)
                t_prev = t
            self.assertLess(pulse.rms(run.listen(0.5)), 1e-6, "sound without a soundtrack")


@unittest.skipUnless(PLAYER, "QUILLMERE_PLAYER is not set")
@unittest.skipIf(qh.EMULATED, "under wine, the process is wine's, with wine's own sound drivers")
class SoundServerOnly(unittest.TestCase):
    """With a sound server running, the player plays through it and loads no
    other back end's library: ALSA's is loaded (and quieted) only when the
    server cannot be reached."""

    def test_playing_through_pulseaudio_loads_no_alsa(self):
        with Run() as run:
            run.loaded_length()
            run.wait_timeline(lambda t: t > 0.5, "playback to pass 0.5 s", STARTUP)
            with open("/proc/%d/maps" % run.player.proc.pid) as f:
                libraries = {os.path.basename(line.split()[-1]) for line in f if "/" in line}
            self.assertTrue(any(name.startswith("libpulse.so") for name in libraries),
                            "not playing through PulseAudio: %s" % sorted(libraries))
            self.assertEqual([name for name in libraries if name.startswith("libasound.so")], [])


@unittest.skipUnless(PLAYER, "QUILLMERE_PLAYER is not set")
class QuietStart(unittest.TestCase):
    """With no sound server and no sound card the player prints its own lines
    only: the sound libraries miniaudio tries (ALSA's lookups, a JACK server
    that is not running) say nothing, and neither does a look for a Wayland
    compositor on an X server without XDG_RUNTIME_DIR. Under wine the
    prefix is one as wine makes it, with every sound driver (not only the
    PulseAudio one that scripts/lib/wine_env.sh names): wine's ALSA driver,
    which would load the host's ALSA library and its complaints, is kept
    out by the environment that scripts/lib/wine_env.sh sets."""

    def test_start_up_without_sound_server_or_card_prints_only_the_players_lines(self):
        with qh.XServer() as x, qh.Workdir(PROBE_SHADERS) as wd:
            pulse.make_tone_mp3(wd.join("vanterra.mp3"), 3, TONE_HZ)
            wd.write("alsa.conf", "")  # an ALSA that knows no device at all
            env = dict(x.env, PULSE_SERVER="unix:" + wd.join("no-server"),
                       ALSA_CONFIG_PATH=wd.join("alsa.conf"))
            env.pop("XDG_RUNTIME_DIR")  # as under a bare X server: no Wayland to look for
            if qh.EMULATED:  # the private prefix's drivers: wine's default list (none named)
                subprocess.run(qh.EMULATOR + ["reg", "delete", r"HKCU\Software\Wine\Drivers", "/v", "Audio",
                                              "/f"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=120)
            with qh.Player(PLAYER, wd.path, env, xserver=x) as player:
                player.wait_for_stderr("Audio loaded: ", STARTUP)
                player.window(STARTUP)
                player.key("Escape")
                self.assertEqual(player.wait_exit(STEP), 0)
                self.assertRegex(player.stderr_text,
                                 r"^OpenGL: [^\n]+\nGLSL: +[^\n]+\n"
                                 + re.escape("Shaders reloaded.\n")
                                 + r"Audio loaded: vanterra\.mp3 \(3\.\d\d sec\)\n$")


if __name__ == "__main__":
    unittest.main()
