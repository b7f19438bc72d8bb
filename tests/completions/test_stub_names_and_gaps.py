"""What the driver offers on small files that use the standard library's
stubs the way real code does: names a stub keeps to itself stay out of
name and module completion, the names every module binds are there, and
the types that annotations and stub signatures state are followed. One
driver run per interpreter mode over one file per row; `@` marks the
cursor."""
import pytest

from completionruns import CheckNames, OfferedAtCursors

FILES = {
    "pkg/__init__.py": "",
    "pkg/mod.py": "class Class:\n    def meth(self):\n        pass\n",
    "pkg/exports.py": "__all__ = ['pub'] + ['pub2']\npub = 1\npub2 = 2\nhidden = 3\n",
}

# (row, text with "@" at the cursor, names that must appear, names that must not)
ROWS = [
    # A stub's imports, its type variables, aliases and helper classes are
    # not built-ins; its functions, annotated variables and re-exports
    # ("X as X") are.
    ("builtins-at-module-level", "x = 1\n@\n",
     {"len", "int", "ValueError", "__import__", "x"},
     {"Any", "AbstractSet", "Literal", "TypeVar", "overload", "sys", "_T", "_PathLike",
      "_ClassInfo", "function", "ellipsis"}),
    ("builtins-in-a-function", "def f(a):\n    b = 1\n    @pass\n",
     {"a", "b", "print", "f"}, {"Any", "sys", "_T", "TypeAlias"}),
    ("members-of-a-stub-only-module", "import sys\nsys.@\n",
     {"argv", "path", "_getframe", "_xoptions", "version_info"},
     {"Any", "Literal", "TypeAlias", "TypeVar", "_T", "_ExitCode", "_MetaPathFinder"}),
    # Names every module binds, at module level and inside functions.
    ("module-dunders", "@\n",
     {"__file__", "__name__", "__doc__", "__package__", "__spec__"}, set()),
    ("module-dunders-in-a-function", "def f():\n    @pass\n",
     {"__file__", "__name__", "__doc__", "__package__", "__spec__"}, set()),
    ("module-dunder-types", "n = __name__\nn.@\n", {"upper", "startswith"}, set()),
    # What Python gives a module as it loads it: __builtins__ to Python code
    # only, __file__ to what comes from a file (an extension's included).
    ("module-python-builds-in", "import errno\nerrno.@\n", {"ENOENT", "__name__", "__doc__"},
     {"__builtins__", "__file__"}),
    ("module-builtins", "import builtins\nbuiltins.@\n", {"len", "__name__"},
     {"__builtins__", "__file__"}),
    ("module-of-another-platform", "import _winapi\n_winapi.@\n", {"__name__"},
     {"__builtins__", "__file__"}),
    ("module-an-extension-file-holds", "import _decimal\n_decimal.@\n", {"Decimal", "__file__"},
     {"__builtins__"}),
    ("module-of-python-source", "import json\njson.@\n", {"dumps", "__builtins__", "__file__"},
     set()),
    # Types the code states.
    ("self-class", "class A:\n    def m(self):\n        k = self.__class__\n        k.@\n",
     {"m", "mro"}, set()),
    ("forward-reference-in-optional",
     "from typing import Optional\nfrom pkg import mod\n"
     "def g(o: Optional['mod.Class']):\n    o.@\n", {"meth"}, {"upper"}),
    ("self-typed-stub-property", "import pathlib\np = pathlib.PurePath('x').parent\np.@\n",
     {"name", "suffix", "joinpath"}, set()),
    ("self-typed-stub-method", "import pathlib\nj = pathlib.PurePath('x').joinpath('y')\nj.@\n",
     {"name", "parent"}, set()),
    ("self-typed-method",
     "from typing import TypeVar\nT = TypeVar('T')\nclass A:\n"
     "    def same(self: T) -> T:\n        return self\n    def other(self):\n        pass\n"
     "s = A().same()\ns.@\n", {"other", "same"}, set()),
    ("type-variable-from-a-class-argument",
     "from typing import Optional, Type, TypeVar\nfrom pkg import mod\nT = TypeVar('T')\n"
     "class A:\n    def getparent(self, cls: Type[T]) -> Optional[T]:\n        return None\n"
     "x = A().getparent(mod.Class)\nx.@\n", {"meth"}, set()),
    ("classvar", "from typing import ClassVar\nclass A:\n"
     "    priority_map: ClassVar[dict[str, str]] = {}\nm = A.priority_map\nm.@\n",
     {"keys", "items"}, set()),
    # Constructs whose support only real code reaches.
    ("namedtuple-fields", "from collections import namedtuple\nP = namedtuple('P', 'x y')\n"
     "p = P(1, 2)\nfirst = p[0]\npart = p[0:1]\np.@\n", {"x", "y", "count", "index"}, set()),
    ("namedtuple-field-list", "import collections\n"
     "Q = collections.namedtuple('Q', ['a', 'b'], defaults=[1])\nq = Q(1)\nq.@\n",
     {"a", "b", "count"}, set()),
    ("match-bindings", "def f(v):\n    match v:\n        case [first, *rest]:\n"
     "            @pass\n        case {'key': value}:\n            pass\n"
     "        case str() as s:\n            pass\n", {"first", "rest", "value", "s", "v"}, set()),
    # The call tells the secondary scan what Box holds (b gets an inferred
    # hint in the derived record, which name resolution leaves aside).
    ("generic-specialised-by-a-method-call",
     "from typing import Generic, TypeVar\nT = TypeVar('T')\nclass K:\n    pass\n"
     "class Box(Generic[T]):\n    def put(self, item: T) -> None:\n        pass\n"
     "b = Box()\nb.put(K())\nb.@\n", {"put"}, set()),
    ("star-import-by-computed-all", "from pkg.exports import *\n@\n", {"pub", "pub2"},
     {"hidden"}),
]


@pytest.fixture(scope="module", params=["", "-O"], ids=["plain", "optimised"])
def offered(request, tmp_path_factory):
    root = str(tmp_path_factory.mktemp("project"))
    flags = [request.param] if request.param else []
    return OfferedAtCursors(root, [r[1] for r in ROWS], "@", flags, FILES)


@pytest.mark.parametrize("index", range(len(ROWS)), ids=[r[0] for r in ROWS])
def test_offered_names(offered, index):
    CheckNames(offered[index], *ROWS[index][2:])
