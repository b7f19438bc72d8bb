"""A realism run: the class details of every module-level class of the typing
module of Python 3.6 and 3.11 (as pyenv installs them), over records made
from their source as the scanner writes them: class infos with the bases
text of the class statement, module-level TypeVar calls as their hints."""
import ast
import os

import pytest

import duvadera.symboldata as sd
from test_support import cls_info

pytestmark = pytest.mark.corpus

PYENV = os.path.expanduser("~/.pyenv/versions")
VERSIONS = {"3.6": "3.6.15", "3.11": "3.11.7"}
BUILTINS = ("object", "dict", "list", "set", "frozenset", "tuple", "type", "str", "bytes",
            "int", "Exception", "BaseException")


def typing_source(version):
    path = os.path.join(PYENV, VERSIONS[version], "lib", "python%s" % version, "typing.py")
    if not os.path.exists(path):
        pytest.skip("no pyenv Python %s" % version)
    with open(path, encoding="utf-8") as f:
        return f.read()


def bases_text(node):
    """The bases text as the scanner joins the tokens: no blank after commas."""
    parts = [ast.unparse(b) for b in node.bases]
    parts += ["%s=%s" % (k.arg, ast.unparse(k.value)) for k in node.keywords if k.arg]
    return "(%s)" % ",".join(p.replace(", ", ",") for p in parts)


def records_from(tree):
    equivs, classes = {}, []
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            classes.append(node.name)
            equivs[node.name] = cls_info(node.name, bases_text(node))
        elif (isinstance(node, ast.Assign) and len(node.targets) == 1
              and isinstance(node.targets[0], ast.Name) and isinstance(node.value, ast.Call)
              and isinstance(node.value.func, ast.Name) and node.value.func.id == "TypeVar"):
            name = node.targets[0].id
            args = ", ".join(ast.unparse(a) for a in node.value.args)
            equivs[name] = b":yTypeVar|0|(%s);:n%s" % (args.encode(), name.encode())
    return equivs, classes


def check_all(env, support, typing, classes):
    built = {}
    for name in classes:
        ctx = env.core.NewContext()
        d = support.GetClassDetailsByName(typing, name + "|0|", ctx)
        assert d is not None and d.fDefinedScopeName == name + "|0|", name
        flat = d.fAllBaseDetailsList
        assert d not in flat and len({id(x) for x in flat}) == len(flat), name
        assert not flat or flat[-1].fDefinedScopeName == "object|0|", name
        assert all(x is not None for x in flat)
        for text, base in d.fImmediateBaseList:
            assert "=" not in text and (base is None or base is not d), name
        built[name] = d
    generic = built["Generic"]
    assert (generic.fIsGenericClass, generic.fIsGenericSubClass) == (True, True)
    return built


@pytest.mark.parametrize("version", sorted(VERSIONS))
def test_every_typing_class(env, support, version):
    equivs, classes = records_from(ast.parse(typing_source(version)))
    typing = env.loc("std/typing.py")
    env.add(env.loc("std/builtins.pyi"), "", **{n: cls_info(n, "()" if n == "object"
                                                            else "(object)") for n in BUILTINS})
    env.add(typing, "", **equivs)
    built = check_all(env, support, typing, classes)
    if version == "3.6":
        assert built["Dict"].fOrderedTypeVars == ["KT", "VT"]
        assert built["Dict"].fImmediateBaseList[0][0] == "dict[KT,VT]"
        assert built["List"].fOrderedTypeVars == ["T"]
        assert built["List"].fImmediateBaseList[0][0] == "list[T]"
        # Order of first appearance over the bases, Generic[...] no first.
        assert built["Generator"].fOrderedTypeVars == ["T_co", "T_contra", "V_co"]
        assert built["IO"].fOrderedTypeVars == ["AnyStr"]
    else:
        assert "Dict" not in built and built["Protocol"].fIsGenericClass is True


@pytest.mark.parametrize("version", sorted(VERSIONS))
def test_every_class_of_the_scanned_typing_module(env, support, version):
    source = typing_source(version)
    classes = [n.name for n in ast.parse(source).body if isinstance(n, ast.ClassDef)]
    env.scan("std/builtins.pyi", "".join("class %s: ...\n" % n for n in BUILTINS))
    typing = env.scan("std/typing.py", source)
    built = check_all(env, support, typing, classes)
    if version == "3.6":
        assert built["Dict"].fImmediateBaseList[0][0] == "dict[KT,VT]"
        assert built["List"].fOrderedTypeVars == ["T"]
