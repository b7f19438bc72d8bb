"""Real source through the real engine: primary scans into the record
cache, then whole-file secondary scans; the derived records compared whole."""
import os
from collections import Counter

import pytest

import duvadera.symboldata as sd
from duvadera import scopesweeper as ss
from secondaryenv import BUILTINS

MOD = '''
import cfg
from typing import TypeVar, Generic
T = TypeVar('T')
K = TypeVar('K')
V = TypeVar('V')
counter = 0
def bump():
    global counter
    counter = 1
def outer():
    x = 1
    def middle():
        def inner():
            nonlocal x
            x = 2
class Config:
    level = 0
Config.level = 3
cfg.debug = True
class Task:
    def __init__(self, name):
        self.name = name
    def run(self):
        def finish():
            self.done = True
        finish()
def f(a, b):
    return a
f(1, 'x')
t = Task('job')
class Box(Generic[T]):
    def put(self, item: T) -> None:
        pass
box = Box()
box.put(3)
class Reg(Generic[K, V]):
    def __setitem__(self, key: K, value: V) -> None:
        pass
reg = Reg()
reg['k'] = 2.5
d = {}
d['k'] = 2.5
class Again:
    def m(self):
        self = Task('job')
        self.extra = 1
'''


def test_derived_records_of_the_examples(env):
    cfg = env.scan("proj/cfg.py", "debug = False\n")
    mod = env.scan("proj/mod.py", MOD)
    assert env.secondary(mod) == 1
    got = {(os.path.basename(k[0].GetLocalPath()), k[1], k[2]): (r.type_equivs, r.inst_type_equivs)
           for k, r in env.cache.saved.items()}
    url = sd.EncodeUrl(mod.fUrl)
    assert got == {
        ("cfg.py", "", ""): ({"debug": b":tbool: True;:u" + url + b" :s :n11"}, None),
        ("mod.py", "", ""): ({"d": b":Ydict|0|[str|0|,float|0|]",
                              "reg": b":YReg|0|[str|0|,float|0|]",
                              "box": b":YBox|0|[int|0|]"}, None),
        ("mod.py", "", "bump|0|"): ({"counter": b":sbump|0| :!counter;:sbump|0| :n1"}, None),
        ("mod.py", "outer|0|", "outer|0|.middle|0|.inner|0|"): (
            {"x": b":souter|0|.middle|0|.inner|0| :!x"}, None),
        ("mod.py", "Config|0|", ""): ({"level": b":s :n10;:tint|0|: 3"}, None),
        ("mod.py", "Task|0|:", "Task|0|.run|0|.finish|0|"): (
            {}, {"done": b":sTask|0|.run|0|.finish|0| :n0;:tbool: True"}),
        ("mod.py", "Task|0|.__init__|0|", ""): ({":a1": b":tstr|0|:"}, None),
        ("mod.py", "f|0|", ""): ({":a0": b":tint|0|:", ":a1": b":tstr|0|:"}, None),
        ("mod.py", "Box|0|.put|0|", ""): ({":a1": b":tint|0|:"}, None),
        # Once self is rebound, what is set through it is not on Again's
        # instances.
        ("mod.py", "Task|0|:", "Again|0|.m|0|"): ({}, {"extra": b":sAgain|0|.m|0| :n1;:tint|0|: 1"}),
        ("mod.py", "Task|0|.__init__|0|", "Again|0|.m|0|"): ({":a1": b":tstr|0|:"}, None),
    }
    assert ("done", mod, ":d", True, 7.0) in env.cache.log
    assert ("write", [mod]) in env.cache.log and not any(
        e[0] == "done" and e[1] == cfg and e[2] == ":d" for e in env.cache.log)


def test_call_arguments_skip_what_binds_the_first_parameter(env):
    """A classmethod's cls is bound through the class and an instance, a
    method's self through an instance only, a staticmethod's nothing: the
    first argument lands on the parameter after what is bound."""
    mod = env.scan("proj/calls.py", """\
class P:
    @classmethod
    def cm(cls, a): ...
    @staticmethod
    def sm(a): ...
    def im(self, a): ...
p = P()
P.cm(1)
p.cm('x')
P.sm(1.5)
p.sm(b'y')
p.im(1)
P.im(p, 'x')
""")
    env.secondary(mod)
    got = {scope: {k: set(v.split(b";")) for k, v in env.cache.derived(mod, scope)[0].items()}
           for scope in ("P|0|.cm|0|", "P|0|.sm|0|", "P|0|.im|0|")}
    p_instance = {b":u" + sd.EncodeUrl(mod.fUrl) + b" :s P|0|:"}
    assert got == {
        "P|0|.cm|0|": {":a1": {b":tint|0|:", b":tstr|0|:"}},
        "P|0|.sm|0|": {":a0": {b":tfloat|0|:", b":tbytes|0|:"}},
        "P|0|.im|0|": {":a0": p_instance, ":a1": {b":tint|0|:", b":tstr|0|:"}},
    }


BASE = """
class Other:
    pass
class Base:
    def __init__(self):
        self.parent = Base()
    def clone(self):
        return self
    def resolve(self):
        return self.clone()
    def unrelated(self):
        return Other()
"""
SUB = """
from base import Base
class Sub(Base):
    def resolve(self):
        c = super().resolve()
        c.filter = 1
        again = c.clone()
        again.depth = 2
        made = Base()
        made.made_tag = 3
        p = self.parent
        p.parent_tag = 4
        own = self.clone()
        own.own_tag = 5
        u = self.unrelated()
        u.other_tag = 7
        return c
def plain(b: Base):
    b.clone().plain_tag = 6
"""


def test_set_attribute_through_the_receiver_lands_on_the_methods_class(env):
    # Self in Base's methods reads as a Base: what they return to Sub's
    # method through its receiver is Sub's; a Base built or read otherwise,
    # and what a function hands back, stays Base's; a class no base of Sub
    # keeps its own.
    env.scan("std/builtins.pyi", BUILTINS + "class super: ...\n")
    base = env.scan("proj/base.py", BASE)
    sub = env.scan("proj/sub.py", SUB)
    env.secondary(sub)
    _, sub_inst = env.cache.derived(sub, "Sub|0|:")
    _, base_inst = env.cache.derived(base, "Base|0|:")
    assert set(sub_inst) == {"filter", "depth", "own_tag"}
    assert set(base_inst) == {"made_tag", "parent_tag", "plain_tag"}
    assert set(env.cache.derived(base, "Other|0|:")[1]) == {"other_tag"}


def test_large_record_spread_over_slices(env):
    n = 100000
    mod = env.scan("proj/big.py", "".join("f(%d)\n" % i for i in range(n)) + "def f(x):\n    pass\n")
    record = env.cache.records[(mod, "")]
    assert len(record.type_equivs["f"].split(b";")) > n
    slices = env.secondary(mod, 0.05)
    assert slices > 1
    assert env.cache.saved[(mod, "f|0|", "")].type_equivs == {":a0": b":tint|0|:"}


@pytest.mark.corpus
def test_json_email_asyncio(env):
    locs = []
    for pkg in ("json", "email", "asyncio"):
        src = os.path.join(os.path.dirname(os.__file__), pkg)
        for name in sorted(os.listdir(src)):
            if name.endswith(".py"):
                with open(os.path.join(src, name), encoding="utf-8") as f:
                    text = f.read()
                os.makedirs(env.path("proj/" + pkg), exist_ok=True)
                locs.append(env.scan("proj/%s/%s" % (pkg, name), text))
    assert len(locs) > 50
    for loc in locs:
        env.secondary(loc, 0.05)
    finished = Counter((e[1], e[2]) for e in env.cache.log if e[0] == "finished")
    assert max(finished.values()) == 1  # each scope once
    for loc in locs:
        assert ("done", loc, ":d", True, 7.0) in env.cache.log and ("write", [loc]) in env.cache.log
    assert len(env.cache.saved) > 100
