"""Every statement of the host's standard library through the parser: each
parses, and the root's class agrees with the host's own tree of the same
statement, match headers and case clauses included; every name leaf's
context names its own token."""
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
    ast.Continue: "CNode", ast.Match: "CMatchStmt",
}


def NameLeaves(node):
    if node.fChildren is None:
        return [node] if type(node) is ti.CNameLiteral else []
    return [leaf for c in node.fChildren if c is not None for leaf in NameLeaves(c)]


def WrongContexts(logical, root):
    """Name leaves whose context is not their own token: an index into the
    statement's tokens, or a (row, offset) position of the hand parser."""
    toks, positions = logical.fToks, logical.fPositions
    wrong = []
    for leaf in NameLeaves(root):
        ctx = leaf.fContext
        if isinstance(ctx, tuple):
            ctx = positions.index(ctx) if ctx in positions else None
        elif ctx == len(toks) and leaf.fText == "function":
            continue  # the name the completion of a decorator line adds
        if ctx is None or toks[ctx] != leaf.fText:
            wrong.append((leaf.fText, leaf.fContext))
    return wrong


def Files():
    return sorted(glob.glob("/usr/lib/python3.11/*.py"))


@pytest.mark.corpus
def test_stdlib_statements_parse_with_the_hosts_root_class():
    analyzer = ti.CPGenAnalyzerImpl((3, 11, 0))
    parser = ti.CPGenParserImpl((3, 11, 0))
    failures, mismatches, contexts, checked, cases = [], [], [], 0, 0
    for path in Files():
        with open(path, encoding="utf-8") as f:
            src = f.read()
        starts = {}
        for node in ast.walk(ast.parse(src)):
            if isinstance(node, ast.stmt) and not getattr(node, "decorator_list", None):
                starts[(node.lineno, node.col_offset)] = node
        for logical in logicalstmt.LogicalsForText(src, 1):
            if logical.fType in (logicalstmt.kBlankLine, logicalstmt.kComment):
                continue
            try:
                root = analyzer.ParseToNode(logical, False)
            except optpgen.ParseError:
                # `a @= b` is outside the grammar files: intended.
                if "@=" not in "".join(t for t in logical.fToks if t):
                    failures.append((path, logical.fFirstLine))
                continue
            contexts.extend((path, logical.fFirstLine, w) for w in WrongContexts(logical, root))
            if logical.fType == logicalstmt.kCase:
                cases += 1
                if type(root) is not ti.CCaseStmt:
                    mismatches.append(("case", type(root).__name__))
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
    assert failures == [] and mismatches == [] and contexts == []
    assert checked > 50000 and cases > 0


PATMA = sorted(glob.glob("/root/.pyenv/versions/3.1[1-9]*/lib/python3.*/test/test_patma.py"))


def PatternNames(pattern):
    """Identifiers of a host pattern in source order: captures ("_" for a
    wildcard), class and value names, keyword attributes, singletons."""
    out = []
    for node in ast.walk(pattern):
        if isinstance(node, ast.MatchAs):
            out.append(node.name or "_")
        elif isinstance(node, ast.MatchStar):
            out.append(node.name or "_")
        elif isinstance(node, ast.MatchMapping) and node.rest:
            out.append(node.rest)
        elif isinstance(node, ast.MatchClass):
            out.extend(node.kwd_attrs)
        elif isinstance(node, ast.MatchSingleton):
            out.append(repr(node.value))
        elif isinstance(node, ast.Name):
            out.append(node.id)
        elif isinstance(node, ast.Attribute):
            out.append(node.attr)
    return sorted(out)


def LeafNames(node):
    if node.fChildren is None:
        return [node.fText] if node.fText.isidentifier() and node.fText != "as" else []
    return sorted(n for c in node.fChildren for n in LeafNames(c))


@pytest.mark.corpus
@pytest.mark.skipif(not PATMA, reason="no pattern-matching test module of a newer interpreter")
def test_pattern_matching_corpus_against_the_hosts_patterns():
    # Intended differences: a sequence pattern needs its brackets, and "()"
    # is no pattern.
    with open(PATMA[0], encoding="utf-8") as f:
        src = f.read()
    host = {}
    for node in ast.walk(ast.parse(src)):
        if isinstance(node, ast.match_case):
            host[(node.pattern.lineno, node.pattern.col_offset)] = PatternNames(node.pattern)
    analyzer = ti.CPGenAnalyzerImpl((3, 11, 0))
    failures, differences, compared = [], [], 0
    for logical in logicalstmt.LogicalsForText(src, 1):
        if logical.fType not in (logicalstmt.kMatch, logicalstmt.kCase):
            continue
        try:
            root = analyzer.ParseToNode(logical, False)
        except optpgen.ParseError as e:
            text = " ".join(t for t in logical.fToks if t)
            if not (e.value == "," or text.startswith("case ( ) :") or
                    e.value in ("*", "as") and "," in text):
                failures.append((logical.fFirstLine, text))
            continue
        if logical.fType == logicalstmt.kMatch:
            assert type(root) is ti.CMatchStmt
            continue
        assert type(root) is ti.CCaseStmt
        row, col = logical.fPositions[1]
        names = host.get((logical.fFirstLine + row - logical.fPositions[0][0], col))
        if names is not None:
            compared += 1
            if LeafNames(root.GetPattern()) != names:
                differences.append((logical.fFirstLine, LeafNames(root.GetPattern()), names))
    assert failures == [] and differences == []
    assert compared > 300
