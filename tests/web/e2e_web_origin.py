"""Pages of other sites and the sync editor, in headless Chromium: the real
editor (build/quillmere-editor, under a private Xvfb) and a tiny page of the
test's own that opens `new WebSocket("ws://HOST:PORT/", "binary")` to it, as
the editing build's page does. Chromium resolves evil.example and
maker.example to 127.0.0.1 (--host-resolver-rules), so the page can be served
from another site's origin, or reach the editor by a rebound name, without
leaving loopback. Needs only the host build's editor, not the browser build:

    QUILLMERE_EDITOR=build/quillmere-editor PYTHONPATH=tests/harness \
        /usr/bin/python3 -m unittest -v e2e_web_origin      (from tests/web)
"""

import os
import re
import tempfile
import unittest

import web_page
from quillmere_harness import Player, Workdir, XServer, wait_until

EDITOR = os.environ.get("QUILLMERE_EDITOR", "")  # build/quillmere-editor

# Tries to connect (again every 100 ms while it is refused, a few times, so
# that an editor still busy with the previous page's connection does not
# count); `result` says whether it ever opened.
PAGE = """<!doctype html>
<title>origin probe</title>
<script>
var query = new URLSearchParams(location.search);
var result = {opened: false, refused: 0, done: false};
function attempt() {
  var ws = new WebSocket(query.get("ws"), "binary");
  ws.onopen = function () { result.opened = true; result.done = true; ws.close(); };
  ws.onclose = function () {
    if (result.opened) return;
    result.refused++;
    if (result.refused < 5) setTimeout(attempt, 100); else result.done = true;
  };
}
attempt();
</script>
"""


class PagesOfOtherSites(unittest.TestCase):
    """A page of another site cannot connect; loopback pages and the maker's
    own origin (--allow-origin) can; a rebound name is refused by its Host."""

    def test_only_loopback_pages_and_the_named_origin_connect(self):
        if not EDITOR or not os.access(EDITOR, os.X_OK):
            self.skipTest("QUILLMERE_EDITOR does not name the sync editor")
        folder = tempfile.TemporaryDirectory(prefix="quillmere-origin-")
        self.addCleanup(folder.cleanup)
        with open(os.path.join(folder.name, "index.html"), "w") as f:
            f.write(PAGE)
        with web_page.Site(folder.name) as site, XServer() as x, Workdir() as wd:
            site_port = int(site.url.rsplit(":", 1)[1].strip("/"))
            maker = "http://maker.example:%d" % site_port
            editor = Player(EDITOR, wd.path, x.env, ["--port", "0", "--allow-origin", maker], xserver=x)
            self.addCleanup(editor.stop)
            editor.wait_for_stderr("Listening on 127.0.0.1:")
            port = int(re.search(r"Listening on 127\.0\.0\.1:(\d+)\.", editor.stderr_text).group(1))
            rules = "--host-resolver-rules=MAP evil.example 127.0.0.1, MAP maker.example 127.0.0.1"
            cases = [
                # (page's site, editor's host as the page names it, opens, the editor's line)
                ("http://evil.example:%d" % site_port, "127.0.0.1", False,
                 "Demo refused (403): origin http://evil.example:%d is not allowed (only loopback pages "
                 "are; --allow-origin http://evil.example:%d allows it); listening on 127.0.0.1:%d."
                 % (site_port, site_port, port)),
                ("http://127.0.0.1:%d" % site_port, "127.0.0.1", True, None),
                ("http://localhost:%d" % site_port, "localhost", True, None),
                (maker, "127.0.0.1", True, None),
                (maker, "maker.example", False,
                 "Demo refused (403): Host maker.example:%d does not name this editor (127.0.0.1:%d); "
                 "listening on 127.0.0.1:%d." % (port, port, port)),
            ]
            with web_page.Page("about:blank", args=[rules]) as page:
                for origin, host, opens, line in cases:
                    with self.subTest(origin=origin, host=host):
                        page.driver.get("%s/?ws=ws://%s:%d/" % (origin, host, port))
                        result = page.wait_js("result.done && result", timeout=30)
                        self.assertEqual(result["opened"], opens, result)
                        if line:
                            editor.wait_for_stderr(line + "\n", timeout=10)
            # Each refusal was said once on stderr, however often it came.
            refusals = [l for l in editor.stderr_text.splitlines() if l.startswith("Demo refused")]
            self.assertEqual(len(refusals), 2, refusals)


if __name__ == "__main__":
    unittest.main()
