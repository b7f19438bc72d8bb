"""Tree shapes against the concrete syntax trees of the interpreters whose
grammars the parser reads: a spread sample of one-row statements from each
interpreter's own standard library, parsed here and by that interpreter's
`parser` module. The reference tree is promoted as the parser promotes (a
node of one child is that child; a simple statement's NEWLINE is dropped),
then compared symbol name by symbol name and token text by token text."""
import glob
import json
import subprocess

import pytest

from duvadera import logicalstmt
from duvadera import treeinspect as ti

# Run by the reference interpreter: one JSON list of sources in, one JSON
# list of (symbol name, children) / token-text trees (None: rejected) out.
REFERENCE = r"""
import json, keyword, parser, symbol, sys, token
def Promote(t):
    if len(t) == 2 and not isinstance(t[1], list):
        return t[1]
    kids = [Promote(c) for c in t[1:]]
    if len(kids) == 2 and t[2][0] == token.NEWLINE:
        kids = kids[:1]
    return kids[0] if len(kids) == 1 else [symbol.sym_name[t[0]], kids]
out = []
for src in json.loads(sys.stdin.read()):
    try:
        out.append(Promote(parser.suite(src + "\n").tolist())[1][0])
    except SyntaxError:
        out.append(None)
print(json.dumps({"trees": out, "keywords": keyword.kwlist}))
"""

GRAMMARS = {"3.8": ("3.8", "Python-Grammar-3.8", (3, 8, 18), True),
            "2.7": ("2.7", "Python-Grammar-2.7", (2, 7, 18), False)}
# Lines the completion of a fragment would change, and soft keywords.
SKIP_FIRST = {"else", "elif", "except", "finally", "try", "@", "async", "match", "case", "type"}
SAMPLE = 110


def Interpreter(version):
    found = sorted(glob.glob("/root/.pyenv/versions/%s*/bin/python" % version))
    return found[0] if found else None


def Candidates(version):
    """Source of every one-row statement of the interpreter's library, in
    file order; a header gets the body `pass`, as the parser completes it."""
    out = []
    for path in sorted(glob.glob("/root/.pyenv/versions/%s*/lib/python%s/*.py" % (version,
                                                                                  version))):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for logical in logicalstmt.LogicalsForText(text, 1):
            toks = [t for t in logical.fToks if not t.startswith("#")]
            if not toks or toks[0] in SKIP_FIRST or "\\" in toks or \
                    len({row for row, _ in logical.fPositions}) != 1 or \
                    any("\n" in t for t in toks):
                continue
            out.append(" ".join(toks) + (" pass" if toks[-1] == ":" else ""))
    return out


def Shape(node):
    if node.fChildren is None:
        return node.fText
    return [node.GetStateName(), [Shape(c) for c in node.fChildren]]


@pytest.fixture(scope="module", params=sorted(GRAMMARS))
def reference(request):
    version, grammar, triple, py3 = GRAMMARS[request.param]
    exe = Interpreter(version)
    if exe is None:
        pytest.skip("no %s interpreter" % version)
    candidates = Candidates(version)
    assert len(candidates) > 10 * SAMPLE
    sample = candidates[::len(candidates) // SAMPLE][:SAMPLE]
    proc = subprocess.run([exe, "-W", "ignore", "-c", REFERENCE], input=json.dumps(sample),
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    answer = json.loads(proc.stdout)
    analyzer = ti.CPGenAnalyzerImpl(triple, grammar, answer["keywords"], py3)
    return analyzer, [(s, t) for s, t in zip(sample, answer["trees"]) if t is not None]


def test_trees_match_the_reference_interpreter(reference):
    analyzer, pairs = reference
    assert len(pairs) > 90
    differ = []
    for src, want in pairs:
        logical, = logicalstmt.LogicalsForText(src + "\n", 1)
        got = Shape(analyzer.ParseToNode(logical, False))
        if got != want:
            differ.append((src, got, want))
    assert differ == []
