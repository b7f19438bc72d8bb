"""Import statements and the import-name functions."""
import pytest

from harness import Src

IMPORTS = [
    ("import os", [("os", None)]),
    ("import a.b.c", [("a.b.c", None)]),
    ("import a . b", [("a.b", None)]),
    ("import a.b as c", [("a.b", "c")]),
    ("import a as b", [("a", "b")]),
    ("import a, b.c as d, e", [("a", None), ("b.c", "d"), ("e", None)]),
]


@pytest.mark.parametrize("text, records", IMPORTS, ids=[i[0] for i in IMPORTS])
def test_import_statements(ti, sp, p38, text, records):
    node = p38.parse(text)
    assert isinstance(node, ti.CImportNamesStmt)
    assert [sp.AsName(r) for r in node.GetAsNameList()] == records


# statement, grammar, GetFromString, GetImportStar, names, _GetImportIndex
FROMS = [
    ("from m import x", "3.8", "m", False, [("x", None)], 2),
    ("from m import (x)", "3.8", "m", False, [("x", None)], 2),
    ("from .m import x", "3.8", ".m", False, [("x", None)], 3),
    ("from a.b import c as d", "3.8", "a.b", False, [("c", "d")], 2),
    ("from . import x", "3.8", ".", False, [("x", None)], 2),
    ("from ..m import (a as b, c)", "3.8", "..m", False, [("a", "b"), ("c", None)], 4),
    ("from ...p.q import r", "3.8", "...p.q", False, [("r", None)], 3),
    ("from ...p.q import r", "2.7", "...p.q", False, [("r", None)], 5),
    ("from .... import r", "3.8", "....", False, [("r", None)], 3),
    ("from m import *", "3.8", "m", True, [("*", None)], 2),
    ("from m import (a,)", "3.8", "m", False, [("a", None)], 2),
    ("from m import a, b,", "3.8", "m", False, [("a", None), ("b", None)], 2),
]


@pytest.mark.parametrize("text, grammar, module, star, names, index", FROMS,
                         ids=[f"{f[1]}:{f[0]}" for f in FROMS])
def test_from_statements(ti, sp, parsers, text, grammar, module, star, names, index):
    node = parsers[grammar].parse(text)
    assert isinstance(node, ti.CFromImportStmt)
    assert node.GetFromString() == module
    assert node.GetImportStar() is star
    assert [sp.AsName(r) for r in node.GetAsNameList()] == names
    assert node._GetImportIndex() == index


@pytest.mark.native
def test_import_name_functions(ti, sp, p38, node, leaf):
    dotted = p38.parse("import a.b").GetChild(1)
    assert isinstance(dotted, ti.CDottedName)
    assert [sp.AsName(r) for r in ti._ProcessAsNamesList(dotted)] == [("a.b", None)]
    assert [sp.AsName(r) for r in ti._ProcessAsNamesList(leaf("x"))] == [("x", None)]
    three = node(ti.CNode, [leaf("a"), leaf("to"), leaf("b")])
    assert sp.AsName(ti._ProcessSingleModuleNameAs(three)) == ("atob", None)
    assert ti._TextForImportName([]) == ""
    stmt = p38.parse("from ..m import (a as b, c)")
    assert ti._TextForImportName([stmt]) == ti._TextForImportName((stmt,)) == "from..mimport(aasb,c)"
    x = leaf("x")
    two = node(ti.CNode, [leaf("x"), x, stmt, leaf("y")])
    assert ti._GetMatchingChildToken(leaf("x"), "x") == -1
    assert ti._GetMatchingChildToken(two, "x") == 0
    assert ti._GetMatchingChildToken(two, "z") == -1
    assert ti._GetMatchingChildToken(node=two, text=None) == 2
    assert ti._GetMatchingChildToken(node(ti.CNode, [leaf("a")]), None) == -1
    bare = node(ti.CFromImportStmt, [leaf("from"), leaf("import"), leaf("x")])
    assert (bare.GetFromString(), bare.GetImportStar()) == (None, False)
    assert node(ti.CFromImportStmt, [leaf("x"), leaf("*")]).GetImportStar() is False


# function, arguments, exception type, message fragment
FAILURES = [
    ("_ProcessAsNamesList", (None,), AttributeError, "'GetChildCount'"),
    ("_ProcessSingleModuleNameAs", (None,), AttributeError, "'GetChildCount'"),
    ("_GetMatchingChildToken", (None, "x"), AttributeError, "'fChildren'"),
    ("_TextForImportName", (None,), TypeError, "'NoneType' object is not iterable"),
    ("_TextForImportName", ([None],), AttributeError, "'fText'"),
    ("_TextForImportName", ([1],), TypeError, "Cannot convert int"),
    ("_ProcessAsNamesList", (1,), TypeError, "Argument 'node' has incorrect type"),
    ("_GetMatchingChildToken", (None, b"x"), TypeError, "Argument 'text' has incorrect type"),
    ("_GetMatchingChildToken", (None,), TypeError, ""),
    ("_TextForImportName", (), TypeError, ""),
]


@pytest.mark.native
@pytest.mark.parametrize("fn, args, exc, msg", FAILURES, ids=[f"{f[0]}{f[1]!r}" for f in FAILURES])
def test_import_function_failures(ti, fn, args, exc, msg):
    with pytest.raises(exc, match=msg):
        getattr(ti, fn)(*args)


@pytest.mark.native
def test_statement_failures(ti, node, leaf):
    with pytest.raises(IndexError):
        node(ti.CImportNamesStmt, [leaf("import")]).GetAsNameList()
    with pytest.raises(AttributeError, match="'GetChildCount'"):
        node(ti.CImportNamesStmt, [leaf("import"), None]).GetAsNameList()
    with pytest.raises(IndexError):
        node(ti.CFromImportStmt, [leaf("from"), leaf("m"), leaf("import")]).GetAsNameList()
    with pytest.raises(AttributeError, match="'GetChildCount'"):
        node(ti.CFromImportStmt, [leaf("from"), leaf("m"), leaf("import"), leaf("("), None]
             ).GetAsNameList()
    with pytest.raises(AttributeError, match="'fText'"):
        node(ti.CFromImportStmt, [leaf("from"), leaf("m"), leaf("import"), None]).GetAsNameList()
