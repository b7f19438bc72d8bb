"""What the driver offers where a type is declared somewhere other than the
value's own code, or read from an everyday expression: a stub's annotation
of an attribute the library's source assigns, def lines with an ignore
comment, a class-syntax NamedTuple's class object, quoted type arguments,
mappings and iterators of the standard library's stubs, a module that
re-binds a built-in to itself, bytes built by operators, literal strings,
methods whose self or cls is typed with a type variable, type aliases,
values hinted as callables and conditional expressions.
One driver run per interpreter mode over one file per row; `$` marks the
cursor (`@` is a decorator's)."""
import pytest

from completionruns import CheckNames, OfferedAtCursors

FILES = {
    "pkg/__init__.py": "",
    "pkg/mod.py": "class Class:\n    def meth(self):\n        pass\n",
    # The stub declares what the source assigns from an untyped call.
    "lib2.pyi": "from io import BytesIO\nfrom typing import BinaryIO\n"
                "class C:\n    f: BinaryIO\n    b: BytesIO\n    def open(self) -> None: ...\n",
    "lib2.py": "class C:\n    def open(self):\n        self.f = self.request.makefile()\n"
               "        self.b = self.request.other()\n",
    # As requests' compat module does.
    "compat.py": "str = str\nbytes = bytes\n",
}

NT = ("from typing import NamedTuple\nclass M(NamedTuple):\n    a: int\n"
      "    @classmethod\n    def get(cls):\n        %s\n")
# typing's source binds NamedTuple as a function: its parameters are no
# attributes of the class.
NT_NOT = {"typename", "fields", "kwargs"}
TV = ("from typing import Type, TypeVar\nT = TypeVar('T')\nclass A:\n"
      "    def aa(self):\n        pass\n")
K = "from typing import Dict, Iterable, List\nclass K:\n    def kk(self):\n        pass\n"

# (row, text with "$" at the cursor, names that must appear, names that must not)
ROWS = [
    # The stub's declaration is what the attribute is.
    ("stub-declared-attribute", "import lib2\ndef g(c: lib2.C):\n    c.f.$\n",
     {"read", "readline", "write", "close"}, {"getvalue"}),
    ("stub-declared-class-attribute", "import lib2\ndef g(c: lib2.C):\n    c.b.$\n",
     {"getvalue", "read", "write"}, set()),
    ("stub-declared-on-a-library-handler",
     "import socketserver\nclass H(socketserver.StreamRequestHandler):\n"
     "    def handle(self):\n        self.rfile.$\n", {"read", "readline"}, set()),
    ("stub-declared-on-an-http-handler",
     "import http.server\nclass H(http.server.BaseHTTPRequestHandler):\n"
     "    def do_GET(self):\n        self.wfile.$\n", {"write", "flush"}, set()),
    # An ignore comment, with or without error codes, is no signature.
    ("ignore-codes-on-a-method",
     "class R:\n    def handle(self):\n        pass\n"
     "    def readline(self, size: int = -1) -> bytes:  # type: ignore[override]\n"
     "        self.$\n", {"handle", "readline"}, set()),
    ("ignore-codes-keep-the-annotations",
     "def f(size: int, x: str) -> None:  # type: ignore[misc, override]\n    x.$\n",
     {"upper"}, set()),
    ("ignore-codes-keep-a-local-annotation",
     "def f(size=-1):  # type: ignore[no-untyped-def]\n    x: str\n    x.$\n",
     {"upper"}, set()),
    # A class-syntax NamedTuple's class object: its body beside the generic names.
    ("namedtuple-class-object", NT % "pass" + "M.$\n", {"a", "get", "_make", "_fields", "count"},
     NT_NOT),
    ("namedtuple-cls-in-a-classmethod", NT % "cls.$", {"a", "get", "_make"}, NT_NOT),
    ("namedtuple-instance", NT % "pass" + "M(1).$\n", {"a", "get", "_asdict"}, NT_NOT),
    # A quoted type argument is the annotation it quotes, where it stands.
    ("quoted-list-item", K + "def g(a: List['K']):\n    a[0].$\n", {"kk"}, {"upper"}),
    ("quoted-iterable-item", K + "def g(b: Iterable['K']):\n    for x in b:\n        x.$\n",
     {"kk"}, {"upper"}),
    ("quoted-dict-value", K + "def g(f: Dict[str, 'K']):\n    f['k'].$\n", {"kk"}, {"upper"}),
    ("quoted-dotted-argument",
     "from typing import List\nfrom pkg import mod\ndef g(a: List['mod.Class']):\n    a[0].$\n",
     {"meth"}, {"upper"}),
    ("quoted-argument-inside-a-class",
     "from typing import List\nclass A:\n    class K:\n        def kk(self):\n            pass\n"
     "    def m(self, a: List['A.K']):\n        a[0].$\n", {"kk"}, {"upper"}),
    # Everyday expressions.
    ("environ-get-with-a-default", "import os\nos.environ.get('a', '').$\n", {"upper", "split"},
     set()),
    ("environ-get", "import os\nos.environ.get('a').$\n", {"upper"}, set()),
    ("iter-of-a-stub-class-subclass",
     "from http.cookiejar import CookieJar\nclass J(CookieJar):\n    def m(self):\n"
     "        for c in iter(self):\n            c.$\n", {"domain", "value", "expires"}, set()),
    ("iter-of-an-own-iterator",
     "from typing import Iterator\nfrom pkg import mod\nclass A:\n"
     "    def __iter__(self) -> Iterator[mod.Class]:\n        pass\nnext(iter(A())).$\n",
     {"meth"}, set()),
    ("builtin-rebound-to-itself", "from compat import str\ndef h(x):\n    str(x).$\n",
     {"upper", "encode"}, {"decode"}),
    ("builtin-rebound-to-itself-as-attribute", "import compat\ncompat.bytes(1).$\n",
     {"decode"}, {"encode"}),
    ("bytes-returned-by-operators",
     "def nb(lines):\n    return b'\\n'.join(lines) + b'\\n'\nnb([]).$\n", {"decode"},
     {"encode"}),
    # A literal string is a str, however the stubs and the code spell it.
    ("literal-string-module-constant", "import string\nstring.digits.$\n",
     {"upper", "isdigit"}, {"decode"}),
    ("literal-string-annotation",
     "import typing\ndef f(s: typing.LiteralString):\n    s.$\n", {"upper"}, {"decode"}),
    ("literal-string-imported-annotation",
     "from typing import LiteralString\ndef f(s: LiteralString):\n    s.strip().$\n",
     {"upper"}, {"decode"}),
    # A method's self or cls hinted with a type variable of its return binds
    # it to the method's class.
    ("stub-alternative-constructor", "import datetime\ndatetime.datetime.now().$\n",
     {"year", "hour", "isoformat"}, set()),
    ("stub-alternative-constructor-of-a-base", "import datetime\ndatetime.date.today().$\n",
     {"year", "isoformat"}, set()),
    ("classmethod-cls-typed-as-type-of-a-typevar",
     TV + "    @classmethod\n    def make(cls: Type[T]) -> T:\n        ...\nA.make().$\n",
     {"aa", "make"}, set()),
    ("method-self-typed-as-a-typevar",
     TV + "    def same(self: T) -> T:\n        ...\nA().same().$\n", {"aa", "same"}, set()),
    # A name declared a TypeAlias is the value it is given.
    ("type-alias-as-annotation",
     K + "from typing import TypeAlias\nKA: TypeAlias = K\ndef g(k: KA):\n    k.$\n", {"kk"},
     set()),
    ("type-alias-called", K + "import typing\nKA: typing.TypeAlias = K\nKA().$\n", {"kk"}, set()),
    ("stub-type-alias-return", "import datetime\ndatetime.datetime(1, 1, 1).date().$\n",
     {"year", "isoformat"}, {"hour"}),
    ("bytes-built-by-operators", "def f(lines):\n    (b'\\n'.join(lines) + b'\\n').$\n",
     {"decode"}, {"encode"}),
    # A value hinted Callable[[...], R] gives R when called.
    ("callable-parameter-called",
     "from typing import Callable\ndef f(cb: Callable[[int], str]):\n    cb(1).$\n",
     {"upper"}, {"bit_length"}),
    ("callable-any-arguments-called",
     "import typing\ndef f(cb: typing.Callable[..., int]):\n    r = cb()\n    r.$\n",
     {"bit_length"}, {"upper"}),
    ("callable-class-attribute-called",
     "import typing as t\nclass H:\n    cb: t.Callable[[], bytes]\n"
     "H().cb().$\n", {"decode"}, {"encode"}),
    # A conditional expression is either value.
    ("conditional-expression-assigned",
     K + "def f(c):\n    v = K() if c else None\n    v.$\n", {"kk"}, set()),
    ("conditional-expression-returned",
     K + "def pick(c):\n    return K() if c else 'k'\npick(1).$\n", {"kk", "upper"}, set()),
    # Its text is either value too: one that a literal opens is not that
    # literal's, and an empty list after an operator or keyword is a list.
    ("conditional-expression-passed",
     "def take(v):\n    return v\ndef f(c):\n    q = take(1 if c else 's')\n    q.$\n",
     {"bit_length", "upper"}, set()),
    ("conditional-expression-passed-leading-literal",
     "def take(v):\n    v.$\ndef f(c):\n    take('s' if c else 2.5)\n",
     {"upper", "is_integer"}, set()),
    ("conditional-expression-with-empty-list",
     "def f(c):\n    x = [1] if c else []\n    x.$\n", {"append"}, set()),
    ("empty-list-operand", "def f():\n    y = [2] + []\n    y.$\n", {"append"}, set()),
    # A lambda's body may be one: the lambda is no conditional itself.
    ("conditional-in-lambda-argument",
     "def take(v):\n    v.$\ndef f(c):\n    take(lambda: 1 if c else 's')\n",
     set(), {"bit_length", "upper"}),
    # A class of the project's spelled Callable is no typing form.
    ("own-class-named-callable",
     "class Callable:\n    def __getitem__(self, k):\n        return self\n"
     "def f(cb: 'Callable[[int], str]'):\n    cb(1).$\n", set(), {"upper"}),
]


@pytest.fixture(scope="module", params=["", "-O"], ids=["plain", "optimised"])
def offered(request, tmp_path_factory):
    root = str(tmp_path_factory.mktemp("project"))
    flags = [request.param] if request.param else []
    return OfferedAtCursors(root, [r[1] for r in ROWS], "$", flags, FILES)


@pytest.mark.parametrize("index", range(len(ROWS)), ids=[r[0] for r in ROWS])
def test_offered_names(offered, index):
    CheckNames(offered[index], *ROWS[index][2:])
