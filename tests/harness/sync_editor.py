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

`ed.accept(timeout, websocket=True)` takes a browser's connection instead:
the HTTP upgrade handshake (the "binary" subprotocol that emscripten's
sockets ask for), then the same bytes in binary WebSocket messages.
"""

import base64
import hashlib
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


WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class WebSocketStream:
    """A server-side WebSocket over an accepted socket, with the socket calls
    EditorConnection makes: recv gives one message's payload (b"" once the
    peer closes), sendall sends one unmasked binary message. Reads whole
    frames only, so select() on fileno() tells when one has come."""

    def __init__(self, sock, timeout=30.0):
        self.raw = sock
        request = b""
        deadline = time.monotonic() + timeout
        while b"\r\n\r\n" not in request:
            if time.monotonic() > deadline or len(request) > 16384:
                raise TimeoutError("editor: no WebSocket handshake")
            ready, _, _ = select.select([sock], [], [], 1.0)
            if ready:
                chunk = sock.recv(1)  # never past the request's end
                if not chunk:
                    raise ConnectionError("editor: closed during the handshake")
                request += chunk
        headers = {}
        for line in request.split(b"\r\n")[1:]:
            if b":" in line:
                name, value = line.split(b":", 1)
                headers[name.strip().lower()] = value.strip()
        key = headers.get(b"sec-websocket-key")
        if not request.startswith(b"GET ") or not key:
            raise AssertionError("editor: not a WebSocket upgrade: %r" % request[:200])
        accept = base64.b64encode(hashlib.sha1(key + WS_GUID).digest())
        reply = (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                 b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n")
        if b"binary" in headers.get(b"sec-websocket-protocol", b""):
            reply += b"Sec-WebSocket-Protocol: binary\r\n"
        sock.sendall(reply + b"\r\n")

    def fileno(self):
        return self.raw.fileno()

    def _exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.raw.recv(n - len(out))
            if not chunk:
                return None
            out += chunk
        return out

    def recv(self, _size):
        while True:
            head = self._exact(2)
            if head is None:
                return b""
            opcode, length = head[0] & 0x0F, head[1] & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._exact(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._exact(8))[0]
            mask = self._exact(4) if head[1] & 0x80 else b"\0\0\0\0"
            payload = self._exact(length) if length else b""
            if payload is None:
                return b""
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            if opcode == 8:
                return b""
            if opcode in (0, 1, 2) and payload:
                return payload

    def sendall(self, data):
        n = len(data)
        if n < 126:
            head = struct.pack(">BB", 0x82, n)
        elif n < 65536:
            head = struct.pack(">BBH", 0x82, 126, n)
        else:
            head = struct.pack(">BBQ", 0x82, 127, n)
        self.raw.sendall(head + data)

    def close(self):
        self.raw.close()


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

    def accept(self, timeout=60.0, websocket=False):
        ready, _, _ = select.select([self.listener], [], [], timeout)
        if not ready:
            raise TimeoutError("editor: no connection within %.0f s" % timeout)
        sock, _ = self.listener.accept()
        conn = EditorConnection(WebSocketStream(sock) if websocket else sock)
        self.connections.append(conn)
        return conn
