"""Runs one command inside a private Xvfb (see quillmere_harness.XServer).

    python3 run_in_xvfb.py [--xvfb-arg ARG]... -- COMMAND [ARGS...]

The command gets the server's environment (DISPLAY, software OpenGL, a
private XDG_RUNTIME_DIR); its exit code is passed on. The server is stopped
afterwards, whatever happens.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quillmere_harness  # noqa: E402


def main(argv):
    if "--" not in argv:
        sys.stderr.write(__doc__)
        return 2
    split = argv.index("--")
    options, command = argv[:split], argv[split + 1:]
    xvfb_args = []
    while options:
        if options[0] != "--xvfb-arg" or len(options) < 2:
            sys.stderr.write(__doc__)
            return 2
        xvfb_args.append(options[1])
        options = options[2:]
    if not command:
        sys.stderr.write(__doc__)
        return 2
    with quillmere_harness.XServer(xvfb_args) as x:
        return subprocess.run(command, env=x.env).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
