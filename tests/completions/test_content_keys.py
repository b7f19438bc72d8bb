"""Content keys against what the scans read: a file swapped while a run
scans it and swapped back before the next, its time put back each time, and
a symlinked package directory re-pointed to files with the same times. The
next run answers from the files as they are, and the one after reuses it."""
import os

import pytest

from test_database import answers, drive, flags  # noqa: F401  (a fixture)
from test_driver import make_project
from test_restart import rewrite_keeping_time, scans

# Replaces the victim, keeping its time, just before the scans first read it.
SWAP_IN_THE_SCAN = """
import os
import sys
import analysisdriver
from analysisdriver import analysis
from duvadera import utils

victim, replacement = sys.argv.pop(1), sys.argv.pop(1)
read, analyse = utils.ReadRegularFile, analysis.Analyse
analysing, swapped = [], []

def Analyse(*args):
    analysing.append(True)
    return analyse(*args)

def ReadSwapped(path, limit=-1):
    if analysing and path == victim and not swapped:
        st = os.stat(path)
        with open(path, "w") as f:
            f.write(replacement)
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
        swapped.append(path)
        print("swapped", path, file=sys.__stderr__)  # the user's, not the log
    return read(path, limit)

analysis.Analyse, utils.ReadRegularFile = Analyse, ReadSwapped
sys.exit(analysisdriver.main())
"""

SHAPES = os.path.join("pkg", "shapes.py")


@pytest.mark.parametrize("replacement", [("sides = 0", "edges = 0"),
                                         ("sides = 0", "sides = 0\n    edges = 4")],
                         ids=["same size", "other size"])
def test_a_file_swapped_during_the_run_and_back(tmp_path, flags, replacement):  # noqa: F811
    root = make_project(str(tmp_path / "proj"))
    db = str(tmp_path / "analysis.db")
    path = os.path.join(root, SHAPES)
    original = open(path).read()
    out, err = drive(flags, path, original.replace(*replacement), "--db", db, "--no-imports",
                     root, "main.py:5:3", code=SWAP_IN_THE_SCAN)
    assert "swapped %s" % path in err
    # The run answers from what its scans read.
    assert "edges" in answers(out)["main.py:5:3"][2]
    rewrite_keeping_time(path, original)
    out, _ = drive(flags, "--db", db, "--no-imports", root, "main.py:5:3")
    names = answers(out)["main.py:5:3"][2]
    assert "sides" in names and "edges" not in names
    again, _ = drive(flags, "--db", db, "--no-imports", root, "main.py:5:3")
    assert scans(again)[:2] == (0, 0) and answers(again) == answers(out)


def make_version(root, name, value, like=None):
    """A package `lib` whose module `mod` binds `name`; its files take the
    times of those of `like`."""
    os.makedirs(os.path.join(root, "lib"))
    for rel, text in (("__init__.py", ""), ("mod.py", "class Kind:\n    pass\n%s = %s\n"
                                            % (name, value))):
        path = os.path.join(root, "lib", rel)
        with open(path, "w") as f:
            f.write(text)
        if like is not None:
            st = os.stat(os.path.join(like, "lib", rel))
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
    return os.path.join(root, "lib")


@pytest.mark.parametrize("imports", [(), ("--no-imports",)], ids=["imports", "on request"])
def test_a_symlinked_package_repointed(tmp_path, flags, imports):  # noqa: F811
    root = str(tmp_path / "proj")
    os.makedirs(root)
    with open(os.path.join(root, "main.py"), "w") as f:
        f.write("from lib import mod\nmod.Kind\n")
    old = make_version(str(tmp_path / "v1"), "alpha", 1)
    new = make_version(str(tmp_path / "v2"), "beta", 22, like=str(tmp_path / "v1"))
    link = os.path.join(root, "lib")
    os.symlink(old, link)
    db = str(tmp_path / "analysis.db")
    args = ("--db", db) + imports + (root, "main.py:2:4")
    out, _ = drive(flags, *args)
    assert "alpha" in answers(out)["main.py:2:4"][2]
    os.remove(link)
    os.symlink(new, link)
    out, _ = drive(flags, *args)
    names = answers(out)["main.py:2:4"][2]
    assert "beta" in names and "alpha" not in names
    again, _ = drive(flags, *args)
    assert scans(again)[:2] == (0, 0) and answers(again) == answers(out)


def test_a_file_read_with_two_contents_gets_a_key_no_content_has(tmp_path):
    from analysisdriver import contentkeys
    from duvadera import utils
    from tarvbase import location
    path = str(tmp_path / "mod.py")
    with open(path, "w") as f:
        f.write("a = 1\n")
    reads = contentkeys.ContentReads()
    try:
        utils.ReadRegularFile(path)
        utils.ReadRegularFile(path, 3)  # a look at its start is no read of its content
        loc = location.CreateFromName(path)
        first = reads.keys[loc]
        assert first[1] == 6
        utils.ReadRegularFile(path)
        assert reads.keys[loc] == first
        rewrite_keeping_time(path, "b = 2\n")
        utils.ReadRegularFile(path)
        assert reads.keys[loc] == (first[0], -1, b"")
    finally:
        reads.Stop()
    rewrite_keeping_time(path, "c = 3\n")
    utils.ReadRegularFile(path)
    assert reads.keys[loc] == (first[0], -1, b"")
