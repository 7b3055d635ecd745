"""Harness for the browser build: a page in headless Chromium.

Runs under Debian's own Python (/usr/bin/python3), whose selenium drives
Debian's chromium through chromium-driver. Standard library otherwise.

  Site(folder)
      Serves `folder` (a built site: index.html, the player's .js and .wasm,
      quillmere-data.js and quillmere.data) on a free loopback port from a
      thread. Attribute: `url`.

  data_package(src_dir, dest_dir)
      quillmere-data.js and quillmere.data of src_dir's shaders/, sync/ and
      vanterra.mp3 (scripts/lib/web_data.sh), for a site of a test's own.

  site_with_data(built_site, src_dir) -> TemporaryDirectory
      A copy of the built site whose data package is src_dir's.

  frame_pixels_before(points) -> JavaScript for Page(before=...)
      Keeps the colours of the canvas at `points` ((x, y) in its pixels from
      its bottom-left corner, as GL counts) in each frame the player draws,
      read with gl.readPixels in the browser's frame callback right after the
      player's frame, while its drawing buffer still holds it: a screenshot
      costs seconds, this a round trip. The page itself is unchanged.

  Page(url, before=None, width=1280, height=720, args=())
      Headless Chromium (SwiftShader's WebGL 2) with a fresh profile and the
      extra command-line flags `args`, the
      page's viewport set to width x height CSS pixels at one device pixel
      each, `before` (JavaScript text) run in every document before the
      page's own scripts, then the page opened. Context manager.
      - js(expr) -> the value of the JavaScript expression
      - wait_js(expr, timeout=60, what=None) -> its first truthy value
      - state() -> the page's state: "loading", "start", "playing",
        "again" or "failed"
      - log() -> the player's lines so far, its notes (stdout) and its
        failures (stderr) as they came
      - console() -> the browser's log entries since the last call, each
        (level, source, message): level "INFO", "WARNING" or "SEVERE" (the
        page's console.error), source "console-api" for the page's own
      - wait_log(needle, timeout=60) -> waits for a line containing it
      - key(name) -> a key press (selenium Keys name, e.g. "SPACE", "F5",
        or one character)
      - click(), double_click() -> on the canvas
      - resize(width, height) -> the viewport's new size
      - frame_pixels() -> [(r, g, b, a), ...] at frame_pixels_before's
        points in the last frame drawn, or None before the first
      - screenshot(bottom=None) -> quillmere_harness.Image of the viewport, or
        of its bottom `bottom` rows
"""

import base64
import functools
import http.server
import json
import os
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from quillmere_harness import Image, wait_until

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm", ".js": "text/javascript"})

    def log_message(self, *args):
        pass


class Site:
    def __init__(self, folder):
        self.folder = folder

    def __enter__(self):
        handler = functools.partial(_QuietHandler, directory=self.folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


def data_package(src_dir, dest_dir):
    subprocess.run(["bash", os.path.join(REPO, "scripts", "lib", "web_data.sh"), src_dir, dest_dir],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def site_with_data(built_site, src_dir):
    tmp = tempfile.TemporaryDirectory(prefix="quillmere-site-")
    for name in os.listdir(built_site):
        if not name.startswith("quillmere-data") and name != "quillmere.data":
            shutil.copy(os.path.join(built_site, name), tmp.name)
    data_package(src_dir, tmp.name)
    return tmp


def decode_png(data):
    """8-bit RGB or RGBA PNG (no interlace) -> Image."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos = 8
    idat = b""
    width = height = channels = 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError("unsupported PNG: depth %d colour %d" % (depth, colour))
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    prev = bytearray(stride)
    i = 0
    for _ in range(height):
        ftype = raw[i]
        line = bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = prev[x]
            c = prev[x - channels] if x >= channels else 0
            if ftype == 1:
                line[x] = (line[x] + a) & 255
            elif ftype == 2:
                line[x] = (line[x] + b) & 255
            elif ftype == 3:
                line[x] = (line[x] + ((a + b) >> 1)) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 255
        rows.append(bytes(line))
        prev = line
    rgb = bytearray()
    for line in rows:
        if channels == 3:
            rgb += line
        else:
            for x in range(width):
                rgb += line[x * 4:x * 4 + 3]
    return Image(width, height, bytes(rgb))


def frame_pixels_before(points):
    return """
(function () {
  var points = %s;
  var request = window.requestAnimationFrame.bind(window);
  window.__framePixels = null;
  // Emscripten's main loop asks for window.requestAnimationFrame at each
  // frame, so the player's frame runs inside the wrapped callback.
  window.requestAnimationFrame = function (callback) {
    return request(function (now) {
      var before = window.Module && Module.framesDrawn;
      try {
        callback(now);
      } finally {
        var gl = window.Module && Module.ctx;
        if (gl && Module.framesDrawn !== before) {
          var read = gl.getParameter(gl.READ_FRAMEBUFFER_BINDING);
          var pack = gl.getParameter(gl.PIXEL_PACK_BUFFER_BINDING);
          gl.bindFramebuffer(gl.READ_FRAMEBUFFER, null);
          gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
          var rgba = new Uint8Array(4);
          window.__framePixels = points.map(function (p) {
            gl.readPixels(p[0], p[1], 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
            return Array.from(rgba);
          });
          gl.bindFramebuffer(gl.READ_FRAMEBUFFER, read);
          gl.bindBuffer(gl.PIXEL_PACK_BUFFER, pack);
        }
      }
    });
  };
})();
""" % json.dumps([list(p) for p in points])


class Page:
    def __init__(self, url, before=None, width=1280, height=720, args=()):
        self.url = url
        self.args = tuple(args)
        self.before = before
        self.width = width
        self.height = height

    def __enter__(self):
        self.profile = tempfile.mkdtemp(prefix="quillmere-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for arg in ("--headless=new", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                    "--no-sandbox", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync",
                    "--user-data-dir=" + self.profile) + self.args:
            options.add_argument(arg)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        try:
            self.resize(self.width, self.height)
            if self.before:
                self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                            {"source": self.before})
            self.driver.get(self.url)
        except Exception:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def js(self, expr):
        return self.driver.execute_script("return (" + expr + ");")

    def wait_js(self, expr, timeout=60.0, what=None):
        return wait_until(lambda: self.js(expr), timeout=timeout, what=what or expr)

    def state(self):
        return self.js("window.quillmerePage ? quillmerePage.state : 'loading'")

    def log(self):
        return self.js("window.quillmerePage ? quillmerePage.log : []")

    def console(self):
        return [(e["level"], e["source"], e["message"]) for e in self.driver.get_log("browser")]

    def wait_log(self, needle, timeout=60.0):
        def found():
            return any(needle in line for line in self.log())
        try:
            wait_until(found, timeout=timeout, what=repr(needle))
        except TimeoutError:
            raise TimeoutError("%r not in the player's messages:\n%s"
                               % (needle, "\n".join(self.log())))

    def key(self, name):
        key = getattr(Keys, name) if len(name) > 1 else name
        ActionChains(self.driver).send_keys(key).perform()

    def click(self):
        self.driver.find_element(By.ID, "canvas").click()

    def double_click(self):
        ActionChains(self.driver).double_click(self.driver.find_element(By.ID, "canvas")).perform()

    def resize(self, width, height):
        self.width, self.height = width, height
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def frame_pixels(self):
        pixels = self.js("window.__framePixels")
        return [tuple(p) for p in pixels] if pixels is not None else None

    def screenshot(self, bottom=None):
        params = {"format": "png"}
        if bottom:  # only the page's bottom `bottom` rows: less to decode
            params["clip"] = {"x": 0, "y": self.height - bottom, "width": self.width,
                              "height": bottom, "scale": 1}
        shot = self.driver.execute_cdp_cmd("Page.captureScreenshot", params)
        return decode_png(base64.b64decode(shot["data"]))
