"""The name walker over every statement of the host's standard library,
against the host's own tools, file by file: the names declared global, the
parameters of each def, that every name set is one the host's symbol tables
bind, and that every name leaf's context is the index of its own token.

Intended differences: comprehension and lambda names are sub-expression
(":h") records, not set ones; del, augmented and bare-annotation targets
bind nothing; `a @= b` does not parse."""
import ast
import glob
import re
import symtable

import pytest

from duvadera import logicalstmt, optpgen
from duvadera import treeinspect as ti

SKIP = (logicalstmt.kBlankLine, logicalstmt.kComment)
MANGLED = re.compile(r"_[A-Za-z0-9_]*?[A-Za-z0-9](__\w+)$")


def HostGlobals(tree):
    return sorted(n for node in ast.walk(tree) if isinstance(node, ast.Global) for n in node.names)


def HostParameters(tree):
    """Each def's parameter names, in source order of the defs."""
    defs = [n for n in ast.walk(tree) if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))]
    out = []
    for d in sorted(defs, key=lambda n: (n.lineno, n.col_offset)):
        a = d.args
        names = [p.arg for p in a.posonlyargs + a.args]
        names += [a.vararg.arg] if a.vararg else []
        names += [p.arg for p in a.kwonlyargs]
        names += [a.kwarg.arg] if a.kwarg else []
        out.append(names)
    return out


def HostBound(src, path):
    """Every name some scope of the file binds, unmangled."""
    bound, tables = set(), [symtable.symtable(src, path, "exec")]
    while tables:
        table = tables.pop()
        tables.extend(table.get_children())
        for sym in table.get_symbols():
            if sym.is_assigned() or sym.is_imported() or sym.is_parameter():
                name = sym.get_name()
                m = MANGLED.match(name) if table.get_type() != "module" else None
                bound.add(m.group(1) if m else name)
    return bound


def NameLeaves(node):
    if isinstance(node, ti.CNameLiteral):
        yield node
    for child in node.fChildren or ():
        yield from NameLeaves(child)


@pytest.mark.corpus
def test_stdlib_walks_agree_with_the_host():
    analyzer = ti.CPGenAnalyzerImpl((3, 11, 0))
    walker, parser = analyzer._fNodeWalker, ti.CPGenParserImpl((3, 11, 0))
    problems, walked = [], 0
    for path in sorted(glob.glob("/usr/lib/python3.11/*.py")):
        with open(path, encoding="utf-8") as f:
            src = f.read()
        tree = ast.parse(src)
        globals_, params, set_names = [], [], set()
        for logical in logicalstmt.LogicalsForText(src, 1):
            if logical.fType in SKIP:
                continue
            try:
                root = analyzer.ParseToNode(logical, False)
            except optpgen.ParseError:
                continue  # `a @= b`; the parser's own corpus tests check the rest
            for leaf in NameLeaves(root):
                # Leaves of case patterns carry their token's (row, offset).
                i = (logical.fPositions.index(leaf.fContext)
                     if isinstance(leaf.fContext, tuple) else leaf.fContext)
                if logical.fToks[i] != leaf.fText:
                    problems.append((path, logical.fFirstLine, "context", leaf.fText))
            walker.Walk(root, logical)
            walked += 1
            records = [(n.decode(), i.decode()) for n, i in logical.fTypeEquivs or ()]
            globals_ += [n for n, i in records if i == ":G"]
            set_names.update(n for n, i in records if i == ":n" and n.isidentifier())
            if logical.fType == logicalstmt.kFunctionDef and isinstance(
                    root, (ti.CFuncdefStmt, ti.CWithTypeParameters)) or (
                    type(root) is ti.CNode and isinstance(root.GetChild(1), ti.CFuncdefStmt)):
                params.append([n for n, i in (
                    (n.decode(), i.decode()) for n, i in logical.fArgTypeEquivs or ()) if i == ":n"])
            parser.DiscardNode(root)
        if sorted(globals_) != HostGlobals(tree):
            problems.append((path, "global", sorted(globals_), HostGlobals(tree)))
        if params != HostParameters(tree):
            problems.append((path, "parameters"))
        unbound = set_names - HostBound(src, path)
        if unbound:
            problems.append((path, "unbound", sorted(unbound)))
    assert problems == []
    assert walked > 60000
