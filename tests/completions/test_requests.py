"""Completion requests through the analysis driver, run plain and with -O:
the expression before the cursor, keyword arguments, unfinished code,
multi-line signatures, line ends, namespace packages, stub and source
pairs, bad positions, and what standard output carries."""
import os
import re

import pytest

from tarvtest import assert_exit, run_python
from test_driver import completions, drive, kCompleteLine

SHAPES = '''\
class Part:
    """A part."""
    size = 1

    def __init__(self, bam, bar, baz=1, *rest, kw=2, **more):
        self.weight = 2

    def clone(self):
        return Part(1, 2)


class Runner:
    def __call__(self, first, second, /, third, *, fourth):
        return Part(1, 2)


def make():
    return Part(1, 2)


def x(bam, bar, baz):
    pass


class Formatted:
    def method(
        self,
        value,
    ) -> int:
        local_name = 1
        self.other = value
        return value


class Bases(
    Part,
):
    def own(self):
        return super().clone()
'''
MAIN = '''\
from shapes import *
from nspkg import with_stub

weight = "a str"
run = Runner()
v1 = make().size
v2 = Part(1, 2).clone().weight
v3 = (make(), 1)[0].size
v4 = 'text'.upper()
v5 = {}.keys()
v6 = (1 + 2).real
v7 = make().weight.bit_length()
v8 = Runner()(1, 2, third=3)
x(1, bar=2)
Part(1, bar=2, kw=3)
run(1, 2, third=3)
p0 = Part(bam=1)
nothing_here(1, 2)
with_stub.source_func
s = "abc.def"
# make().upper
bad = (1 +).real
def later(a, b):
    pass
long_row = [%s]; make().size
''' % ('"x", ' * 8000)
UNFINISHED = '''\
value = compute(1,
def later_def():
    pass
later_
'''
UNFINISHED_STRING = '''\
text = """never closed
def later_too():
    pass
later_
'''
# A form feed and U+2028 inside a comment and a string: no line ends there.
FEEDS = '# one\f two \u2028 three\nfeed = "a\fb\u2028c"\nclass Feed:\n    attr = 1\nFeed.attr\n'
WITH_STUB_PY = "def source_func(a):\n    return a\n\n\nclass Src:\n    x = 1\n"
WITH_STUB_PYI = "def source_func(a: int) -> int: ...\n\n\nclass Src:\n    x: int\n"

FILES = {
    "shapes.py": SHAPES, "main.py": MAIN, "unfinished.py": UNFINISHED,
    "unfinished_str.py": UNFINISHED_STRING, "feeds.py": FEEDS,
    "nspkg/with_stub.py": WITH_STUB_PY, "nspkg/with_stub.pyi": WITH_STUB_PYI,
    # A stub condition the engine cannot evaluate is reported as a diagnostic.
    "paths.py": "from pathlib import Path\np = Path('x')\np.name\nimport oddcond\noddcond.flag\n",
    "oddcond.pyi": "import sys\nif sys.version_info[0] >= (3,):\n    flag: int\n",
}

# (file, the text right before the cursor, mode, expression, names that must
# and names that must not be offered). An expression None is printed "-".
ROWS = [
    # The whole primary expression before the dot.
    ("main.py", "v1 = make().", "attribute", "make()", {"size", "weight", "clone"}, {"make"}),
    ("main.py", "v2 = Part(1, 2).clone().", "attribute", "Part(1,2).clone()",
     {"weight", "clone"}, {"make"}),
    ("main.py", "v3 = (make(), 1)[0].", "attribute", "(make(),1)[0]", {"size"}, {"make"}),
    ("main.py", "v4 = 'text'.", "attribute", "'text'", {"upper", "split"}, {"make"}),
    ("main.py", "v5 = {}.", "attribute", "{}", {"keys", "items"}, {"make"}),
    ("main.py", "v6 = (1 + 2).", "attribute", "(1+2)", {"real", "bit_length"}, {"make"}),
    # Not the module's `weight`, a str: the instance's, an int.
    ("main.py", "v7 = make().weight.", "attribute", "make().weight", {"bit_length"},
     {"upper"}),
    ("shapes.py", "return super().", "attribute", "super()", {"clone", "size"}, {"own"}),
    # Keyword names: parameters filled by position or keyword before the
    # cursor are left out, and so are star and positional-only ones.
    ("main.py", "\nx(1, ", "keyword", "x", {"bar=", "baz=", "make"}, {"bam="}),
    ("main.py", "\nPart(1, bar=2, ", "keyword", "Part", {"baz=", "kw="},
     {"bam=", "bar=", "self=", "rest=", "more="}),
    ("main.py", "p0 = Part(", "keyword", "Part", {"bam=", "bar=", "baz=", "kw="},
     {"self=", "rest=", "more="}),
    ("main.py", "run(1, 2, ", "keyword", "run", {"third=", "fourth="}, {"first=", "second="}),
    ("main.py", "v8 = Runner()(1, 2, ", "keyword", "Runner()", {"third=", "fourth="},
     {"first=", "second="}),
    ("main.py", "nothing_here(1, ", "keyword", "nothing_here", {"make"}, {"bam="}),
    ("main.py", "def later(a, ", "name", None, {"make"}, set()),
    # A multi-line signature: its body holds the parameters and locals.
    ("shapes.py", "        return va", "name", None, {"value"}, set()),
    ("shapes.py", "        self.o", "attribute", "self", {"other"}, set()),
    # Unfinished code above later definitions.
    ("unfinished.py", "\nlater_", "name", None, {"later_def"}, set()),
    ("unfinished_str.py", "\nlater_", "name", None, {"later_too"}, set()),
    # Lines end at \n, \r\n and \r only.
    ("feeds.py", "\nFeed.", "attribute", "Feed", {"attr"}, set()),
    # A namespace package whose module has a stub beside its source.
    ("main.py", "\nwith_stub.", "attribute", "with_stub", {"source_func", "Src"}, set()),
    ("paths.py", "\np.", "attribute", "p", {"name", "parent"}, set()),
    ("paths.py", "\noddcond.", "attribute", "oddcond", set(), {"flag"}),
    # Inside a string or a comment nothing is offered; an expression that
    # does not parse or a line of any length still gets an answer.
    ("main.py", '"abc.', "none", None, set(), {"make"}),
    ("main.py", "# make().", "none", None, set(), {"upper"}),
    ("main.py", "bad = (1 +).", "attribute", "(1+)", set(), set()),
    ("main.py", "]; make().", "attribute", "make()", {"size"}, set()),
]


def position(rel, before, files=FILES):
    """FILE:LINE:COL right after the one occurrence of `before`."""
    text = files[rel]
    assert text.count(before) == 1, before
    end = text.index(before) + len(before)
    line = text.count("\n", 0, end) + 1
    return "%s:%d:%d" % (rel, line, end - (text.rfind("\n", 0, end) + 1))


def make_project(root, files=FILES):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(text, bytes):
            with open(path, "wb") as f:
                f.write(text)
            continue
        with open(path, "w", newline="") as f:
            f.write(text)
    return root


def wrong_answers(got, positions, rows):
    """Lines naming each row whose answer has another mode or expression
    (a mode None takes any), lacks a name it must offer or offers one it
    must not."""
    wrong = []
    for pos, (rel, before, mode, expr, must, must_not) in zip(positions, rows):
        have_mode, have_expr, names = got[pos]
        if ((mode is not None and (have_mode, have_expr) != (mode, expr or "-"))
                or not must <= set(names) or must_not & set(names)):
            wrong.append("%s after %r: %s %s, missing %s, unwanted %s"
                         % (pos, before[-30:], have_mode, have_expr,
                            sorted(must - set(names)), sorted(must_not & set(names))))
    return wrong


def drive_rows(tmp_path, flags, files, rows):
    """The driver's answers ({position: (mode, expr, names)}) at the rows'
    positions over a project of `files`, and the positions, in row order."""
    root = make_project(str(tmp_path / "proj"), files)
    positions = [position(row[0], row[1], files) for row in rows]
    out, err = drive(flags, "--db", tmp_path / "a.db", root, *positions, untimed=True)
    assert "Traceback" not in err
    return completions(out), positions


@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["asserts", "optimized"])
def test_positions(tmp_path, flags):
    root = make_project(str(tmp_path / "proj"))
    positions = [position(row[0], row[1]) for row in ROWS]
    out, err = drive(flags, "--db", tmp_path / "a.db", root, *positions, untimed=True)
    got = completions(out)
    wrong = wrong_answers(got, positions, ROWS)
    assert not wrong, "\n".join(wrong)
    # Standard output carries the results only: the engine's diagnostics go
    # to the log beside the database, and standard error says so once.
    for line in out.splitlines():
        assert kCompleteLine.match(line) or re.match(r"^(project |analysed |  \S+ \S+$)", line), line
    log = str(tmp_path / "a.db.log")
    assert "Bad conditional" in open(log).read() and "Bad conditional" not in err
    assert re.findall(r"^engine diagnostics: .*", err, re.M) == [
        "engine diagnostics: %d lines in %s" % (len(open(log).readlines()), log)]


def test_diagnostics_and_help(tmp_path):
    root = make_project(str(tmp_path / "proj"))
    log = tmp_path / "engine.log"
    out, err = drive((), "--db", tmp_path / "a.db", "--log", log, root, "paths.py:3:2",
                     "paths.py:5:8")
    assert "Bad conditional" in log.read_text() and "Bad conditional" not in err + out
    assert {"name", "parent"} <= set(completions(out)["paths.py:3:2"][2])

    for flags in ((), ("-O",)):
        out, err = drive(flags, "--help")
        assert out.startswith("usage: python3 -m analysisdriver [--db FILE]") and err == ""
        for option in ("--db FILE", "--fresh", "--no-imports", "--log FILE", "--help"):
            assert re.search(r"^  .*%s" % re.escape(option), out, re.M), option


def test_each_file_is_read_and_analysed_once(tmp_path):
    """Positions share their file's text and analysis object."""
    root = make_project(str(tmp_path / "proj"))
    proc = run_python("""
        import sys
        import analysisdriver as ad
        from duvadera import analysis
        calls = []
        set_text = analysis.CDuVaderaAnalysis.SetText
        def counted(self, text):
            calls.append(self.fLocation.fUrl)
            return set_text(self, text)
        analysis.CDuVaderaAnalysis.SetText = counted
        root, db = sys.argv[1:3]
        ad.main(["--db", db, root] + ["feeds.py:5:%d" % (i % 6) for i in range(40)])
        print(sum(url.endswith("/feeds.py") for url in calls), file=sys.stderr)
        """, args=[root, str(tmp_path / "a.db")], timeout=600)
    assert assert_exit(proc).count("complete feeds.py:5:") == 40
    # One for the request's analysis object, at most one for the scans'.
    assert int(proc.stderr.split()[-1]) <= 2


@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["asserts", "optimized"])
def test_requests_pay_no_collection_over_what_the_analysis_made(tmp_path, flags):
    """What the analysis made and the requests keep (the record cache, the
    core's structures) is out of the cyclic collector's passes once the
    analysis ends: a full collection over it took one request to over half
    a second on a large project. Counted at the first request."""
    root = make_project(str(tmp_path / "proj"))
    proc = run_python("""
        import gc
        import sys
        import analysisdriver as ad
        from analysisdriver import completion
        complete, seen = completion.Complete, []
        def Complete(*args, **kwargs):
            if not seen:
                seen.append((len(gc.get_objects()), gc.get_freeze_count()))
            return complete(*args, **kwargs)
        completion.Complete = Complete
        ad.main(sys.argv[1:])
        print("tracked %d frozen %d" % seen[0], file=sys.stderr)
        """, *flags, args=["--db", str(tmp_path / "a.db"), root, "paths.py:3:2"], timeout=600)
    assert_exit(proc)
    tracked, frozen = map(int, re.search(r"^tracked (\d+) frozen (\d+)$", proc.stderr,
                                         re.M).groups())
    assert tracked * 10 < frozen, (tracked, frozen)


def test_factory_imports_namespace_packages(tmp_path):
    """A directory without __init__ imports as a namespace package when no
    module or regular package of its name comes first or later; its
    portions in several directories join."""
    from duvadera.manager import CAnalysisFactory
    from tarvbase import location
    for rel in ("a/ns/m.py", "b/ns/n.py", "b/ns/n.pyi", "a/reg/x.py", "b/reg/__init__.py",
                "a/mod/y.py", "b/mod.py"):
        (tmp_path / rel).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / rel).write_text("")
    factory = CAnalysisFactory([str(tmp_path / "a"), str(tmp_path / "b")])

    def found(name):
        return [loc.GetLocalPath()[len(str(tmp_path)) + 1:] for loc in
                factory.GetAllLocsForName(name, location.CreateFromName(str(tmp_path / "a")))]

    assert found("ns") == ["a/ns/__init__.py", "b/ns/__init__.py"]
    assert found("ns.n") == ["b/ns/n.py", "b/ns/n.pyi"]
    assert found("reg") == ["b/reg/__init__.py"] and found("mod") == ["b/mod.py"]
    assert found("missing") == []
    modules, packages = factory.ListAllModuleNamesInDir(location.CreateFromName(str(tmp_path / "a")))
    assert packages == ["mod", "ns", "reg"]
