"""Argument texts split into argument records, the match record of one
call, and the parse of a call's arguments into it."""
import pickle

import pytest

import duvadera.inferencecore as ic

pytestmark = pytest.mark.native


def rows(text, defining=False):
    return [(a.name, a.pos_index, a.prefix, a.type_hint, a.value)
            for a in ic._ParseArgs(text, defining)]


@pytest.mark.parametrize("text, expect", [
    ("", []),
    ("  \t", []),
    ("a, b,", [(None, 0, None, None, "a"), (None, 1, None, None, "b")]),
    ("a,,b", [(None, 0, None, None, "a"), (None, 1, None, None, ""), (None, 2, None, None, "b")]),
    ("f(x, y), [1, 2], {'k': v}, 'a,b'", [(None, 0, None, None, "f(x, y)"),
                                         (None, 1, None, None, "[1, 2]"),
                                         (None, 2, None, None, "{'k': v}"),
                                         (None, 3, None, None, "'a,b'")]),
    ("x=1, 2", [("x", 0, None, None, "1"), (None, 1, None, None, "2")]),
    ("*args, **kw", [(None, 0, "*", None, "args"), (None, 1, "**", None, "kw")]),
    # Comparison and walrus "=" are no keyword; a keyword name is one identifier.
    ("a == b, c != d, e <= f, g >= h, (i := 1)",
     [(None, 0, None, None, "a == b"), (None, 1, None, None, "c != d"),
      (None, 2, None, None, "e <= f"), (None, 3, None, None, "g >= h"),
      (None, 4, None, None, "(i := 1)")]),
    ("lambda v=1: v, k = a == b", [(None, 0, None, None, "lambda v=1: v"),
                                   ("k", 1, None, None, "a == b")]),
    ("'x=1', s='=' ", [(None, 0, None, None, "'x=1'"), ("s", 1, None, None, "'='")]),
])
def test_call_arguments(text, expect):
    assert rows(text) == expect


@pytest.mark.parametrize("text, expect", [
    ("self, x: int = 3, *args, **kwargs", [("self", 0, None, None, None),
                                           ("x", 1, None, "int", "3"),
                                           ("*args", 2, "*", None, None),
                                           ("**kwargs", 3, "**", None, None)]),
    ("*args: Tuple[int, str], *, d: Dict[str, int]={'a': 1}",
     [("args", 0, "*", "Tuple[int, str]", None), ("*", 1, "*", None, None),
      ("d", 2, None, "Dict[str, int]", "{'a': 1}")]),
    # A colon after the default's "=" belongs to the default.
    ("f=lambda x: x, g: int=lambda: 1", [("f", 0, None, None, "lambda x: x"),
                                         ("g", 1, None, "int", "lambda: 1")]),
    ("x=a==b", [("x", 0, None, None, "a==b")]),
])
def test_def_parameters(text, expect):
    assert rows(text, True) == expect


def test_bytes_and_bad_text():
    assert rows(b"k=\xc3\xa9") == [("k", 0, None, None, "\u00e9")]
    with pytest.raises(UnicodeDecodeError):
        ic._ParseArgs(b"\xff, a")
    with pytest.raises(TypeError):
        ic._ParseArgs(None)
    with pytest.raises(TypeError):
        ic._ParseOneArg(None, 0, False)
    # Unclosed strings and stray closers stay one piece; nothing fails.
    assert rows("'a, b") == [(None, 0, None, None, "'a, b")]
    assert rows(")), a=1, b") == [(None, 0, None, None, ")), a=1, b")]
    assert len(ic._ParseArgs("x" * 1000000 + ", y" * 1000)) == 1001
    one = ic._ParseOneArg(b"*  z ", 7, False)
    assert (one.name, one.pos_index, one.prefix, one.value) == (None, 7, "*", "z")


def test_parse_one_arg_is_found_on_the_module(monkeypatch):
    seen = []
    monkeypatch.setattr(ic, "_ParseOneArg", lambda t, i, d: seen.append((t, i, d)) or i)
    assert ic._ParseArgs(" a ,b=2 ", True) == [0, 1]
    assert seen == [("a", 0, True), ("b=2", 1, True)]


def test_match_data_record():
    md = ic._CCallableMatchData()
    assert (md.invoke_arg_list, md.invoke_kw_dict, md.invoke_args_unparsable) == (None, None, False)
    dicts = (md.value_list_for_invoke_arg, md.resolved_for_invoke_arg,
             md.typevar_bindings_for_overload)
    assert dicts == ({}, {}, {}) and len({id(d) for d in dicts}) == 3
    assert ic._CCallableMatchData().value_list_for_invoke_arg is not dicts[0]
    with pytest.raises(TypeError, match="Expected list, got int"):
        md.invoke_arg_list = 1
    with pytest.raises(TypeError, match="Expected dict, got list"):
        md.resolved_for_invoke_arg = []
    md.invoke_args_unparsable = "yes"
    assert md.invoke_args_unparsable is True
    with pytest.raises(NotImplementedError, match="__del__"):
        del md.invoke_args_unparsable
    del md.typevar_bindings_for_overload
    assert md.typevar_bindings_for_overload is None
    md.invoke_arg_list = [1]
    back = pickle.loads(pickle.dumps(md))
    assert (back.invoke_arg_list, back.invoke_args_unparsable, back.value_list_for_invoke_arg,
            back.typevar_bindings_for_overload) == ([1], True, {}, None)
    with pytest.raises(TypeError):
        ic._CCallableMatchData(1)


def test_parse_invoke_args(env):
    support = env.core._fCallableSupport
    md = support._ParseInvokeArgs("(x=1, 2, *a, x=3)", None, None)
    assert [a.value for a in md.invoke_arg_list] == ["2", "a"]
    assert [a.pos_index for a in md.invoke_arg_list] == [1, 2]
    assert {k: v.value for k, v in md.invoke_kw_dict.items()} == {"x": "3"}
    # Parsed once: another trailer changes nothing.
    assert support._ParseInvokeArgs("(9)", md, None) is md
    assert [a.value for a in md.invoke_arg_list] == ["2", "a"]
    empty = support._ParseInvokeArgs("(  )", None, None)
    assert (empty.invoke_arg_list, empty.invoke_kw_dict) == ([], {})
    bad = support._ParseInvokeArgs(None, None, None)
    assert (bad.invoke_args_unparsable, bad.invoke_arg_list, bad.invoke_kw_dict) == (True, None, None)
    assert support._ParseInvokeArgs("(1)", bad, None) is bad and bad.invoke_arg_list is None
    assert support._ParseInvokeArgs(b"(\xff)", None, None).invoke_args_unparsable
    with pytest.raises(TypeError):
        support._ParseInvokeArgs("()", {}, None)
