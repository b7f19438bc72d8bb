"""tarvbase.fsprobe batch stat: StatFileSeq and StatAndCompareFileSeq."""
import os
import time

import pytest

from oshelpers import run_py
from tarvbase import fsprobe
from tarvbase.fsprobe import HIDDEN, StatAndCompareFileSeq, StatFileSeq

MISSING = object()


@pytest.fixture
def files(tmp_path):
    """Files with distinct sub-second times, sizes and modes, a directory and
    a link."""
    paths = []
    for i, name in enumerate(["a", ".x", "..y", "sub"]):
        p = tmp_path / name
        if name == "sub":
            p.mkdir()
        else:
            p.write_bytes(b"x" * (i * 100 + 7))
            os.chmod(p, 0o600 + i)
        os.utime(p, ns=(1_600_000_000_123_456_789 + i * 7_777_777, 1_700_000_000_987_654_321 + i * 1_111_111))
        paths.append(str(p))
    os.symlink("a", tmp_path / "link")
    paths.append(str(tmp_path / "link"))
    return paths


def test_module_attributes_and_docstrings():
    names = [n for n in vars(fsprobe) if not n.startswith("__")]
    assert names == ["StatFileSeq", "StatAndCompareFileSeq", "ListFilesAndDirs", "HIDDEN", "stat",
                     "lstat"]
    assert HIDDEN == -2 and type(HIDDEN) is int
    assert fsprobe.stat is os.stat and fsprobe.lstat is os.lstat
    assert StatFileSeq.__doc__ == (
        "Calls stat for each file in sequence and return list of values for each where value is "
        "the index_to_return'd element of the stat value for the file or default_value if the stat "
        "failed.  Signature is: statFileSeq(file_seq, index_to_return, default_value) -> [] ")
    assert fsprobe.ListFilesAndDirs.__doc__ == (
        "Recursively list all files in directory.  Does not follow symlinks")


@pytest.mark.parametrize("spec", [8, 0, 6, 7, 9, -1, -3, -4, -10, 1, 2, 3, 4, 5, -5, -9, True])
def test_values_equal_those_of_os_stat(files, spec):
    expected = [os.stat(p).st_mtime if spec == 8 else os.stat(p)[spec] for p in files]
    got = StatFileSeq(files, spec, None)
    assert got == expected
    assert [type(v) for v in got] == [type(v) for v in expected]


def test_nested_tuple_specification(files):
    spec = (8, HIDDEN, (6, (0,)), ())
    expected = [(os.stat(p).st_mtime, os.path.basename(p) == ".x", (os.stat(p)[6], (os.stat(p)[0],)), ())
                for p in files]
    assert StatFileSeq(tuple(files), spec, None) == expected


@pytest.mark.parametrize("seq_type", [list, tuple, lambda s: type("L", (list,), {})(s)])
def test_sequences_accepted(files, seq_type):
    assert StatFileSeq(seq_type(files), 6, None) == [os.stat(p)[6] for p in files]
    assert StatFileSeq(seq_type([]), 6, None) == []


@pytest.mark.parametrize("path, hidden", [
    ("{d}/.x", True), ("{d}/a", False), ("{d}/..y", False), ("{d}/sub/.", True),
    ("{d}/sub/..", False), (".x", False),
])
def test_hidden_flag(files, monkeypatch, path, hidden):
    d = os.path.dirname(files[0])
    monkeypatch.chdir(d)
    assert StatFileSeq([path.format(d=d)], HIDDEN, None) == [hidden]


def test_missing_and_unnameable_paths_give_default(files, tmp_path):
    bad = [str(tmp_path / "missing"), files[0] + "\0", files[0] + "/x", "", "x" * 5000]
    assert StatFileSeq(bad, 8, MISSING) == [MISSING] * len(bad)


def test_bytes_paths(files, capsys):
    assert StatFileSeq([files[0].encode()], 6, None) == [os.stat(files[0])[6]]
    capsys.readouterr()
    bad = files[0].encode() + b"\xff"
    assert StatFileSeq([bad], 6, MISSING) == [MISSING]
    err = capsys.readouterr().err
    assert "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff" in err
    assert err.endswith("Input string is: %r\n" % bad)


def test_replaced_bytes_path_is_looked_up_with_replacement_characters(tmp_path, capsys):
    (tmp_path / "n\ufffd").write_text("abc")
    assert StatFileSeq([str(tmp_path).encode() + b"/n\xff"], 6, None) == [3]


@pytest.mark.parametrize("spec, error, message", [
    ("x", TypeError, "Invalid return value specification"),
    ((8, [0]), TypeError, "Invalid return value specification"),
    (10, IndexError, None),
    (-11, IndexError, None),
    (2 ** 70, OverflowError, None),
])
def test_bad_specifications(files, spec, error, message):
    with pytest.raises(error, match=message):
        StatFileSeq(files, spec, None)


def test_deeply_nested_specification_raises_recursion_error(files):
    spec = 8
    for _ in range(100_000):
        spec = (spec,)
    with pytest.raises(RecursionError):
        StatFileSeq(files, spec, None)


@pytest.mark.parametrize("seq, message", [
    ([5], "every element of seq must be a string"),
    (["/tmp", None], "every element of seq must be a string"),
    (5, "file_seq must be a sequence"),
    ({}, "file_seq must be a sequence"),
    ({"a"}, "file_seq must be a sequence"),
])
def test_bad_sequences(seq, message):
    with pytest.raises(TypeError, match=message):
        StatFileSeq(seq, 8, None)


def test_names_os_listdir_could_not_decode_are_stated(tmp_path, monkeypatch):
    """Paths are encoded as os.fsencode does: lone surrogates from
    surrogateescape stand for their bytes; one it cannot encode ends the
    batch as os.fsencode fails."""
    (tmp_path / "sub").mkdir()
    with open(os.fsencode(tmp_path) + b"/sub/n\xff", "wb") as f:
        f.write(b"abc")
    (name,) = os.listdir(tmp_path / "sub")
    path = str(tmp_path / "sub" / name)
    assert name == "n\udcff"
    assert StatFileSeq([path, path + "x"], 6, None) == [3, None]
    assert StatAndCompareFileSeq([path], 6, None, [0]) == [(path, 3, 0)]
    seen = []
    monkeypatch.setattr(fsprobe, "stat", lambda p: seen.append(p) or os.stat(p))
    StatFileSeq([path], 6, None)
    assert seen == [os.fsencode(path)]
    with pytest.raises(UnicodeEncodeError):
        StatFileSeq([str(tmp_path), "/tmp/\ud800"], 8, None)


class TestReplacedStat:
    def test_replacement_called_with_encoded_path(self, files, monkeypatch):
        calls = []

        def fake(path):
            calls.append(path)
            return (11, 22, 33)
        monkeypatch.setattr(fsprobe, "stat", fake)
        assert StatFileSeq(files[:2], (-1, 0, HIDDEN), None) == [(33, 11, False), (33, 11, True)]
        assert calls == [os.fsencode(p) for p in files[:2]]

    def test_lstat_reads_the_link_itself(self, files, monkeypatch):
        monkeypatch.setattr(fsprobe, "stat", fsprobe.lstat)
        assert StatFileSeq([files[-1]], 0, None) == [os.lstat(files[-1]).st_mode]

    def test_oserror_gives_default(self, files, monkeypatch):
        def fails(path):
            raise PermissionError(path)
        monkeypatch.setattr(fsprobe, "stat", fails)
        assert StatFileSeq(files, 8, MISSING) == [MISSING] * len(files)

    @pytest.mark.parametrize("returns, error", [
        (lambda p: 5, TypeError), (lambda p: {}, TypeError), (lambda p: (1,), IndexError),
        (lambda p: object(), AttributeError),
    ])
    def test_non_status_values_raise(self, files, monkeypatch, returns, error):
        monkeypatch.setattr(fsprobe, "stat", returns)
        with pytest.raises(error):
            StatFileSeq(files, 8 if error is AttributeError else 3, None)

    def test_other_errors_end_the_batch(self, files, monkeypatch):
        def fails(path):
            raise ValueError("no")
        monkeypatch.setattr(fsprobe, "stat", fails)
        with pytest.raises(ValueError, match="no"):
            StatFileSeq(files, 8, None)

    def test_looked_up_for_each_path(self, files, monkeypatch, kept_globals):
        kept_globals(fsprobe)
        seen = []

        def once(path):
            seen.append(path)
            del fsprobe.stat
            return os.stat(path)
        monkeypatch.setattr(fsprobe, "stat", once)
        with pytest.raises(AttributeError):
            StatFileSeq(files, 8, None)
        assert len(seen) == 1

    def test_none_values_become_default(self, files, monkeypatch):
        monkeypatch.setattr(fsprobe, "stat", lambda p: (None, 1))
        assert StatFileSeq(files[:2], 0, MISSING) == [MISSING, MISSING]


class TestCompare:
    def test_equal_old_values_give_nothing(self, files):
        old = StatFileSeq(files, 8, None)
        assert StatAndCompareFileSeq(files, 8, None, old) == []
        assert StatAndCompareFileSeq(tuple(files), 8, None, tuple(old)) == []

    def test_changed_and_missing_entries(self, files, tmp_path):
        paths = files[:3] + [str(tmp_path / "missing")]
        old = StatFileSeq(paths, 6, None)
        with open(paths[1], "ab") as f:
            f.write(b"more")
        old[2] = "stale"
        out = StatAndCompareFileSeq(paths, 6, None, old)
        assert out == [(paths[1], old[1] + 4, old[1]), (paths[2], os.stat(paths[2])[6], "stale")]
        assert out[0][0] is paths[1]

    def test_short_old_list_compared_with_default(self, files):
        new = StatFileSeq(files[:3], 6, None)
        assert StatAndCompareFileSeq(files[:3], 6, None, new[:1]) == [
            (files[1], new[1], None), (files[2], new[2], None)]

    def test_same_default_object_counts_as_equal(self, tmp_path):
        class AlwaysDifferent:
            def __ne__(self, other):
                return True
        d = AlwaysDifferent()
        assert StatAndCompareFileSeq([str(tmp_path / "missing")], 8, d, []) == []

    def test_comparison_error_ends_the_batch(self, files):
        class Raises:
            def __ne__(self, other):
                raise ArithmeticError
        with pytest.raises(ArithmeticError):
            StatAndCompareFileSeq(files, 8, None, [Raises()])

    def test_old_values_must_be_a_sequence(self, files):
        with pytest.raises(TypeError, match="old_val_seq must be a sequence"):
            StatAndCompareFileSeq(files, 8, None, 5)


@pytest.mark.parametrize("fn, args", [
    (StatFileSeq, ([], 8)), (StatFileSeq, ([], 8, None, 1)),
    (StatAndCompareFileSeq, ([], 8, None)),
])
def test_argument_counts(fn, args):
    with pytest.raises(TypeError, match=r"^%s\(\) takes exactly" % fn.__name__):
        fn(*args)


def test_paths_near_path_max(tmp_path):
    # Components of 200 bytes up to just below PATH_MAX (4096 with its NUL).
    fd = os.open(tmp_path, os.O_RDONLY)
    path = str(tmp_path)
    try:
        while len(path) + 201 < 4095:
            os.mkdir("d" * 200, dir_fd=fd)
            nfd = os.open("d" * 200, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = nfd
            path += "/" + "d" * 200
        name = "f" * (4094 - len(path) - 1)
        with open(os.open(name, os.O_CREAT | os.O_WRONLY, dir_fd=fd), "w") as f:
            f.write("12345")
    finally:
        os.close(fd)
    deep = path + "/" + name
    assert len(deep.encode()) == 4094
    assert StatFileSeq([deep, deep + "/x"], 6, None) == [5, None]


def test_other_threads_run_while_a_batch_waits_in_stat(tmp_path):
    slow = tmp_path / "slow"
    slow.write_text("x")
    code = """
import threading, time
from tarvbase.fsprobe import StatFileSeq
ticks = 0
done = False
def spin():
    global ticks
    while not done:
        ticks += 1
t = threading.Thread(target=spin)
t.start()
while ticks == 0:
    pass
before = ticks
values = StatFileSeq([%(p)r, %(p)r + "/missing"], 6, None)
during = ticks - before
done = True
t.join()
# Two batches at once wait side by side.
start = time.monotonic()
out = []
ts = [threading.Thread(target=lambda: out.append(StatFileSeq([%(p)r], 6, None))) for _ in range(2)]
for x in ts: x.start()
for x in ts: x.join()
result = values, during, out, time.monotonic() - start
""" % {"p": str(slow)}
    values, during, out, both = run_py(code, {"OSSHIM_SLOW_STAT": str(slow),
                                              "OSSHIM_SLOW_STAT_MS": "400"})[0]
    assert values == [1, None]
    assert during > 1000
    assert out == [[1], [1]]
    assert both < 0.75
