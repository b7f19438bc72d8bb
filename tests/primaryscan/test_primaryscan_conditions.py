"""Simple conditionals of stub files: which tests are simple, and which
bindings carry the condition."""
import pytest

from duvadera import scopesweeper as ss, treeinspect as ti
from primaryscanhelp import Run

pytestmark = pytest.mark.native

STUB = """
import sys
if sys.version_info >= (3, 8):
    x = 1
    if hasattr(os, 'fork'):
        n = 1
    else:
        n = 2
    # a comment at a lower indent
  # another
    w = 1
else:
    x = 2
y = 3
if hasattr(os, 'fork'): z = 1
z2 = 1
if sys.version_info < (3,):
    e = 1
elif sys.version_info < (3, 5):
    e = 2
else:
    e = 3
if sys.version_info[:2] >= (3, 10):
    v = 1
if sys.platform == 'win32':
    v = 2
if sys.version_info >= (3, 9):
    u = 1
if flag:
    u = 2
if sys.platform == "win32":
    class K:
        def m(self): ...

    k = 1
if sys.version_info >= (3, 8) and sys.version_info < (3, 12):
    j = 1
else:
    j = 2
if sys.version_info >= (3, 12):
    i = 1
else: i = 2
if sys.platform != "win32":
    if sys.version_info >= (3, 10):
        q = 1
    elif flag:
        q = 2
    else:
        q = 3
    r = 1
if sys.platform == "linux" and (sys.version_info < (3, 9) or sys.version_info >= (3, 12)):
    p = 1
elif sys.platform == "darwin": p = 2
else:
    p = 3
if (sys.version_info >= (3, 8)):
    o = 1
elif not sys.version_info >= (3, 6):
    o = 2
"""


def Scan(world, tmp_path, name, text=STUB):
    ana = world.Open(str(tmp_path / name), text)
    s = world.Single(ana.fLocation, "")
    Run(s)
    return s.fInfo.type_equivs


def Infos(value):
    return set(i for i in value.split(b";") if not i.startswith((b":n", b":g")))


def test_stub_bindings_carry_their_condition(world, tmp_path):
    te = Scan(world, tmp_path, "s.PYI")
    v38 = b":I(sys.version_info>=(3,8)) "
    assert Infos(te["x"]) == {v38 + b":tint|0|: 1", b":I(not sys.version_info>=(3,8)) :tint|0|: 2"}
    assert Infos(te["n"]) == {v38 + b":tint|0|: 1", v38 + b":tint|0|: 2"}  # nested: outer only
    assert Infos(te["w"]) == {v38 + b":tint|0|: 1"}  # comments do not end the block
    assert Infos(te["y"]) == {b":tint|0|: 3"}
    assert Infos(te["z"]) == {b":tint|0|: 1"} and Infos(te["z2"]) == {b":tint|0|: 1"}
    # an elif or else runs when no earlier test held
    assert Infos(te["e"]) == {
        b":I(sys.version_info<(3,)) :tint|0|: 1",
        b":I(not sys.version_info<(3,) and sys.version_info<(3,5)) :tint|0|: 2",
        b":I(not sys.version_info<(3,) and not sys.version_info<(3,5)) :tint|0|: 3"}
    assert Infos(te["v"]) == {b":I(sys.version_info[: 2]>=(3,10)) :tint|0|: 1",
                              b":I(sys.platform=='win32') :tint|0|: 2"}
    # a blank line after a nested body does not end the block
    assert Infos(te["k"]) == {b':I(sys.platform=="win32") :tint|0|: 1'}
    # a joined test stays whole, so that its else block negates all of it
    j = b"(sys.version_info>=(3,8)and sys.version_info<(3,12))"
    assert Infos(te["j"]) == {b":I(" + j + b") :tint|0|: 1", b":I(not " + j + b") :tint|0|: 2"}
    assert Infos(te["u"]) == {b":I(sys.version_info>=(3,9)) :tint|0|: 1", b":tint|0|: 2"}
    # nested tests join the enclosing one; one the evaluator cannot answer
    # leaves its block, and the rest of its statement, under the enclosing one
    w32 = b'sys.platform!="win32"'
    assert Infos(te["q"]) == {b":I(" + w32 + b" and sys.version_info>=(3,10)) :tint|0|: 1",
                              b":I(" + w32 + b") :tint|0|: 2", b":I(" + w32 + b") :tint|0|: 3"}
    assert Infos(te["r"]) == {b":I(" + w32 + b") :tint|0|: 1"}
    # parentheses and "not" in a test
    lin = (b'(sys.platform=="linux"and(sys.version_info<(3,9)or '
           b'sys.version_info>=(3,12)))')
    assert Infos(te["p"]) == {
        b":I(" + lin + b") :tint|0|: 1",
        b":I(not " + lin + b' and sys.platform=="darwin") :tint|0|: 2',
        b":I(not " + lin + b' and not sys.platform=="darwin") :tint|0|: 3'}
    assert Infos(te["o"]) == {
        b":I(((sys.version_info>=(3,8)))) :tint|0|: 1",
        b":I(not ((sys.version_info>=(3,8))) and (not sys.version_info>=(3,6))) :tint|0|: 2"}
    # an inline else body runs when the test is false
    assert Infos(te["i"]) == {b":I(not sys.version_info>=(3,12)) :tint|0|: 2",
                              b":I(sys.version_info>=(3,12)) :tint|0|: 1"}


def test_no_condition_outside_stubs(world, tmp_path):
    te = Scan(world, tmp_path, "s.py")
    assert all(b":I(" not in v for v in te.values())


@pytest.mark.parametrize("test, simple", [
    ("sys.version_info >= (3, 8)", True), ("sys.version_info < [3]", True),
    ("sys.version_info[:2] >= (3, 10)", True), ("sys.version_info[0] == (3,)", True),
    ("hasattr(os, 'fork')", True),
    ("sys.version_info[0] >= 3", False), ("sys.version_info >= (3, 8) and flag", False),
    ("sys.version_info is None", False), ("not sys.version_info >= (3, 8)", True),
    ("(sys.version_info >= (3, 8))", True), ("sys.version_info >= (3, 011)", False),
    ("sys.platform == 'linux' and (sys.version_info < (3, 9) or not sys.version_info >= (3,))",
     True), ("(sys.platform == 'linux'", False),
    ("sys.platform == 'win32'", True), ("sys.platform != \"darwin\"", True),
    ("sys.version_info >= (3, 8) and sys.version_info < (3, 12)", True),
    ("sys.platform != 'win32' and sys.platform != 'darwin' or sys.version_info >= (3, 9)", True),
    ("sys.platform == 'linux' and flag", False), ("sys.platform < 'x'", False),
    ("sys.platform == win32", False), ("sys.platform == 'a' 'b'", False),
    ("sys.version_info >= (3,) and", False), ("sys.platform.startswith('linux')", False),
    ("hasattr(os, fork)", False), ("hasattr(os.path, 'sep')", False),
    ("sys.version_info[0 >= (3,)", False), ("", False),
])
def test_simple_tests(world, tmp_path, test, simple):
    from duvadera import _quickops
    ana = world.Open(str(tmp_path / "t.pyi"), "x = 1\n")
    s = world.Single(ana.fLocation, "")
    toks = _quickops.Tokenize(test)
    assert s._IsSimpleCondition(toks) is simple
    assert s._IsSimpleConditionParsable(toks + [";"]) is False


class Interrupt(BaseException):
    pass


class RaisingAnalyzer(ti.CPGenAnalyzerImpl):
    error = ValueError

    def ParseTokenListToNode(self, tok_list, in_async_def):
        raise self.error("no")


def test_parse_check_discards_only_ordinary_errors(world, tmp_path):
    analyzer = RaisingAnalyzer((3, 11, 0))
    world.mgr.fPyiLogicalAnalyzer = analyzer
    ana = world.Open(str(tmp_path / "t.pyi"), "x = 1\n")
    s = world.Single(ana.fLocation, "")
    toks = ["hasattr", "(", "os", ",", "'fork'", ")"]
    assert s._IsSimpleCondition(toks) is False
    RaisingAnalyzer.error = Interrupt
    try:
        with pytest.raises(Interrupt):
            s._IsSimpleCondition(toks)
    finally:
        RaisingAnalyzer.error = ValueError
    world.mgr.fPyiLogicalAnalyzer = None
    t = world.Single(ana.fLocation, "")
    assert t._IsSimpleConditionParsable(toks) is False  # no analyzer: not parsable
