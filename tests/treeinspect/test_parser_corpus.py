"""Every statement of the host's standard library through the parser: each
parses, and the root's class agrees with the host's own tree of the same
statement. Match and case lines wait for their hand parser."""
import ast
import glob

import pytest

from duvadera import logicalstmt, optpgen
from duvadera import treeinspect as ti

# Host statement classes -> the root class the parser answers.
ROOT_CLASS = {
    ast.FunctionDef: "CFuncdefStmt", ast.AsyncFunctionDef: "CNode", ast.ClassDef: "CClassdefStmt",
    ast.If: "CIfStmt", ast.For: "CForStmt", ast.AsyncFor: "CNode", ast.With: "CWithStmt",
    ast.AsyncWith: "CNode", ast.Return: "CReturnStmt", ast.Assign: "CExprStmt",
    ast.AugAssign: "CExprStmt", ast.AnnAssign: "CExprStmt", ast.Pass: "CPassStmt",
    ast.Global: "CGlobalStmt", ast.Nonlocal: "CNonlocalStmt", ast.Import: "CImportNamesStmt",
    ast.ImportFrom: "CFromImportStmt", ast.Delete: "CDelStmt", ast.While: "CNode",
    ast.Try: "CNode", ast.Raise: "CNode", ast.Assert: "CNode", ast.Break: "CNode",
    ast.Continue: "CNode",
}


def Files():
    return sorted(glob.glob("/usr/lib/python3.11/*.py"))


@pytest.mark.corpus
def test_stdlib_statements_parse_with_the_hosts_root_class():
    analyzer = ti.CPGenAnalyzerImpl((3, 11, 0))
    parser = ti.CPGenParserImpl((3, 11, 0))
    failures, mismatches, checked = [], [], 0
    for path in Files():
        with open(path, encoding="utf-8") as f:
            src = f.read()
        starts = {}
        for node in ast.walk(ast.parse(src)):
            if isinstance(node, ast.stmt) and not getattr(node, "decorator_list", None):
                starts[(node.lineno, node.col_offset)] = node
        for logical in logicalstmt.LogicalsForText(src, 1):
            if logical.fType in (logicalstmt.kBlankLine, logicalstmt.kComment, logicalstmt.kMatch,
                                 logicalstmt.kCase):
                continue
            try:
                root = analyzer.ParseToNode(logical, False)
            except optpgen.ParseError:
                # `a @= b` is outside the grammar files: intended.
                if "@=" not in "".join(t for t in logical.fToks if t):
                    failures.append((path, logical.fFirstLine))
                continue
            host = starts.get((logical.fFirstLine, logical.fPositions[0][1]))
            if type(host) in ROOT_CLASS:
                checked += 1
                expected = ROOT_CLASS[type(host)]
                if ";" in logical.fToks and not hasattr(host, "body"):
                    expected = "CNode"  # the simple_stmt of several
                elif isinstance(host, (ast.Pass, ast.Break, ast.Continue)) or \
                        isinstance(host, ast.Return) and host.value is None or \
                        isinstance(host, ast.Raise) and host.exc is None:
                    expected = "CKeywordLiteral"  # the promoted keyword leaf
                if type(root).__name__ != expected:
                    mismatches.append((type(host).__name__, type(root).__name__))
            parser.DiscardNode(root)
    assert failures == [] and mismatches == []
    assert checked > 50000
