#!/usr/bin/python3
"""Figures of the browser build (scripts/build_web.sh first), in headless
Chromium with SwiftShader's WebGL 2 on this machine's CPU:

  - the package's size (dist/quillmere-web.zip) and the site's files
  - time to first frame: from the page's navigation to the first frame drawn
    (the page's own clock), the median of RUNS page loads
  - frames a second of Vanterra (the shipped shaders and tracks) at 320x180:
    frames drawn over SECONDS after the first 3 s of playing

    /usr/bin/python3 scripts/measure/measure_web.py [SECONDS] [RUNS]

For the native player's figure on the same machine, scripts/measure/measure_fps.sh
(llvmpipe under Xvfb at 320x180). The rasterisers differ: for information.
"""

import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "harness"))
import web_page  # noqa: E402

SITE = os.path.join(REPO, "build-web", "site")
ZIP = os.path.join(REPO, "dist", "quillmere-web.zip")


def bad_usage(message):
    sys.stderr.write("measure_web: %s\nusage: scripts/measure/measure_web.py [SECONDS] [RUNS]\n" % message)
    sys.exit(2)


def main():
    args = sys.argv[1:]
    seconds, runs = 10.0, 3
    try:
        if len(args) > 2:
            raise ValueError("too many arguments")
        if args:
            seconds = float(args[0])
        if len(args) > 1:
            runs = int(args[1])
    except ValueError as e:
        bad_usage(str(e) if "too many" in str(e) else "SECONDS and RUNS must be numbers")
    if not 0 < seconds <= 3600 or not 1 <= runs <= 100:
        bad_usage("SECONDS must be above 0 and at most 3600, RUNS a whole number from 1 to 100")
    if not os.path.isfile(os.path.join(SITE, "index.html")) or not os.path.isfile(ZIP):
        sys.exit("measure_web: no built site (run scripts/build_web.sh first)")
    print("load average: %.2f %.2f %.2f" % os.getloadavg())
    print("package: %d bytes (%s)" % (os.path.getsize(ZIP), ", ".join(
        "%s %d" % (n, os.path.getsize(os.path.join(SITE, n))) for n in sorted(os.listdir(SITE)))))

    with web_page.Site(SITE) as site:
        firsts = []
        for _ in range(runs):
            with web_page.Page(site.url) as page:
                firsts.append(page.wait_js("Module.firstFrameMs", timeout=120))
        print("time to first frame: %.0f ms (median of %d: %s)"
              % (statistics.median(firsts), runs, ", ".join("%.0f" % f for f in firsts)))

        with web_page.Page(site.url + "?size=320x180", width=320, height=180) as page:
            page.wait_js("quillmerePage.state === 'start' && Module.framesDrawn >= 1", timeout=120)
            page.key("x")
            page.wait_js("quillmerePage.state === 'playing'")
            time.sleep(3.0)
            start_frames, start = page.js("Module.framesDrawn"), time.monotonic()
            time.sleep(seconds)
            frames, elapsed = page.js("Module.framesDrawn") - start_frames, time.monotonic() - start
            print("Vanterra at 320x180 in the page: %.1f frames/s (%d frames in %.1f s)"
                  % (frames / elapsed, frames, elapsed))


if __name__ == "__main__":
    main()
