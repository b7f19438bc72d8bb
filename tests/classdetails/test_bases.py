"""Bases through resolution: immediate base lists with the implicit object,
keyword and duplicate entries and the typing containers' rule, the flat
list of all bases, cycles, type variables, deep hierarchies and what the
cache keeps of incomplete builds."""
import io

import pytest

import duvadera._quickops as qo
import duvadera.inferencestate as st
import duvadera.symboldata as sd
from test_support import cls_info

pytestmark = pytest.mark.native


class World:
    """builtins with object and dict, a typing module with Generic and
    TypeVar, and user classes in proj/mod.py."""

    def __init__(self, env, support, **classes):
        self.env, self.support = env, support
        self.mod, self.builtins = env.loc("proj/mod.py"), env.loc("std/builtins.pyi")
        self.typing = env.loc("std/typing.py")
        url = sd.EncodeUrl(self.typing.fUrl)
        env.add(self.builtins, "", object=cls_info("object"), dict=cls_info("dict", "(object)"))
        env.add(self.typing, "", Generic=cls_info("Generic"), TypeVar=cls_info("TypeVar"),
                Dict=cls_info("Dict", "(dict, Generic[KT,VT])"),  # as JoinTokens writes it
                Mapping=cls_info("Mapping"), KT=b":yTypeVar|0|('KT');:nKT",
                VT=b":yTypeVar|0|('VT');:nVT")
        equivs = {name: cls_info(name, bases) for name, bases in classes.items()}
        equivs.update(T=b":u%s :s :yTypeVar|0|('T');:nT" % url,
                      S=b":u%s :s :yTypeVar|0|('S');:nS" % url,
                      Plain=b":u%s :s :yint;:nPlain" % url,
                      TV=b":u%s :s :cTypeVar|0|();:nTV" % url)
        env.add(self.mod, "", **equivs)

    def details(self, name, ctx=None, loc=None):
        return self.support.GetClassDetailsByName(loc or self.mod, name + "|0|",
                                                  ctx or self.env.core.NewContext())

    def bases(self, name):
        return [(text, d and d.fDefinedScopeName) for text, d in self.details(name).fImmediateBaseList]

    def all_bases(self, name):
        return [d.fDefinedScopeName for d in self.details(name).fAllBaseDetailsList]


@pytest.fixture
def world(env, support):
    return lambda **classes: World(env, support, **classes)


def test_immediate_bases(world):
    w = world(A="()", B="(A)", C="(B, object)", Kw="(B, metaclass=M)", Miss="(Missing)",
              Obj="(object)", Paren="( A , B )", Dup="(A, A)")
    assert w.bases("A") == [("object", "object|0|")]
    assert w.bases("C") == [("B", "B|0|")]
    assert w.bases("Kw") == [("B", "B|0|")]
    assert w.bases("Miss") == [("Missing", None), ("object", "object|0|")]
    assert w.bases("Obj") == [("object", "object|0|")]
    assert w.bases("Paren") == [("A", "A|0|"), ("B", "B|0|")]
    assert w.bases("Dup") == [("A", "A|0|")]
    assert w.details("object", loc=w.builtins).fImmediateBaseList == []
    assert w.details("A").fAllBasesResolved is True
    assert w.details("Miss").fAllBasesResolved is False


def test_all_bases_in_preorder(world):
    w = world(A="()", B="(A)", C="(A)", D="(B, C)", Miss="(Missing)")
    assert w.all_bases("D") == ["B|0|", "A|0|", "C|0|", "object|0|"]
    assert w.all_bases("A") == ["object|0|"]
    assert w.all_bases("Miss") == ["object|0|"]
    assert w.details("object", loc=w.builtins).fAllBaseDetailsList == []


def test_cycles_finish(world):
    w = world(X="(Y)", Y="(X)", Self="(Self)")
    x = w.details("X")
    [(_, y)] = x.fImmediateBaseList
    assert y.fDefinedScopeName == "Y|0|" and y.fImmediateBaseList[0][1] is x
    assert x not in x.fAllBaseDetailsList
    assert w.all_bases("Self") == ["object|0|"]
    assert w.bases("Self")[0][0] == "Self"


def test_type_variables_in_order(world, env, support):
    w = world(Box="(Generic[T])", Pair="(Base[S,T], Generic[T])", Nested="(Base[Dict[str, T]])",
              Base="()", Twice="(Base[T], Base[T])", Not="(Base[Plain])")
    ctx = env.core.NewContext()
    for name, expect in [("Box", ["T"]), ("Pair", ["S", "T"]), ("Nested", []), ("Twice", ["T"]),
                         ("Not", []), ("Base", [])]:
        assert support._FindOrderedTypeVars(w.details(name).fPrimarySingle, ctx) == expect, name
        d = w.details(name)
        assert (d.fOrderedTypeVars, d.fPyiOrderedTypeVars) == (expect, expect), name


@pytest.mark.parametrize("text, expect", [
    ("T", True), ("(T)", True), ("Plain", False), ("TV", False), ("Missing", False),
])
def test_is_type_var(world, env, support, text, expect):
    w = world()
    ctx = env.core.NewContext()
    assert support.IsTypeVar(sd.FullyScopedName(w.mod, "", text), ctx) is expect


def test_typing_containers_get_their_subscripts(world, env, support):
    w = world()
    ctx = env.core.NewContext()
    d = w.details("Dict", loc=w.typing)
    assert d.fImmediateBaseList[0][0] == "dict[KT,VT]"
    assert support._GetBaseNameList(d.fPrimarySingle, ctx) == ["dict", "Generic[KT,VT]"]
    spec = support.GetClassDetailsByName(w.typing, "Dict|0|[str,int]", ctx)
    assert spec.fImmediateBaseList[0][0] == "dict[str,int]"
    assert spec.fOrderedTypeVars == d.fOrderedTypeVars == ["KT", "VT"]


def test_base_with_own_type_variables_keeps_them(world):
    w = world(Base="()", Own="(Base[Own])")
    # The class's own name counts as a type variable: Base[Own] resolves as Base.
    assert w.bases("Own") == [("Base", "Base|0|")]


def chain(env, n):
    """C0(C1), C1(C2), ... Cn() in proj/mod.py, with the built-in object."""
    mod = env.loc("proj/mod.py")
    env.add(env.loc("std/builtins.pyi"), "", object=cls_info("object"))
    env.add(mod, "", **{"C%d" % i: cls_info("C%d" % i, "(C%d)" % (i + 1) if i < n else "()")
                        for i in range(n + 1)})
    return mod


def test_deep_hierarchy_ends_incomplete(env, support):
    n = 5000
    mod = chain(env, n)
    ctx = env.core.NewContext()
    ctx._DbgDisableTimeChecks()  # a sanitizer build under load may take the whole budget
    top = support.GetClassDetailsByName(mod, "C0|0|", ctx)
    assert ctx.fIncomplete
    assert ctx.fReasonIncomplete == ctx.kHierarchyTooDeep == "hierarchy-too-deep"
    assert top.fAllBasesResolved is False and 0 < len(top.fAllBaseDetailsList) < n
    # Cached with its reason, and depending on the scopes it read: a change
    # to the module drops it.
    again = env.core.NewContext()
    assert support.GetClassDetailsByName(mod, "C0|0|", again) is top and again.fIncomplete
    dep = support._fClassDetailsCache._fScopeDependentCache
    assert (mod, "C0|0|") in dep.GetDependentKeys(mod, {""})
    dep.InvalidateScopes(mod, {""}, set())
    assert support.GetClassDetailsByName(mod, "C0|0|", env.core.NewContext()) is not top


def test_chain_within_the_limit_is_complete(env, support):
    n = 300
    mod = chain(env, n)
    ctx = env.core.NewContext()
    top = support.GetClassDetailsByName(mod, "C0|0|", ctx)
    assert not ctx.fIncomplete and top.fAllBasesResolved is True
    assert len(top.fAllBaseDetailsList) == n + 1


def test_incomplete_build_is_logged(env, support):
    mod = chain(env, 500)
    out = io.StringIO()
    log = qo.CLogger("ctx")
    log.SetOutputFile(out)
    ctx = st.CInferContext(logger=log)
    support.GetClassDetailsByName(mod, "C0|0|", ctx)
    assert "Incomplete in _GetClassDetailsByName: CSingleResolvedInfo(b':cC0|0|(C1)'" in (
        out.getvalue())
