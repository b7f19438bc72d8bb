"""What a scope's primary record holds: definitions, parameters, self
attributes, first occurrences, subscripts, standard module names, domains."""
import pytest

from duvadera import scopesweeper as ss
from primaryscanhelp import Run

pytestmark = pytest.mark.native

SOURCE = """
import os
__name__ = 'a'
__doc__ = None
class C(Base):
    x: int = 3
    def m(self, a, b=2, *args, c, **kw):
        self.size = len(a)
        self.a.b = 1
        v = self.size
        return v
    @property
    def area(self) -> float:
        return 1.0
    @classmethod
    def make(cls): pass
    @staticmethod
    def st(p): pass
    def __new__(klass): pass
def f(a, /, b=2, *args, k, **kw):
    def inner(q): return q
    x[0] = 1
    x[a[0]] = 2
    x[0].y = 3
    return a
async def g[T](t: T) -> T: pass
class D[T](B): pass
"""


@pytest.fixture
def records(world, tmp_path):
    ana = world.Open(str(tmp_path / "m.py"), SOURCE)
    assert Run(world.WholeFile(ana.fLocation)) == (ss.kFinishedScanning, 1)
    return world.cache.records


def test_parameters_are_numbered_by_position_among_parameters(records):
    # Call sites name arguments ":a" + position: defaults and stars count once.
    f = records["f|0|"].type_equivs
    assert [f[n].split(b";")[0] for n in ("a", "b", "args", "k", "kw")] == [
        b":a0", b":a1", b":a2", b":a3", b":a4"]
    assert records["f|0|"]._domains == dict.fromkeys(("a", "b", "args", "k", "kw"), b"argument")
    assert f["b"] == b":a1;:tint|0|: 2;:n-1"
    m = records["C|0|.m|0|"].type_equivs
    assert m["self"] == b":a0;:l;:n-1;:g0" and m["kw"] == b":a5;:tdict|0|:;:n-1"


def test_first_parameter_of_methods(records):
    assert records["C|0|.make|0|"].type_equivs["cls"] == b":a0;C|0|;:n-1"
    assert records["C|0|.st|0|"].type_equivs["p"] == b":a0;:n-1"
    assert records["C|0|.__new__|0|"].type_equivs["klass"] == b":a0;C|0|;:n-1"
    # The body on the header's line is the function's: it reads q and returns it.
    assert records["f|0|.inner|0|"].type_equivs["q"] == b":a0;:n-1;:g0"
    assert records["f|0|.inner|0|"].type_equivs["return"] == b"q"


def test_self_attributes_go_to_the_instance_table(records):
    m = records["C|0|.m|0|"]
    assert m.inst_type_equivs == {"size": b":sC|0|.m|0| len(a);:n0"}
    assert m.type_equivs["self.size"] == b"len(a);:g2"
    assert m.type_equivs["self.a.b"] == b":tint|0|: 1"  # no attribute of its own
    assert m.type_equivs["v"] == b"self.size;:n2;:g3"


def test_definition_infos(records):
    assert records["C|0|.area|0|"].scope_ibytes == b":UC|0|.area|0|(self)->float @property"
    assert records["C|0|.area|0|"].type_equivs[""] == b":@0 property"
    assert records["C|0|"].scope_ibytes == b":cC|0|(Base)"
    assert records["C|0|"].type_equivs["return"] == b":i"
    assert records["C|0|"].type_equivs["m"] == b":UC|0|.m|0|(self,a,b=2,*args,c,**kw);:n1"
    assert records["f|0|"].type_equivs["inner"] == b":df|0|.inner|0|(q);:n0"
    assert records[""].type_equivs["f"] == b":df|0|(a,/,b=2,*args,k,**kw);:n5"
    # async and generic definitions keep what follows the name and [...];
    # async is named first among the decorators (its call is a coroutine's)
    assert records["g|0|"].scope_ibytes == b":dg|0|(t: T)->T @async"
    assert records["D|0|"].scope_ibytes == b":cD|0|(B)"


def test_subscripted_names(records):
    f = records["f|0|"].type_equivs
    assert f["x[0]"] == b":tint|0|: 1"
    assert set(n for n in f if n.startswith("x")) == {"x", "x[0]", "x[]", "x[a[0]]"}
    assert sorted(f["x[]"].split(b";")) == [b":tint|0|: 1", b":tint|0|: 2"]
    assert "x[0].y" not in f


def test_module_names(records):
    mod = records[""]
    assert mod.scope_ibytes == b""
    # Names every module binds count as set before its first statement;
    # one the module sets itself keeps its own statement.
    assert mod.type_equivs["__builtins__"] == b":tdict|0|:;:n-1"
    assert mod.type_equivs["__spec__"] == b":n-1"
    assert mod.type_equivs["__name__"] == b":tstr|0|: 'a';:n2"
    assert mod.inst_type_equivs == {n: b":n-1" for n in ("__builtins__", "__file__",
                                                         "__package__", "__spec__")}
    assert mod._domains is None
    assert mod.type_equivs["os"] == b":pos;:n1"


def test_instance_record_follows_the_class(world, records):
    adds = [c[1] for c in world.cache.calls if c[0] == "add"]
    assert adds.index("C|0|:") == adds.index("C|0|") + 1
    assert adds.index("C|0|.m|0|") < adds.index("C|0|")
    inst = records["C|0|:"]
    assert inst.scope_ibytes == b":iC|0|(Base)"
    assert inst.inst_type_equivs["__class__"] == b":n;:s :y().Type[C|0|]"
    assert inst.inst_type_equivs["size"] == b":sC|0|.m|0| :n0;:sC|0|.m|0| len(a)"


# (case, source, scope, the names' values in that scope's record; None: no
# entry). A del forgets the bindings that are certainly gone once the body
# has run; a name it forgets keeps its uses, the del's own among them.
DEL_ROWS = [
    ("plain", "x = 1\ndel x\n", "", {"x": b":g1"}),
    ("rebound", "x = 1\ndel x\nx = 'a'\n", "", {"x": b":tstr|0|: 'a';:n2;:g1"}),
    ("several and annotated", "x = 1\ny: int = 2\nz = 3\ndel x, y\n", "",
     {"x": b":g3", "y": b":g3", "z": b":tint|0|: 3;:n2", "int": b":g1"}),
    ("never bound", "del x\n", "", {"x": b":g0"}),
    ("what is reached through it", "x = C()\nx.a = 1\nx[0] = 2\ndel x\n", "",
     {"x": b":g1", "x.a": None, "x[]": None, "x[0]": None}),
    ("subscript and attribute", "x = [1]\nx.a = 1\ndel x[0], x.a\n", "",
     {"x": b":tlist|0|: [1];:n0;:g1", "x.a": b":tint|0|: 1;:n1;:g2"}),
    ("bracketed", "x = 1\ndel (x)\n", "", {"x": b":tint|0|: 1;:n0;:g1"}),
    ("bound before the block", "x = 1\nif c:\n    x = 2\n    del x\n", "",
     {"x": b":tint|0|: 1;:tint|0|: 2;:n0;:g3"}),
    ("bound in the block", "if c:\n    x = 1\n    y = 2\n    del x, y\n", "",
     {"x": b":g3", "y": b":g3"}),
    ("try block", "try:\n    import nt\n    del nt\nexcept ImportError:\n    pass\n", "",
     {"nt": b":g2"}),
    ("one-line block", "x = 1\nif c: del x\n", "", {"x": b":tint|0|: 1;:n0;:g1"}),
    ("inner block, outer binding", "if c:\n    x = 1\n    for i in s:\n        del x\n", "",
     {"x": b":tint|0|: 1;:n1;:g3"}),
    ("function", "def f():\n    x = 1\n    del x\n", "f|0|", {"x": b":tint|0|: 1;:n0;:g1"}),
    ("class", "class C:\n    x = 1\n    y = 2\n    del x\n", "C|0|",
     {"x": b":g2", "y": b":tint|0|: 2;:n1"}),
    ("comment", "x = 1\ny = 2\ndel x, y  # gone\n", "", {"x": b":g2", "y": b":g2"}),
    ("backslash", "x = 1\ny = 2\ndel x, \\\n    y\n", "", {"x": b":g2", "y": b":g2"}),
    ("many, through them", "a = b = C()\na.x = 1\nb[0] = 2\nc = 3\ndel a\nb.y = 4\n"
     "del b, c\n", "", {"a": b":g1", "a.x": None, "b": b":g2", "b[]": None,
                        "b.y": None, "c": b":g6"}),
    # Each statement of a line counts, in the line's order: a name a later
    # statement binds again stays, one it only reads or reaches through is
    # gone.
    ("before a semicolon", "x = 1\ndel x; y = 2\n", "", {"x": b":g1", "y": b":tint|0|: 2;:n1"}),
    ("after a semicolon", "x = 1\ny = 2; del x, y\n", "", {"x": b":g1", "y": b":g1"}),
    ("rebound on the line", "x = 1\ndel x; x = 2\n", "", {"x": b":tint|0|: 2;:n1;:g1"}),
    ("read after it on the line", "x = 'a'; del x; x.upper()\n", "", {"x": b":g0"}),
    ("set through after it", "x = 1; del x; x.a = 2; x[0] = 3\n", "", {"x": b":g0"}),
    ("augmented after it", "x = 1; del x; x += 2\n", "", {"x": b":g0"}),
    ("a lambda's default after it", "x = 1; del x; f = lambda x=1: x\n", "", {"x": b":g0"}),
    ("imported again", "import os; del os; from os import path as os\n", "",
     {"os": b":Aos;:fos path;:n0;:g0"}),
    ("unpacked again", "x = 1; del x; (x, y) = 2, 3\n", "", {"x": b":tint|0|: 2;:n0;:g0"}),
    ("assigned by :=", "x = 1; del x; (x := 2)\n", "", {"x": b":tint|0|: 2;:n0;:g0"}),
    # What the line binds before the del goes with it, as on lines of their
    # own: values, annotations and what is reached through the name.
    ("bound before it on the line", "z = 'a'; del z; z = 2\n", "", {"z": b":tint|0|: 2;:n0;:g0"}),
    ("annotated before it on the line", "h: int = 1; del h; h = 'a'\n", "",
     {"h": b":tstr|0|: 'a';:n0;:g0"}),
    ("twice on the line", "x = 1; del x; x = 2; del x; x = 'a'\n", "",
     {"x": b":tstr|0|: 'a';:n0;:g0"}),
    ("reached through before it on the line", "x = C(); x.a = 1; del x; x = 2\n", "",
     {"x": b":tint|0|: 2;:n0;:g0", "x.a": None}),
    ("rebinding still being typed", "x = 1; del x; x = \n", "", {"x": b":g0"}),
    ("block, bound on the line", "if c:\n    x = 1; del x; x = 'a'\n", "",
     {"x": b":tstr|0|: 'a';:n1;:g1"}),
    ("block, bound before it", "x = 0\nif c:\n    x = 1; del x; x = 'a'\n", "",
     {"x": b":tint|0|: 0;:tint|0|: 1;:tstr|0|: 'a';:n0;:g2"}),
    ("in a class, between others", "class C:\n    x = 1\n    y = 2; del x; z = 3\n",
     "C|0|", {"x": b":g1", "z": b":tint|0|: 3;:n1"}),
]


@pytest.mark.parametrize("source, scope, expected", [r[1:] for r in DEL_ROWS],
                         ids=[r[0] for r in DEL_ROWS])
def test_del_unbinds(world, tmp_path, source, scope, expected):
    ana = world.Open(str(tmp_path / "m.py"), source)
    assert Run(world.WholeFile(ana.fLocation))[0] == ss.kFinishedScanning
    names = world.cache.records[scope].type_equivs
    assert {n: names.get(n) for n in expected} == expected


@pytest.mark.parametrize("ext, expected", [
    ("py", b":g3"), ("pyi", b':I(sys.platform=="linux") :tint|0|: 1;:n2;:g3')])
def test_del_under_a_stub_condition_keeps_the_name(world, tmp_path, ext, expected):
    # In a stub the binding carries its condition; a del under one is not
    # applied. The same lines in a source file unbind the name.
    source = 'import sys\nif sys.platform == "linux":\n    x = 1\n    del x\n'
    ana = world.Open(str(tmp_path / ("m." + ext)), source)
    assert Run(world.WholeFile(ana.fLocation))[0] == ss.kFinishedScanning
    assert world.cache.records[""].type_equivs["x"] == expected
