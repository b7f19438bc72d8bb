"""What a project's code says at the places an editor user completes: its
files read as Python reads them, the positions (after the dot of an
attribute the code reads, with that name's first letters typed, inside a
name a function reads), the name each expects, the names that must not be
offered there and the words (the name's kinds) the code shows for the name
expected.

Positions (kind, rel, line, col, name expected), with the cursor where an
editor user has it:
- `attribute`: right after the dot of an `EXPR.attr` the code reads;
- `typed`: the same with the first letters of `attr` typed;
- `name`: after the first letter of a name read inside a function;
- `import`: `X.N` standing alone in the project's module of imports.

A written file may hold the cursor mark: on disk its line stops there, as
while the user types, and the positions are read from the whole line.

What must not be offered:
- at an attribute position, the names the position's scope and the
  builtins hold that the object cannot have: for a module the code binds
  by import, what Python's module holds (a library module's `dir()`, a
  project module's own bindings and submodules); for anything else, no
  name that anything in the project reads, sets or passes as an attribute
  or keyword, binds in a class body or spells as a field string, nor any
  name of the types Python builds in or of the library modules the project
  imports and their classes;
- for a library module, a name its stub declares for another platform only
  (but not the names of `kUnevaluatedTests`, which the engine offers:
  the README says so);
  for a module Python builds in, freezes or imports while it starts, the
  names of the project's module of that name;
- at a name position, the names only other functions of the file bind;
- at typed and name positions, a name without the letters typed.

Words: at an attribute position whose object is an instance of a project
class (`self` in its method, or a local bound once to `Class(...)`), a
method the class defines in one plain `def` is a `method`, `inherited`
when only a project base defines it; an attribute `__init__` sets from a
parameter to which every call of the class passes an int or a str literal
has the word `int` or `string`, and not the other."""
import ast
import builtins
import collections
import functools
import hashlib
import importlib
import io
import os
import re
import subprocess
import sys
import tokenize
import types
import warnings

STDLIB = "/usr/lib/python3.11"
DIST = "/usr/lib/python3/dist-packages"
STUBS = "/usr/lib/python3/dist-packages/mypy/typeshed/stdlib"
CURSOR = "\u2038"  # the cursor mark of a written file
KINDS = ("attribute", "typed", "name", "import")
PROBE = "imported.py"  # the written module of the `import` positions

# Python's tokenizer ends a line at these only (no form feed, no U+2028).
_kLineBreak = re.compile("\r\n|\r|\n")
_kFieldList = re.compile(r"^[A-Za-z_]\w*(?:[ ,]+[A-Za-z_]\w*)*$")
_kLiteralWords = {int: "int", str: "string"}

Truth = collections.namedtuple("Truth", "forbidden words nowords")

# Names a library module's source binds only under a test that fails here
# but that the engine does not evaluate (a platform branch, an except
# clause, an `if __name__ == "__main__":` block): Python's module lacks
# them, the engine offers them, and the README lists that among what it
# does not do. Left out of what must not be offered, so that the positions
# at these modules keep being checked for everything else.
kUnevaluatedTests = {
    "subprocess": {"msvcrt"},  # try: import msvcrt
    "hashlib": {"logging"},    # except ValueError: import logging
    "pickle": {"argparse", "pprint"},  # if __name__ == "__main__":
}


def DecodeSource(data):
    """The text of a source file's bytes as Python decodes them, or None
    where Python refuses them: a UTF-8 mark or a coding declaration on the
    first two lines, as its tokenizer splits lines, decides, else UTF-8."""
    lines = iter(data.splitlines(keepends=True))  # \r, \n and \r\n only
    try:
        encoding, _ = tokenize.detect_encoding(lambda: next(lines, b""))
        return data.decode(encoding)  # utf-8-sig drops the mark
    except (SyntaxError, UnicodeDecodeError, LookupError):
        return None


def SplitLines(text):
    return _kLineBreak.split(text)


def LineFingerprint(line):
    """What identifies a position's line when its file changes."""
    return hashlib.sha256(line.encode("utf-8", "surrogatepass")).hexdigest()[:10]


def Template(text):
    """(text without cursor marks, {line: col of the mark}) of a written
    file's text."""
    lines, cuts = [], {}
    for n, line in enumerate(SplitLines(text), 1):
        if CURSOR in line:
            cuts[n] = line.index(CURSOR)
            line = line.replace(CURSOR, "")
        lines.append(line)
    return "\n".join(lines), cuts


def CutText(text):
    """A written file's text as it stands on disk: each marked line stops at
    its mark."""
    return "\n".join(line.split(CURSOR, 1)[0] for line in SplitLines(text))


def _Parse(text):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the code's own invalid escapes
            return ast.parse(text)
    except SyntaxError:
        return None


def _CharCol(line, byte_col):
    return len(line.encode("utf-8")[:byte_col].decode("utf-8", "replace"))


def ModuleName(rel):
    parts = rel[:-3].split(os.sep)
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


def DottedName(node):
    """"a.b.c" of a chain of plain names and attributes, else None."""
    parts = []
    while isinstance(node, ast.Attribute):
        parts.append(node.attr)
        node = node.value
    if not isinstance(node, ast.Name):
        return None
    parts.append(node.id)
    return ".".join(reversed(parts))


def _Defs(node):
    return isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef))


def _Body(body, into_lambdas=False):
    """The nodes of a scope's statements, nested defs and classes left out
    (their names kept)."""
    todo = list(body)
    while todo:
        node = todo.pop()
        yield node
        if _Defs(node) or isinstance(node, ast.ClassDef):
            continue
        if isinstance(node, ast.Lambda) and not into_lambdas:
            continue
        todo.extend(ast.iter_child_nodes(node))


def _Binds(node):
    """The names one node binds in the scope holding it."""
    if _Defs(node) or isinstance(node, ast.ClassDef):
        return {node.name}
    if isinstance(node, ast.Name) and isinstance(node.ctx, (ast.Store, ast.Del)):
        return {node.id}
    if isinstance(node, (ast.Import, ast.ImportFrom)):
        return {(a.asname or a.name).split(".")[0] for a in node.names if a.name != "*"}
    if isinstance(node, ast.ExceptHandler) and node.name:
        return {node.name}
    if isinstance(node, (ast.MatchAs, ast.MatchStar)) and node.name:
        return {node.name}
    if isinstance(node, ast.MatchMapping) and node.rest:
        return {node.rest}
    if isinstance(node, ast.arg):
        return {node.arg}
    return set()


def _Parameters(function):
    args = function.args
    return [a.arg for a in args.posonlyargs + args.args + args.kwonlyargs
            + [a for a in (args.vararg, args.kwarg) if a is not None]]


class _Scope:
    """What one scope's statements bind (nested defs and classes by name
    only): `binders` {name: [binding nodes]}, `names` (with a def's
    parameters, less what it declares global or nonlocal) and `with_lambdas`
    (its lambdas' parameters too)."""

    def __init__(self, body, params=()):
        self.binders, declared, lambdas = {}, set(), set()
        for node in _Body(body):
            if isinstance(node, ast.Lambda):
                for sub in _Body([node.body] + node.args.defaults, into_lambdas=True):
                    lambdas |= _Binds(sub)
                lambdas |= set(_Parameters(node))
                continue
            if isinstance(node, (ast.Global, ast.Nonlocal)):
                declared.update(node.names)
            for name in _Binds(node) if not isinstance(node, ast.arg) else ():
                self.binders.setdefault(name, []).append(node)
        self.names = (set(params) | set(self.binders)) - declared
        self.with_lambdas = self.names | lambdas
        self.declared = declared


def TopNames(body):
    """What a module's or class's statements bind at its level."""
    return set(_Scope(body).binders)


_kPublicBuiltins = frozenset(n for n in dir(builtins) if not n.startswith("__"))


_kTypeNames = set().union(*(dir(t) for t in (
    object, type, str, bytes, int, float, complex, bool, list, tuple, dict, set, frozenset,
    BaseException, property, staticmethod, classmethod, types.FunctionType, types.MethodType,
    types.ModuleType, types.GeneratorType, types.CodeType, types.FrameType, memoryview, range,
    slice, io.TextIOWrapper, io.BufferedReader, io.BytesIO, io.StringIO, re.Pattern, re.Match)))


class SourceFile:
    """One project file as the truth reader reads it: `text` (a written
    file's without its cursor marks), `lines`, `tree` (None where it does
    not parse), `cuts` ({line: col} where the file on disk stops)."""

    def __init__(self, rel, text, cuts):
        self.rel, self.module, self.text, self.cuts = rel, ModuleName(rel), text, cuts
        self.lines = SplitLines(text)
        self.tree = _Parse(text)
        self._scopes, self.cache = {}, {}
        for ln in cuts:
            # What the statement stopped at the mark binds is not there.
            cut = [n for n in ast.walk(self.tree) if isinstance(n, ast.stmt)
                   and n.lineno == ln == n.end_lineno and n.end_col_offset > cuts[ln]]
            if not all(isinstance(n, ast.Expr) for n in cut):
                raise ValueError("%s:%d: a cursor mark stops an expression statement" % (rel, ln))

    @functools.cached_property
    def _index(self):
        """One walk of the tree: ({node type: [nodes]}, {id(node): the def
        whose body holds it, None in a class body or at the module's
        level}, {id(def): the def around it, classes passed over})."""
        by_type, owner, outer = collections.defaultdict(list), {}, {}
        todo = [(self.tree, None, None)]
        while todo:
            node, function, scope = todo.pop()
            for child in ast.iter_child_nodes(node):
                by_type[type(child)].append(child)
                owner[id(child)] = function
                if _Defs(child):
                    outer[id(child)] = scope
                    todo.append((child, child, child))
                elif isinstance(child, ast.ClassDef):
                    todo.append((child, None, scope))
                else:
                    todo.append((child, function, scope))
        return by_type, owner, outer

    def Nodes(self, *kinds):
        by_type = self._index[0]
        return [n for kind in kinds for n in by_type.get(kind, ())]

    def Owner(self, node):
        return self._index[1].get(id(node))

    def Scope(self, node):
        """The _Scope of a def, a class or (None) the module."""
        key = id(node)
        if key not in self._scopes:
            if node is None:
                self._scopes[key] = _Scope(self.tree.body)
            elif isinstance(node, ast.ClassDef):
                self._scopes[key] = _Scope(node.body)
            else:
                self._scopes[key] = _Scope(node.body, _Parameters(node))
        return self._scopes[key]

    @functools.cached_property
    def top_names(self):
        return set(self.Scope(None).binders)

    @functools.cached_property
    def method_class(self):
        """{id(def): the module-level class whose body holds it}."""
        return {id(d): c for c in self.tree.body if isinstance(c, ast.ClassDef)
                for d in c.body if _Defs(d)}

    @functools.cached_property
    def imports(self):
        return Imports(self)

    @functools.cached_property
    def all_def_names(self):
        """What every def of the file binds, and what any declares global or
        nonlocal."""
        names, declared = set(), set()
        for node in self.Nodes(ast.FunctionDef, ast.AsyncFunctionDef):
            scope = self.Scope(node)
            names |= scope.with_lambdas
            declared |= scope.declared
        return names, declared

    @functools.cached_property
    def star_import(self):
        return any(isinstance(n, ast.ImportFrom) and any(a.name == "*" for a in n.names)
                   for n in _Body(self.tree.body))

    @functools.cached_property
    def attribute_names(self):
        """The names this file reads, sets or passes as attributes or
        keywords, binds in class bodies or spells as field strings."""
        names = {n.attr for n in self.Nodes(ast.Attribute)}
        names |= {n.arg for n in self.Nodes(ast.keyword) if n.arg}
        for node in self.Nodes(ast.ClassDef):
            names |= set(self.Scope(node).binders)
        docstrings = {id(n.value) for n in self.Nodes(ast.Expr)}
        for node in self.Nodes(ast.Constant):
            if isinstance(node.value, str) and id(node) not in docstrings \
                    and _kFieldList.match(node.value):
                names.update(re.split(r"[ ,]+", node.value))
        return names

    @functools.cached_property
    def attribute_stores(self):
        """{name: how often this file sets or deletes it as an attribute, or
        sets it with setattr}."""
        names = collections.Counter(n.attr for n in self.Nodes(ast.Attribute)
                                    if not isinstance(n.ctx, ast.Load))
        for node in self.Nodes(ast.Call):
            if DottedName(node.func) == "setattr" and len(node.args) > 1 \
                    and isinstance(node.args[1], ast.Constant):
                names[node.args[1].value] += 1
        return names

    def Enclosing(self, function):
        """The def and the defs around it, innermost first."""
        outer = self._index[2]
        while function is not None:
            yield function
            function = outer[id(function)]


class _Library:
    """What Python here offers of library modules and what their stubs
    declare for other platforms; modules are imported (never the project's:
    the project's directory is not on this process's path)."""

    def __init__(self):
        self._dirs, self._other, self._class_names = {}, {}, {}

    def Dir(self, module):
        """The names of a library module (built in, of the standard library
        or installed; a package's submodule too), or None where this Python
        has no such module."""
        if module not in self._dirs:
            names = None
            top = module.split(".")[0]
            if top in sys.builtin_module_names or self._InStdlib(top) or any(
                    os.path.exists(os.path.join(DIST, top + end)) for end in ("", ".py")):
                try:
                    names = set(dir(importlib.import_module(module)))
                except Exception:  # noqa: BLE001 - a module this platform lacks
                    names = None
            self._dirs[module] = names
        return self._dirs[module]

    def ClassNames(self, module):
        """The names of the module, of the classes it holds and of its
        submodules it holds."""
        if module not in self._class_names:
            names = set(self.Dir(module) or ())
            if names:
                mod = sys.modules[module]
                for n in list(names):
                    value = getattr(mod, n, None)
                    if isinstance(value, type) or isinstance(value, types.ModuleType) \
                            and value.__name__.startswith(module + "."):
                        names.update(dir(value))
            self._class_names[module] = names
        return self._class_names[module]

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
            here = self.Dir(module)
            if path is not None and here is not None:
                with open(path, encoding="utf-8") as f:
                    stub = ast.parse(f.read())
                plain, other = set(), set()
                _StubNames(stub.body, True, plain, other)
                found = {n for n in other - plain - here if not n.startswith("_")}
            self._other[module] = found
        return self._other[module]


LIBRARY = _Library()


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
            and DottedName(test.left) == "sys.platform":
        try:
            other = ast.literal_eval(test.comparators[0])
        except ValueError:
            return None
        op = type(test.ops[0])
        if op in (ast.Eq, ast.NotEq) and isinstance(other, str):
            return (sys.platform == other) == (op is ast.Eq)
        if op in (ast.In, ast.NotIn) and isinstance(other, (tuple, list)):
            return (sys.platform in other) == (op is ast.In)
    if isinstance(test, ast.Call) and DottedName(test.func) == "sys.platform.startswith" \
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


@functools.lru_cache(maxsize=None)
def _StartupModules():
    """What sys.modules holds after a bare start of this interpreter (its
    .pth files and sitecustomize as they are here): a program's directory
    joins the path only after these are imported."""
    proc = subprocess.run([sys.executable, "-c", "import sys; print('\\n'.join(sys.modules))"],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, check=True)
    return frozenset(proc.stdout.split()) - {"__main__"}


def BeforeThePath(module):
    """Whether Python finds the module before any directory of the path:
    built in, frozen, or imported while it starts."""
    import _imp
    return module in sys.builtin_module_names or _imp.is_frozen(module) \
        or module in _StartupModules()


def Imports(source):
    """[(module, name read of it or None)] of one file: `from X import N`
    gives (X, N), with relative modules made absolute from the file's
    package; `import X` gives (X, N) for each `X.N` the file reads, and
    (X, None)."""
    package = _Package(source)
    out, imported = [], set()
    for node in source.Nodes(ast.Import):
        for alias in node.names:
            out.append((alias.name, None))
            if alias.asname is None:
                imported.add(alias.name)
    for node in source.Nodes(ast.ImportFrom):
        module = _FromModule(package, node)
        if module and module != "__future__":
            out += [(module, a.name) for a in node.names if a.name != "*"]
    for node in source.Nodes(ast.Attribute):
        if isinstance(node.ctx, ast.Load):
            dotted = DottedName(node.value)
            if dotted in imported:
                out.append((dotted, node.attr))
    return out


def _FromModule(package, node):
    """The absolute module of a `from ... import` in a file of `package`."""
    if not node.level:
        return node.module
    if node.level - 1 > len(package):
        return None
    base = package[:len(package) - (node.level - 1)]
    return ".".join(base + ([node.module] if node.module else []))


class Corpus:
    """What one project's code says, as its files stand: `files` {rel:
    SourceFile}, `hashes` {rel: content hash} of every .py file,
    `by_module` {module name: SourceFile}, `candidates` {position: site}
    and the truth at a position."""

    def __init__(self, root, files, hashes):
        self.root, self.files, self.hashes = root, files, hashes
        self.rootname = os.path.basename(root.rstrip(os.sep)) \
            if "__init__.py" in files else None
        self.by_module = {s.module: s for s in files.values() if s.tree is not None}
        self._submodules, self._truths = {}, {}

    @functools.cached_property
    def attribute_names(self):
        """What anything in the project may have as an attribute: what its
        files read, set or pass as attributes or keywords, bind in class
        bodies or spell as field strings, the names of the types Python
        builds in, and those of the library modules the project imports and
        of their classes and modules."""
        sources = self.by_module.values()
        names = set(_kTypeNames).union(*(s.attribute_names for s in sources))
        imported = set()
        for source in sources:
            for module, name in source.imports:
                imported.add(module)
                if name is not None:
                    imported.add(module + "." + name)
        for module in imported:
            if self.ProjectFile(module) is None:
                names |= LIBRARY.ClassNames(module)
        return names

    @functools.cached_property
    def attribute_stores(self):
        return sum((s.attribute_stores for s in self.by_module.values()), collections.Counter())

    @functools.cached_property
    def classes(self):
        return _Classes(self)

    @functools.cached_property
    def candidates(self):
        out = {}
        for source in self.by_module.values():
            key = ("sites", self.root)
            if key not in source.cache:
                source.cache[key] = _Sites(self, source)
            out.update(source.cache[key])
        return out

    def ProjectFile(self, module):
        """The project's source of `module` as the project's imports find
        it, or None where they find the library's (a module Python builds
        in, freezes or imports while it starts is always the library's)."""
        if BeforeThePath(module):
            return None
        parts = module.split(".")
        if self.rootname and parts[0] == self.rootname:
            parts = parts[1:]
        return self.by_module.get(".".join(parts))

    def IsSubmodule(self, module, name):
        """Whether `module.name` is a module of its own in the project, the
        standard library or the installed packages."""
        if module not in self._submodules:
            source = self.ProjectFile(module)
            if source is not None:
                dirs = [os.path.join(self.root, os.path.dirname(source.rel))] \
                    if source.rel.endswith("__init__.py") else []
            else:
                dirs = [os.path.join(d, *module.split(".")) for d in (self.root, STDLIB, DIST)]
            found = set()
            for d in dirs:
                entries = _Entries(d)
                found |= entries | {e[:-3] for e in entries if e.endswith(".py")}
            self._submodules[module] = found
        return name in self._submodules[module]

    def ModuleNames(self, module):
        """What Python's module `module` holds as the project imports it
        (its submodules left out), or None where that is not known."""
        source = self.ProjectFile(module)
        if source is None:
            return LIBRARY.Dir(module)
        if source.star_import:
            return None
        return source.top_names | set(dir(types.ModuleType)) | set(self.attribute_stores)

    def Truth(self, position):
        if position not in self._truths:
            self._truths[position] = _Truth(self, position, self.candidates[position])
        return self._truths[position]


def _Entries(d):
    try:
        return set(os.listdir(d))
    except OSError:
        return set()


Site = collections.namedtuple("Site", "source node function")


def _Sites(corpus, source):
    """{position: site} of one file."""
    lines, tree = source.lines, source.tree
    probe = source.rel == PROBE
    statements = {id(s.value) for s in tree.body if isinstance(s, ast.Expr)}
    out = {}
    for node in source.Nodes(ast.Attribute):
        if not isinstance(node.ctx, ast.Load) or node.value.end_lineno != node.end_lineno:
            continue
        ln = node.value.end_lineno
        col = _CharCol(lines[ln - 1], node.value.end_col_offset)
        # Only `EXPR.attr` written on one line with nothing between the dot
        # and the name.
        if lines[ln - 1][col:col + 1 + len(node.attr)] != "." + node.attr:
            continue
        function = source.Owner(node)
        module = _ModuleOf(corpus, source, node.value, function)
        if module is not None and node.attr in LIBRARY.OtherPlatform(module):
            continue  # read under a test of the platform: Python here has no such name
        site = Site(source, node, function)
        if probe:
            if id(node) in statements:  # `X.N` standing as a statement of its own
                out[("import", source.rel, ln, col + 1, node.attr)] = site
            continue
        out[("attribute", source.rel, ln, col + 1, node.attr)] = site
        if len(node.attr) > 1:
            typed = min(2, len(node.attr) - 1)
            out[("typed", source.rel, ln, col + 1 + typed, node.attr)] = site
    if not probe:
        for node in source.Nodes(ast.Name):
            function = source.Owner(node)
            if isinstance(node.ctx, ast.Load) and len(node.id) > 1 and function is not None:
                col = _CharCol(lines[node.lineno - 1], node.col_offset)
                out[("name", source.rel, node.lineno, col + 1, node.id)] = \
                    Site(source, node, function)
    # On a line that stops at its cursor mark, only the position at the mark
    # is still there.
    return {p: s for p, s in out.items() if p[2] not in source.cuts
            or (p[0] == "attribute" and p[3] == source.cuts[p[2]])
            or p[3] < source.cuts[p[2]]}


def _ModuleOf(corpus, source, expr, function):
    """The module an expression is, as the code binds it by import (a
    name, or a submodule reached through one), else None."""
    dotted = DottedName(expr)
    if dotted is None:
        return None
    parts = dotted.split(".")
    module = _ImportedAs(corpus, source, parts[0], function)
    if module is None:
        return None
    for part in parts[1:]:
        if not corpus.IsSubmodule(module, part):
            return None
        module += "." + part
    return module


def _ImportedAs(corpus, source, name, function):
    """The module `name` is bound to where only import statements bind it
    (`import X`, `import X.Y as Z`, `from P import M` of a submodule M): in
    the innermost def that binds it, else at the module's level."""
    for scope in list(source.Enclosing(function)) + [None]:
        table = source.Scope(scope)
        if scope is not None and name not in table.names:
            continue
        found = set()
        for node in table.binders.get(name, ()):
            if isinstance(node, ast.Import):
                found |= {a.name if a.asname else a.name.split(".")[0] for a in node.names
                          if (a.asname or a.name.split(".")[0]) == name}
            elif isinstance(node, ast.ImportFrom):
                base = _FromModule(_Package(source), node)
                alias = next(a for a in node.names if (a.asname or a.name) == name)
                if base is None or not corpus.IsSubmodule(base, alias.name):
                    return None
                found.add(base + "." + alias.name)
            else:
                return None
        return found.pop() if len(found) == 1 else None
    return None


def _Package(source):
    package = source.module.split(".") if source.rel.endswith("__init__.py") \
        else source.module.split(".")[:-1]
    return [p for p in package if p]


def _ScopeNames(source, function):
    """The names the position's scope and the builtins hold, dunder names
    left out."""
    key = ("scope", id(function))
    if key not in source.cache:
        names = set(source.top_names) | _kPublicBuiltins
        for scope in source.Enclosing(function):
            names |= source.Scope(scope).names
        source.cache[key] = {n for n in names if not n.startswith("__")}
    return source.cache[key]


def _Truth(corpus, position, site):
    kind, rel, ln, col, want = position
    source, node, function = site
    forbidden, words, nowords = set(), set(), set()
    if kind == "name":
        forbidden = set(_HiddenNames(source, function, _InHeader(node, function)))
    else:
        expr = node.value
        module = _ModuleOf(corpus, source, expr, function)
        has = corpus.ModuleNames(module) if module is not None else corpus.attribute_names
        if has is not None:
            forbidden = _ScopeNames(source, function) - has
        if module is not None:
            # A package's submodules are its names once imported.
            forbidden = {n for n in forbidden if not corpus.IsSubmodule(module, n)}
            forbidden -= kUnevaluatedTests.get(module, set())
            forbidden |= LIBRARY.OtherPlatform(module)
            if module in corpus.by_module and corpus.ProjectFile(module) is None:
                # Python has it before the path: the project's file of that
                # name is never imported.
                forbidden |= corpus.by_module[module].top_names
        else:
            words, nowords = corpus.classes.Words(source, expr, function, want)
    forbidden.discard(want)
    return Truth(frozenset(forbidden), frozenset(words), frozenset(nowords))


def _InHeader(node, function):
    """Whether the node is in the def's header (decorators, defaults,
    annotations), which Python evaluates in the scope around the def, not
    in its body."""
    first = function.body[0]
    return (node.lineno, node.col_offset) < (first.lineno, first.col_offset)


def _HiddenNames(source, function, header=False):
    """The names only other defs of the file bind: not visible in
    `function` (nor its enclosing defs, the module or the builtins); with
    `header`, in the scope around it: the defs around it, and the body of
    the module-level class it is a method of."""
    key = ("hidden", id(function), header)
    if key not in source.cache:
        hidden = set()
        if not source.star_import:
            names, declared = source.all_def_names
            visible = source.top_names | set(dir(builtins)) | declared
            scopes = list(source.Enclosing(function))
            if header:
                scopes = scopes[1:] + [c for c in (source.method_class.get(id(function)),)
                                       if c is not None]
            for scope in scopes:
                visible |= source.Scope(scope).with_lambdas
            hidden = names - visible
        source.cache[key] = hidden
    return source.cache[key]


class _Classes:
    """The project's classes as their modules bind them: where each binds
    its names, how its bases resolve, and who calls it."""

    def __init__(self, corpus):
        self.corpus = corpus
        self.defs = {}  # (module, name) -> (source, ClassDef at the module's level)
        for source in corpus.by_module.values():
            for node in source.tree.body:
                if isinstance(node, ast.ClassDef):
                    self.defs[(source.module, node.name)] = (source, node)
        self._bound, self._calls = {}, {}

    def Resolve(self, source, expr):
        """The (module, name) of the project class an expression names at a
        module's level, or None."""
        if isinstance(expr, ast.Name):
            return self._Bound(source, expr.id, 0)
        if not isinstance(expr, ast.Attribute):
            return None
        module = _ModuleOf(self.corpus, source, expr.value, None)
        target = self.corpus.ProjectFile(module) if module else None
        return self._Bound(target, expr.attr, 0) if target is not None else None

    def _Bound(self, source, name, depth):
        """The class `name` is at the module's level where one class
        statement, or one `from` import of a project class, binds it."""
        key = (source.rel, name)
        if key not in self._bound:
            self._bound[key] = None  # also what a cycle of imports finds
            binders = source.Scope(None).binders.get(name, ())
            found = None
            if len(binders) == 1 and depth < 8 and binders[0] in source.tree.body:
                node = binders[0]
                if isinstance(node, ast.ClassDef):
                    found = (source.module, name)
                elif isinstance(node, ast.ImportFrom):
                    module = _FromModule(_Package(source), node)
                    alias = next(a for a in node.names if (a.asname or a.name) == name)
                    target = self.corpus.ProjectFile(module) if module else None
                    if target is not None:
                        found = self._Bound(target, alias.name, depth + 1)
            self._bound[key] = found if found in self.defs else None
        return self._bound[key]

    def Ancestors(self, cls):
        """The project classes a class derives from, or None where a base is
        no project class (`object` aside) or a metaclass or decorator may
        make its names."""
        out, todo = [], [cls]
        while todo:
            source, node = self.defs[todo.pop()]
            if node.keywords or node.decorator_list:
                return None
            for base in node.bases:
                if isinstance(base, ast.Name) and base.id == "object":
                    continue
                found = self.Resolve(source, base)
                if found is None:
                    return None
                if found not in out:
                    out.append(found)
                    todo.append(found)
        return out

    def _PlainMethod(self, cls, name):
        """Whether the class body binds `name` once, in a plain def at its
        top (True), not at all (False), or otherwise (None)."""
        source, node = self.defs[cls]
        binders = source.Scope(node).binders.get(name, ())
        if not binders:
            return False
        only = binders[0]
        return True if len(binders) == 1 and _Defs(only) and only in node.body \
            and not only.decorator_list else None

    def Instance(self, source, expr, function):
        """The project class whose instance `expr` is: `self` of a plain
        method, or a local bound once to a call of the class."""
        if not isinstance(expr, ast.Name) or function is None:
            return None
        params = _Parameters(function)
        stores = source.Scope(function).binders.get(expr.id, ())
        holder = source.method_class.get(id(function))
        if params[:1] == [expr.id] and function.args.args and holder is not None:
            if stores or function.decorator_list or function.name in (
                    "__new__", "__init_subclass__", "__class_getitem__"):
                return None
            return self._Bound(source, holder.name, 0)
        if expr.id in params or len(stores) != 1:
            return None
        assign = stores[0]
        if not isinstance(assign, ast.Name):
            return None
        parent = next((n for n in _Body(function.body) if isinstance(n, ast.Assign)
                       and n.targets == [assign]), None)
        if parent is None or not isinstance(parent.value, ast.Call):
            return None
        return self.Resolve(source, parent.value.func)

    def Words(self, source, expr, function, name):
        """(words the name must have, words it must not) at `expr.name`."""
        cls = self.Instance(source, expr, function)
        if cls is None or name.startswith("__"):
            return set(), set()
        if self.corpus.attribute_stores[name]:
            return self._ArgumentWords(cls, name)
        own = self._PlainMethod(cls, name)
        if own is None or self.defs[cls][1].decorator_list:
            return set(), set()
        if own:
            return {"method"}, {"inherited"}
        definers = []
        for ancestor in self.Ancestors(cls) or ():
            how = self._PlainMethod(ancestor, name)
            if how is not False:
                definers.append(how)
        if definers == [True]:
            return {"method", "inherited"}, set()
        return set(), set()

    def _ArgumentWords(self, cls, name):
        """An attribute `__init__` sets, and nothing else sets, from a
        parameter to which every call of the class passes an int or a str
        literal: that type's word, and not the other's."""
        source, node = self.defs[cls]
        init = next((n for n in node.body if _Defs(n) and n.name == "__init__"), None)
        if init is None or init.decorator_list or init.args.vararg or init.args.kwarg \
                or self.corpus.attribute_stores[name] != 1:
            return set(), set()
        if self.Ancestors(cls) is None or any(
                name in s.Scope(n).binders for s, n in self.defs.values()):
            return set(), set()
        params = [a.arg for a in init.args.args]
        sets = [n for n in _Body(init.body) if isinstance(n, ast.Assign) and len(n.targets) == 1
                and isinstance(n.targets[0], ast.Attribute) and n.targets[0].attr == name
                and DottedName(n.targets[0].value) == params[0]]
        if len(sets) != 1 or not isinstance(sets[0].value, ast.Name):
            return set(), set()
        param = sets[0].value.id
        if param not in params[1:] or source.Scope(init).binders.get(param):
            return set(), set()
        index = params.index(param) - 1
        found = set()
        calls = self._Calls(cls)
        for call in calls:
            if call is None or any(isinstance(a, ast.Starred) for a in call.args) \
                    or any(k.arg is None for k in call.keywords):
                return set(), set()
            given = call.args[index] if index < len(call.args) else next(
                (k.value for k in call.keywords if k.arg == param), None)
            if not isinstance(given, ast.Constant) or type(given.value) not in _kLiteralWords:
                return set(), set()
            found.add(type(given.value))
        if len(found) != 1:
            return set(), set()
        word = _kLiteralWords[found.pop()]
        return {word}, set(_kLiteralWords.values()) - {word}

    def _Calls(self, cls):
        """The call of each reference to a class in the project (None for a
        reference that is no call's callee; a statement that only reads it
        passes it nowhere)."""
        if cls not in self._calls:
            refs = []
            for source in self.corpus.by_module.values():
                callees, discarded = None, {id(n.value) for n in source.Nodes(ast.Expr)}
                for node in source.Nodes(ast.Name, ast.Attribute):
                    named = node.id if isinstance(node, ast.Name) else node.attr
                    if named != cls[1] or not isinstance(node.ctx, ast.Load) \
                            or id(node) in discarded or self.Resolve(source, node) != cls:
                        continue
                    if callees is None:
                        callees = {id(n.func): n for n in source.Nodes(ast.Call)}
                    refs.append(callees.get(id(node)))
            self._calls[cls] = refs
        return self._calls[cls]
