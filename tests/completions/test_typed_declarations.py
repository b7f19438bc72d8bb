"""Names offered where the code's own declarations say what an object is:
typing generics nested as type arguments, iterators of the standard
library's stubs, TypedDict classes, new types and the attributes of a type
variable. One small file per row over the standard library and its typeshed stubs,
completed through the engine (the inference core and the completion
builder, asked in a fresh interpreter) and through the driver, each plain
and under -O; `@` marks the cursor, `probe` the expression completed."""
import json
import os
import textwrap

import pytest

from completionruns import DriverNames
from tarvtest import assert_exit, run_python

# (row, text with "@" at the cursor right after `probe.`, names that must
# appear, names that must not)
ROWS = [
    # A typing generic as a type argument moves to the container's stub with
    # the place it was written at: List means nothing in builtins.pyi.
    ("nested-typing-generic-item", """
        from typing import List
        def f(d: list[List[int]]):
            probe = d[0]
            probe.@
        """, {"append", "sort"}, {"upper"}),
    ("nested-typing-generic-get", """
        from typing import Dict, List
        def f(e: Dict[str, List[int]]):
            probe = e.get("k")
            probe.@
        """, {"append"}, {"upper"}),
    ("nested-typing-generic-subscript", """
        from typing import Dict, List
        def f(e: Dict[str, List[int]]):
            probe = e["k"]
            probe.@
        """, {"append"}, {"upper"}),
    # setdefault is declared by the stub's MutableMapping, which typing's
    # source re-binds to the interpreter's untyped collections.abc class.
    ("setdefault-of-a-nested-generic", """
        from typing import Dict, List
        def f(e: Dict[str, List[int]]):
            probe = e.setdefault("k", [])
            probe.@
        """, {"append"}, {"upper"}),
    ("setdefault-of-a-dict", """
        def f(h: dict[str, int]):
            probe = h.setdefault("k", 1)
            probe.@
        """, {"bit_length"}, {"upper"}),
    # Iterators whose element type the stubs declare.
    # iter() and next() take protocols, which a list and an iterator fit by
    # their methods.
    ("iterating-iter-of-a-list", """
        from typing import List
        def f(xs: List[str]):
            for probe in iter(xs):
                probe.@
        """, {"upper"}, {"append"}),
    ("next-of-iter", """
        from typing import List
        def f(xs: List[str]):
            probe = next(iter(xs))
            probe.@
        """, {"upper"}, {"append"}),
    ("scandir-entries", """
        import os
        def f(p: str):
            for probe in os.scandir(p):
                probe.@
        """, {"name", "path", "is_dir", "stat"}, set()),
    ("iterator-subclass", """
        from typing import Iterator, TypeVar
        T = TypeVar('T')
        class It(Iterator[T]):
            def __next__(self) -> T:
                raise StopIteration
        def f(it: It[str]):
            for probe in it:
                probe.@
        """, {"upper", "startswith"}, {"append"}),
    ("next-of-an-iterator-subclass", """
        from typing import Iterator, TypeVar
        T = TypeVar('T')
        class It(Iterator[T]):
            def __next__(self) -> T:
                raise StopIteration
        def f(it: It[str]):
            probe = next(it)
            probe.@
        """, {"upper"}, {"append"}),
    # A TypedDict class is a mapping of str.
    ("typeddict-instance", """
        import typing
        class TD(typing.TypedDict):
            foo: str
        def g(t: TD):
            probe = t
            probe.@
        """, {"setdefault", "keys", "get"}, {"upper"}),
    ("typeddict-from-import", """
        from typing import TypedDict
        class TD(TypedDict, total=False):
            foo: str
        def g(t: TD):
            probe = t
            probe.@
        """, {"setdefault", "items"}, set()),
    # The base is known by what it resolves to, not by how it is spelt.
    ("typeddict-import-alias", """
        from typing import TypedDict as TD
        class Movie(TD):
            title: str
        def g(m: Movie):
            probe = m
            probe.@
        """, {"keys", "items", "get"}, set()),
    ("typeddict-module-alias", """
        import typing as t
        class Movie(t.TypedDict):
            title: str
        def g(m: Movie):
            probe = m
            probe.@
        """, {"keys", "items", "get"}, set()),
    # A class of the user's own that is called TypedDict is no mapping.
    ("typeddict-own-class", """
        class TypedDict:
            def own(self): ...
        class Movie(TypedDict):
            title: str
        def g(m: Movie):
            probe = m
            probe.@
        """, {"own"}, {"keys", "items", "get"}),
    # A new type is its type to a hint and to a call.
    ("newtype-hint", """
        import typing
        NT = typing.NewType('NT', str)
        def g(y: NT):
            probe = y
            probe.@
        """, {"upper"}, {"__supertype__"}),
    ("newtype-call", """
        from typing import NewType
        UserId = NewType('UserId', int)
        probe = UserId(5)
        probe.@
        """, {"bit_length"}, set()),
    # The attributes of a type variable object resolve (the object itself
    # offers no names: completion drops type variables).
    ("typevar-attribute", """
        import typing
        TV = typing.TypeVar('TV')
        probe = TV.__name__
        probe.@
        """, {"upper"}, set()),
]


def cursor(text):
    text = textwrap.dedent(text).lstrip("\n")
    before = text[:text.index("@")]
    line = before.count("\n") + 1
    return text.replace("@", "", 1), line, len(before) - before.rfind("\n") - 1


def project(root):
    """Writes one file per row below `root`; the driver's positions."""
    positions = []
    for i, (_, text, _, _) in enumerate(ROWS):
        source, line, col = cursor(text)
        with open(os.path.join(root, "row%02d.py" % i), "w") as f:
            f.write(source)
        positions.append("row%02d.py:%d:%d" % (i, line, col))
    return positions


# The engine as the IDE asks it: `probe` resolved in the scope holding the
# cursor, its completions built by the completion builder; one JSON line of
# {file: names}.
ENGINE = r'''
import contextlib, json, os, sys
from analysisdriver import analysis, database, project
from duvadera import completionsmaker as cm, symboldata as sd
from tarvbase import location
root, files = sys.argv[1], sys.argv[2:]
db, _ = database.OpenDb(os.path.join(root, "engine.db"), True)
paths = project.ProjectFiles(root)
out = {}
with contextlib.redirect_stdout(sys.stderr):
    ide = analysis.Ide(root, db)
    try:
        analysis.Analyse(ide, [location.CreateFromName(p) for p in paths], True)
        for rel in files:
            with open(os.path.join(root, rel)) as f:
                src = project.SourceFile(f.name, f.read())
            ana = src.Analysis()
            line = src.text[:src.text.index("probe.")].count("\n") + 1
            scope = ana.FindScopeContainingLine(line)
            ctx = ide.core.NewContext()
            resolved = ide.core.Resolve(sd.FullyScopedName(src.loc, scope, "probe"), ctx)
            visible = sd.FullyScopedName(src.loc, scope, "")
            maker = cm.CCompletionsMaker(ide.core, visible_from=visible, for_attrib=True)
            maker.Build(resolved, ctx)
            out[rel] = sorted(maker.GetCompletionsDict())
    finally:
        ide.destroy()
print(json.dumps(out))
'''


def driver_names(root, flags):
    positions = project(root)
    got = DriverNames(root, os.path.join(root, "analysis.db"), positions, flags)
    return [got[p] for p in positions]


def engine_names(root, flags):
    files = [p.split(":")[0] for p in project(root)]
    proc = run_python(ENGINE, *flags, args=[root] + files, timeout=600)
    got = json.loads(assert_exit(proc).splitlines()[-1])
    return [set(got[f]) for f in files]


@pytest.fixture(scope="module", params=[("engine", ""), ("engine", "-O"), ("driver", ""),
                                        ("driver", "-O")],
                ids=["engine", "engine-optimised", "driver", "driver-optimised"])
def offered(request, tmp_path_factory):
    through, flag = request.param
    root = str(tmp_path_factory.mktemp(through))
    return (engine_names if through == "engine" else driver_names)(root, [flag] if flag else [])


@pytest.mark.parametrize("index", range(len(ROWS)), ids=[r[0] for r in ROWS])
def test_offered_names(offered, index):
    names = offered[index]
    _, _, must, must_not = ROWS[index]
    assert must <= names, sorted(must - names)
    assert not must_not & names, sorted(must_not & names)
