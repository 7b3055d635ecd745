"""scripts/lib/demo_files.sh, the demo files that the Windows zip packs, on a
small fixture repository:

- with a commit, the committed files are packed, whatever the working tree
  holds, and each file that differs is named, once;
- without a repository of its own (an unpacked tarball, even one unpacked
  inside another repository), the working tree is packed, and it says so.

    python3 -m unittest -v test_demo_files   (from tests/scripts)
"""

import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
LIB = os.path.join(ROOT, "scripts", "lib", "demo_files.sh")

COMMITTED = {
    "shaders/scene.frag": "scene v1\n",
    "shaders/post.frag": "post v1\n",
    "sync/demo_a.track": "track a v1",
    "sync/demo_b.track": "track b v1",
    "sync/text/a.txt": "0 1 step\n",
    "vanterra.mp3": "mp3 v1",
}


class DemoFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="demo-files-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.env = dict(os.environ, HOME=self.dir, GIT_CONFIG_NOSYSTEM="1",
                        GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t",
                        GIT_COMMITTER_EMAIL="t@t")

    def write(self, root, files):
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    def git(self, root, *args):
        subprocess.run(["git", "-C", root] + list(args), env=self.env, check=True,
                       stdout=subprocess.DEVNULL)

    def repo(self, name):
        root = os.path.join(self.dir, name)
        self.write(root, COMMITTED)
        self.git(self.dir, "init", "-q", root)
        self.git(root, "add", ".")
        self.git(root, "commit", "-q", "-m", "demo")
        return root

    def edit_working_tree(self, root):
        """What a maker's tree holds between commits."""
        self.write(root, {"sync/demo_a.track": "track a edited",        # changed
                          "sync/demo_new.track": "new track",           # untracked
                          "sync/text/editor.layout": "layout",          # untracked
                          "shaders/extra.frag": "staged only\n",        # added, not committed
                          "README.md": "outside the packed paths\n"})
        os.remove(os.path.join(root, "shaders", "post.frag"))           # deleted
        self.git(root, "add", "shaders/extra.frag")

    def pack(self, root):
        dest = os.path.join(self.dir, "out")
        shutil.rmtree(dest, ignore_errors=True)
        os.mkdir(dest)
        run = subprocess.run(["bash", "-c", 'set -euo pipefail; source "$0"; demo_files "$1" "$2" pack',
                              LIB, root, dest], env=self.env, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        packed = {}
        for base, _, names in os.walk(dest):
            for name in names:
                path = os.path.join(base, name)
                with open(path) as f:
                    packed[os.path.relpath(path, dest)] = f.read()
        return packed, run.stdout.splitlines()

    def test_the_committed_files_are_packed_and_each_difference_named(self):
        root = self.repo("demo")
        self.edit_working_tree(root)
        packed, lines = self.pack(root)
        self.assertEqual(packed, COMMITTED)
        head = subprocess.run(["git", "-C", root, "rev-parse", "--short=12", "HEAD"], env=self.env,
                              capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(lines[0], "pack: demo files from the commit %s (HEAD)" % head)
        self.assertEqual(sorted(lines[1:]), [
            "pack: left out, not committed: shaders/extra.frag",
            "pack: left out, not committed: sync/demo_new.track",
            "pack: left out, not committed: sync/text/editor.layout",
            "pack: packed as committed, changed in the working tree: shaders/post.frag",
            "pack: packed as committed, changed in the working tree: sync/demo_a.track",
        ])

    def test_a_clean_tree_is_packed_with_one_line(self):
        root = self.repo("demo")
        packed, lines = self.pack(root)
        self.assertEqual(packed, COMMITTED)
        self.assertEqual(len(lines), 1, lines)

    def test_without_a_repository_of_its_own_the_working_tree_is_packed(self):
        outer = self.repo("outer")  # a tarball unpacked inside another repository
        cases = [("a plain folder", os.path.join(self.dir, "tarball")),
                 ("inside another repository", os.path.join(outer, "unpacked"))]
        for name, root in cases:
            with self.subTest(case=name):
                self.write(root, COMMITTED)
                self.write(root, {"sync/demo_a.track": "track a edited"})
                packed, lines = self.pack(root)
                self.assertEqual(packed, dict(COMMITTED, **{"sync/demo_a.track": "track a edited"}))
                self.assertEqual(lines, ["pack: no commit to pack from in %s: packing its working tree as it is"
                                         % root])


if __name__ == "__main__":
    unittest.main()
