"""Scope stack items and their free list: the cleared state, Clear's order
and its failures, last-in first-out reuse, and an item given back twice."""
import random

import pytest

import duvadera.scopesweeper as ss
import scopesweeper_probe as probe
from tarvbase.disposable import CDisposable
from tarvtest import python_ok

pytestmark = pytest.mark.native

CLEARED = {"scope_name": "", "scope_def": None, "decorator_logicals": [], "body": [],
           "scanner": None, "child_method_list": [], "is_async_def": 0, "not_parsed_count": 0,
           "containing_class_def": None, "scope_index": -1}


class Scanner(CDisposable):
    """Counts its destroys outside itself (destroy clears the instance dict)."""
    destroys = {}

    def _destroy_impl(self):
        Scanner.destroys[id(self)] = Scanner.destroys.get(id(self), 0) + 1


@pytest.fixture(autouse=True)
def fresh_destroy_counts():
    # The counts are keyed by id: a scanner of an earlier test, freed, may
    # have had the address of this test's one.
    Scanner.destroys.clear()


class FailingScanner:
    def destroy(self):
        raise RuntimeError("no")


def Filled(scanner=None):
    item = ss._NewStackItem()
    fields = probe.item_fields(item)
    fields["body"].extend([1, 2])
    fields["decorator_logicals"].append(3)
    item.scope_name = "f|0|"
    probe.item_set(item, scanner if scanner is not None else Scanner(), "class def", "method")
    return item


def test_new_item_is_cleared_and_python_sees_only_scope_name():
    item = ss._CScopeStackItem()
    assert probe.item_fields(item) == CLEARED
    assert [n for n in dir(item) if not n.startswith("__")] == ["Clear", "scope_name"]
    with pytest.raises(TypeError):
        ss._CScopeStackItem(1)
    with pytest.raises(TypeError):
        type("Sub", (ss._CScopeStackItem,), {})


def test_scope_name_attribute():
    item = ss._CScopeStackItem()
    item.scope_name = None
    assert item.scope_name is None
    item.scope_name = "a.b"
    del item.scope_name
    assert item.scope_name is None
    with pytest.raises(TypeError, match="^Expected unicode, got int$"):
        item.scope_name = 5


def test_clear_empties_the_same_lists_and_destroys_the_scanner_once():
    scanner = Scanner()
    item = Filled(scanner)
    body = probe.item_fields(item)["body"]
    copy = list(body)
    ss._DelStackItem(item)
    assert body == [] and copy == [1, 2]
    assert probe.item_fields(item)["body"] is body
    assert Scanner.destroys[id(scanner)] == 1 and scanner.destroyed()
    assert probe.item_fields(item) == CLEARED
    item.Clear()
    assert Scanner.destroys[id(scanner)] == 1


def test_free_list_is_last_in_first_out():
    # A fresh interpreter: the free list is empty after import.
    out = python_ok("""
        import duvadera.scopesweeper as ss
        a, b = ss._NewStackItem(), ss._NewStackItem()
        ss._DelStackItem(a)
        ss._DelStackItem(b)
        got = [ss._NewStackItem() for _ in range(3)]
        print(got[0] is b, got[1] is a, got[2] not in (a, b))
    """)
    assert out.split() == ["True"] * 3


def test_an_item_given_back_twice_goes_to_one_user():
    item = Filled()
    ss._DelStackItem(item)
    probe.item_fields(item)["body"].append("stale")
    ss._DelStackItem(item)                  # ignored for the list, but cleared again
    assert probe.item_fields(item)["body"] == []
    first, second = ss._NewStackItem(), ss._NewStackItem()
    assert first is item and second is not item


def test_clear_failures():
    with pytest.raises(AttributeError, match="^'NoneType' object has no attribute 'Clear'$"):
        ss._DelStackItem(None)
    with pytest.raises(TypeError, match="item"):
        ss._DelStackItem("item")
    item = Filled(FailingScanner())
    with pytest.raises(RuntimeError):
        ss._DelStackItem(item)
    fields = probe.item_fields(item)
    # Steps up to the scanner are done; the scanner stays, the method list is kept.
    assert fields["body"] == [] and fields["decorator_logicals"] == []
    assert isinstance(fields["scanner"], FailingScanner)
    assert fields["child_method_list"] == ["method"] and fields["not_parsed_count"] == 7
    assert ss._NewStackItem() is not item   # not put on the free list
    bare = ss._CScopeStackItem.__new__(ss._CScopeStackItem)
    with pytest.raises(TypeError, match="^object of type 'NoneType' has no len\\(\\)$"):
        bare.Clear()


def test_many_items_given_back_in_any_order_go_to_one_user_each():
    rng = random.Random(32)
    items = [ss._NewStackItem() for _ in range(500)]
    order = items + rng.sample(items, 200)            # 200 given back a second time
    rng.shuffle(order)
    for item in order:
        ss._DelStackItem(item)
    taken = [ss._NewStackItem() for _ in range(500)]
    assert len({id(i) for i in taken}) == 500 and {id(i) for i in taken} == {id(i) for i in items}
