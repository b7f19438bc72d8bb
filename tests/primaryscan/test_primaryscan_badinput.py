"""Bad input: odd equivalence lists, handlers that raise, abandon or destroy
mid-scan, and very large or deep files."""
import random

import pytest

from duvadera import scopesweeper as ss
from primaryscanhelp import Run
from tarvtest import fuzz_call

pytestmark = pytest.mark.native


@pytest.mark.parametrize("pair", [
    ("x", "not bytes"), (3, b":n"), ["x", b":n"], ("x",), ("x", b":n", 1), "x", (None, b"int"),
])
def test_odd_equivalences_raise(world, tmp_path, pair):
    ana = world.Open(str(tmp_path / "b.py"), "x = 1\n")
    [stmt] = [l for l in ana.fLogicalCache._fLogicalList if l.fToks]
    stmt.SetParsed(True)
    stmt.AppendTypeEquiv("y", b":n")
    stmt.fTypeEquivs.append(pair)
    err = fuzz_call(Run, world.Single(ana.fLocation, ""),
                    expect=(TypeError, ValueError, AssertionError))
    assert isinstance(err, (TypeError, ValueError, AssertionError))


def test_equivalence_fuzz(world, tmp_path):
    rnd = random.Random(7)
    values = [None, 3, "x", b"x", b":n", b":g", ("x", b":n"), ("x[", b"int"), ("self.a", b"int"),
              (b"\xff", b"int"), ("x", None), ("", b""), ("*", b":n")]
    for _ in range(300):
        ana = world.Open(str(tmp_path / "f.py"), "x = 1\n")
        [stmt] = [l for l in ana.fLogicalCache._fLogicalList if l.fToks]
        stmt.SetParsed(True)
        for _ in range(rnd.randrange(4)):
            v = rnd.choice(values)
            if isinstance(v, tuple):
                stmt.AppendTypeEquiv(*v)
        fuzz_call(Run, world.Single(ana.fLocation, ""),
                  expect=(TypeError, ValueError, UnicodeDecodeError))


@pytest.mark.parametrize("action", ["raise", "destroy", "abandon"])
def test_handlers_mid_scan(world, tmp_path, action):
    ana = world.Open(str(tmp_path / "h.py"), "class C:\n    def m(self): pass\nx = 1\n")
    s = world.WholeFile(ana.fLocation)

    def OnAdd(record):
        if action == "raise":
            raise KeyError("handler")
        if action == "destroy":
            s.destroy()
        else:
            ana.Etherealize()
    world.cache.on_add = OnAdd
    result = fuzz_call(s.Scan, 1e18, expect=(KeyError, TypeError, ValueError, AttributeError))
    if action == "abandon":
        assert result is ss.kScanAbandoned
    # whatever happened, a later call answers without crashing
    fuzz_call(s.Scan, 1e18, expect=(KeyError, TypeError, ValueError, AttributeError))


def test_large_and_deep_files(world, tmp_path):
    depth = 1000
    deep = "".join("    " * i + "def f%d():\n" % i for i in range(depth)) + "    " * depth + "x = 1\n"
    ana = world.Open(str(tmp_path / "deep.py"), deep)
    assert Run(world.WholeFile(ana.fLocation))[0] is ss.kFinishedScanning
    assert len(world.cache.records) == depth + 1
    big_name = "n" * (1 << 20)
    many = "".join("v%d = %d\n" % (i, i) for i in range(20000))
    text = "%s = 1\n%sx[0 = 1\ny[ = 2\n" % (big_name, many)  # unclosed to the end
    ana = world.Open(str(tmp_path / "big.py"), text)
    assert Run(world.WholeFile(ana.fLocation))[0] is ss.kFinishedScanning
    module = world.cache.records[""]
    assert big_name in module.type_equivs and "v19999" in module.type_equivs
