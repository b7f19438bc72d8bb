"""The scope-body finder in both modes: the examples and edges of its rules,
comment and blank-line statements held back until a code statement or the
end of a scope places them, the random-list oracle (tests/scopesweeper/
sweepermodel.py), overrides reached through the table, and hostile input."""
import os
import random

import pytest

import duvadera.scopesweeper as ss
import scopesweeper_probe as probe
from sweeperhelp import Named, Stmt
from duvadera import scopetextcache
from sweepermodel import SingleScope, WholeFile

pytestmark = pytest.mark.native

DEF, CLS, COMMENT, BLANK = "function definition", "class definition", "comment", "blank line"


def Index(stmts, stmt):
    """A body statement's index in the list; a statement the finder made of a
    body on its header's line, which is in no list, as its tokens' text."""
    for i, s in enumerate(stmts):
        if s is stmt:
            return i
    return " ".join(stmt.fToks)


def Completed(finder, stmts):
    """[(scope name, [body indexes])] of the completed list, in order."""
    out = []
    for item in probe.finder_fields(finder)["fCompletedScopeList"]:
        fields = probe.item_fields(item)
        out.append((fields["scope_name"], [Index(stmts, s) for s in fields["body"]]))
    return out


def Whole(stmts):
    f = ss._CScopeBodyFinder(stmts, -1, False)
    f.ProcessUntilEnd()
    return Completed(f, stmts)


def Single(stmts, i):
    f = ss._CScopeBodyFinder(stmts, i, True)
    f.ProcessUntilEnd()
    body = f.PopCompletedScopeBody()
    f.destroy()
    return [Index(stmts, s) for s in body]


# (text, completed scopes in order: (name, body statement indexes))
WHOLE_FILE = [
    ("", [("", [])]),
    # f(0) x(4) #a(4) #b(0) y(0): the comment indented under f goes to f.
    ("def f():\n    x = 1\n    # a\n# b\ny = 2\n", [("f|0|", [1, 2]), ("", [0, 3, 4])]),
    # A deeper comment after #b takes #b with it: the run goes to f up to its last deep comment.
    ("def f():\n    x = 1\n    # a\n# b\n    # c\ny = 2\n", [("f|0|", [1, 2, 3, 4]), ("", [0, 5])]),
    # A comment run at the end is shared out as the scopes complete.
    ("class C:\n    def m(self):\n        pass\n        # m\n    # C\n# mod\n",
     [("C|0|.m|0|", [2, 3]), ("C|0|", [1, 4]), ("", [0, 5])]),
    # A one-line definition followed by a statement at its indentation: the body
    # on its header's line is its body, a statement of its own.
    ("def f(): return 1\nx = 1\n", [("f|0|", ["return 1"]), ("", [0, 1])]),
    ("class K(B[int], metaclass=M): x = {'a': 1}; y = lambda: 2  # c\n",
     [("K|0|", ["x = { 'a' : 1 } ; y = lambda : 2 # c"]), ("", [0])]),
    ("def f(a: int = 1) -> dict[str, int]:  # comment only\n    pass\n",
     [("f|0|", [1]), ("", [0])]),
    # A lone "..." or "pass" (every def of a stub) makes no statement.
    ("def f(): ...  # stub\nclass C: pass\n", [("f|0|", []), ("C|0|", []), ("", [0, 1])]),
    # Methods complete before their class; the class body holds the two definitions.
    ("class C:\n    def a(self):\n        pass\n    def b(self):\n        pass\n",
     [("C|0|.a|0|", [2]), ("C|0|.b|0|", [4]), ("C|0|", [1, 3]), ("", [0])]),
    # Decorators stand in the body of the containing scope, with the definition.
    ("class C:\n    @property\n    def p(self):\n        return 1\n",
     [("C|0|.p|0|", [3]), ("C|0|", [1, 2]), ("", [0])]),
    # Blank lines do not end scopes: every method stays in its class.
    ("class C:\n    def a(self):\n        x = 1\n\n        y = 2\n\n    def b(self):\n"
     "        pass\n\nz = 0\n",
     [("C|0|.a|0|", [2, 3, 4]), ("C|0|.b|0|", [7]), ("C|0|", [1, 5, 6]), ("", [0, 8, 9])]),
    # Blank lines and comments wait alike; a trailing run goes to the scope whose
    # deepest statement it holds, blank lines (indent 0) to the module.
    ("def f():\n    x = 1\n\n    # a\n\n", [("f|0|", [1, 2, 3]), ("", [0, 4])]),
]


@pytest.mark.parametrize("text, expected", WHOLE_FILE)
def test_whole_file_bodies(text, expected):
    assert Whole(Named(text)) == expected


NESTED = """\
def outer():
    a = 1
    def inner():
        b = 2
            # deep, inside inner's body
    # after inner, at its level
    c = 3
d = 4
"""


def test_single_scope_skips_nested_bodies():
    stmts = Named(NESTED)
    # inner's definition is in outer's body, its body and the comment inside it are not.
    assert Single(stmts, 0) == [1, 2, 5, 6]
    assert Single(stmts, 2) == [3, 4]
    assert Single(stmts, len(stmts)) == [0, 7]          # past the end: the module
    f = ss._CScopeBodyFinder(stmts, 0, True)
    f.ProcessUntilEnd()
    assert len(probe.finder_fields(f)["fCompletedScopeList"]) == 1


def test_skipped_scope_at_the_end_drops_its_deep_comments():
    stmts = Named("def f():\n    def g():\n        x = 1\n        # in g\n    # in f\n")
    assert Single(stmts, 0) == [1, 4]


def test_walk_started_on_a_definition_ends_with_its_scope():
    stmts = Named("x = 0\ndef f():\n    def g():\n        pass\ny = 1\nz = 2\n")
    for top, second in ((True, None), (False, [3])):
        f = ss._CScopeBodyFinder(stmts, 1, top)
        assert probe.finder_fields(f)["_fScanPos"] == 2
        results = [f.ProcessNextLogical() for _ in range(5)]
        assert [stmts.index(r) if r is not None else None for r in results] == [
            2, 3, None, None, None]
        assert probe.finder_fields(f)["_fScanPos"] == 5      # y read, z never
        assert [stmts.index(s) for s in f.PopCompletedScopeBody()] == [2]
        second_body = f.PopCompletedScopeBody()
        assert (None if second_body is None else [stmts.index(s) for s in second_body]) == second


def test_bad_starting_index():
    stmts = Named("x = 1\ndef f():\n    pass\n")
    with pytest.raises(ValueError, match=r"^Logical at \[0\] does not start scope: <duvadera"):
        ss._CScopeBodyFinder(stmts, 0, True)
    with pytest.raises(TypeError, match="^object of type 'NoneType' has no len\\(\\)$"):
        ss._CScopeBodyFinder(None, 0, True)
    f = ss._CScopeBodyFinder(None, -1, True)              # built; the first step fails
    with pytest.raises(TypeError, match="^object of type 'NoneType' has no len\\(\\)$"):
        f.ProcessNextLogical()
    with pytest.raises(TypeError, match="logical_list"):
        ss._CScopeBodyFinder((), -1, True)
    with pytest.raises(OverflowError):
        ss._CScopeBodyFinder([], 2**40, True)


def test_find_prior_scope_def_index():
    stmts = Named("def f():\n    x = 1\nclass C:\n    y = 2\n    z = 3\n")
    f = ss._CScopeBodyFinder(stmts, -1, False)
    assert [f._FindPriorScopeDefIndex(i) for i in range(-1, 7)] == [-1, -1, 0, -1, 2, 2, -1, -1]
    g = ss._CScopeBodyFinder(Named("def f():\n    pass\nx = 1\n    y = 2\n"), -1, False)
    assert g._FindPriorScopeDefIndex(3) == 0                # not y's own scope: any definition


def test_empty_list_and_finished_finder():
    f = ss._CScopeBodyFinder([], -1, False)
    assert f.ProcessNextLogical() is None and f.ProcessNextLogical() is None
    assert Completed(f, []) == [("", [])]
    assert f.PopCompletedScopeBody() == [] and f.PopCompletedScopeBody() is None


def test_stack_items_are_recycled_and_destroy_gives_back_the_open_ones():
    stmts = Named("class C:\n    def m(self):\n        pass\n")
    f = ss._CScopeBodyFinder(stmts, -1, False)
    for _ in range(2):
        f.ProcessNextLogical()
    open_items = list(probe.finder_fields(f)["_fScopeStack"])
    assert [probe.item_fields(i)["scope_name"] for i in open_items] == ["", "C|0|", "C|0|.m|0|"]
    f.destroy()
    assert probe.finder_fields(f)["_fScopeStack"] == []
    taken = [ss._NewStackItem() for _ in range(3)]
    assert taken == open_items[::-1]                       # last given back, first reused
    assert probe.item_fields(taken[0])["body"] == []


def test_whole_file_scanner_loop():
    # The whole-file scanner takes each completed item from the front while the walk goes on.
    stmts = Named("class C:\n    def a(self):\n        pass\n    # c\n\ndef g():\n    pass\n")
    f = ss._CScopeBodyFinder(stmts, -1, False)
    got = [(name, [stmts.index(s) for s in body]) for name, body, _, _ in probe.drive_whole_file(f)]
    assert got == [("C|0|.a|0|", [2]), ("C|0|", [1, 3]), ("g|0|", [6]), ("", [0, 4, 5])]
    assert probe.finder_fields(f)["fCompletedScopeList"] == []


def test_async_and_decorators_fill_the_item():
    stmts = Named("@d1\n@d2\nasync def f():\n    pass\n")
    f = ss._CScopeBodyFinder(stmts, 2, False)
    item = probe.finder_fields(f)["_fScopeStack"][0]
    fields = probe.item_fields(item)
    assert fields["is_async_def"] == 1 and fields["scope_def"] is stmts[2]
    assert fields["decorator_logicals"] == stmts[:2] and fields["scope_name"] == "f|0|"
    assert fields["scope_index"] == -1


# -- the random-list oracle ------------------------------------------------------

KINDS = ["x = 1", "pass", "# c", "", "def f():", "async def g():", "class C:", "@dec",
         "if x:", "y = (1,\n{i}    2)", "def h(): return 1", "class D: ..."]


def RandomText(rng, n):
    lines, depth = [], 0
    for _ in range(n):
        depth = max(0, min(depth + rng.choice([-2, -1, 0, 0, 1]), 6))
        kind = rng.choice(KINDS)
        indent = " " * (4 * depth)
        lines.append(indent + kind.format(i=indent) if kind else "")
        if kind.endswith(":"):
            depth += 1
    return "\n".join(lines) + "\n"


def NameOf(stmt):
    return scopetextcache.GetFullNameForScopeDef(stmt)


def test_random_lists_agree_with_the_model():
    rng = random.Random(int(os.environ.get("SCOPESWEEPER_SEED", "32")))
    for _ in range(int(os.environ.get("SCOPESWEEPER_RANDOM_LISTS", "150"))):
        stmts = Named(RandomText(rng, rng.randrange(1, 60)))
        def Indexes(rows):
            return [(name, [Index(stmts, s) for s in body], is_async,
                     [stmts.index(s) for s in decorators])
                    for name, body, is_async, decorators in rows]
        f = ss._CScopeBodyFinder(stmts, -1, False)
        assert Indexes(probe.drive_whole_file(f)) == Indexes(WholeFile(stmts, NameOf))
        for i in [-1] + [i for i, s in enumerate(stmts) if ss.IsScopeDef(s)]:
            assert Single(stmts, i) == [Index(stmts, s) for s in SingleScope(stmts, i, NameOf)]


# -- overrides ------------------------------------------------------------------


def test_overrides_are_reached_through_the_table():
    calls = []

    class Finder(ss._CScopeBodyFinder):
        def _NewStackItemForScopeDef(self, parent, logical, logical_i):
            calls.append(("new", logical_i))
            return super()._NewStackItemForScopeDef(parent, logical, logical_i)

        def _FindLastPendingCommentForIndent(self, split_level):
            calls.append(("split", split_level))
            return -1                                      # every comment to the container

        def _CompleteScope(self):
            calls.append(("complete",))
            return super()._CompleteScope()

    stmts = Named("def f():\n    x = 1\n    # a\ny = 2\n")
    f = Finder(stmts, -1, False)
    f.ProcessUntilEnd()
    assert Completed(f, stmts) == [("f|0|", [1]), ("", [0, 2, 3])]
    assert calls == [("new", -1), ("new", 0), ("complete",), ("split", 0), ("complete",)]


@pytest.mark.parametrize("name, result, error", [
    ("_NewStackItemForScopeDef", 5, "Cannot convert int to duvadera.scopesweeper._CScopeStackItem"),
    ("_MaybeEndNestedScope", "x", "Cannot convert str to duvadera.scopesweeper._CScopeStackItem"),
    ("_FindLastPendingCommentForIndent", "7", "'str' object cannot be interpreted as an integer"),
])
def test_override_results_are_checked(name, result, error):
    cls = type("Finder", (ss._CScopeBodyFinder,), {name: lambda self, *a: result})
    stmts = Named("def f():\n    x = 1\n    # a\ny = 2\n")
    with pytest.raises(TypeError, match="^%s$" % error):
        f = cls(stmts, -1, False)
        f.ProcessUntilEnd()


def test_override_that_edits_the_lists_never_crashes():
    class Finder(ss._CScopeBodyFinder):
        def _MaybeStartNestedScope(self, current, logical):
            del stmts[:]                                   # the walked list itself
            fields = probe.finder_fields(self)
            del fields["_fScopeStack"][:]
            fields["_fPendingCommentLogicals"].append(5)
            return super()._MaybeStartNestedScope(current, logical)

    stmts = Named("def f():\n    # a\n    x = 1\ny = 2\n")
    f = Finder(stmts, -1, False)
    f.ProcessNextLogical()
    # The list is gone: f completes and meets the non-statement on the pending list.
    with pytest.raises(TypeError, match="^Cannot convert int to duvadera.logicalstmt.CLogicalStmt$"):
        f.ProcessNextLogical()
    assert f.ProcessNextLogical() is None and f.ProcessNextLogical() is None


def test_lists_holding_non_statements():
    for bad, error in ((5, TypeError), (None, AttributeError), ("s", TypeError)):
        f = ss._CScopeBodyFinder([Stmt("pass", 0), bad], -1, False)
        f.ProcessNextLogical()
        with pytest.raises(error):
            f.ProcessNextLogical()


def test_deep_nesting_and_huge_names(monkeypatch):
    # 100,000 nested definitions end at one statement; a megabyte of scope name.
    big = "n" * 1_000_000
    monkeypatch.setattr(scopetextcache, "GetFullNameForScopeDef", lambda stmt: big)
    depth = 100_000
    stmts = [Stmt(DEF, i, ["def", "f", "(", ")", ":"]) for i in range(depth)]
    stmts.append(Stmt("pass", 0, ["pass"]))
    f = ss._CScopeBodyFinder(stmts, -1, False)
    f.ProcessUntilEnd()
    completed = probe.finder_fields(f)["fCompletedScopeList"]
    assert len(completed) == depth + 1
    assert probe.item_fields(completed[0])["scope_name"] is big
    assert [len(probe.item_fields(i)["body"]) for i in (completed[0], completed[-2], completed[-1])
            ] == [0, 1, 2]
    f.destroy()
    del completed
    assert Single(stmts, 0) == [1]


def test_name_must_be_text(monkeypatch):
    monkeypatch.setattr(scopetextcache, "GetFullNameForScopeDef", lambda stmt: 5)
    with pytest.raises(TypeError, match="^Expected unicode, got int$"):
        ss._CScopeBodyFinder(Named("def f():\n    pass\n"), 0, True)


@pytest.mark.parametrize("count", [3, 64, 65, 200])
def test_long_runs_of_held_back_statements(count):
    # Runs longer than the lists keep their storage for: skipped, placed and given back.
    text = "def f():\n    def g():\n" + "        # c\n" * count + "        x = 1\n" + \
        "\n" * count + "    y = 2\n"
    stmts = Named(text)
    assert Single(stmts, 0) == [1] + list(range(count + 3, 2 * count + 4))
    assert Whole(stmts)[0] == ("f|0|.g|0|", list(range(2, count + 3)))
