"""A scripted sync editor for end-to-end tests (Python 3 standard library).

    with ScriptedEditor() as ed:          # listens on 127.0.0.1, a free port
                                          # (listening=False: refuses until ed.listen())
        ... start the player with --sync-live --sync-port ed.port ...
        conn = ed.accept(timeout=60)      # the player's next connection
        conn.greet()                      # "hello, synctracker!" -> "hello, demo!"
        names = conn.read_get_tracks(45)  # the track names, in request order
        conn.set_key(index, row, value, KEY_STEP)
        conn.set_row(480); conn.pause(0); conn.save()
        conn.rows()                       # SET_ROW reports received so far
        conn.close()                      # as an editor that quits

Every message is big-endian, as on the wire: GET_TRACK (2, length, name) and
SET_ROW (3, row) from the player; SET_KEY (0, track, row, float bits, type),
DELETE_KEY (1, track, row), SET_ROW (3, row), PAUSE (4, flag) and
SAVE_TRACKS (5) to it. `conn.send_raw(bytes)` sends anything at all, for the
hostile editors of the tests. Every wait has a deadline.
"""

import select
import socket
import struct
import time

KEY_STEP, KEY_LINEAR, KEY_SMOOTH, KEY_RAMP = 0, 1, 2, 3
GREETING = b"hello, synctracker!"
REPLY = b"hello, demo!"


def set_key_bytes(track, row, value, key_type):
    return struct.pack(">BIifB", 0, track, row, value, key_type)


def set_row_bytes(row):
    return struct.pack(">Bi", 3, row)


class EditorConnection:
    """One accepted connection, from the editor's side."""

    def __init__(self, sock):
        self.sock = sock
        self.inbox = bytearray()
        self.reports = []

    def _fill(self, timeout):
        """Reads what has arrived, waiting up to `timeout`; False on close."""
        ready, _, _ = select.select([self.sock], [], [], max(0.0, timeout))
        if not ready:
            return True
        data = self.sock.recv(65536)
        if not data:
            return False
        self.inbox += data
        return True

    def read_exact(self, n, timeout=30.0):
        deadline = time.monotonic() + timeout
        while len(self.inbox) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("editor: %d of %d bytes after %.0f s" % (len(self.inbox), n, timeout))
            if not self._fill(left):
                raise ConnectionError("editor: the player closed the connection")
        out = bytes(self.inbox[:n])
        del self.inbox[:n]
        return out

    def greet(self, timeout=30.0):
        got = self.read_exact(len(GREETING), timeout)
        if got != GREETING:
            raise AssertionError("greeting %r" % got)
        self.sock.sendall(REPLY)

    def read_get_tracks(self, count, timeout=30.0):
        names = []
        for _ in range(count):
            cmd, length = struct.unpack(">BI", self.read_exact(5, timeout))
            if cmd != 2 or length > 4096:
                raise AssertionError("expected GET_TRACK, got command %d length %d" % (cmd, length))
            names.append(self.read_exact(length, timeout).decode())
        return names

    def rows(self, wait=0.0):
        """The SET_ROW reports received so far (waiting up to `wait` for more)."""
        deadline = time.monotonic() + wait
        while True:
            if not self._fill(max(0.0, deadline - time.monotonic())):
                break
            if time.monotonic() >= deadline:
                break
        while len(self.inbox) >= 5:
            cmd, row = struct.unpack(">Bi", bytes(self.inbox[:5]))
            if cmd != 3:
                raise AssertionError("expected SET_ROW, got command %d" % cmd)
            del self.inbox[:5]
            self.reports.append(row)
        return list(self.reports)

    def send_raw(self, data):
        self.sock.sendall(data)

    def set_key(self, track, row, value, key_type=KEY_STEP):
        self.send_raw(set_key_bytes(track, row, value, key_type))

    def delete_key(self, track, row):
        self.send_raw(struct.pack(">BIi", 1, track, row))

    def set_row(self, row):
        self.send_raw(set_row_bytes(row))

    def pause(self, flag):
        self.send_raw(struct.pack(">BB", 4, flag))

    def save(self):
        self.send_raw(b"\x05")

    def closed_by_peer(self, timeout=30.0):
        """True when the player closes the connection within `timeout`
        (anything it sends meanwhile is kept in the inbox)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if not self._fill(deadline - time.monotonic()):
                    return True
            except ConnectionResetError:
                return True
        return False

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None


class ScriptedEditor:
    """A socket on 127.0.0.1 at a port the system picks. It listens at once,
    or, with listening=False, only once listen() is called: until then the
    port is held but connections to it are refused."""

    def __init__(self, listening=True):
        self.listener = None
        self.port = 0
        self.connections = []
        self.listening = listening

    def __enter__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        if self.listening:
            self.listen()
        return self

    def listen(self):
        self.listener.listen(8)
        self.listening = True

    def __exit__(self, *exc):
        for c in self.connections:
            c.close()
        if self.listener:
            self.listener.close()
        return False

    def accept(self, timeout=60.0):
        ready, _, _ = select.select([self.listener], [], [], timeout)
        if not ready:
            raise TimeoutError("editor: no connection within %.0f s" % timeout)
        sock, _ = self.listener.accept()
        conn = EditorConnection(sock)
        self.connections.append(conn)
        return conn
