"""The right-answers corpus: real code that the set-up installs, copied into
project directories, and the positions where the code itself says what a
completion must offer and what it must not.

Projects:
- `jinja`: Debian's jinja2, markupsafe and click packages side by side, as a
  project that vendors its libraries, with lazr.restfulclient as a portion
  of the `lazr` namespace package whose other portion (lazr.uri) is
  installed; answered afresh and again on the database the first run left;
- `stdlib`: standard-library packages copied beside a root `types.py` (a
  project module named like a library module) and a module reading function
  and generator attributes;
- `pkgdir`: a directory that is itself a package (a root `__init__.py`)
  holding top-level packages (lit, debpython), top-level modules
  (py3versions, lit.py), a root `time.py` and `io.py` named like modules
  Python builds in and freezes (the library's are imported all the same),
  and a script importing them as a script beside them does; answered
  plain and under -O.

Kinds of position, with the cursor where an editor user has it:
- `attribute`: right after the dot of an `EXPR.attr` the code reads; the
  name expected is `attr`;
- `typed`: the same with the first letters of `attr` typed;
- `name`: after the first letter of a name read inside a function; the name
  expected is that name;
- `import`: `X.` in a written module that imports each module X the
  project's files import, expecting a name they read of X.

What must not be offered, as the code shows it: at attribute positions
inside a function, the function's own names that nothing in the project or
the imported library modules holds as an attribute; for a library module, a
name its stub declares for another platform (Python here has no such
attribute); for a module Python builds in or freezes, the names of the
project's module of that name; at typed and name positions, a name that
does not start with the letters typed.

Candidates are every such position of the project's copied files, and every
position of its written files; a fixed seed picks the sample the suite asks
for. positions.txt (next to this file) lists the sampled positions that are
answered right, each with the content hash of its file: such an answer may
never be lost.
"""
import ast
import builtins
import hashlib
import importlib
import io
import os
import random
import re
import shutil
import sys
import types
import warnings

from tarvtest import assert_exit, driver_answers, run_python

HERE = os.path.dirname(os.path.abspath(__file__))
POSITIONS = os.path.join(HERE, "positions.txt")
UPDATE_COMMAND = "/usr/bin/python3 tests/realcode/update.py"
DIST = "/usr/lib/python3/dist-packages"
STDLIB = "/usr/lib/python3.11"
STUBS = "/usr/lib/python3/dist-packages/mypy/typeshed/stdlib"
LIT = "/usr/lib/llvm-14/build/utils/lit"
DEBPYTHON = "/usr/share/python3"
SEED = 1
KINDS = ("attribute", "typed", "name", "import")
PER_KIND = {"attribute": 300, "typed": 100, "name": 100}
PROBE = "imported.py"  # the written module of the `import` positions
RECALL = []  # the recall lines the suite prints after its results

_CALLABLES = '''\
"""Functions and generators read beside the project's types.py."""
import functools


def plain(a, b=1):
    return a + b


def numbers(limit):
    n = 0
    while n < limit:
        yield n
        n += 1


def report(items):
    label = plain.__name__
    defaults = plain.__defaults__
    gen = numbers(len(items))
    first = gen.send(None)
    gen.close()
    frame = gen.gi_frame
    bound = functools.partial(plain, 1)
    return label, defaults, first, frame, bound.func, report.__qualname__, numbers.__code__
'''

_RUN = '''\
"""Runs the tools of this directory as a script beside them does."""
import sys

import debpython.version
import lit.main
import py3versions


def main(argv):
    if argv[:1] == ["lit"]:
        return lit.main.main()
    wanted = debpython.version.get_requested_versions(argv[0] if argv else None)
    supported = py3versions.supported_versions(version_only=True)
    sys.stdout.write(" ".join(sorted(set(supported) & set(wanted))))
'''


class Project:
    """`copies`: [(source directory, path below it)] copied to the same
    path in the project; `files`: {path: text} written as they stand;
    `runs`: the groups of driver runs that answer the listed positions, each
    group on one database (`reused`: again on the database the group's
    previous run left)."""

    def __init__(self, copies, files, runs):
        self.copies, self.files, self.runs = copies, files, runs


PROJECTS = {
    "jinja": Project([(DIST, "jinja2"), (DIST, "markupsafe"), (DIST, "click"),
                      (DIST, "lazr/restfulclient")], {}, [("fresh", "reused")]),
    "stdlib": Project([(STDLIB, "email"), (STDLIB, "json"), (STDLIB, "http"), (STDLIB, "logging"),
                       (STDLIB, "urllib")],
                      {"types.py": "x = 1\n", "callables.py": _CALLABLES}, [("fresh",)]),
    "pkgdir": Project([(LIT, "lit"), (LIT, "lit.py"), (DEBPYTHON, "debpython"),
                       (DEBPYTHON, "py3versions.py")],
                      {"__init__.py": "", "io.py": "project_stream = 1\n",
                       "time.py": "project_clock = 1\n", "run.py": _RUN},
                      [("fresh",), ("-O",)]),
}
_RUN_FLAGS = {"fresh": (), "reused": (), "-O": ("-O",)}


def MakeProject(name, root):
    """Copies project `name` into directory `root` (which must not exist)
    and writes its module of imports."""
    project = PROJECTS[name]
    os.makedirs(root)
    for base, rel in project.copies:
        source, target = os.path.join(base, rel), os.path.join(root, rel)
        if not os.path.exists(source):
            raise FileNotFoundError("%s is missing: the set-up installs it (deps/apt/realcode.txt)"
                                    % source)
        if os.path.isdir(source):
            shutil.copytree(source, target, ignore=shutil.ignore_patterns(
                "__pycache__", "test", "tests", "*.so"))
        else:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(source, target)
    for rel, text in project.files.items():
        with open(os.path.join(root, rel), "w") as f:
            f.write(text)
    with open(os.path.join(root, PROBE), "w") as f:
        f.write(_ProbeText(root))


def FileHash(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def _ReadText(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return f.read()


def _Parse(path):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the code's own invalid escapes
            return ast.parse(_ReadText(path))
    except SyntaxError:
        return None


def _CharCol(line, byte_col):
    return len(line.encode("utf-8")[:byte_col].decode("utf-8", "replace"))


def ProjectFiles(root):
    """The project's .py files, relative to `root`, in a stable order."""
    found = []
    for top, dirs, files in os.walk(root):
        dirs.sort()
        for f in sorted(files):
            if f.endswith(".py"):
                found.append(os.path.relpath(os.path.join(top, f), root))
    return found


def _ModuleName(rel):
    parts = rel[:-3].split(os.sep)
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


def _DottedName(node):
    """"a.b.c" of a chain of plain names and attributes, else None."""
    parts = []
    while isinstance(node, ast.Attribute):
        parts.append(node.attr)
        node = node.value
    if not isinstance(node, ast.Name):
        return None
    parts.append(node.id)
    return ".".join(reversed(parts))


def _Imports(rel, tree):
    """[(module, name read of it or None)] of one file: `from X import N`
    gives (X, N), with relative modules made absolute from the file's
    package; `import X` gives (X, N) for each `X.N` the file reads, and
    (X, None)."""
    package = _ModuleName(rel).split(".") if rel.endswith("__init__.py") \
        else _ModuleName(rel).split(".")[:-1]
    out, imported = [], set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                out.append((alias.name, None))
                if alias.asname is None:
                    imported.add(alias.name)
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                if node.level - 1 > len(package):
                    continue
                base = package[:len(package) - (node.level - 1)]
                module = ".".join(base + ([node.module] if node.module else []))
            else:
                module = node.module
            if not module or module == "__future__":
                continue
            out += [(module, a.name) for a in node.names if a.name != "*"]
    for node in ast.walk(tree):
        if isinstance(node, ast.Attribute) and isinstance(node.ctx, ast.Load):
            dotted = _DottedName(node.value)
            if dotted in imported:
                out.append((dotted, node.attr))
    return out


def _IsSubmodule(root, module, name):
    """Whether `module.name` is a module of its own in the project, the
    standard library or the installed packages."""
    rel = os.path.join(*(module.split(".") + [name]))
    return any(os.path.exists(os.path.join(d, rel)) or os.path.exists(os.path.join(d, rel + ".py"))
               for d in (root, STDLIB, DIST))


def _Exists(root, module):
    """Whether Python here has the module: built in, or as a file or
    directory in the project, the standard library or the installed
    packages."""
    if module in sys.builtin_module_names:
        return True
    for d in (root, STDLIB, os.path.join(STDLIB, "lib-dynload"), DIST):
        base = os.path.join(d, *module.split("."))
        if os.path.isdir(base) or os.path.isfile(base + ".py") or any(
                n.startswith(os.path.basename(base) + ".") and n.endswith(".so")
                for n in _Listing(os.path.dirname(base))):
            return True
    return False


def _Listing(d):
    try:
        return os.listdir(d)
    except OSError:
        return []


def _ProbeText(root):
    """A module importing each module the project's files import, each
    followed by `X.N` with a name N they read of it: the first in sorted
    order that is no submodule and, of a library module, one Python here
    has."""
    library = _Library()
    read = {}
    for rel in ProjectFiles(root):
        tree = _Parse(os.path.join(root, rel))
        if tree is None:
            continue
        for module, name in _Imports(rel, tree):
            names = read.setdefault(module, set())
            if name is not None and not _IsSubmodule(root, module, name):
                names.add(name)
    lines = ['"""What the project\'s modules import, with a name they read of each."""']
    for module in sorted(read):
        if not _Exists(root, module):
            continue  # imported for another platform or Python 2
        names = read[module] & library.Dir(module) or read[module]
        if names:
            lines += ["import %s" % module, "%s.%s" % (module, min(names))]
    return "\n".join(lines) + "\n"


def _Bound(node):
    """The names a def's own body (not nested defs) and parameters bind."""
    args = node.args
    names = {a.arg for a in args.posonlyargs + args.args + args.kwonlyargs}
    names |= {a.arg for a in (args.vararg, args.kwarg) if a is not None}
    todo = list(node.body)
    while todo:
        sub = todo.pop()
        if isinstance(sub, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            names.add(sub.name)
            continue
        if isinstance(sub, ast.Lambda):
            continue
        if isinstance(sub, ast.Name) and isinstance(sub.ctx, ast.Store):
            names.add(sub.id)
        elif isinstance(sub, (ast.Import, ast.ImportFrom)):
            names |= {(a.asname or a.name).split(".")[0] for a in sub.names}
        todo.extend(ast.iter_child_nodes(sub))
    return names


class _Library:
    """What Python here offers of library modules and what their stubs
    declare for other platforms; modules are imported (never the
    project's)."""

    def __init__(self):
        self._dirs, self._other = {}, {}

    def Dir(self, module):
        if module not in self._dirs:
            names = set()
            if module in sys.builtin_module_names or self._InStdlib(module):
                try:
                    names = set(dir(importlib.import_module(module)))
                except Exception:  # noqa: BLE001 - a module this platform lacks
                    names = set()
            self._dirs[module] = names
        return self._dirs[module]

    @staticmethod
    def _InStdlib(module):
        rel = os.path.join(STDLIB, *module.split("."))
        return os.path.exists(rel + ".py") or os.path.isfile(os.path.join(rel, "__init__.py"))

    def OtherPlatform(self, module):
        """Public names the module's stub binds only for other platforms
        (under `sys.platform` tests that do not hold here) and that Python
        here does not have."""
        if module not in self._other:
            rel = os.path.join(STUBS, *module.split("."))
            path = next((p for p in (rel + ".pyi", os.path.join(rel, "__init__.pyi"))
                         if os.path.isfile(p)), None)
            found = set()
            if path is not None and (module in sys.builtin_module_names or self._InStdlib(module)):
                here = self.Dir(module)
                plain, other = set(), set()
                _StubNames(ast.parse(_ReadText(path)).body, True, plain, other)
                found = {n for n in other - plain - here if not n.startswith("_")}
            self._other[module] = found
        return self._other[module]


def _OnThisPlatform(test):
    """Whether a stub's `if` test holds here (True, False), or None where
    it tests more than `sys.platform`."""
    if isinstance(test, ast.BoolOp):
        values = [_OnThisPlatform(v) for v in test.values]
        if isinstance(test.op, ast.And):
            return False if False in values else None if None in values else True
        return True if True in values else None if None in values else False
    if isinstance(test, ast.UnaryOp) and isinstance(test.op, ast.Not):
        value = _OnThisPlatform(test.operand)
        return None if value is None else not value
    if isinstance(test, ast.Compare) and len(test.ops) == 1 \
            and _DottedName(test.left) == "sys.platform":
        try:
            other = ast.literal_eval(test.comparators[0])
        except ValueError:
            return None
        op = type(test.ops[0])
        if op in (ast.Eq, ast.NotEq) and isinstance(other, str):
            return (sys.platform == other) == (op is ast.Eq)
        if op in (ast.In, ast.NotIn) and isinstance(other, (tuple, list)):
            return (sys.platform in other) == (op is ast.In)
    if isinstance(test, ast.Call) and _DottedName(test.func) == "sys.platform.startswith" \
            and len(test.args) == 1 and isinstance(test.args[0], ast.Constant):
        return sys.platform.startswith(test.args[0].value)
    return None


def _StubNames(body, here, plain, other):
    """Adds the names a stub's statements bind to `plain`, or to `other`
    when a `sys.platform` test excludes them here (`here` False)."""
    for node in body:
        if isinstance(node, ast.If):
            holds = _OnThisPlatform(node.test)
            _StubNames(node.body, here and holds is not False, plain, other)
            _StubNames(node.orelse, here and holds is not True, plain, other)
            continue
        names = set()
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, (ast.Assign, ast.AnnAssign)):
            for target in node.targets if isinstance(node, ast.Assign) else [node.target]:
                names |= {n.id for n in ast.walk(target) if isinstance(n, ast.Name)}
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            names |= {(a.asname or a.name).split(".")[0] for a in node.names}
        (plain if here else other).update(names)


_kTypeNames = set().union(*(dir(t) for t in (
    object, type, str, bytes, int, float, complex, bool, list, tuple, dict, set, frozenset,
    BaseException, property, staticmethod, classmethod, types.FunctionType, types.MethodType,
    types.ModuleType, types.GeneratorType, types.CodeType, types.FrameType, memoryview, range,
    slice, io.TextIOWrapper, io.BufferedReader, io.BytesIO, io.StringIO, re.Pattern, re.Match)))


class _ProjectNames:
    """Names that may be an attribute of something the project reads: read
    or set as an attribute, passed as a keyword, bound by a class body or at
    a module's level, anywhere in the project, or held by a type Python
    builds in."""

    def __init__(self, trees):
        names = set(_kTypeNames) | set(dir(builtins))
        for tree in trees:
            for node in ast.walk(tree):
                if isinstance(node, ast.Attribute):
                    names.add(node.attr)
                elif isinstance(node, ast.keyword) and node.arg:
                    names.add(node.arg)
                elif isinstance(node, (ast.Module, ast.ClassDef)):
                    names |= _TopNames(node.body)
        self.names = names


def _TopNames(body):
    out = set()
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            out.add(node.name)
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            out |= {(a.asname or a.name).split(".")[0] for a in node.names}
        else:
            out |= {n.id for n in ast.walk(node) if isinstance(n, ast.Name)
                    and isinstance(n.ctx, ast.Store)}
    return out


class _FileContext:
    """What one file says of the names at its positions."""

    def __init__(self, root, rel, tree, library, project_names):
        self.root, self.library, self.project_names = root, library, project_names
        self.modules = {}  # module-level name -> module it is bound to by `import`
        for node in tree.body:
            if isinstance(node, ast.Import):
                for alias in node.names:
                    if alias.asname:
                        self.modules[alias.asname] = alias.name
                    elif "." not in alias.name:
                        self.modules[alias.name] = alias.name
        self.imported_dirs = set()
        for module, _ in _Imports(rel, tree):
            self.imported_dirs |= library.Dir(module)
        self._bound = {}

    def OtherPlatform(self, expr, name):
        """Whether `expr.name` is a library module's name for another
        platform."""
        module = self.modules.get(expr.id) if isinstance(expr, ast.Name) else None
        return module is not None and name in self.library.OtherPlatform(module)

    def Forbidden(self, expr, function, want):
        """The names that must not be offered at `expr.` read inside
        `function` (a def node, or None at a module's or class's level)."""
        out = set()
        if function is not None:
            if id(function) not in self._bound:
                self._bound[id(function)] = {
                    n for n in _Bound(function) if not n.startswith("_")
                    and n not in self.project_names.names and n not in self.imported_dirs}
            out |= self._bound[id(function)]
        module = self.modules.get(expr.id) if isinstance(expr, ast.Name) else None
        if module is not None:
            # A package's submodules are its names once imported.
            out = {n for n in out if not _IsSubmodule(self.root, module, n)}
            out |= set(sorted(self.library.OtherPlatform(module))[:3])
            own = os.path.join(self.root, module + ".py")
            if (module in sys.builtin_module_names or _IsFrozen(module)) and os.path.isfile(own):
                tree = _Parse(own)
                out |= _TopNames(tree.body) if tree is not None else set()
        out.discard(want)
        return tuple(sorted(out)[:6])


def _IsFrozen(module):
    import _imp
    return _imp.is_frozen(module)


def _Functions(tree):
    """{id(node): innermost enclosing def} of every node of the tree."""
    owner = {}

    def visit(node, function):
        for child in ast.iter_child_nodes(node):
            owner[id(child)] = function
            visit(child, child if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef))
                  else None if isinstance(child, ast.ClassDef) else function)
    visit(tree, None)
    return owner


def Candidates(rel, text, tree, context):
    """{(kind, rel, line, col, expected): forbidden names} of one file."""
    lines = text.split("\n")
    owner = _Functions(tree)
    probe = rel == PROBE
    statements = {id(s.value) for s in tree.body if isinstance(s, ast.Expr)}
    out = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.Attribute) and isinstance(node.ctx, ast.Load) \
                and node.value.end_lineno == node.end_lineno:
            ln = node.value.end_lineno
            col = _CharCol(lines[ln - 1], node.value.end_col_offset)
            # Only `EXPR.attr` written on one line with nothing between the
            # dot and the name.
            if lines[ln - 1][col:col + 1 + len(node.attr)] != "." + node.attr:
                continue
            if context.OtherPlatform(node.value, node.attr):
                continue  # read under a test of the platform: Python here has no such name
            forbidden = context.Forbidden(node.value, owner.get(id(node)), node.attr)
            if probe:
                # `X.N` standing as a statement of its own.
                if id(node) in statements:
                    out[("import", rel, ln, col + 1, node.attr)] = forbidden
                continue
            out[("attribute", rel, ln, col + 1, node.attr)] = forbidden
            if len(node.attr) > 1:
                typed = min(2, len(node.attr) - 1)
                out[("typed", rel, ln, col + 1 + typed, node.attr)] = forbidden
        elif isinstance(node, ast.Name) and isinstance(node.ctx, ast.Load) and len(node.id) > 1 \
                and owner.get(id(node)) is not None and not probe:
            col = _CharCol(lines[node.lineno - 1], node.col_offset)
            out[("name", rel, node.lineno, col + 1, node.id)] = ()
    return out


def Typed(position):
    """The letters typed at a position (its name's first ones)."""
    kind, rel, ln, col, want = position
    if kind == "name":
        return want[:1]
    if kind == "typed":
        return want[:min(2, len(want) - 1)]
    return ""


def Sample(name, root):
    """({sampled position: forbidden names}, {rel: content hash},
    {candidate: forbidden names}) of the project `name` copied at `root`:
    the seeded sample of its copied files' candidates and every candidate of
    its written files."""
    rels = ProjectFiles(root)
    hashes = {rel: FileHash(os.path.join(root, rel)) for rel in rels}
    trees = {rel: _Parse(os.path.join(root, rel)) for rel in rels}
    names = _ProjectNames([t for t in trees.values() if t is not None])
    library = _Library()
    written = set(PROJECTS[name].files) | {PROBE}
    found, fixed = {}, {}
    for rel in rels:
        if trees[rel] is None:
            continue
        context = _FileContext(root, rel, trees[rel], library, names)
        found_here = Candidates(rel, _ReadText(os.path.join(root, rel)), trees[rel], context)
        (fixed if rel in written else found).update(found_here)
    rng = random.Random(SEED)
    sample = dict(fixed)
    for kind in KINDS:
        pool = sorted(c for c in found if c[0] == kind)
        for c in rng.sample(pool, min(PER_KIND.get(kind, 0), len(pool))):
            sample[c] = found[c]
    found.update(fixed)
    return sample, hashes, found


def Key(rel, line, col):
    return "%s:%d:%d" % (rel, line, col)


def Answers(root, positions, flags=(), fresh=True):
    """{position key: names offered} of one driver run over the project at
    `root`, on the database beside it (deleted first when `fresh`)."""
    db = root.rstrip(os.sep) + ".db"
    keys = sorted({Key(rel, ln, col) for _, rel, ln, col, _ in positions})
    # Without the requests' time budget and with one string hashing, so that
    # what a position answers depends neither on the machine's load nor on
    # the process.
    proc = run_python("from duvadera import inferencecore; inferencecore._DbgDisableTimeChecks()\n"
                      "import sys, analysisdriver; sys.exit(analysisdriver.main())", *flags,
                      args=(["--fresh"] if fresh else []) + ["--db", db, root] + keys,
                      env={"PYTHONHASHSEED": "0"}, timeout=1200)
    return driver_answers(assert_exit(proc))


def RunGroup(root, positions, runs):
    """[(run name, answers)] of a group of runs over the project at `root`."""
    out = []
    for run in runs:
        out.append((run, Answers(root, positions, _RUN_FLAGS[run], fresh=run != "reused")))
    return out


def Wrong(got, position, forbidden):
    """Why the answer at a position is wrong, or None: the expected name
    missing, or a name offered that must not be."""
    _, rel, ln, col, want = position
    offered = got.get(Key(rel, ln, col), set())
    typed = Typed(position)
    bad = sorted(n for n in offered if n in forbidden or not n.startswith(typed))
    if want not in offered:
        return "%s not offered (%d names)" % (want, len(offered))
    if bad:
        return "offers %s" % ", ".join(bad[:5])
    return None


def ReadListed(path=POSITIONS):
    """({project: {position: forbidden names}}, {(project, rel): hash}) of
    the committed list."""
    listed, hashes = {}, {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            if fields[0] == "file":
                hashes[(fields[1], fields[2])] = fields[3]
                continue
            project, kind, key, want = fields[:4]
            forbidden = tuple(fields[4].split(",")) if len(fields) > 4 and fields[4] != "-" else ()
            rel, ln, col = key.rsplit(":", 2)
            listed.setdefault(project, {})[(kind, rel, int(ln), int(col), want)] = forbidden
    return listed, hashes


def WriteListed(listed, hashes, path=POSITIONS):
    with open(path, "w") as f:
        f.write("# The right-answers ratchet: at each position the name the code reads\n"
                "# there is offered, and must stay offered, and none of the names after\n"
                "# it (what the code shows is no attribute there) is. A position leaves\n"
                "# this list only in a commit whose message says why Python would not\n"
                "# offer it, or when update.py re-derives the positions of a file that\n"
                "# changed. Written by tests/realcode/update.py; `file` lines are the\n"
                "# content hashes of the files the positions were taken from.\n")
        for project in sorted(listed):
            for rel in sorted({p[1] for p in listed[project]}):
                f.write("file %s %s %s\n" % (project, rel, hashes[(project, rel)]))
            for position in sorted(listed[project]):
                kind, rel, ln, col, want = position
                forbidden = listed[project][position]
                f.write("%s %s %s %s %s\n" % (project, kind, Key(rel, ln, col), want,
                                              ",".join(forbidden) if forbidden else "-"))


def Current(project, listed, hashes, now):
    """(the listed positions of `project` whose file is unchanged, the
    files that changed or went)."""
    current, changed = {}, set()
    for position, forbidden in listed.get(project, {}).items():
        rel = position[1]
        if hashes.get((project, rel)) == now.get(rel):
            current[position] = forbidden
        else:
            changed.add(rel)
    return current, sorted(changed)
