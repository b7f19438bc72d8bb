"""The grammar files and the engine against the 3.8 and 2.7 interpreters' parsers.

Each oracle process runs once per set of inputs: the statement tables and
every module directly in the interpreter's Lib/ (but 2.7 modules importing
print_function, whose `print` the grammar would read as the statement, and
3.8's operator.py with its '@=', which has no id of its own here).
"""
import glob
import os
import re
import sys

import pytest

import oraclediff
import statements

VERSIONS = ["3.8", "2.7"]
STATEMENTS = {"3.8": statements.PY38, "2.7": statements.PY27}
LIB = {"3.8": "lib/python3.8", "2.7": "lib/python2.7"}
PRINT_FUNCTION = re.compile(rb"from\s+__future__\s+import\s+[^#\n]*(\([^)]*)?print_function")

pytestmark = pytest.mark.skipif(
    not all(oraclediff.Interpreter(v) for v in VERSIONS),
    reason="the 2.7 and 3.8 interpreters under /root/.pyenv are needed")


def LibFiles(version):
    root = os.path.dirname(os.path.dirname(oraclediff.Interpreter(version)))
    files = []
    for path in sorted(glob.glob(os.path.join(root, LIB[version], "*.py"))):
        if version == "3.8" and os.path.basename(path) == "operator.py":
            continue
        if version == "2.7":
            with open(path, "rb") as f:
                if PRINT_FUNCTION.search(f.read()):
                    continue
        files.append(path)
    return files


@pytest.fixture(scope="module")
def oracle():
    """All four oracle runs start at once; each test waits for its own."""
    runs = {}
    for v in VERSIONS:
        runs[v, "texts"] = oraclediff.OracleRun(v, "texts", STATEMENTS[v])
        runs[v, "files"] = oraclediff.OracleRun(v, "files", LibFiles(v))
    return runs


@pytest.fixture(scope="module")
def sides(o, grammars, tables, oracle):
    out = {}
    for v in VERSIONS:
        _, tokens, _ = oracle[v, "texts"].result()
        out[v] = oraclediff.Side(o, grammars[v], tables[0], tokens)
    return out


@pytest.mark.parametrize("version, count", [("3.8", 92), ("2.7", 85)])
def test_symbols_are_the_interpreters(version, count, grammars, oracle):
    symbols, _, _ = oracle[version, "texts"].result()
    # The files follow the published grammars rule for rule, so even the
    # numbers agree.
    assert grammars[version].number2symbol == symbols
    assert len(symbols) == count


@pytest.mark.parametrize("promote", [True, False], ids=["promoted", "unpromoted"])
@pytest.mark.parametrize("version", VERSIONS)
def test_statements_parse_as_the_interpreter_parses_them(version, promote, sides, oracle):
    side = sides[version]
    symbols, tokens, rows = oracle[version, "texts"].result()
    failures = []
    for text, row in zip(STATEMENTS[version], rows):
        if "error" in row:
            failures.append((text, "oracle: " + row["error"]))
            continue
        tree = row["tree"]
        ours = side.Canonical(side.Parse(oraclediff.OracleTokens(side, tree), promote=promote))
        theirs = oraclediff.OracleCanonical(symbols, tokens, tree, promote)
        if ours != theirs:
            failures.append((text, ours, theirs))
    assert not failures
    assert len(rows) == len(STATEMENTS[version]) > 60


def ArcsTaken(side, tree, taken):
    """Adds each (symbol, state, label) arc that `tree` takes; checks every
    nonterminal ends in an accepting state."""
    g = side.grammar
    stack = [tree]
    while stack:
        t, value, _, kids = stack.pop()
        if kids is None:
            continue
        states, s = g.dfas[t][0], 0
        for k in kids:
            if k[0] >= 256:
                label = g.symbol2label[g.number2symbol[k[0]]]
            elif k[0] == 1 and k[1] in g.keywords:
                label = g.keywords[k[1]]
            else:
                label = g.tokens[k[0]]
            taken.add((t, s, label))
            s = dict(states[s])[label]
            stack.append(k)
        assert (0, s) in states[s]


def ArcsOfModules(g, skip_label):
    """Arcs of every rule a module can reach, leaving out `skip_label`'s."""
    arcs, seen, todo = set(), set(), [g.symbol2number["file_input"]]
    while todo:
        sym = todo.pop()
        if sym in seen:
            continue
        seen.add(sym)
        states = g.dfas[sym][0]
        reach, work = {0}, [0]
        while work:
            s = work.pop()
            for label, nxt in states[s]:
                if label in (0, skip_label):
                    continue
                arcs.add((sym, s, label))
                if g.labels[label][0] >= 256:
                    todo.append(g.labels[label][0])
                if nxt not in reach:
                    reach.add(nxt)
                    work.append(nxt)
    return arcs


@pytest.mark.parametrize("version", VERSIONS)
def test_statements_take_every_arc_of_every_rule(version, sides, oracle):
    side = sides[version]
    _, _, rows = oracle[version, "texts"].result()
    taken = set()
    for row in rows:
        if "tree" in row:
            ArcsTaken(side, side.Parse(oraclediff.OracleTokens(side, row["tree"])), taken)
    g = side.grammar
    required = ArcsOfModules(g, g.tokens.get(58))  # type comments aside
    missing = sorted((g.number2symbol[sym], s, g.labels[label]) for sym, s, label in required - taken)
    assert not missing, "arcs no statement takes:\n" + "\n".join(map(str, missing))


@pytest.mark.parametrize("version", VERSIONS)
def test_library_modules_parse_as_the_interpreter_parses_them(version, o, sides, oracle, capsys):
    side = sides[version]
    symbols, _, rows = oracle[version, "files"].result()
    files = LibFiles(version)
    recorder = oraclediff.Recorder(o)
    refused, differences, tokens = [], [], 0
    for path, row in zip(files, rows):
        if "error" in row:
            refused.append((os.path.basename(path), row["error"]))
            continue
        tokens += len(row["texts"])
        diff = oraclediff.CompareFile(side, symbols, row, recorder)
        if diff:
            differences.append((os.path.basename(path), diff))
    with capsys.disabled():
        sys.stdout.write("\n%s: %d modules, %d tokens, %d refused by the interpreter, %d differ\n"
                         % (version, len(files), tokens, len(refused), len(differences)))
    assert not differences
    assert not refused
    assert len(files) > 150 and tokens > 400000
