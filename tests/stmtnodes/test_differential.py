"""Every def, class, import, assignment, global, nonlocal and del statement
of the host's standard library, parsed as its logical line and read through
the accessors, against the same statement read from `ast`. Statements are
matched by their first line and column."""
import ast
import glob

import pytest

from harness import LogicalLines

AUG = {ast.Add: "+=", ast.Sub: "-=", ast.Mult: "*=", ast.Div: "/=", ast.Mod: "%=",
       ast.BitAnd: "&=", ast.BitOr: "|=", ast.BitXor: "^=", ast.LShift: "<<=", ast.RShift: ">>=",
       ast.Pow: "**=", ast.FloorDiv: "//=", ast.MatMult: "@="}
KINDS = (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef, ast.Import, ast.ImportFrom,
         ast.Assign, ast.AugAssign, ast.AnnAssign, ast.Global, ast.Nonlocal, ast.Delete)


def Expected(node):
    if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
        a = node.args
        params = [(None, x.arg) for x in a.posonlyargs + a.args]
        params += [("*", a.vararg.arg)] if a.vararg else []
        params += [(None, x.arg) for x in a.kwonlyargs]
        params += [("**", a.kwarg.arg)] if a.kwarg else []
        every = a.posonlyargs + a.args + a.kwonlyargs + [x for x in (a.vararg, a.kwarg) if x]
        defaults = len(a.defaults) + sum(d is not None for d in a.kw_defaults)
        return ("def", params, defaults, sum(x.annotation is not None for x in every),
                node.returns is not None)
    if isinstance(node, ast.ClassDef):
        stars = sum(isinstance(b, ast.Starred) for b in node.bases)
        return ("class", len(node.bases) - stars, stars,
                sum(k.arg is not None for k in node.keywords),
                sum(k.arg is None for k in node.keywords))
    if isinstance(node, ast.Import):
        return ("import", [(n.name, n.asname) for n in node.names])
    if isinstance(node, ast.ImportFrom):
        star = node.names[0].name == "*"
        return ("from", "." * node.level + (node.module or ""), star,
                None if star else [(n.name, n.asname) for n in node.names])
    if isinstance(node, ast.Assign):
        return ("assign", len(node.targets), None)
    if isinstance(node, ast.AugAssign):
        return ("assign", 0, AUG[type(node.op)])
    if isinstance(node, ast.AnnAssign):
        return ("annassign", node.value is not None)
    if isinstance(node, (ast.Global, ast.Nonlocal)):
        return ("names", node.names)
    return ("del", len(node.targets))


def Got(ti, sp, stmt, kind):
    if stmt.GetStateName() == "simple_stmt":
        stmt = stmt.GetChild(0)  # the first of several statements on the line
    if kind == "def":
        if not isinstance(stmt, ti.CFuncdefStmt):
            stmt = stmt.GetChild(1)  # async def
        recs = ti.GetDefiningArgInfoList(stmt.GetParameters())
        return ("def", [(r.prefix, r.name.fText) for r in recs if r.name is not None],
                sum(r.value is not None for r in recs), sum(r.type_expr is not None for r in recs),
                stmt.GetReturnType() is not None)
    if kind == "class":
        recs = stmt.GetBaseClassList()
        return ("class", sum(r.prefix is None and r.name is None for r in recs),
                sum(r.prefix == "*" for r in recs), sum(r.name is not None for r in recs),
                sum(r.prefix == "**" for r in recs))
    if kind == "import":
        return ("import", [sp.AsName(r) for r in stmt.GetAsNameList()])
    if kind == "from":
        star = stmt.GetImportStar()
        return ("from", stmt.GetFromString(), star,
                None if star else [sp.AsName(r) for r in stmt.GetAsNameList()])
    if kind == "assign":
        return ("assign", stmt.GetEqualCount(), stmt.GetAugAssignOp())
    if kind == "annassign":
        return ("annassign", stmt.GetAnnotatedAssignNode().GetPostEqualsTestExpr() is not None)
    if kind == "names":
        return ("names", stmt.GetUtf8NameList())
    return ("del", len(stmt.GetExpressions()))


@pytest.mark.corpus
def test_standard_library_against_ast(ti, sp, p38):
    compared, differ, refused = 0, [], []
    for path in sorted(glob.glob("/usr/lib/python3.11/*.py")):
        with open(path, "rb") as f:
            source = f.read().decode("utf-8")
        lines = LogicalLines(source)
        for node in ast.walk(ast.parse(source)):
            if not isinstance(node, KINDS):
                continue
            text = lines.get((node.lineno, node.col_offset))
            if text is None:
                continue  # after ";" or in a one-line body
            want = Expected(node)
            try:
                stmt = p38.parse(text)
            except p38.o.ParseError:
                # The tokenizer reads "@=" as "@" and "=".
                if not (isinstance(node, ast.AugAssign) and isinstance(node.op, ast.MatMult)):
                    refused.append((path, node.lineno, text))
                continue
            got = Got(ti, sp, stmt, want[0])
            compared += 1
            if got != want:
                differ.append((path, node.lineno, text, got, want))
            ti.FinishedWithNode(stmt)
    assert differ[:5] == [] and refused[:5] == []
    assert compared > 20000
