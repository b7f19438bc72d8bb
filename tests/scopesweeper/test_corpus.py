"""The standard library against the interpreter's own parser: for the module
and every function and class of each /usr/lib/python3.11/*.py, the body the
single-scope finder gives holds a code statement at the line of every `ast`
statement of that scope (compound statements walked into, nested scopes not)
and none outside the scope or inside a nested scope's body."""
import ast
import glob
import os

import pytest

import duvadera.scopesweeper as ss
from sweeperhelp import Named

pytestmark = pytest.mark.corpus

FILES = sorted(glob.glob(os.path.join("/usr/lib/python3.11", "*.py")))
SCOPES = (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)
HELD_BACK = ("comment", "blank line")


def OwnStatements(body):
    """The statements of a scope: compound statements walked into, nested scopes not."""
    out, todo = [], list(body)
    while todo:
        node = todo.pop()
        out.append(node)
        if isinstance(node, SCOPES):
            continue
        for field in ("body", "orelse", "finalbody", "handlers", "cases"):
            for child in getattr(node, field, ()) or ():
                todo.extend([child] if isinstance(child, ast.stmt) else child.body)
    return out


def NestedScopes(body):
    return [n for n in OwnStatements(body) if isinstance(n, SCOPES)]


def Check(stmts, def_index, node, body_nodes):
    f = ss._CScopeBodyFinder(stmts, def_index, True)
    f.ProcessUntilEnd()
    body = f.PopCompletedScopeBody()
    f.destroy()
    lines = {s.fFirstLine for s in body if s.fType not in HELD_BACK}
    # A body on the definition's own line is part of that statement ("def f(): pass").
    header = range(0) if node is None else range(
        stmts[def_index].fFirstLine, stmts[def_index].fFirstLine + stmts[def_index].fLineCount)
    missing = sorted({n.lineno for n in OwnStatements(body_nodes)} - lines - set(header))
    assert missing == [], (getattr(node, "name", "<module>"), missing)
    first, last = (node.lineno, node.end_lineno) if node is not None else (1, 1 << 30)
    nested = [(n.body[0].lineno, n.end_lineno, n.lineno) for n in NestedScopes(body_nodes)]
    stray = sorted(l for l in lines if not first <= l <= last or any(
        lo <= l <= hi and l != head for lo, hi, head in nested))
    assert stray == [], (getattr(node, "name", "<module>"), stray)


@pytest.mark.parametrize("path", FILES, ids=os.path.basename)
def test_single_scope_bodies_match_ast(path):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        tree = ast.parse(text)
    except (SyntaxError, UnicodeDecodeError):
        pytest.skip("not Python 3.11 source")
    stmts = Named(text)
    def_at = {s.fFirstLine: i for i, s in enumerate(stmts) if ss.IsScopeDef(s)}
    Check(stmts, -1, None, tree.body)
    for node in ast.walk(tree):
        if isinstance(node, SCOPES):
            Check(stmts, def_at[node.lineno], node, node.body)
