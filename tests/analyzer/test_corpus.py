"""Every statement of the host interpreter's standard library analysed:
nothing escapes and nothing is reported, the syntax-error records of files
that compile are the known unsupported forms, and every tree goes back to
the free lists (the live node count stays flat over a second pass)."""
import gc
import glob
import os
import sysconfig

import pytest

from duvadera import logicalstmt
from duvadera import treeinspect as ti
from tarvutils import reflect

LIB = sysconfig.get_paths()["stdlib"]

# Records on files that compile, each a form the statement record or the
# parser leaves unsupported: (file relative to the library, first line).
KNOWN = {
    # The 3.8 statement grammar has no "@=" augmented assignment.
    ("operator.py", 379): "invalid syntax",
}


def Corpus():
    for path in sorted(glob.glob(os.path.join(LIB, "**", "*.py"), recursive=True)):
        if "site-packages" in path or "dist-packages" in path:
            continue
        try:
            with open(path, encoding="utf-8") as f:
                src = f.read()
            compiles = bool(compile(src, path, "exec", dont_inherit=True))
        except (SyntaxError, UnicodeDecodeError, ValueError):
            compiles = False
        yield os.path.relpath(path, LIB), src, compiles


def AnalyzeAll(analyzer, corpus):
    """Analyses every statement, the first one of a def's body flagged;
    returns (statement count, records of files that compile)."""
    count, records = 0, {}
    for rel, src, compiles in corpus:
        after_def = False
        for stmt in logicalstmt.LogicalsForText(src, 1):
            if stmt.fType == logicalstmt.kBlankLine:
                continue
            result = analyzer.AnalyzeSingleLogical(stmt, False, after_def)
            assert stmt.fParsed
            after_def = stmt.fType == logicalstmt.kFunctionDef and stmt.fToks[-1] == ":"
            count += 1
            if result is not None:
                assert type(result) is SyntaxError and result.filename == "<string>"
                if compiles:
                    records[(rel, stmt.fFirstLine)] = result.msg
    return count, records


def LiveNodes():
    gc.collect()
    return sum(isinstance(o, ti.CNode) for o in gc.get_objects())


@pytest.mark.corpus
def test_standard_library(capsys):
    corpus = list(Corpus())
    assert len(corpus) > 500
    analyzer = ti.CPGenAnalyzerImpl((3, 11))
    count, records = AnalyzeAll(analyzer, corpus)
    assert count > 100000
    assert reflect.gReported == []
    assert records == KNOWN
    nodes = LiveNodes()
    assert nodes > 1000
    # Fresh statements, the same trees: every node comes from the free lists
    # and goes back, so a tree not handed back would lower the count.
    assert AnalyzeAll(analyzer, corpus) == (count, records)
    assert LiveNodes() == nodes
    # Only the walkers' own limit messages reach standard output.
    for line in capsys.readouterr().out.splitlines():
        assert line.startswith("RuntimeError raised in CNodeWalker.Walk: RuntimeError('Maximum")
