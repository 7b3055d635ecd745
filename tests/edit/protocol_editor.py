"""A sync editor of its own, written from the protocol's text alone: raw
sockets and struct, and nothing from the other editors of the tree (the
scripted one in tests/harness, the loopback one in tests/support, the real
one in tools/editor), so that a misreading they share cannot hide from it.

The demo connects and speaks first. Every integer on the wire is 32 bits,
big-endian; rows are signed, track indices and lengths unsigned; a key's
value travels as the bit pattern of a single-precision float.

    demo -> editor   "hello, synctracker!"                 19 bytes
                     GET_TRACK   2, length n, n name bytes  5 + n
                     SET_ROW     3, row                     5
    editor -> demo   "hello, demo!"                         12 bytes
                     SET_KEY     0, track, row, value bits, type (1 byte)   14
                     DELETE_KEY  1, track, row                              9
                     SET_ROW     3, row                                     5
                     PAUSE       4, flag (1 byte, non-zero pauses)          2
                     SAVE_TRACKS 5                                          1

The loop extension, only between an editor and a demo that both know it:
the editor offers it with PAUSE whose flag is 0x51 (a pause to any demo),
a demo that knows it answers LOOP_READY (0x80, one byte) once, and only
then may the editor send SET_LOOP (0x81, first row, last row: 9 bytes) and
CLEAR_LOOP (0x82, 1 byte).

    with Editor() as ed:                 # listens on 127.0.0.1, a free port
        demo = ed.accept(timeout)        # -> Demo, one connection
        demo.greet()                     # the greeting both ways, checked
        names = demo.get_tracks(45)      # the names asked for, in order
        demo.set_key(names.index("scene:dof.focus"), 0, 3.5, STEP)
"""

import select
import socket
import struct
import time

SET_KEY, DELETE_KEY, GET_TRACK, SET_ROW, PAUSE, SAVE_TRACKS = range(6)
LOOP_OFFER, LOOP_READY, SET_LOOP, CLEAR_LOOP = 0x51, 0x80, 0x81, 0x82
STEP, LINEAR, SMOOTH, RAMP = range(4)

DEMO_GREETING = b"hello, synctracker!"
EDITOR_GREETING = b"hello, demo!"
MAX_NAME = 4096  # longer names are taken as a broken demo


class ProtocolError(AssertionError):
    """The demo sent what the protocol does not allow, or nothing in time."""


class Closed(ProtocolError):
    """The demo closed the connection."""


def float_bits(value):
    """The 32-bit pattern of `value` as a single-precision float."""
    return struct.unpack("<I", struct.pack("<f", value))[0]


def set_key_message(track, row, value, key_type):
    return struct.pack(">BIiIB", SET_KEY, track, row, float_bits(value), key_type)


def delete_key_message(track, row):
    return struct.pack(">BIi", DELETE_KEY, track, row)


def set_row_message(row):
    return struct.pack(">Bi", SET_ROW, row)


def pause_message(flag):
    return struct.pack(">BB", PAUSE, flag)


SAVE_MESSAGE = bytes([SAVE_TRACKS])


class Demo:
    """One demo's connection, blocking reads with deadlines."""

    def __init__(self, sock, peer):
        self.sock = sock
        self.peer = peer
        self.rows = []  # SET_ROW reports read so far, oldest first
        self.offered = False     # the loop extension was offered
        self.loop_ready = False  # the demo answered the offer

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def send(self, data):
        self.sock.sendall(data)

    def readable(self, timeout):
        return bool(select.select([self.sock], [], [], max(timeout, 0.0))[0])

    def read_exactly(self, n, timeout, what):
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < n:
            if not self.readable(deadline - time.monotonic()):
                raise ProtocolError("%s: %d of %d bytes after %.0f s (%r)"
                                    % (what, len(data), n, timeout, data))
            try:
                chunk = self.sock.recv(n - len(data))
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                raise Closed("%s: the demo closed the connection after %d of %d bytes (%r)"
                             % (what, len(data), n, data))
            data += chunk
        return data

    def greet(self, timeout=60.0, reply=EDITOR_GREETING):
        """Reads the demo's greeting, checks it byte for byte and that it
        waits for the answer, then answers with `reply`."""
        got = self.read_exactly(len(DEMO_GREETING), timeout, "greeting")
        if got != DEMO_GREETING:
            raise ProtocolError("greeting %r, not %r" % (got, DEMO_GREETING))
        if self.readable(0.3):
            raise ProtocolError("the demo sent %r before the editor answered"
                                % self.sock.recv(64))
        self.send(reply)

    def read_message(self, timeout):
        """The next message: ("GET_TRACK", name bytes) or ("SET_ROW", row)."""
        code = self.read_exactly(1, timeout, "a command byte")[0]
        if code == GET_TRACK:
            n = struct.unpack(">I", self.read_exactly(4, timeout, "a name length"))[0]
            if n == 0 or n > MAX_NAME:
                raise ProtocolError("GET_TRACK with a name of %d bytes" % n)
            return "GET_TRACK", self.read_exactly(n, timeout, "a track name")
        if code == SET_ROW:
            return "SET_ROW", struct.unpack(">i", self.read_exactly(4, timeout, "a row"))[0]
        if code == LOOP_READY and self.offered and not self.loop_ready:
            self.loop_ready = True
            return "LOOP_READY", None
        raise ProtocolError("command byte %d is nothing a demo sends" % code)

    def get_tracks(self, count, timeout=60.0):
        """The names of the next `count` GET_TRACKs, as text; nothing else
        may come between them."""
        names = []
        for _ in range(count):
            kind, body = self.read_message(timeout)
            if kind != "GET_TRACK":
                raise ProtocolError("%s %r among the track requests" % (kind, body))
            names.append(body.decode("ascii"))
        return names

    def read_rows(self, wait):
        """Reads the row reports that come within `wait` seconds; answers
        them (all of them so far are in `rows`)."""
        got = []
        deadline = time.monotonic() + wait
        while self.readable(deadline - time.monotonic()):
            kind, body = self.read_message(5.0)
            if kind != "SET_ROW":
                raise ProtocolError("%s %r where only row reports may come" % (kind, body))
            got.append(body)
        self.rows += got
        return got

    def rest_until_closed(self, timeout):
        """The bytes the demo sends until it closes the connection; raises
        ProtocolError if it is still open after `timeout` seconds."""
        rest = b""
        deadline = time.monotonic() + timeout
        while self.readable(deadline - time.monotonic()):
            try:
                chunk = self.sock.recv(4096)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                return rest
            rest += chunk
        raise ProtocolError("the demo kept the connection open for %.0f s (sent %r)"
                            % (timeout, rest))

    def set_key(self, track, row, value, key_type):
        self.send(set_key_message(track, row, value, key_type))

    def delete_key(self, track, row):
        self.send(delete_key_message(track, row))

    def set_row(self, row):
        self.send(set_row_message(row))

    def pause(self, flag):
        self.send(pause_message(flag))

    def save(self):
        self.send(SAVE_MESSAGE)

    def offer_loop(self, timeout):
        """Offers the loop extension (a pause) and waits for the answer,
        taking the row reports that come before it."""
        self.offered = True
        self.pause(LOOP_OFFER)
        deadline = time.monotonic() + timeout
        while True:
            kind, body = self.read_message(max(deadline - time.monotonic(), 0.0))
            if kind == "LOOP_READY":
                return
            if kind != "SET_ROW":
                raise ProtocolError("%s %r before the answer to the loop's offer" % (kind, body))
            self.rows.append(body)

    def set_loop(self, first, last):
        self.send(struct.pack(">Bii", SET_LOOP, first, last))

    def clear_loop(self):
        self.send(bytes([CLEAR_LOOP]))


class Editor:
    """The listening side: 127.0.0.1 on a port of the system's choosing."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.demos = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for demo in self.demos:
            demo.close()
        self.sock.close()
        return False

    def accept(self, timeout):
        if not select.select([self.sock], [], [], timeout)[0]:
            raise ProtocolError("no demo connected within %.0f s" % timeout)
        sock, peer = self.sock.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        demo = Demo(sock, peer)
        self.demos.append(demo)
        return demo
