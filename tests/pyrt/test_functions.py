"""Function objects: argument parsing, calling conventions, binding and introspection."""
import inspect
import pickle
import weakref

import pytest

import duvadera.utf8text as u
import pyrt_probe as p

pytestmark = pytest.mark.native

E = ...  # what the probe echoes for an argument not given


@pytest.mark.parametrize("args, kwargs, expected", [
    ((1,), {"c": 3}, (1, E, 3, E)),
    ((1, 2), {"c": 3, "d": 5}, (1, 2, 3, 5)),
    ((), {"a": 1, "c": 3, "b": 0}, (1, 0, 3, E)),
])
def test_positional_keyword_and_keyword_only(args, kwargs, expected):
    assert p.params(*args, **kwargs) == expected


@pytest.mark.parametrize("func, args, kwargs, message", [
    (p.params, (1,), {}, "params() needs keyword-only argument c"),
    (p.params, (1, 2, 3), {"c": 1}, "params() takes at most 2 positional arguments (3 given)"),
    (p.params, (), {"c": 1}, "params() takes at least 1 positional argument (0 given)"),
    (p.params, (1,), {"c": 1, "a": 2}, "params() got multiple values for keyword argument 'a'"),
    (p.params, (1,), {"c": 1, "zz": 2}, "params() got an unexpected keyword argument 'zz'"),
    (p.posonly, (), {"a": 1, "b": 2}, "posonly() got an unexpected keyword argument 'a'"),
    (p.posonly, (1,), {"c": 2}, "posonly() takes at least 2 positional arguments (1 given)"),
    (p.posonly, (1, 2, 3, 4), {}, "posonly() takes at most 3 positional arguments (4 given)"),
    (p.read_textpos, (), {}, "read_textpos() takes exactly 1 positional argument (0 given)"),
    (p.read_textpos, (1, 2), {}, "read_textpos() takes exactly 1 positional argument (2 given)"),
    (u.TextPosInfo, (1, 2, 3, 4), {}, "TextPosInfo() takes at most 3 positional arguments (4 given)"),
    (u.AsUtf8, (), {"start": 1}, "AsUtf8() takes at least 1 positional argument (0 given)"),
    (u.TextPosInfo().Copy, (1,), {}, "Copy() takes exactly 0 positional arguments (1 given)"),
])
def test_argument_errors(func, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        func(*args, **kwargs)
    assert str(info.value) == message


def test_positional_only():
    assert p.posonly(1, 2) == (1, 2, E)
    assert p.posonly(1, b=2, c=3) == (1, 2, 3)
    with pytest.raises(TypeError):
        p.posonly(a=1, b=2)


def test_defaults_holding_commas():
    assert p.defaults.__defaults__ == ((1, 2), "x,y")
    assert p.defaults.__kwdefaults__ == {"c": {"k": [3, 4]}}
    assert p.defaults.__code__.co_varnames == ("a", "b", "c")
    assert p.defaults(9, c=8) == (9, E, 8)
    with pytest.raises(TypeError, match=r"^defaults\(\) takes at most 2 positional arguments \(3 given\)$"):
        p.defaults(1, 2, 3)


def test_fast_call_gets_the_raw_vector():
    assert p.fast(1, 2, x=3) == (p, 2, ("x",))
    assert p.fast() == (p, 0, None)
    assert p.fast_parsed(1) == (1, E)
    assert p.fast_parsed(b=2, a=1) == (1, 2)
    with pytest.raises(TypeError, match=r"^fast_parsed\(\) takes at most 2 positional arguments \(3 given\)$"):
        p.fast_parsed(1, 2, 3)


class Name(str):
    pass


@pytest.mark.parametrize("func, args, kwargs, expected", [
    (p.spec_first_unset, (1, 2), {}, (1, 2, E)),
    (p.spec_first_unset, (1,), {"c": 3, "b": 2}, (1, 2, 3)),
    # keyword names that are not the interned ones
    (p.spec_positional, (), {"".join(["b"]): 2, Name("a"): 1}, (1, 2, E)),
    (p.spec_init, (1,), {"b": 2}, (1, 2)),
    (p.spec_init, (), {"a": 1}, (1, E)),
    (p.no_args, (), {}, None),
])
def test_parsing_against_a_list_of_names(func, args, kwargs, expected):
    assert func(*args, **kwargs) == expected


@pytest.mark.parametrize("func, args, kwargs, message", [
    # a required parameter left unset: its position, or the positional count
    (p.spec_first_unset, (), {"a": 1}, "spec_first_unset() takes at least 2 positional arguments (1 given)"),
    (p.spec_positional, (), {"a": 1}, "spec_positional() takes at least 2 positional arguments (0 given)"),
    (p.spec_positional, (1,), {"c": 1}, "spec_positional() takes at least 2 positional arguments (1 given)"),
    (p.spec_first_unset, (1, 2, 3, 4), {}, "spec_first_unset() takes at most 3 positional arguments (4 given)"),
    (p.spec_positional, (1,), {"a": 1}, "spec_positional() got multiple values for keyword argument 'a'"),
    (p.spec_first_unset, (1, 2), {"d": 1}, "spec_first_unset() got an unexpected keyword argument 'd'"),
    (p.spec_init, (1, 2, 3), {}, "__init__() takes at most 2 positional arguments (3 given)"),
    (p.spec_init, (), {"b": 1}, "__init__() takes at least 1 positional argument (0 given)"),
    (p.spec_init, (1,), {"a": 2}, "__init__() got multiple values for keyword argument 'a'"),
    (p.spec_init, (1,), {"z": 2}, "__init__() got an unexpected keyword argument 'z'"),
    (p.no_args, (1,), {}, "no_args() takes exactly 0 positional arguments (1 given)"),
    # a keyword to a function without parameters, which has no argument vector
    (p.no_args, (), {"x": 1}, "no_args() got an unexpected keyword argument 'x'"),
])
def test_errors_against_a_list_of_names(func, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        func(*args, **kwargs)
    assert str(info.value) == message


def test_introspection_of_module_functions():
    f = u.AsUtf8
    assert (f.__name__, f.__qualname__, f.__module__) == ("AsUtf8", "AsUtf8", "duvadera.utf8text")
    assert f.__defaults__ == (0, 2**63 - 1) and f.__kwdefaults__ is None
    assert f.__code__.co_varnames[:3] == ("s", "start", "end")
    assert f.__code__.co_argcount == 3
    assert str(inspect.signature(f)) == "(s, start=0, end=9223372036854775807)"
    assert str(inspect.signature(p.params)) == "(a, b=2, *, c, d=4)"
    assert p.params.__kwdefaults__ == {"d": 4}
    assert str(inspect.signature(p.posonly)) == "(a, /, b, c=None)"
    assert f.__doc__.startswith("UTF-8 bytes")
    assert repr(f) == "<function AsUtf8>"
    assert f.__self__ is u


def test_methods_bind_and_check_self():
    r = u.TextPosInfo()
    advance = r.Advance
    assert advance.__self__ is r and advance("ab") == 2
    assert u._CTextPosInfo.Advance(r, "c") == 1 and r.char_col == 3
    assert str(inspect.signature(u._CTextPosInfo.Advance)) == "(self, text)"
    assert str(inspect.signature(r.Advance)) == "(text)"
    with pytest.raises(TypeError, match="doesn't apply to a 'int' object"):
        u._CTextPosInfo.Advance(5, "x")
    with pytest.raises(TypeError, match="needs an argument"):
        u._CTextPosInfo.Advance()


def test_module_functions_do_not_bind_in_classes():
    class Holder:
        measure = u.Utf8Len
    assert Holder().measure("é") == 2


def test_function_attributes_and_weak_references():
    p.params.marker = 1
    assert p.params.marker == 1
    assert weakref.ref(u.AsUtf8)() is u.AsUtf8
    assert weakref.ref(u._CTextPosInfo.Copy)() is u._CTextPosInfo.Copy


def test_functions_pickle_by_reference():
    for f in (u.AsUtf8, u._CTextPosInfo.Advance, p.params):
        assert pickle.loads(pickle.dumps(f)) is f


@pytest.mark.parametrize("func, args, kwargs, message", [
    (p.python_wording, (1,), {}, "python_wording() missing 1 required positional argument: 'b'"),
    (p.python_wording, (), {}, "python_wording() missing 2 required positional arguments: 'a' and 'b'"),
    (p.python_wording, (1, 2), {"a": 3}, "python_wording() got multiple values for argument 'a'"),
    (p.python_wording, (1, 2), {"z": 3}, "python_wording() got an unexpected keyword argument 'z'"),
    (p.python_exact, (1, 2, 3), {}, "python_exact() takes from 1 to 2 positional arguments but 3 were given"),
    (p.CProbeBase.class_echo, (), {}, "class_echo() missing 1 required positional argument: 'x'"),
])
def test_the_interpreters_own_wording(func, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        func(*args, **kwargs)
    assert str(info.value) == message
    if func is p.python_wording:  # the raw-call parser words them alike
        with pytest.raises(TypeError) as info:
            p.fast_python_wording(*args, **kwargs)
        assert str(info.value) == message.replace("python_wording", "fast_python_wording")


def test_star_args_by_position_and_keyword():
    for func in (p.python_wording, p.fast_python_wording):
        assert func(1, 2, 3, 4) == (1, 2, (3, 4))
        assert func(b=2, a=1) == (1, 2, ())


def test_class_methods_bind_to_the_class():
    class Sub(p.CProbeBase):
        pass

    assert p.CProbeBase.class_echo(1, 2) == (p.CProbeBase, 1, (2,))
    assert Sub().class_echo(x=3) == (Sub, 3, ())
    assert p.CProbeBase.__dict__["class_echo"].__code__.co_varnames[:2] == ("cls", "x")
    with pytest.raises(TypeError, match="doesn't apply to"):
        p.CProbeBase.__dict__["class_echo"](int, 1)
