"""End-to-end harness for the Quillmere player (Python 3 standard library only).

Every test gets its own X server, its own working folder and its own player
process, and cleans them all up, so tests can run in parallel.

Pieces (each is a context manager; `session()` below combines them):

  XServer(extra_args=())
      A private Xvfb on a free display (found with -displayfd), one screen of
      1280x720x24. Attributes: `display` (":N"), `env` (a copy of os.environ
      for children: DISPLAY set, WAYLAND_DISPLAY removed, XDG_RUNTIME_DIR a
      private empty folder, LIBGL_ALWAYS_SOFTWARE=1 and GALLIUM_DRIVER=llvmpipe).
      `extra_args` go to Xvfb, e.g. ("-extension", "GLX") for a server without
      GLX. Under wine (EMULATED) the env also names a private wine prefix
      (see `private_wine_prefix`). Methods: `screenshot(window=None)` -> Image
      of the whole screen (xwd -root), or of one window only (xwd -id: fewer
      bytes to move on a busy machine);
      `xdotool(*args)` -> its stdout as str.

  Workdir(shaders=None)
      A temporary folder to run the player in. `shaders` is a folder whose
      files are copied into <workdir>/shaders. Attributes: `path`. Methods:
      `write(rel, text_or_bytes)`, `read(rel)`, `remove(rel)`, `join(rel)`.

  Player(exe, cwd, env, args=())
      Starts the player with stdout discarded and stderr captured (through
      `command()`, so the Windows build runs under wine).
      - `stderr` -> bytes so far; `stderr_text` -> the same as str.
      - `wait_for_stderr(needle, timeout=60, start=0)` -> offset just past the
        first occurrence of `needle` (str or bytes) at or after byte `start`;
        raises TimeoutError (with the stderr so far) if it does not appear, or
        ProcessExited if the player ends first.
      - `wait_exit(timeout=60)` -> exit code (raises TimeoutError).
      - `window(timeout=60)` -> X window id of the player (by its pid).
      - `title()` -> the window title.
      - `wait_for_title(text, timeout=60)`.
      - `key(*names)` -> sends keys with xdotool (XTEST), e.g. key("Escape"),
        key("shift+Escape"), key("F5").
      Stopping: leaving the `with` block kills a player that still runs.

  session(exe, shaders=None, args=(), xvfb_args=())
      with session(...) as s: s.x (XServer), s.wd (Workdir), s.player (Player,
      started). `start_player=False` leaves s.player None; call
      s.start(args) later (for example after editing files in s.wd).

  Image
      `width`, `height`, `pixel(x, y)` -> (r, g, b) with (0, 0) the top-left
      corner, `save_png(path)`.

  command(program, *args)
      The command line that runs `program`: the program itself, or, when
      QUILLMERE_EMULATOR names one (CTest passes CMAKE_CROSSCOMPILING_EMULATOR,
      wine64 for the Windows build), the program under it. EMULATED is true
      then.

  wait_until(predicate, timeout=60, interval=0.2, what="condition")
      Calls predicate() until it returns a true value, which it returns;
      raises TimeoutError mentioning `what` after `timeout` seconds.

  write_wav(path, samples, rate=8000), write_silence(path, seconds, rate=8000)
      A 16-bit mono WAV of `samples` (floats from -1 to 1), or of silence: a
      soundtrack the player decodes by its content, whatever the file's name
      (so a WAV may stand in as vanterra.mp3).

  cpu_load(count=2)
      A loaded machine while the block runs: `count` busy loops, children of
      this process in its own process group, ended on leaving the block.

  edit_title_row(title)
      The row named in the editing build's title ("... | row R | bar B"), in
      its window or its page; None when it names none.

  rows_shown_paused(move, title_row, drawn_row, rows, timeout=60)
      Moves a paused demo to each of `rows` (move(row) sends the editor's
      SET_ROW) and reads what it shows: title_row() -> the row its title (or
      page) names, drawn_row() -> the row its picture draws, each None while
      there is none. Answers {row: (title's, drawn)} for the rows not shown
      as themselves.

Deadlines are generous on purpose: under llvmpipe, two tests in parallel on
two cores can make a frame take a second or more. Prefer waiting for a stderr
line or a pixel over fixed sleeps.
"""

import os
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave
import zlib
from contextlib import contextmanager

SCREEN_W = 1280
SCREEN_H = 720


# The Windows build runs under wine: it execs the program in the same
# process, so its pid, exit code and stderr are the program's own.
EMULATOR = shlex.split(os.environ.get("QUILLMERE_EMULATOR", ""))
EMULATED = bool(EMULATOR)


def command(program, *args):
    return EMULATOR + [os.path.abspath(program)] + [str(a) for a in args]


def private_wine_prefix(shared):
    """A new wine prefix beside `shared` (the one scripts/lib/wine_env.sh made),
    made of hard links to its files; the registry files, which wine
    rewrites, are copied. A prefix has its own wineserver and so its own
    desktop: players on two X servers at once never take each other's
    foreground window, which would send one's keys to the other.
    Returns its path; release it with `remove_wine_prefix`."""
    path = tempfile.mkdtemp(prefix="prefix-", dir=os.path.dirname(os.path.abspath(shared)))
    for root, dirs, files in os.walk(shared):
        target = os.path.join(path, os.path.relpath(root, shared))
        for name in dirs + files:
            src, dst = os.path.join(root, name), os.path.join(target, name)
            if os.path.islink(src):
                os.symlink(os.readlink(src), dst)
                if name in dirs:
                    dirs.remove(name)
            elif name in dirs:
                os.mkdir(dst)
            elif name.endswith(".reg"):
                shutil.copy2(src, dst)
            else:
                os.link(src, dst)
    return path


def remove_wine_prefix(path, env):
    """Stops the prefix's wineserver (and whatever still runs in it) and
    removes the prefix."""
    subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=path),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    shutil.rmtree(path, ignore_errors=True)


class ProcessExited(RuntimeError):
    """The player ended while a test was still waiting for something."""


def end_process(proc, sig=signal.SIGTERM, timeout=10.0):
    """Sends `sig` to a process that still runs, waits up to `timeout`
    seconds for it to end, and kills it if it has not."""
    if proc.poll() is None:
        proc.send_signal(sig)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def wait_until(predicate, timeout=60.0, interval=0.2, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


@contextmanager
def cpu_load(count=2):
    """`count` busy loops while the block runs (see the module's index)."""
    hogs = []
    try:
        for _ in range(count):
            hogs.append(subprocess.Popen([sys.executable, "-c", "while True: pass"], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        yield hogs
    finally:
        for hog in hogs:
            end_process(hog, signal.SIGKILL)


def edit_title_row(title):
    found = re.search(r"\| row (-?\d+) \|", title)
    return int(found.group(1)) if found else None


def rows_shown_paused(move, title_row, drawn_row, rows, timeout=60.0):
    """{row: (title's row, drawn row)} for each of `rows` that a paused demo
    does not show as itself (see the module's index). The rows are visited
    even ones first, then odd ones, so a row never follows a neighbour: a
    move has arrived once an answer lies within one row of where it went,
    which tells a demo one row off from a demo still where it was. The
    title, cheaper to read, is waited for first."""
    wrong = {}
    for row in list(rows)[::2] + list(rows)[1::2]:
        move(row)
        got = []
        for read in (title_row, drawn_row):
            def near():
                r = read()
                return (r,) if r is not None and abs(r - row) <= 1 else None
            try:
                got.append(wait_until(near, timeout, interval=0.05, what="the demo moved to row %d" % row)[0])
            except TimeoutError:
                raise AssertionError("row %d: the demo shows %r, %r; wrong so far: %r"
                                     % (row, title_row(), drawn_row(), wrong)) from None
        if got != [row, row]:
            wrong[row] = tuple(got)
    return wrong


# --------------------------------------------------------------------------
# Images: XWD decoding and PNG writing
# --------------------------------------------------------------------------

class Image:
    """A decoded screenshot: 8-bit RGB, rows from the top."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb  # bytes, 3 per pixel, row-major from the top

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) outside %dx%d" % (x, y, self.width, self.height))
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def save_png(self, path):
        raw = bytearray()
        stride = self.width * 3
        for y in range(self.height):
            raw.append(0)
            raw += self.rgb[y * stride:(y + 1) * stride]

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                    + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))


def _mask_shift(mask):
    shift = 0
    while mask and not (mask >> shift) & 1:
        shift += 1
    width = 0
    while (mask >> (shift + width)) & 1:
        width += 1
    return shift, width


def decode_xwd(data):
    """Decodes an XWD (version 7) dump of a TrueColor ZPixmap of 24 or 32 bits per pixel."""
    if len(data) < 100:
        raise ValueError("XWD dump too short: %d bytes" % len(data))
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, _depth, width, height, _xoffset, byte_order,
     _unit, _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual_class,
     red_mask, green_mask, blue_mask, _bits_per_rgb, _cmap_entries, ncolors) = fields[:20]
    if version != 7 or pixmap_format != 2:
        raise ValueError("unsupported XWD: version %d, format %d" % (version, pixmap_format))
    if bits_per_pixel not in (24, 32):
        raise ValueError("unsupported XWD: %d bits per pixel" % bits_per_pixel)
    offset = header_size + ncolors * 12
    if offset + bytes_per_line * height > len(data):
        raise ValueError("XWD dump truncated")
    step = bits_per_pixel // 8
    endian = "little" if byte_order == 0 else "big"
    if (bits_per_pixel == 32 and bytes_per_line == width * 4
            and (red_mask, green_mask, blue_mask) == (0xFF0000, 0xFF00, 0xFF)):
        # The common case (Xvfb at depth 24): whole-channel slices, fast.
        src = data[offset:offset + width * height * 4]
        out = bytearray(width * height * 3)
        first = (2, 1, 0) if byte_order == 0 else (1, 2, 3)
        for channel, start in enumerate(first):
            out[channel::3] = src[start::4]
        return Image(width, height, bytes(out))
    shifts = [_mask_shift(m) for m in (red_mask, green_mask, blue_mask)]
    out = bytearray(width * height * 3)
    o = 0
    for y in range(height):
        row = offset + y * bytes_per_line
        for x in range(width):
            p = int.from_bytes(data[row + x * step:row + x * step + step], endian)
            for shift, bits in shifts:
                v = (p >> shift) & ((1 << bits) - 1)
                out[o] = v if bits == 8 else (v * 255 // ((1 << bits) - 1))
                o += 1
    return Image(width, height, bytes(out))


# --------------------------------------------------------------------------
# X server
# --------------------------------------------------------------------------

class XServer:
    def __init__(self, extra_args=()):
        self.extra_args = list(extra_args)
        self.proc = None
        self.display = None
        self.env = None
        self._runtime_dir = None
        self._wine_prefix = None

    def __enter__(self):
        r, w = os.pipe()
        try:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % (SCREEN_W, SCREEN_H),
                 "-nolisten", "tcp", "-noreset"] + self.extra_args,
                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(w)
            w = -1
            number = b""
            deadline = time.monotonic() + 30
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([r], [], [], left)[0]:
                    raise TimeoutError("Xvfb did not report its display")
                chunk = os.read(r, 64)
                if not chunk:
                    raise RuntimeError("Xvfb ended before reporting its display")
                number += chunk
        except BaseException:
            self._stop()
            raise
        finally:
            os.close(r)
            if w >= 0:
                os.close(w)
        self.display = ":" + number.decode().strip()
        self._runtime_dir = tempfile.mkdtemp(prefix="quillmere-xdg-")
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = self.display
        env["XDG_RUNTIME_DIR"] = self._runtime_dir
        env["LIBGL_ALWAYS_SOFTWARE"] = "1"
        env["GALLIUM_DRIVER"] = "llvmpipe"
        if EMULATED and env.get("WINEPREFIX"):
            self._wine_prefix = private_wine_prefix(env["WINEPREFIX"])
            env["WINEPREFIX"] = self._wine_prefix
        self.env = env
        return self

    def _stop(self):
        if self.proc:
            end_process(self.proc)

    def __exit__(self, *exc):
        self._stop()
        if self._wine_prefix:
            remove_wine_prefix(self._wine_prefix, self.env)
        if self._runtime_dir:
            shutil.rmtree(self._runtime_dir, ignore_errors=True)
        return False

    def xdotool(self, *args, timeout=30):
        result = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env,
                                capture_output=True, timeout=timeout)
        return result.stdout.decode(errors="replace")

    def screenshot(self, window=None):
        where = ["-id", str(window)] if window else ["-root"]
        data = subprocess.run(["xwd", "-silent"] + where, env=self.env, check=True,
                              capture_output=True, timeout=60).stdout
        return decode_xwd(data)


# --------------------------------------------------------------------------
# Working folder
# --------------------------------------------------------------------------

class Workdir:
    def __init__(self, shaders=None):
        self.shaders = shaders
        self.path = None

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="quillmere-run-")
        if self.shaders:
            shutil.copytree(self.shaders, os.path.join(self.path, "shaders"))
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
        return False

    def join(self, rel):
        return os.path.join(self.path, rel)

    def write(self, rel, content):
        path = self.join(rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)

    def read(self, rel):
        with open(self.join(rel), "rb") as f:
            return f.read().decode()

    def remove(self, rel):
        os.remove(self.join(rel))


# --------------------------------------------------------------------------
# Soundtracks
# --------------------------------------------------------------------------

# What a soundtrack's path may name that is no regular file: a folder
# everywhere; where the system has them (not under wine), a FIFO that no
# writer ever opens and the device that reads zeros without end.
NOT_A_FILE = ["a folder"] + ([] if EMULATED else ["a FIFO", "/dev/zero"])


def make_not_a_file(wd, rel, what):
    """Puts `what` (one of NOT_A_FILE) at `rel` in `wd`; /dev/zero as a
    symbolic link to it. Answers the path relative to `wd`."""
    path = wd.join(rel)
    if what == "a folder":
        os.makedirs(path)
    elif what == "a FIFO":
        os.mkfifo(path)
    else:
        os.symlink("/dev/zero", path)
    return rel


def _write_pcm16(path, frames, rate):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames)


def write_wav(path, samples, rate=8000):
    _write_pcm16(path, b"".join(struct.pack("<h", int(round(s * 32767))) for s in samples), rate)


def write_silence(path, seconds, rate=8000):
    _write_pcm16(path, b"\0\0" * int(rate * seconds), rate)


# --------------------------------------------------------------------------
# Player process
# --------------------------------------------------------------------------

# Wine on Xvfb sometimes cannot switch the display to the full-screen window's
# video mode (its display settings are still being set up in a new prefix).
# GLFW reports it and the window opens at the current mode, as on a monitor
# that refuses the mode; the line is the emulator's, so the reader drops
# it before any check sees the stream.
EMULATOR_MODE_SET_LINE = b"GLFW error 65544: Win32: Failed to set video mode: Graphics mode not supported\n"


class Player:
    def __init__(self, exe, cwd, env, args=(), xserver=None):
        self.xserver = xserver
        self.env = env
        self.proc = subprocess.Popen(command(exe, *args), cwd=cwd, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        self._buf = bytearray()
        self._cond = threading.Condition()
        self._eof = False
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._window = None

    def _read(self):
        while True:
            chunk = self.proc.stderr.read1(4096)
            with self._cond:
                if not chunk:
                    self._eof = True
                    self._cond.notify_all()
                    return
                self._buf += chunk
                if EMULATED and EMULATOR_MODE_SET_LINE in self._buf:
                    self._buf = bytearray(self._buf.replace(EMULATOR_MODE_SET_LINE, b""))
                self._cond.notify_all()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self._reader.join(10)
        self.proc.stderr.close()

    @property
    def stderr(self):
        with self._cond:
            return bytes(self._buf)

    @property
    def stderr_text(self):
        return self.stderr.decode(errors="replace")

    def wait_for_stderr(self, needle, timeout=60.0, start=0):
        if isinstance(needle, str):
            needle = needle.encode()
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                i = self._buf.find(needle, start)
                if i >= 0:
                    return i + len(needle)
                if self._eof:
                    raise ProcessExited("player ended (code %s) before printing %r; stderr:\n%s"
                                        % (self.proc.wait(), needle, self._buf.decode(errors="replace")))
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no %r on stderr after %.0f s; stderr:\n%s"
                                       % (needle, timeout, self._buf.decode(errors="replace")))
                self._cond.wait(min(left, 0.5))

    def wait_exit(self, timeout=60.0):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError("player still running after %.0f s; stderr:\n%s"
                               % (timeout, self.stderr_text)) from None
        self._reader.join(10)
        return code

    def _xdotool(self, *args):
        if self.xserver is None:
            raise RuntimeError("this player has no X server")
        return self.xserver.xdotool(*args)

    def window(self, timeout=60.0):
        if self._window is None:
            def find():
                if self.proc.poll() is not None:
                    raise ProcessExited("player ended (code %s) before showing a window; stderr:\n%s"
                                        % (self.proc.returncode, self.stderr_text))
                ids = self._xdotool("search", "--onlyvisible", "--pid", self.proc.pid).split()
                return ids[0] if ids else None
            self._window = wait_until(find, timeout, what="the player's window")
        return self._window

    def title(self):
        return self._xdotool("getwindowname", self.window()).rstrip("\n")

    def wait_for_title(self, text, timeout=60.0):
        wait_until(lambda: self.title() == text, timeout, what="window title %r" % text)

    def key(self, *names):
        self.window()
        self._xdotool("key", *names)


class Session:
    def __init__(self, exe, x, wd):
        self.exe = exe
        self.x = x
        self.wd = wd
        self.player = None

    def start(self, args=()):
        self.player = Player(self.exe, self.wd.path, self.x.env, args, xserver=self.x)
        return self.player


@contextmanager
def session(exe, shaders=None, args=(), xvfb_args=(), start_player=True):
    with XServer(xvfb_args) as x, Workdir(shaders) as wd:
        s = Session(exe, x, wd)
        try:
            if start_player:
                s.start(args)
            yield s
        finally:
            if s.player is not None:
                s.player.stop()
