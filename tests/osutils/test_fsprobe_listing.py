"""tarvbase.fsprobe.ListFilesAndDirs."""
import errno
import os
import threading

import pytest

from oshelpers import run_py
from tarvbase.fsprobe import ListFilesAndDirs


def reference(root, recurse, hidden):
    """The listing built from os.scandir, which reads entries in the same order;
    names that are not UTF-8 are left out."""
    files, dirs = [], []

    def walk(d):
        for e in os.scandir(d):
            if e.name.startswith(".") and not hidden:
                continue
            try:
                e.name.encode()
            except UnicodeEncodeError:
                continue
            path = d + "/" + e.name
            try:
                is_dir = e.is_dir()
            except OSError:
                is_dir = False
            (dirs if is_dir else files).append(path)
            if is_dir and recurse and not e.is_symlink():
                walk(path)
    walk(root)
    return files, dirs


@pytest.fixture
def tree(tmp_path):
    """a (file), b/ (with c and d/e), .h (file), .hd/ (with f), l -> b, up -> ..,
    z (file)."""
    root = tmp_path / "root"
    (root / "b" / "d").mkdir(parents=True)
    (root / ".hd").mkdir()
    for name in ["a", "b/c", "b/d/e", ".h", ".hd/f", "z"]:
        (root / name).write_text(name)
    os.symlink("b", root / "l")
    os.symlink("..", root / "up")
    return str(root)


def test_example_tree(tree):
    files, dirs = ListFilesAndDirs(tree, 1, 0)
    rel = lambda paths: sorted(os.path.relpath(p, tree) for p in paths)
    assert rel(files) == ["a", "b/c", "b/d/e", "z"]
    assert rel(dirs) == ["b", "b/d", "l", "up"]
    files_h, dirs_h = ListFilesAndDirs(tree, 1, 1)
    assert rel(files_h) == [".h", ".hd/f", "a", "b/c", "b/d/e", "z"]
    assert rel(dirs_h) == [".hd", "b", "b/d", "l", "up"]


@pytest.mark.parametrize("recurse", [0, 1])
@pytest.mark.parametrize("hidden", [0, 1])
def test_pre_order_in_directory_order(tree, recurse, hidden):
    got = ListFilesAndDirs(tree, recurse, hidden)
    assert type(got) is tuple
    assert got == reference(tree, recurse, hidden)


@pytest.mark.parametrize("extra", [(), (None,), ("x", [1])])
def test_extra_arguments_ignored(tree, extra):
    assert ListFilesAndDirs(tree.encode(), True, False, *extra) == reference(tree, 1, 0)


@pytest.mark.parametrize("args", [(), ("/tmp", 1), ("/tmp", 1, 0, 1, 2, 3), ("/tmp", 1.0, 0),
                                  ("/tmp", 1, "x")])
def test_argument_errors(args):
    with pytest.raises(TypeError):
        ListFilesAndDirs(*args)


def test_dir_must_be_text():
    with pytest.raises(TypeError, match="arg must be an unicode object or a utf8 encoded str object"):
        ListFilesAndDirs(5, 1, 0)


@pytest.mark.parametrize("path", ["{root}/missing", "{root}/a", "{root}\0/b"])
def test_unreadable_directory(tree, path):
    path = path.format(root=tree)
    with pytest.raises(OSError, match="^Cannot read directory: %s$" % path.split("\0")[0]):
        ListFilesAndDirs(path, 1, 0)


def test_links_that_cannot_be_followed(tmp_path, capsys):
    os.symlink("nowhere", tmp_path / "dangling")
    os.symlink("loop2", tmp_path / "loop1")
    os.symlink("loop1", tmp_path / "loop2")
    files, dirs = ListFilesAndDirs(str(tmp_path), 1, 0)
    assert sorted(files) == [str(tmp_path / n) for n in ["dangling", "loop1", "loop2"]]
    assert dirs == []
    out = capsys.readouterr().out.splitlines()
    assert sorted(out) == ["failed stat in fsprobe.IsDir: errno = %d, filename = %s"
                           % (errno.ELOOP, tmp_path / n) for n in ["loop1", "loop2"]]


def test_undecodable_names_left_out(tree, capsys):
    sub = os.path.join(tree, "b")
    open(os.path.join(os.fsencode(sub), b"bad\xff"), "w").close()
    os.mkdir(os.path.join(os.fsencode(tree), b"dir\xfe"))
    assert ListFilesAndDirs(tree, 1, 0) == reference(tree, 1, 0)
    assert all("bad" not in p and "dir" not in p for p in ListFilesAndDirs(tree, 1, 0)[0])
    assert capsys.readouterr() == ("", "")


def test_undecodable_dir_argument_reported_and_replaced(tmp_path, capsys):
    (tmp_path / "x\ufffd").mkdir()
    (tmp_path / "x\ufffd" / "f").write_text("")
    root = os.fsencode(tmp_path) + b"/x\xff"
    assert ListFilesAndDirs(root, 1, 0) == ([str(tmp_path / "x\ufffd" / "f")], [])
    assert "Input string is: %r\n" % root in capsys.readouterr().err


def test_directory_named_as_os_listdir_gives_it(tmp_path):
    """A directory whose name did not decode, passed as the str os.listdir
    gives: its entries carry that str, and its own undecodable names are
    still left out."""
    raw = os.fsencode(tmp_path) + b"/d\xfe"
    os.mkdir(raw)
    os.mkdir(raw + b"/s")
    for name in (b"f", b"s/g", b"bad\xff"):
        open(raw + b"/" + name, "w").close()
    (name,) = os.listdir(tmp_path)
    root = str(tmp_path / name)
    files, dirs = ListFilesAndDirs(root, 1, 0)
    assert sorted(files) == [root + "/f", root + "/s/g"] and dirs == [root + "/s"]


def test_deep_tree_in_a_small_thread_stack(tmp_path):
    # 800 levels: a recursive walk with a 2000-byte buffer per level would
    # need several times the 256 KiB of the thread's stack.
    root = str(tmp_path)
    levels = [root]
    fd = os.open(root, os.O_RDONLY)
    for _ in range(800):
        os.mkdir("d", dir_fd=fd)
        fd, old_fd = os.open("d", os.O_RDONLY, dir_fd=fd), fd
        os.close(old_fd)
        levels.append(levels[-1] + "/d")
    os.close(os.open("f", os.O_CREAT, dir_fd=fd))
    os.close(fd)
    deep = levels[-1]
    out = []
    old = threading.stack_size(256 * 1024)
    try:
        t = threading.Thread(target=lambda: out.append(ListFilesAndDirs(root, 1, 0)))
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
        # Too deep for the recursive clean-up of temporary directories; paths
        # relative to the working directory keep each step short.
        cwd = os.getcwd()
        os.chdir(deep)
        try:
            os.unlink("f")
            for _ in range(800):
                os.chdir("..")
                os.rmdir("d")
        finally:
            os.chdir(cwd)
    files, dirs = out[0]
    assert files == [deep + "/f"]
    assert dirs == levels[1:]


def make_near_path_max(tmp_path):
    """A directory whose path is about 3900 bytes, made relative to descriptors."""
    fd = os.open(tmp_path, os.O_RDONLY)
    path = str(tmp_path)
    while len(path) + 201 < 3900:
        os.mkdir("d" * 200, dir_fd=fd)
        nfd = os.open("d" * 200, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = nfd
        path += "/" + "d" * 200
    return path, fd


def test_paths_longer_than_the_fixed_buffer(tmp_path):
    path, fd = make_near_path_max(tmp_path)
    try:
        os.mkdir("sub", dir_fd=fd)
        os.symlink("sub", "lsub", dir_fd=fd)
        os.symlink("f", "lf", dir_fd=fd)
        os.close(os.open("f", os.O_CREAT, dir_fd=fd))
    finally:
        os.close(fd)
    files, dirs = ListFilesAndDirs(str(tmp_path), 1, 0)
    assert sorted(files) == [path + "/f", path + "/lf"]
    assert dirs[-2:] in ([path + "/sub", path + "/lsub"], [path + "/lsub", path + "/sub"])


def test_subdirectory_past_path_max_fails_with_its_path(tmp_path):
    path, fd = make_near_path_max(tmp_path)
    name = "e" * (4100 - len(path))
    try:
        os.mkdir(name, dir_fd=fd)
    finally:
        os.close(fd)
    with pytest.raises(OSError) as info:
        ListFilesAndDirs(str(tmp_path), 1, 0)
    assert info.value.errno == errno.ENAMETOOLONG
    assert info.value.filename == path + "/" + name


@pytest.mark.parametrize("var", ["OSSHIM_FAIL_OPENDIR", "OSSHIM_FAIL_READDIR"])
def test_unreadable_subdirectory_fails_the_call(tree, var):
    sub = tree + "/b/d"
    code = """
from tarvbase.fsprobe import ListFilesAndDirs
try:
    ListFilesAndDirs(%r, 1, 0)
    result = None
except OSError as e:
    result = str(e)
""" % tree
    assert run_py(code, {var: sub})[0] == "Cannot read directory: " + sub
