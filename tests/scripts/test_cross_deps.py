"""scripts/lib/cross_deps.sh, the Windows build's dependency cache and source
fetching, with a stand-in apt-get on PATH and a stand-in build:

- a dependency is built once per key, and built again (its old files gone)
  when its source version, the toolchain or its recipe changes;
- a source is fetched once per version from the first suite that serves it,
  and a suite that does not is one quiet line, never apt's own "E:" lines.

    python3 -m unittest -v test_cross_deps   (from tests/scripts)
"""

import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
LIB = os.path.join(ROOT, "scripts", "lib", "cross_deps.sh")

# apt-get for the tests: the suites are folders of $FAKE_APT; $FAKE_APT/SUITE/PKG
# holds the version served. A file "missing" beside it makes a download fail
# with a 404, "nodebian" leaves out the Debian packaging part. Each download
# is counted in $FAKE_APT/downloads.
FAKE_APT_GET = textwrap.dedent("""\
    #!/bin/bash
    set -u
    spec=${@: -1}; pkg=${spec%/*}; suite=${spec#*/}
    dir=$FAKE_APT/$suite
    [ -f "$dir/$pkg" ] || { echo "E: Unable to find a source package for $pkg" >&2; exit 100; }
    ver=$(cat "$dir/$pkg"); up=${ver%-*}
    if [ "$2" = --print-uris ]; then
        echo "'http://mirror/pool/${pkg}_$ver.dsc' ${pkg}_$ver.dsc 10 SHA256:00"
        echo "'http://mirror/pool/${pkg}_$up.orig.tar.gz' ${pkg}_$up.orig.tar.gz 10 SHA256:00"
        exit 0
    fi
    echo x >> "$FAKE_APT/downloads"
    echo "Get:1 http://mirror $suite/main $pkg $ver (dsc) [10 B]"
    if [ -f "$dir/missing" ]; then
        echo "E: Failed to fetch http://mirror/pool/${pkg}_$up.orig.tar.gz  404  Not Found [IP: 10.0.0.1 80]" >&2
        echo "E: Failed to fetch some archives." >&2
        exit 100
    fi
    mkdir -p "src/$pkg-$up" && echo "$pkg $ver from $suite" > "src/$pkg-$up/WHAT"
    tar -czf "${pkg}_$up.orig.tar.gz" -C src "$pkg-$up" && rm -rf src
    touch "${pkg}_$ver.dsc"
    if [ -f "$dir/nodebian" ]; then
        echo "E: Failed to fetch http://mirror/pool/${pkg}_$ver.debian.tar.xz  404  Not Found" >&2
        exit 100
    fi
    touch "${pkg}_$ver.debian.tar.xz"
    """)


class CrossDeps(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cross-deps-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        with open(os.path.join(self.bin, "apt-get"), "w") as f:
            f.write(FAKE_APT_GET)
        os.chmod(os.path.join(self.bin, "apt-get"), 0o755)
        self.apt = os.path.join(self.dir, "apt")
        self.prefix = os.path.join(self.dir, "prefix")
        os.makedirs(self.prefix)

    def serve(self, suite, pkg, version, *marks):
        os.makedirs(os.path.join(self.apt, suite), exist_ok=True)
        with open(os.path.join(self.apt, suite, pkg), "w") as f:
            f.write(version)
        for mark in marks:
            open(os.path.join(self.apt, suite, mark), "w").close()

    def bash(self, script, *args):
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"],
                   FAKE_APT=self.apt, SOURCES=os.path.join(self.dir, "sources"),
                   PREFIX=self.prefix)
        return subprocess.run(["bash", "-c", 'set -euo pipefail; source "$0"; ' + script, LIB] + list(args),
                              env=env, capture_output=True, text=True)

    def downloads(self):
        try:
            with open(os.path.join(self.apt, "downloads")) as f:
                return len(f.readlines())
        except FileNotFoundError:
            return 0

    # A stand-in build of "dep" with KEY ($1): counts its runs and installs
    # a file named after the key's source, listed as installed.
    BUILD = ('if ! dep_cached "$PREFIX" dep "$1"; then echo built >> "$PREFIX/../runs"; '
             'f="$PREFIX/${1%%;*}.a"; touch "$f"; dep_installed "$PREFIX" dep "$1" "$f"; fi')

    def build(self, key):
        return self.bash(self.BUILD, key)

    def runs(self):
        try:
            with open(os.path.join(self.dir, "runs")) as f:
                return len(f.readlines())
        except FileNotFoundError:
            return 0

    def test_a_dependency_is_built_once_per_key(self):
        key = "dep_1.0-1; gcc 12, mingw 10; recipe aaa"
        r = self.build(key)
        self.assertEqual((r.returncode, r.stderr), (0, "building dep (dep_1.0-1)\n"))
        r = self.build(key)
        self.assertEqual((r.returncode, r.stderr), (0, "using cached dep (dep_1.0-1)\n"))
        self.assertEqual(self.runs(), 1)

    def test_a_changed_key_builds_again_and_removes_the_old_files(self):
        old = "dep_1.0-1; gcc 12, mingw 10; recipe aaa"
        cases = (
            ("source", "dep_1.1-1; gcc 12, mingw 10; recipe aaa", "dep_1.1-1"),
            ("toolchain", "dep_1.0-1; gcc 13, mingw 10; recipe aaa", "dep_1.0-1"),
            ("recipe", "dep_1.0-1; gcc 12, mingw 10; recipe bbb", "dep_1.0-1"),
        )
        for what, new, source in cases:
            with self.subTest(changed=what):
                shutil.rmtree(self.prefix)
                os.makedirs(self.prefix)
                self.assertEqual(self.build(old).returncode, 0)
                runs = self.runs()
                r = self.build(new)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stderr, "building dep (%s): the cached one was built with another %s\n"
                                 % (source, what))
                self.assertEqual(self.runs(), runs + 1)
                self.assertEqual(sorted(f for f in os.listdir(self.prefix) if not f.startswith(".")),
                                 [source + ".a"])
                self.assertEqual(self.build(new).stderr, "using cached dep (%s)\n" % source)

    def test_the_key_names_source_toolchain_and_recipe(self):
        r = self.bash('a=$(dep_key dep_1.0-1 "gcc 12" "f() { :; }" -DX=ON); '
                      'b=$(dep_key dep_1.0-1 "gcc 12" "f() { :; }" -DX=OFF); '
                      'c=$(dep_key dep_1.0-1 "gcc 12" "f() { :; }" -DX=ON); '
                      'printf "%s\\n" "$a" "$b" "$c"')
        a, b, c = r.stdout.splitlines()
        self.assertRegex(a, r"^dep_1\.0-1; gcc 12; recipe [0-9a-f]{12}$")
        self.assertNotEqual(a, b)
        self.assertEqual(a, c)

    def test_a_source_is_fetched_once_from_the_first_suite_that_serves_it(self):
        self.serve("stable", "pkg", "2.0-1")
        r = self.bash('fetch_source pkg stable')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "fetching the source of pkg 2.0-1 (stable) with apt-get source\n")
        self.assertEqual(r.stdout, os.path.join(self.dir, "sources", "pkg_2.0-1"))
        with open(os.path.join(r.stdout, "WHAT")) as f:
            self.assertEqual(f.read(), "pkg 2.0-1 from stable\n")
        again = self.bash('fetch_source pkg stable')
        self.assertEqual((again.returncode, again.stdout, again.stderr), (0, r.stdout, ""))
        self.assertEqual(self.downloads(), 1)

    def test_a_suite_that_fails_is_one_quiet_line_before_the_next(self):
        cases = (
            ("not listed", (), "  pkg: not in old\n"),
            ("listed, its download a 404", ("missing",),
             "fetching the source of pkg 1.0-1 (old) with apt-get source\n"
             "  pkg 1.0-1: not served (404 Not Found) from old\n"),
        )
        for what, marks, said in cases:
            with self.subTest(old_suite=what):
                shutil.rmtree(self.apt, True)
                shutil.rmtree(os.path.join(self.dir, "sources"), True)
                if marks:
                    self.serve("old", "pkg", "1.0-1", *marks)
                self.serve("new", "pkg", "2.0-1")
                r = self.bash('fetch_source pkg old new')
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, said + "fetching the source of pkg 2.0-1 (new) with apt-get source\n")
                self.assertTrue(r.stdout.endswith("pkg_2.0-1"))

    def test_a_missing_packaging_part_leaves_the_upstream_source(self):
        self.serve("stable", "pkg", "2.0-1", "nodebian")
        r = self.bash('fetch_source pkg stable')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "fetching the source of pkg 2.0-1 (stable) with apt-get source\n"
                         "  pkg 2.0-1: without Debian's packaging part (not served); the upstream source is used\n")
        self.assertTrue(os.path.isfile(os.path.join(r.stdout, "WHAT")))

    def test_no_suite_listing_it_says_so(self):
        r = self.bash('fetch_source pkg old new')
        self.assertEqual((r.returncode, r.stdout), (1, ""))
        self.assertEqual(r.stderr, "  pkg: not in old\n  pkg: not in new\n"
                         "build_windows: no suite of old new has the source package pkg\n")

    def test_no_suite_serving_it_shows_what_apt_said(self):
        self.serve("old", "pkg", "1.0-1", "missing")
        r = self.bash('fetch_source pkg old new')
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        lines = r.stderr.splitlines()
        self.assertEqual(lines[:4], [
            "fetching the source of pkg 1.0-1 (old) with apt-get source",
            "  pkg 1.0-1: not served (404 Not Found) from old",
            "  pkg: not in new",
            "build_windows: could not fetch the source of pkg from old new; apt said:"])
        self.assertIn("  E: Failed to fetch http://mirror/pool/pkg_1.0.orig.tar.gz  404  Not Found"
                      " [IP: 10.0.0.1 80]", lines[4:])


if __name__ == "__main__":
    unittest.main()
