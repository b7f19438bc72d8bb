"""Answers where the first argument of a call through a class or an instance
binds the parameter after cls or self (not for a staticmethod, however its
decorator is spelt), where a classmethod's cls is the class it is called
through, where a definition's body shares its header's line,
where a literal is bytes, a number with an attribute after it (1.5.hex(),
as Python reads it) or a number of Python's type through a name, and where a bare type variable takes a class.
Each row is a small file: through the engine over scanned stubs (`probe`
bound to what is completed), and through the driver, plain and under -O,
with `$` at the cursor."""
import textwrap

import pytest

from completionruns import CheckNames, OfferedAtCursors, ProbeNames

BUILTINS = '''
class object:
    def __init__(self): ...
class type:
    def mro(self): ...
class int:
    def bit_length(self) -> int: ...
class float:
    def is_integer(self) -> bool: ...
    def hex(self) -> str: ...
class str:
    def upper(self) -> str: ...
    def encode(self) -> bytes: ...
    def format(self) -> str: ...
class bytes:
    def decode(self) -> str: ...
    def hex(self) -> str: ...
class bool(int): ...
class list: ...
'''

TYPING = '''
class TypeVar: ...
class Generic: ...
class Type(Generic): ...
'''

CLASSMETHOD = '''
    from typing import TypeVar
    T = TypeVar('T')
    class P:
        attr = 0
        @classmethod
        def init(cls, method: T) -> T:
            return method
        @staticmethod
        def st(v: T) -> T:
            return v
    '''

IDENT = '''
    from typing import TypeVar
    T = TypeVar('T')
    class Exit:
        code = 1
        def leave(self): pass
    def ident(x: T) -> T: return x
    '''

# (item, source binding `probe`, must, must not): through the engine.
ENGINE_ROWS = [
    ("classmethod-through-the-class", CLASSMETHOD + 'probe = P.init("x")\n',
     {"upper"}, {"attr"}),
    ("classmethod-through-an-instance", CLASSMETHOD + 'probe = P().init("x")\n',
     {"upper"}, {"attr"}),
    ("staticmethod-through-an-instance", CLASSMETHOD + "probe = P().st(1.5)\n",
     {"is_integer"}, set()),
    ("one-line-class-body", "class K: x = 1\nprobe = K\n", {"x"}, set()),
    ("one-line-def-body", "def one(a): return 'x'\nprobe = one(1)\n", {"upper"}, set()),
    ("bytes-literal", "probe = b'x'\n", {"decode", "hex"}, {"encode", "format", "upper"}),
    ("raw-bytes-literal", "probe = Br'x'\n", {"decode"}, {"encode"}),
    ("float-literal-method", "probe = 1.5.hex()\n", {"upper"}, {"is_integer"}),
    ("hex-literal-method", "probe = 0x1f.bit_length()\n", {"bit_length"}, {"upper"}),
    ("type-variable-bound-to-a-class", IDENT + "probe = ident(Exit)\n",
     {"code", "leave", "mro"}, set()),
    ("type-variable-bound-to-an-instance", IDENT + "probe = ident(Exit())\n",
     {"code", "leave"}, {"mro"}),
]

# A project module whose staticmethod is no builtin.
FILES = {"deco.py": "def staticmethod(f):\n    return f\n"}

FACTORY = ("class Base:\n    def base_m(self):\n        pass\n    @classmethod\n"
           "    def make(cls, x):\n        inst = cls()\n        inst.x = x\n        return inst\n"
           "class Sub(Base):\n    def only_sub(self):\n        pass\n")

# (item, text with `$` at the cursor, must, must not): through the driver.
DRIVER_ROWS = [
    ("cls-of-a-classmethod-called-through-the-class",
     "class P:\n    attr = 0\n    @classmethod\n    def init(cls, method):\n        cls.$\n"
     "        return method\nP.init('x')\n", {"attr", "init", "mro"}, {"upper", "capitalize"}),
    ("first-parameter-after-cls",
     "class P:\n    attr = 0\n    @classmethod\n    def init(cls, method):\n        method.$\n"
     "        return method\nP.init('x')\n", {"upper", "capitalize"}, {"attr"}),
    ("first-parameter-after-self",
     "class P:\n    def meth(self, arg):\n        arg.$\n        return arg\np = P()\n"
     "p.meth(1)\n", {"bit_length"}, {"meth"}),
    ("staticmethod-through-an-instance",
     "class P:\n    @staticmethod\n    def st(v):\n        v.$\n        return v\np = P()\n"
     "p.st(1.5)\n", {"is_integer"}, {"st"}),
    ("one-line-class-body", "class K: x = 1\nK.$\n", {"x", "mro"}, set()),
    ("one-line-def-body",
     "from typing import List\ndef normal_body(lines): return lines[0]\nl: List[str] = []\n"
     "normal_body(l)\nnormal_body(l).$\n", {"upper", "startswith"}, set()),
    ("bytes-literal", "b'x'.$\n", {"decode", "hex"}, {"encode", "format", "casefold"}),
    ("raw-bytes-literal", "rb'x'.$\n", {"decode"}, {"encode", "casefold"}),
    ("float-literal-method", "1.5.hex().$\n", {"upper", "casefold"}, {"is_integer"}),
    ("float-literal-method-assigned", "x = 1e3.hex()\nx.$\n", {"upper"}, {"is_integer"}),
    ("hex-literal-method", "0x1f.bit_length().$\n", {"bit_length"}, {"upper"}),
    # A number keeps Python's type through a name: an imaginary literal is
    # complex (it was int, or float with a point), a hex digit e no exponent.
    ("imaginary-literal-assigned", "cx = 1j\ncx.$\n", {"conjugate", "imag"}, {"bit_length"}),
    ("signed-imaginary-literal-assigned", "nx = -2.5j\nnx.$\n", {"conjugate"},
     {"is_integer"}),
    ("imaginary-literal-in-parentheses", "px = (1j)\npx.$\n", {"conjugate"}, {"bit_length"}),
    ("imaginary-literal-argument", "def f(a):\n    a.$\nf(2j)\n", {"conjugate"},
     {"bit_length"}),
    ("hex-literal-assigned", "hx = 0x1e\nhx.$\n", {"bit_length"}, {"is_integer"}),
    ("type-variable-bound-to-a-class",
     textwrap.dedent(IDENT) + "ident(Exit).$\n", {"code", "leave", "mro"}, set()),
    # A decorator counts by what it is, however it is spelt.
    ("classmethod-through-an-alias",
     "from typing import TypeVar\nT = TypeVar('T')\ncm = classmethod\nclass P:\n    @cm\n"
     "    def init(cls, method: T) -> T:\n        return method\nP.init('x').$\n",
     {"upper"}, {"init"}),
    ("classmethod-through-builtins",
     "import builtins\nfrom typing import TypeVar\nT = TypeVar('T')\nclass P:\n"
     "    @builtins.classmethod\n    def init(cls, method: T) -> T:\n        return method\n"
     "P.init('x').$\n", {"upper"}, {"init"}),
    ("staticmethod-through-an-alias",
     "sm = staticmethod\nclass C:\n    @sm\n    def alias(a, b):\n        return a\nC.alias($\n",
     {"a=", "b="}, set()),
    ("function-named-like-staticmethod",
     "import deco\nclass C:\n    @deco.staticmethod\n    def fake(self, x):\n        return x\n"
     "C.fake($\n", {"x="}, {"self="}),
    ("function-named-like-classmethod",
     "from typing import TypeVar\nT = TypeVar('T')\ndef classmethod(f): return f\nclass P:\n"
     "    @classmethod\n    def init(cls, method: T) -> T:\n        return method\n"
     "P.init('x').$\n", set(), {"upper"}),
    # A classmethod takes the class it is looked up through: an inherited
    # factory's cls() makes the subclass's instance.
    ("classmethod-factory-through-a-subclass",
     FACTORY + "made = Sub.make(1)\nmade.$\n", {"only_sub", "base_m", "x"}, set()),
    ("classmethod-factory-through-a-subclass-instance",
     FACTORY + "obj = Sub()\nmade = obj.make(1)\nmade.$\n", {"only_sub", "base_m"}, set()),
    ("cls-of-a-classmethod-called-through-a-subclass",
     FACTORY.replace("inst = cls()", "inst = cls()\n        cls.$") + "Sub.make(1)\n",
     {"only_sub", "make", "mro"}, set()),
    # A protocol is a class deriving typing's Protocol, however it is named.
    ("protocol-through-typing",
     "import typing\nT = typing.TypeVar('T')\nclass HasRead(typing.Protocol[T]):\n"
     "    def read(self) -> T: ...\nclass F:\n    def read(self) -> str:\n        return 'x'\n"
     "def get(f: HasRead[T]) -> T:\n    return f.read()\nget(F()).$\n", {"upper"}, {"read"}),
    ("protocol-imported",
     "from typing import Protocol, TypeVar\nT = TypeVar('T')\nclass Reads(Protocol[T]):\n"
     "    def read(self) -> T: ...\nclass F:\n    def read(self) -> str:\n        return 'x'\n"
     "def get(f: Reads[T]) -> T:\n    return f.read()\nget(F()).$\n", {"upper"}, {"read"}),
]


def source(text):
    return textwrap.dedent(text).lstrip("\n")


@pytest.mark.parametrize("source_text, must, must_not", [r[1:] for r in ENGINE_ROWS],
                         ids=[r[0] for r in ENGINE_ROWS])
def test_engine_completes_probe(env, source_text, must, must_not):
    env.scan("std/typing.py", TYPING)
    env.scan("std/builtins.pyi", BUILTINS)
    CheckNames(ProbeNames(env, env.scan("proj/mod.py", source(source_text))), must, must_not)


@pytest.fixture(scope="module", params=["", "-O"], ids=["plain", "optimised"])
def offered(request, tmp_path_factory):
    root = str(tmp_path_factory.mktemp("project"))
    flags = [request.param] if request.param else []
    return OfferedAtCursors(root, [r[1] for r in DRIVER_ROWS], "$", flags, FILES)


@pytest.mark.parametrize("index", range(len(DRIVER_ROWS)), ids=[r[0] for r in DRIVER_ROWS])
def test_driver_offers(offered, index):
    CheckNames(offered[index], *DRIVER_ROWS[index][2:])
