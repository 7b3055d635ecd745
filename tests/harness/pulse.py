"""A private PulseAudio sound server for end-to-end tests, and what a test
needs to listen to it.

    with PulseServer(tmpdir) as pulse:
        env = pulse.client_env(os.environ)       # give this to the player
        with pulse.record(path) as rec:          # the null sink's monitor
            start = rec.size()                   # bytes recorded so far
            ...                                  # let the player play
            samples = read_s16le(path, start, rec.size())
        rms(samples), dominant_frequency(samples, pulse.rate)

make_tone_mp3(path, seconds, hz) makes a soundtrack of known pitch (sox, lame).

Each PulseServer is its own daemon with its own runtime, state and config
folders under the test's temp folder, one null sink as the default sink, and
a socket that only clients given client_env() find: two tests running side by
side never hear each other, and the machine's own server (if any) is not
touched. The daemon is stopped, and its folders removed, on leaving the with
block.

Analysis works on mono signed 16-bit samples: rms() on the 0..1 scale,
dominant_frequency() as the peak of a Hann-windowed FFT (pure Python).
"""

import cmath
import math
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time

from quillmere_harness import end_process

SINK = "quillmere_null"


class PulseError(RuntimeError):
    pass


class PulseServer:
    """A private pulseaudio daemon with a null sink; a context manager."""

    def __init__(self, parent_dir=None, rate=48000, timeout=30.0):
        self.rate = rate
        self.timeout = timeout
        self.dir = tempfile.mkdtemp(prefix="pulse-", dir=parent_dir)
        self.runtime = os.path.join(self.dir, "runtime")
        self.socket = os.path.join(self.runtime, "native")
        self.proc = None
        self.log_path = os.path.join(self.dir, "pulseaudio.log")

    # -- environment ---------------------------------------------------
    def client_env(self, base=None):
        """A copy of `base` (os.environ by default) that points PulseAudio
        clients (the player, parec, pactl) at this server only."""
        env = dict(os.environ if base is None else base)
        env["PULSE_SERVER"] = "unix:" + self.socket
        env["PULSE_RUNTIME_PATH"] = self.runtime
        env["PULSE_STATE_PATH"] = os.path.join(self.dir, "state")
        env["PULSE_CLIENTCONFIG"] = os.path.join(self.dir, "client.conf")
        env["PULSE_SINK"] = SINK
        env.pop("PULSE_COOKIE", None)
        return env

    # -- life ----------------------------------------------------------
    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        for sub in ("runtime", "state", "home"):
            os.makedirs(os.path.join(self.dir, sub), mode=0o700, exist_ok=True)
        script = os.path.join(self.dir, "default.pa")
        with open(script, "w") as f:
            f.write(
                "load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n"
                "load-module module-null-sink sink_name=%s rate=%d channels=2\n"
                "set-default-sink %s\n" % (self.socket, SINK, self.rate, SINK))
        with open(os.path.join(self.dir, "client.conf"), "w") as f:
            f.write("autospawn = no\n")
        env = self.client_env()
        env["HOME"] = os.path.join(self.dir, "home")
        env["XDG_RUNTIME_DIR"] = self.runtime
        env["XDG_CONFIG_HOME"] = os.path.join(self.dir, "home")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        cmd = ["pulseaudio", "--daemonize=no", "--system=no", "-n", "-F", script,
               "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
               "--realtime=no", "--high-priority=no", "--log-target=stderr"]
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=log, start_new_session=True)
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise PulseError("pulseaudio exited with %d:\n%s" % (self.proc.returncode, self.log()))
            if os.path.exists(self.socket) and self.pactl("info").returncode == 0:
                return
            time.sleep(0.1)
        raise PulseError("pulseaudio did not come up in %.0f s:\n%s" % (self.timeout, self.log()))

    def stop(self):
        if self.proc is not None:
            end_process(self.proc)
        self.proc = None
        shutil.rmtree(self.dir, ignore_errors=True)

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def pactl(self, *args):
        return subprocess.run(["pactl"] + list(args), env=self.client_env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=20)

    # -- recording -----------------------------------------------------
    def record(self, path):
        """Records the null sink's monitor, mono s16le at self.rate, into
        `path` for as long as the with block lasts."""
        return _Recording(self, path)


class _Recording:
    def __init__(self, server, path):
        self.server = server
        self.path = path
        self.proc = None
        self.out = None

    def __enter__(self):
        self.out = open(self.path, "wb")
        self.proc = subprocess.Popen(
            ["parec", "--device=%s.monitor" % SINK, "--raw", "--format=s16le",
             "--channels=1", "--rate=%d" % self.server.rate, "--latency-msec=20"],
            env=self.server.client_env(), stdin=subprocess.DEVNULL, stdout=self.out,
            stderr=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        end_process(self.proc, signal.SIGINT)
        self.out.close()
        return False

    def size(self):
        """Bytes recorded so far."""
        return os.path.getsize(self.path)


# -- analysis -------------------------------------------------------------

def read_s16le(path, start_byte=0, end_byte=None):
    """The mono 16-bit samples of a raw recording, as floats in -1..1."""
    with open(path, "rb") as f:
        f.seek(start_byte)
        data = f.read() if end_byte is None else f.read(max(0, end_byte - start_byte))
    n = len(data) // 2
    return [v / 32768.0 for v in struct.unpack("<%dh" % n, data[:2 * n])]


def rms(samples):
    """Root mean square, 0 for silence, about 0.354 for a half-scale sine."""
    if not samples:
        return 0.0
    return math.sqrt(sum(s * s for s in samples) / len(samples))


def _fft(x):
    n = len(x)
    if n == 1:
        return list(x)
    even = _fft(x[0::2])
    odd = _fft(x[1::2])
    out = [0j] * n
    for k in range(n // 2):
        t = cmath.exp(-2j * math.pi * k / n) * odd[k]
        out[k] = even[k] + t
        out[k + n // 2] = even[k] - t
    return out


def dominant_frequency(samples, rate, size=8192):
    """Frequency in Hz of the strongest spectral peak in the middle `size`
    samples (a power of two), refined between bins by a parabola. None when
    there are fewer samples than that."""
    if len(samples) < size:
        return None
    start = (len(samples) - size) // 2
    window = [samples[start + i] * (0.5 - 0.5 * math.cos(2 * math.pi * i / (size - 1)))
              for i in range(size)]
    mags = [abs(c) for c in _fft(window)[: size // 2]]
    k = max(range(1, size // 2 - 1), key=lambda i: mags[i])
    a, b, c = mags[k - 1], mags[k], mags[k + 1]
    denom = a - 2 * b + c
    shift = 0.5 * (a - c) / denom if denom != 0 else 0.0
    return (k + shift) * rate / size


def make_tone_mp3(path, seconds, hz, rate=44100, channels=2):
    """An MP3 of a half-scale sine tone, made with sox and lame."""
    wav = path + ".src.wav"
    subprocess.run(["sox", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", wav,
                    "synth", str(seconds), "sine", str(hz), "vol", "0.5"],
                   check=True, capture_output=True)
    subprocess.run(["lame", "--quiet", wav, path], check=True, capture_output=True)
    os.remove(wav)
