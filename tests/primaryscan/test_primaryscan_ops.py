"""The recording operations: per-name infos, finished name tables, first
statements, type comments, the defining statement and star imports."""
import pytest

import tarvtest
from duvadera import scopesweeper as ss
from primaryscanhelp import Preanalysed, Run

pytestmark = pytest.mark.native
P = "_CSingleScopePrimaryScanner__"


@pytest.fixture
def scanner(world, tmp_path):
    ana = world.Open(str(tmp_path / "o.py"), """
        class C:
            def m(self, x):
                pass
            @staticmethod
            def s(x):
                pass
            @classmethod
            def k(cls, x):
                pass
        def f(x):
            pass
        """)
    def Make(scope):
        s = world.Single(ana.fLocation, scope)
        s.Scan(1e18)
        return s
    return Make


@pytest.mark.parametrize("name, recorded", [
    ("x[i]", ["x[]", "x[i]"]), ("x[]", ["x[]"]), ("x[a[0]]", ["x[]", "x[a[0]]"]),
    ("x[0].y", []), ("x[0][1]", []), ("x[0", []), ("x['[']", ["x['[']", "x[]"]), ("x", ["x"]),
])
def test_subscripted_names(scanner, name, recorded):
    s = scanner("C")
    d = {}
    getattr(s, P + "AddPerName")(d, name, b"int")
    assert sorted(d) == recorded and all(v == b"int" for v in d.values())


def test_infos_collapse_into_sets(scanner):
    s = scanner("C")
    d = {}
    add = getattr(s, P + "AddPerName")
    add(d, "a", b"int")
    assert d == {"a": b"int"}
    add(d, "a", b"int")
    assert d == {"a": {b"int"}}
    add(d, "a", b"C()")
    assert d == {"a": {b"int", b"C()"}}


@pytest.mark.parametrize("infos, defined, used, hinted, result", [
    (b"int", None, None, None, b"int"),
    ({b"int", b"C()"}, b"0", b"2", None, b"C();int;:n0;:g2"),
    (b"int", "-1", None, None, b"int;:n-1"),
    ({b"int"}, None, None, None, b"int"),
    (b"int", b"1", None, b"1", b"int;:n1;:H1"),
])
def test_finished_name_tables(scanner, infos, defined, used, hinted, result):
    s = scanner("C")
    firsts = [{} if v is None else {"a": v} for v in (defined, used, hinted)]
    d = {"a": infos}
    getattr(s, P + "FinalizeNameDict")(d, *firsts)
    assert d == {"a": result}
    assert firsts == [{}, {}, {}]


def test_names_with_first_occurrences_only(scanner):
    s = scanner("C")
    d = {}
    defined, used, hinted = {"a": b"1", "p": "-1", "m": -1}, {"a": b"5", "u": b"7"}, {"h": b"4",
                                                                                     "a": b"9"}
    getattr(s, P + "FinalizeNameDict")(d, defined, used, hinted)
    assert d == {"a": b":H9", "p": b":n-1", "m": b":n-1", "u": b":g7", "h": b":H4"}
    domains = {"*": {b"imported", b":I(c) imported"}}
    getattr(s, P + "FinalizeNameDict")(domains, None, None, None)
    assert domains == {"*": b":I(c) imported;imported"}


def test_first_statement_dictionary(world, scanner):
    s = scanner("C")  # scanned: the index is past its body's five statements
    first = {}
    s._AddToFirstDict(b"n", first)
    s._AddToFirstDict("n", first)
    assert first == {"n": b"5"}


@pytest.mark.parametrize("text, scope, name, info, new_name, new_info", [
    ("# type: (int) -> None", "C.m", ":a0", b":yint", ":a1", b":sC|0| :yint"),
    ("# type: (int) -> None", "C.s", ":a0", b":yint", ":a0", b":sC|0| :yint"),
    ("# type: (int) -> None", "C.k", ":a0", b":yint", ":a1", b":sC|0| :yint"),
    ("#type:(int)", "f", ":a0", b":yint", ":a0", b":s :yint"),
    ("# type: int", "f", ":a0", b":yint", ":a0", b":yint"),
    ("# types: (int)", "f", ":a0", b":yint", ":a0", b":yint"),
    ("# type: (int)", "", ":a0", b":yint", ":a0", b":yint"),
    ("# type: (int)", "C.m", "v", b":yint", "v", b":sC|0| :yint"),
    ("# type: (int)", "C.m", ":a0", b"int", ":a0", b":sC|0| int"),
    ("# type: (int)", "f", ":a0", b":sX :yint", ":a0", b":sX :yint"),
    ("# type: (int)", "f", ":a0", b":tint|0|:", ":a0", b":tint|0|:"),
])
def test_type_comments(scanner, text, scope, name, info, new_name, new_info):
    s = scanner(scope)
    [stmt] = [l for l in __import__("primaryscanhelp").Named(text + "\n") if l.fToks]
    assert s._RewriteCommentInfo(stmt, name, info) == (new_name, new_info)


def test_non_comment_statements_are_left_alone(scanner):
    s = scanner("C.m")
    [stmt] = __import__("primaryscanhelp").Named("x = 1\n")
    assert s._RewriteCommentInfo(stmt, ":a0", b":yint") == (":a0", b":yint")


def test_defining_statement_pairs(world, tmp_path):
    # Pre-analysed: the parameter markers, a hint and a default; a
    # non-parameter pair between them does not shift the numbering.
    ana = world.Open(str(tmp_path / "d.py"), """
        class C:
            def m(self, x: int = 0, *r):
                pass
        """)
    [m] = [l for l in ana.fLogicalCache._fLogicalList if l.fToks[:2] == ("def", "m")]
    m.SetParsed(True)
    for pair in [("self", b":n"), ("x", b":n"), ("x", b":yint"), ("x", b"0"), ("z", b":g"),
                 ("r", b":n"), ("r", b":ttuple|0|:")]:
        m.AppendArgTypeEquiv(*pair)
    s = world.Single(ana.fLocation, "C.m")
    Run(s)
    te = s.fInfo.type_equivs
    assert te["self"] == b":a0;:l;:n-1"
    assert te["x"] == b":a1;:sC|0| 0;:sC|0| :yint;:n-1"
    assert te["r"] == b":a2;:ttuple|0|:;:n-1"
    assert te["z"] == b":g"
    assert s.fInfo._domains == {"self": b"argument", "x": b"argument", "r": b"argument"}


def test_star_import_records_the_imported_domain(world, tmp_path):
    ana = world.Open(str(tmp_path / "i.py"), "from m import *\nfrom n import a\n")
    star, plain = [l for l in ana.fLogicalCache._fLogicalList if l.fToks]
    for stmt, pairs in ((star, [("*", b":n"), ("*", b":fm *")]),
                        (plain, [("a", b":n"), ("*", b":nx"), ("a", b":fn a")])):
        stmt.SetParsed(True)
        for pair in pairs:
            stmt.AppendTypeEquiv(*pair)
    s = world.Single(ana.fLocation, "")
    Run(s)
    assert s.fInfo._domains == {"*": b"imported"}


@pytest.mark.parametrize("flags, error", [((), "AssertionError"), (("-O",), "TypeError")])
def test_assertion_modes(flags, error):
    out = tarvtest.run_python("""
import sys
from duvadera import scopesweeper as ss
from tarvbase import location
import singleton
from duvadera import manager
mgr = manager.CAnalysisManager()
mgr.fPrimaryScanName = ":p"
singleton.GetSingletons().fAnalysisMgr = mgr
loc = location.CreateFromName("/nonexistent/x.py")
try:
    ss.CSingleScopePrimaryScanner(loc, 3)
except Exception as e:
    print(type(e).__name__)
s = ss.CSingleScopePrimaryScanner(loc, "f")
try:
    s._CSingleScopePrimaryScanner__AddPerName({}, None, b"int")
except Exception as e:
    print(type(e).__name__, e)
""", *flags)
    lines = out.stdout.splitlines()
    assert lines[0] == error
    if error == "AssertionError":
        assert lines[1] == "AssertionError name is None for b'int' in %s in f|0|: " % (
            "file:/nonexistent/x.py") or lines[1].startswith("AssertionError name is None for b'int'")
    else:
        assert lines[1].startswith("TypeError")
