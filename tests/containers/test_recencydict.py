"""CRecencyDict, its items and iterators: order of use, removal, live walks,
argument errors, the method table, and long chains released without deep
recursion."""
import gc
import textwrap
import weakref

import pytest

import containers_probe as probe
from duvadera.recencydict import CRecencyDict, _CRecencyDictItem, _CRecencyDictIter
from tarvtest import python_ok

pytestmark = pytest.mark.native


def make(*keys, **kw):
    d = CRecencyDict()
    for k in keys:
        d.Set(k, ord(k[0]) - 96, **kw)
    return d


def links(d):
    """Keys by walking next from the first end and prev from the last end."""
    fwd, item = [], d._fFirst
    while item is not None:
        fwd.append(item.key)
        item = item.next
    back, item = [], d._fLast
    while item is not None:
        back.append(item.key)
        item = item.prev
    assert fwd == back[::-1]
    assert len(fwd) == len(d)
    return fwd


def test_empty_dictionary():
    d = CRecencyDict()
    assert (d.PopLastItem(), d.Trim(0), d.get("x"), len(d), d.length(), list(d)) == \
        (None, None, None, 0, 0, [])
    assert d._fFirst is None and d._fLast is None and not d
    assert probe.dict_ends(d) == (None, None)


def test_order_of_use():
    d = make("a", "b", "c")
    assert d.keys() == ["c", "b", "a"] and list(reversed(d)) == ["a", "b", "c"]
    assert d.get("a") == 1 and d.keys() == ["a", "c", "b"]
    assert d.get("b", move_to_first=False) == 2 and d.keys() == ["a", "c", "b"]
    assert d.get("zz", 9) == 9 and d.keys() == ["a", "c", "b"]
    d.Set("d", 4, False)
    assert links(d) == ["a", "c", "b", "d"]
    assert d.PopLastItem() == ("d", 4)
    assert d.items() == [("a", 1), ("c", 3), ("b", 2)]
    d["b"] = 20  # item assignment puts first
    assert links(d) == ["b", "a", "c"] and d.get("b") == 20


def test_set_existing_keeps_the_first_key_object():
    d = CRecencyDict()
    k1, k2 = ("k",), ("k",)
    d.Set(k1, 1)
    d.Set("other", 2)
    d.Set(k2, 3, first=False)
    assert links(d) == ["other", k1] and d.keys()[1] is k1
    assert d.get(k2) == 3


@pytest.mark.parametrize("first, expect", [(0, "last"), ("", "last"), ([], "last"),
                                           (None, "last"), (1, "first"), ("x", "first"),
                                           ([0], "first")])
def test_set_first_is_any_truth_value(first, expect):
    d = make("a", "b")
    d.Set("n", 0, first)
    assert (d.keys()[0] if expect == "first" else d.keys()[-1]) == "n"
    d.Set("a", 0, first)
    assert (d.keys()[0] if expect == "first" else d.keys()[-1]) == "a"


def test_removal():
    d = make("a", "b", "c", "d")
    del d["b"]
    del d["missing"]
    assert links(d) == ["d", "c", "a"]
    assert d.pop("c", "x") == 3 and d.pop("c", "x") == "x"
    assert links(d) == ["d", "a"]
    with pytest.raises(TypeError, match=r"^pop\(\) takes exactly 2 positional arguments \(1 given\)$"):
        d.pop("a")
    d._DifferenceUpdate(["a", "a", "zz", "d"])
    assert len(d) == 0 and links(d) == []


@pytest.mark.parametrize("seq", [list, tuple, iter, lambda ks: (k for k in ks), set])
def test_difference_update_walks_any_iterable(seq):
    d = make("a", "b", "c")
    d._DifferenceUpdate(seq(["c", "x", "a"]))
    assert links(d) == ["b"]


def test_difference_update_stops_at_an_error_and_keeps_removals():
    d = make("a", "b", "c")
    with pytest.raises(TypeError):
        d._DifferenceUpdate(["a", [], "b"])
    assert links(d) == ["c", "b"]


def test_membership_and_length_never_move():
    d = make("a", "b", "c")
    assert "a" in d and "zz" not in d and len(d) == 3 and d.length() == 3
    assert d.keys() == ["c", "b", "a"]


@pytest.mark.parametrize("count, left", [(2, ["e", "d"]), (5, list("edcba")),
                                         (99, list("edcba")), (0, []), (-3, []),
                                         (2.9, ["e", "d"])])
def test_trim(count, left):
    d = make("a", "b", "c", "d", "e")
    assert d.Trim(count) is None
    assert links(d) == left


@pytest.mark.parametrize("count, exc, message", [
    (1 << 31, OverflowError, "value too large to convert to int"),
    (-(1 << 31) - 1, OverflowError, "value too large to convert to int"),
    (1 << 70, OverflowError, "value too large to convert to int"),
    ("3", TypeError, "an integer is required"),
    (None, TypeError, "an integer is required"),
])
def test_trim_count_conversion(count, exc, message):
    d = make("a")
    with pytest.raises(exc, match="^%s$" % message):
        d.Trim(count)
    assert len(d) == 1


def test_clear_and_reinit_leave_the_old_chain_linked():
    for reset in (lambda d: d.Clear(), lambda d: d.clear(), lambda d: d.__init__()):
        d = make("a", "b", "c")
        first = d._fFirst
        it = iter(d)
        assert reset(d) is None
        assert len(d) == 0 and d._fFirst is None and d._fLast is None and d.keys() == []
        assert first.next.key == "b"  # the former chain keeps its links
        assert list(it) == ["c", "b", "a"]  # an iterator made before still walks it
        d.Set("x", 1)
        assert links(d) == ["x"]


def test_a_reset_frees_the_former_entries_without_the_collector():
    # Left doubly linked, an emptied chain was a cycle that waited for a
    # collection; a walk begun before the reset still ends its way through.
    class Value:
        pass

    was_enabled = gc.isenabled()
    gc.disable()
    try:
        for reset in (lambda d: d.Clear(), lambda d: d.clear(), lambda d: d.__init__()):
            d = CRecencyDict()
            values = [Value() for _ in range(5000)]
            refs = [weakref.ref(v) for v in values]
            for i, v in enumerate(values):
                d[i] = v
            it = _CRecencyDictIter(d, False, _CRecencyDictIter.kValueIterKind)
            assert next(it) is values[-1]
            del values, v
            reset(d)
            assert sum(r() is not None for r in refs) == len(refs) - 1
            assert len(list(it)) == len(refs) - 1
            assert all(r() is None for r in refs)
    finally:
        if was_enabled:
            gc.enable()


def test_iterators():
    d = make("a", "b", "c")
    items = list(d.iteritems())
    assert items == [("c", 3), ("b", 2), ("a", 1)]
    it = d.iteritems()
    assert next(it) is not next(iter([next(d.iteritems())]))
    assert list(d.iterkeys()) == ["c", "b", "a"]
    assert list(_CRecencyDictIter(d, False, _CRecencyDictIter.kValueIterKind)) == [3, 2, 1]
    assert list(_CRecencyDictIter(d, 1, 1)) == ["a", "b", "c"]
    assert (_CRecencyDictIter.kKeyIterKind, _CRecencyDictIter.kValueIterKind,
            _CRecencyDictIter.kItemIterKind) == (1, 2, 3)
    it = iter(d)
    assert iter(it) is it
    assert it.__length_hint__() == 3
    assert it.next() == "c" and it.__next__() == "b"
    assert it.__length_hint__() == 3  # the whole length, not what is left
    assert probe.iter_next(it) == "a"
    for step in (it.__next__, it.next, lambda: next(it), lambda: probe.iter_next(it)):
        with pytest.raises(StopIteration):
            step()


def test_walks_are_live():
    d = make("a", "b", "c", "d")            # order d c b a
    it = iter(d)
    assert next(it) == "d"                  # next to yield: c
    d.pop("c", None)
    assert next(it) == "c"                  # the removed item is still yielded
    assert list(it) == ["b", "a"]           # then its old links are followed

    it = iter(d)                            # d b a
    assert next(it) == "d"
    d.get("b")                              # b moves first: b d a
    assert list(it) == ["b", "d", "a"]      # continues from the front

    it = reversed(d)                        # b d a reversed: a d b
    assert next(it) == "a"
    d.get("d")                              # d first: d b a; d has no prev now
    assert list(it) == ["d"]

    it = iter(d)
    d.Set("new", 0)
    assert "new" not in list(it)


def test_item_fields():
    it = _CRecencyDictItem("k", "v")
    assert (it.key, it.val, it.next, it.prev) == ("k", "v", None, None)
    other = _CRecencyDictItem(key=1, val=2)
    it.next, it.prev, it.val = other, other, 5
    assert it.next is other and it.prev is other and it.val == 5
    for name in ("key", "val", "next", "prev"):
        delattr(it, name)
        assert getattr(it, name) is None
    for bad, name in ((5, "int"), ("x", "str"),
                      (CRecencyDict(), "duvadera.recencydict.CRecencyDict")):
        with pytest.raises(TypeError) as info:
            it.next = bad
        assert str(info.value) == ("Cannot convert %s to duvadera.recencydict._CRecencyDictItem"
                                   % name)


def test_iterator_over_an_object_with_wrong_ends():
    class Fake:
        _fFirst = 3
        _fLast = None
    assert list(_CRecencyDictIter(Fake(), True, 1)) == []
    with pytest.raises(TypeError, match="^Cannot convert int to duvadera.recencydict._CRecencyDictItem$"):
        _CRecencyDictIter(Fake(), False, 1)
    with pytest.raises(AttributeError):
        _CRecencyDictIter(object(), False, 1)
    with pytest.raises(OverflowError, match="^value too large to convert to int$"):
        _CRecencyDictIter(CRecencyDict(), False, 1 << 40)


@pytest.mark.parametrize("call, message", [
    (lambda: CRecencyDict(1), "__init__() takes exactly 0 positional arguments (1 given)"),
    (lambda: CRecencyDict(x=1), "__init__() got an unexpected keyword argument 'x'"),
    (lambda: make().get(), "get() takes at least 1 positional argument (0 given)"),
    (lambda: make().get(1, 2, 3, 4), "get() takes at most 3 positional arguments (4 given)"),
    (lambda: make().Set(1), "Set() takes at least 2 positional arguments (1 given)"),
    (lambda: make().Set(1, 2, 3, 4), "Set() takes at most 3 positional arguments (4 given)"),
    (lambda: make().Set(1, key=2), "Set() got multiple values for keyword argument 'key'"),
    (lambda: make().Set(1, 2, frst=3), "Set() got an unexpected keyword argument 'frst'"),
    (lambda: make().pop(key=1), "pop() takes exactly 2 positional arguments (1 given)"),
    (lambda: _CRecencyDictItem(1), "__init__() takes exactly 2 positional arguments (1 given)"),
    (lambda: _CRecencyDictIter(1, 2), "__init__() takes exactly 3 positional arguments (2 given)"),
    (lambda: make().PopLastItem(1), "PopLastItem() takes exactly 0 positional arguments (1 given)"),
    # methods without parameters once read a keyword's value before naming it
    (lambda: make().keys(x=1), "keys() got an unexpected keyword argument 'x'"),
    (lambda: make().__init__(x=1), "__init__() got an unexpected keyword argument 'x'"),
    (lambda: iter(make()).next(x=1), "next() got an unexpected keyword argument 'x'"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_keywords():
    d = CRecencyDict()
    d.Set(key="a", value=1, first=False)
    d.Set("b", value=2)
    assert d.get(key="a", default=0, move_to_first=False) == 1
    assert d.pop(default=7, key="zz") == 7
    d.Trim(count=1)
    d._DifferenceUpdate(key_seq=["b"])
    assert len(d) == 0


def test_subscription_reads_are_unsupported_and_unhashable_keys_fail():
    d = make("a")
    with pytest.raises(TypeError, match="not subscriptable"):
        d["a"]
    for op in (lambda: d.get([]), lambda: d.Set([], 1), lambda: d.pop([], 1),
               lambda: [] in d, lambda: d.__delitem__([])):
        with pytest.raises(TypeError, match="unhashable"):
            op()
    assert links(d) == ["a"]


def test_classes_are_final():
    for cls in (CRecencyDict, _CRecencyDictItem, _CRecencyDictIter):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
        with pytest.raises((AttributeError, TypeError)):
            cls.__new__(cls).__dict__
    with pytest.raises(AttributeError):
        make("a")._fFirst = None


def test_dictionary_without_index_fails_and_changes_nothing():
    d = CRecencyDict.__new__(CRecencyDict)
    for op in (lambda: d.get(1), lambda: d.Set(1, 2), lambda: d.pop(1, 2), lambda: len(d),
               lambda: d.PopLastItem(), lambda: d.Trim(0), lambda: d.Clear(),
               lambda: d._DifferenceUpdate([1]), lambda: 1 in d, lambda: d.__setitem__(1, 2)):
        with pytest.raises((TypeError, AttributeError)):
            op()
    assert d._fFirst is None and list(d) == []


def test_method_table_matches_python_forms():
    d = CRecencyDict()
    assert probe.dict_call(d, "Set", "a", 1) is None
    assert probe.dict_call(d, "Set", "b", 2, 0) is None       # last
    assert probe.dict_call(d, "Set", "c", 3, True) is None
    assert links(d) == ["c", "a", "b"]
    assert probe.dict_call(d, "get", "b") == 2 and links(d) == ["b", "c", "a"]
    assert probe.dict_call(d, "get", "a", None, False) == 1 and links(d) == ["b", "c", "a"]
    assert probe.dict_call(d, "get", "zz", "dflt") == "dflt"
    assert probe.dict_call(d, "pop", "c", None) == 3
    assert probe.dict_call(d, "length") == 2
    assert probe.dict_call(d, "PopLastItem") == ("a", 1)
    assert probe.dict_call(d, "DbgValidate") is True
    assert probe.dict_ends(d) == (d._fFirst, d._fLast)
    with pytest.raises(TypeError, match="unhashable"):
        probe.dict_call(d, "get", [])
    nd = CRecencyDict.__new__(CRecencyDict)
    with pytest.raises(TypeError):
        probe.dict_call(nd, "length")


def test_private_moves_through_the_method_table():
    d = make("a", "b", "c")                      # c b a
    item = _CRecencyDictItem("n", 9)
    probe.dict_call(d, "MoveToLast", item, True)
    assert links(d) == ["c", "b", "a", "n"] and d.get("n", move_to_first=False) == 9
    probe.dict_call(d, "MoveToFirst", d._fLast, False)
    assert links(d) == ["n", "c", "b", "a"]
    probe.dict_call(d, "MoveToFirst", d._fFirst, False)   # already first: nothing
    assert links(d) == ["n", "c", "b", "a"]
    b = d._fFirst.next.next
    probe.dict_call(d, "Unlink", b)         # the index is not touched
    assert [x.key for x in (d._fFirst, d._fFirst.next, d._fLast)] == ["n", "c", "a"]
    assert d._fLast.prev.key == "c" and b.prev.key == "c" and "b" in d


ASSERTION_CHECKS = textwrap.dedent("""
    import containers_probe as probe
    from duvadera.recencydict import CRecencyDict, _CRecencyDictItem, _CRecencyDictIter
    def outcome(fn):
        try:
            return repr(fn())
        except AssertionError as e:
            return "AssertionError(%s)" % e
    d = CRecencyDict(); d.Set("a", 1)
    print(outcome(lambda: list(_CRecencyDictIter(d, False, 7))))
    print(outcome(lambda: probe.dict_call(d, "MoveToFirst", d._fFirst, True)))
    print(outcome(lambda: probe.dict_call(d, "MoveToLast", _CRecencyDictItem("a", 2), True)))
""")


@pytest.mark.parametrize("flags, expected", [
    ([], ["AssertionError()"] * 3),
    (["-O"], ["[('a', 1)]", "None", "None"]),
])
def test_consistency_checks_follow_the_optimisation_flag(flags, expected):
    out = python_ok(ASSERTION_CHECKS, *flags)
    assert out.split("\n")[:3] == expected


def test_removed_items_are_freed_at_once():
    d = make("a", "b", "c")
    gc.collect()
    gc.disable()
    try:
        for op in (lambda: d.pop("b", None), lambda: d.PopLastItem(), lambda: d.Trim(0)):
            before = len(gc.get_objects())
            op()
            assert len(gc.get_objects()) < before
    finally:
        gc.enable()


def test_cycles_through_keys_and_values_are_collected():
    d = CRecencyDict()
    d.Set(1, d)
    it = iter(d)
    d.Set(2, it)
    item = _CRecencyDictItem(None, None)
    item.val = item
    del d, it, item
    assert gc.collect() >= 3


CHAIN_PRELUDE = """
import gc, os, sys
from duvadera.recencydict import CRecencyDict, _CRecencyDictItem, _CRecencyDictIter
# The sanitizer run shortens the chains (scripts/test.d/containers.sh).
N = int(os.environ.get("CONTAINERS_CHAIN_LENGTH", 1000000))
"""

# Each in its own process, so that a parallel run spreads them.
LONG_CHAINS = {
    # Entries removed from the first end keep their links: the head of the
    # removed run holds the whole run.
    "removed-run": """
        d = CRecencyDict()
        for i in range(N):
            d.Set(i, i, False)
        head = d._fFirst
        for i in range(N):
            d.pop(i, None)
        if len(d) != 0 or head.next is None:
            raise AssertionError("the removed run lost its links")
        del head
    """,
    # A chain linked by hand, through next and through prev.
    "linked-by-hand": """
        for field in ("next", "prev"):
            first = last = _CRecencyDictItem(0, 0)
            for i in range(N):
                new = _CRecencyDictItem(i, i)
                setattr(last, field, new)
                last = new
            del last
            del first
    """,
    # A dictionary released with its entries, and one cleared.
    "released-and-cleared": """
        for release in (lambda d: None, lambda d: d.Clear()):
            d = CRecencyDict()
            for i in range(N):
                d[i] = i
            release(d)
            del d
            gc.collect()
    """,
    # Chains through an item's key or value.
    "item-key-and-value": """
        for make in (lambda x: _CRecencyDictItem(x, None), lambda x: _CRecencyDictItem(None, x),
                     lambda x: _CRecencyDictItem(x, x)):
            x = None
            for i in range(N):
                x = make(x)
            del x
    """,
    # A chain through an iterator's dictionary.
    "iterator": """
        x = None
        for i in range(N):
            it = _CRecencyDictIter.__new__(_CRecencyDictIter)
            try:
                it.__init__(x, False, 1)  # keeps x as its dictionary, then fails
            except AttributeError:
                pass
            x = it
        del x, it
    """,
    # Dictionaries held as values.
    "dict-in-dict": """
        x = None
        for i in range(N):
            d = CRecencyDict()
            d[0] = x
            x = d
        del x, d
    """,
}


@pytest.mark.parametrize("chain", LONG_CHAINS)
def test_long_chains_are_released_without_deep_recursion(chain):
    code = CHAIN_PRELUDE + textwrap.dedent(LONG_CHAINS[chain]) + 'print("ok")\n'
    assert python_ok(code, timeout=300).strip() == "ok"


class Reinit:
    """A key equal to nothing whose comparison re-initialises the dictionary,
    dropping the index the interrupted operation is using."""

    def __init__(self, d):
        self.d = d

    def __hash__(self):
        return 1

    def __eq__(self, other):
        self.d.__init__()
        return False


@pytest.mark.parametrize("op", [
    lambda d, k: d.get(k), lambda d, k: d.Set(k, 1), lambda d, k: d.Set(k, 1, False),
    lambda d, k: d.pop(k, None), lambda d, k: d.__delitem__(k), lambda d, k: k in d,
    lambda d, k: d._DifferenceUpdate([k, k]), lambda d, k: d.__setitem__(k, 2),
])
def test_key_comparison_that_replaces_the_index(op):
    d = CRecencyDict()
    d.Set(Reinit(d), 0)
    for i in range(5):
        d.Set(i, i)
    op(d, Reinit(d))
    # Whatever the order ended as, every link is a live object.
    walked, item = 0, d._fFirst
    while item is not None and walked < 20:
        walked += 1
        item = item.next
    d.Set("after", 1)
    assert d.get("after") == 1


def test_trim_stops_when_a_removal_replaces_the_index():
    d = CRecencyDict()

    class Key:
        def __hash__(self):
            return 2

        def __eq__(self, other):
            return self is other

        def __del__(self):
            d.__init__()

    d.Set(Key(), 0, False)
    for i in range(5):
        d.Set(i, i)
    d.Trim(0)
    assert len(d) == 0
    d.Set("x", 1)
    assert d.keys() == ["x"]


class ResetOnce:
    """Keys of one hash, equal only to themselves; once armed, the next
    comparison resets the dictionary."""
    armed = None

    def __init__(self, n):
        self.n = n

    def __hash__(self):
        return 1

    def __eq__(self, other):
        reset, ResetOnce.armed = ResetOnce.armed, None
        if reset:
            reset()
        return self is other


RESET_DURING = {
    "Set": lambda d, ks: d.Set(ks[7], 1),
    "Set last": lambda d, ks: d.Set(ks[7], 1, False),
    "Set new": lambda d, ks: d.Set(ResetOnce(8), 1),
    "[]=": lambda d, ks: d.__setitem__(ks[7], 1),
    "pop": lambda d, ks: d.pop(ks[7], None),
    "del": lambda d, ks: d.__delitem__(ks[7]),
    "_DifferenceUpdate": lambda d, ks: d._DifferenceUpdate([ks[7], ks[6]]),
    "Trim": lambda d, ks: d.Trim(3),
    "PopLastItem": lambda d, ks: d.PopLastItem(),
    "get": lambda d, ks: d.get(ks[7]),
}


@pytest.mark.parametrize("reset", ["__init__", "Clear", "clear"])
@pytest.mark.parametrize("op", RESET_DURING)
def test_reset_while_an_operation_compares_keys_leaves_it_consistent(op, reset):
    # The last key is compared with the first on its way through the index.
    d = CRecencyDict()
    ks = [ResetOnce(i) for i in range(8)]
    for k in ks:
        d.Set(k, k.n, False)
    ResetOnce.armed = getattr(d, reset)
    RESET_DURING[op](d, ks)
    assert ResetOnce.armed is None
    assert all(k in d for k in links(d))
    d.Set("x", 1)
    d.Trim(0)
    assert links(d) == [] and d.PopLastItem() is None


@pytest.mark.parametrize("reset", ["__init__", "Clear"])
@pytest.mark.parametrize("key", [0, 3, 7, "new"])
def test_reset_by_the_truth_value_of_first_leaves_set_consistent(key, reset):
    d = make(*"abcdefgh", first=False)

    class First:
        def __bool__(self):
            getattr(d, reset)()
            return True

    d.Set("abcdefgh"[key] if key != "new" else key, 1, First())
    assert all(k in d for k in links(d))
    d.Set("y", 2)
    assert links(d)[0] == "y"


def test_links_tampered_from_python_stay_memory_safe():
    box = []

    class Noisy:
        def __del__(self):
            # Runs while b is unlinked: drops every other hold on b's old prev.
            for item in box:
                item.prev = None
                item.next = None
            box.append("ran")

    d = make("a", "b", "c")                 # c b a
    a, b = d._fLast, d._fLast.prev
    a.prev = _CRecencyDictItem(Noisy(), None)   # held only by a.prev
    b.prev = _CRecencyDictItem("y", None)       # held only by b.prev
    box.extend([a, b])
    assert d.pop("b", None) == 2
    assert box[-1] == "ran"
    d.Set("z", 1)
    d.Clear()


EXIT_WITH_DAEMONS = textwrap.dedent("""
    import threading, time
    from duvadera.recencydict import CRecencyDict

    class Key:
        def __init__(self, n):
            self.n = n

        def __hash__(self):
            return self.n % 3

        def __eq__(self, other):
            return isinstance(other, Key) and other.n == self.n

    def work():
        # A dict per thread: unlocked writers in several threads trip the
        # dict's own consistency checks, and only the exit is under test.
        own = CRecencyDict()
        keys = [Key(i) for i in range(12)]
        while True:
            for k in keys:
                own.Set(k, k, k.n % 2)
                own.get(k)
            for k in keys:
                own.pop(k, None)
            own.Trim(4)

    for _ in range(4):
        threading.Thread(target=work, daemon=True).start()
    time.sleep(0.3)
""")


def test_exit_with_daemon_threads_inside_native_calls_back(exits_cleanly):
    # Shutdown ends the threads with a forced unwind through the native frames
    # that called the keys' __hash__ and __eq__.
    exits_cleanly(EXIT_WITH_DAEMONS)


class Model:
    """The recency order kept with a plain list: first entry at index 0."""

    def __init__(self):
        self.order, self.values = [], {}

    def put(self, key, value, first):
        if key in self.values:
            self.order.remove(key)
        self.values[key] = value
        self.order.insert(0 if first else len(self.order), key)

    def remove(self, key):
        if key in self.values:
            self.order.remove(key)
            return self.values.pop(key)
        return None


@pytest.mark.parametrize("seed", range(4))
def test_random_operations_agree_with_a_model(seed):
    import random
    rng = random.Random(seed)
    d, m = CRecencyDict(), Model()
    for _ in range(3000):
        key, value = rng.choice([rng.randrange(12), "k%d" % rng.randrange(4)]), rng.random()
        op = rng.randrange(10)
        if op == 0:
            first = rng.choice([True, False, 0, 1, "", "x"])
            d.Set(key, value, first)
            m.put(key, value, bool(first))
        elif op == 1:
            d[key] = value
            m.put(key, value, True)
        elif op == 2:
            move = rng.random() < 0.5
            assert d.get(key, "dflt", move) == m.values.get(key, "dflt")
            if move and key in m.values:
                m.put(key, m.values[key], True)
        elif op == 3:
            assert d.pop(key, "dflt") == (m.remove(key) if key in m.values else "dflt")
        elif op == 4:
            del d[key]
            m.remove(key)
        elif op == 5:
            expected = (m.order[-1], m.values[m.order[-1]]) if m.order else None
            assert d.PopLastItem() == expected
            if expected:
                m.remove(expected[0])
        elif op == 6:
            count = rng.randrange(-1, 15)
            d.Trim(count)
            for k in m.order[max(count, 0):]:
                m.remove(k)
        elif op == 7:
            keys = [rng.randrange(12) for _ in range(3)]
            d._DifferenceUpdate(keys)
            for k in keys:
                m.remove(k)
        elif op == 8 and rng.random() < 0.1:
            rng.choice([d.Clear, d.clear, d.__init__])()
            m = Model()
        elif op == 9:
            assert (key in d) == (key in m.values)
        assert links(d) == m.order
        assert d.items() == [(k, m.values[k]) for k in m.order]


# An error escaping a destructor's operation (a SystemError above all) is
# otherwise only printed.
@pytest.mark.filterwarnings("error::pytest.PytestUnraisableExceptionWarning")
def test_random_reentrant_operations_stay_memory_safe():
    """Keys whose hashing, comparison, truth value or release change the
    dictionaries, and links rewritten from Python, while operations run: the
    order may end up odd, but nothing crashes (the sanitizer run watches)."""
    import itertools
    import random
    rng = random.Random(7)
    dicts = [CRecencyDict() for _ in range(3)]
    iters, items, depth = [], [], [0]

    class Evil:
        def __init__(self, h):
            self.h = h

        def __hash__(self):
            if rng.random() < 0.05:
                act()
            return self.h

        def __eq__(self, other):
            if rng.random() < 0.1:
                act()
            return isinstance(other, Evil) and other.h == self.h

        def __bool__(self):
            if rng.random() < 0.3:
                act()
            return rng.random() < 0.5

        def __del__(self):
            if rng.random() < 0.2:
                act()

    def key():
        return rng.choice([rng.randrange(8), Evil(rng.randrange(4)), "a", None])

    def op(d):
        r = rng.randrange(16)
        if r == 0:
            d.Set(key(), rng.choice([Evil(0), rng.choice(dicts), 1]), Evil(1))
        elif r == 1:
            d.get(key(), None, Evil(2))
        elif r == 2:
            d.pop(key(), None)
        elif r == 3:
            d.PopLastItem()
        elif r == 4:
            d.Trim(rng.randrange(-2, 5))
        elif r == 5:
            d._DifferenceUpdate([key() for _ in range(3)])
        elif r == 6:
            rng.choice([d.Clear, d.__init__])()
        elif r == 7:
            iters.append(rng.choice([iter, reversed, CRecencyDict.iteritems])(d))
        elif r == 8 and iters:
            list(itertools.islice(rng.choice(iters), 3))
        elif r == 9:
            d[key()] = key()
        elif r == 10:
            del d[key()]
        elif r == 11 and d._fFirst is not None:
            items.append(rng.choice([d._fFirst, d._fLast]))
        elif r == 12 and items:
            setattr(rng.choice(items), rng.choice(["next", "prev"]), rng.choice(items + [None]))
        elif r == 13 and items:
            setattr(rng.choice(items), rng.choice(["key", "val"]), key())
        elif r == 14:
            gc.collect()
        elif r == 15:
            del (iters if rng.random() < 0.5 else items)[:1]

    def act():
        if depth[0] > 3:
            return
        depth[0] += 1
        try:
            op(rng.choice(dicts))
        except (TypeError, AttributeError, KeyError, AssertionError, RecursionError):
            pass
        finally:
            depth[0] -= 1

    for _ in range(4000):
        act()
    del iters[:], items[:]
    fresh = CRecencyDict()
    fresh.Set("x", 1)
    assert fresh.keys() == ["x"]


SAME_KEY_ENTERED_DURING_SET = textwrap.dedent("""
    from duvadera.recencydict import CRecencyDict

    class First:
        # The outer Set asks for the truth value after its lookup found no
        # entry; answering enters the very key.
        def __bool__(self):
            d.Set("b", "inner")
            return FIRST

    d = CRecencyDict()
    d.Set("a", 1)
    d.Set("b", "outer", First())
    fwd, item = [], d._fFirst
    while item is not None:
        fwd.append((item.key, item.val))
        item = item.next
    print(fwd, len(d), d.get("b"))
""")


@pytest.mark.parametrize("first", [True, False])
@pytest.mark.parametrize("flags", [[], ["-O"]])
def test_key_entered_by_the_truth_value_is_linked_once(flags, first):
    # The entry made meanwhile takes the outer value; no second link.
    out = python_ok(SAME_KEY_ENTERED_DURING_SET.replace("FIRST", repr(first)), *flags)
    order = [("b", "outer"), ("a", 1)] if first else [("a", 1), ("b", "outer")]
    assert out.split("\n")[0] == "%r 2 outer" % order


SAME_KEY_ENTERED_DURING_INSERTION = textwrap.dedent("""
    from duvadera.recencydict import CRecencyDict

    class Key:
        # One hash for all: entering `new` compares it with `old`. The
        # comparison numbered AT enters `new` itself, from the lookup, the
        # assertion check or the insertion of the outer Set.
        def __init__(self, n):
            self.n = n

        def __hash__(self):
            return 1

        def __eq__(self, other):
            count[0] += 1
            if count[0] == at:
                try:
                    d.Set(new, "inner")
                except AssertionError:  # the checks found it entered
                    pass
            return self is other

    def walk(d, start, step):
        out, item = [], getattr(d, start)
        while item is not None and len(out) < 10:
            out.append((item.key.n, item.val))
            item = getattr(item, step)
        return out

    for at in range(1, 6):
        for first in (True, False):
            d, count = CRecencyDict(), [-10 ** 9]
            old, new = Key(0), Key(1)
            d.Set(old, 0)
            count[0] = 0
            try:
                d.Set(new, "outer", first)
            except AssertionError:
                pass
            fwd = walk(d, "_fFirst", "next")
            back = walk(d, "_fLast", "prev")
            keys = [k.n for k in d.keys()]
            print(at, first, len(d), len(fwd), keys == [n for n, _ in fwd], back == fwd[::-1],
                  sorted(n for n, _ in fwd))
""")


@pytest.mark.parametrize("flags", [[], ["-O"]])
def test_key_entered_by_a_comparison_of_its_own_entry_is_linked_once(flags):
    # Whichever comparison re-enters the key, the dictionary's length, its
    # list both ways and keys() agree, and the key is there once.
    out = python_ok(SAME_KEY_ENTERED_DURING_INSERTION, *flags).split("\n")
    rows = [line.split(" ", 6) for line in out if line]
    assert len(rows) == 10
    for at, first, n, walked, same_keys, same_back, keys in rows:
        assert (n, walked, same_keys, same_back, keys) == ("2", "2", "True", "True", "[0, 1]"), (at, first)
