"""Seeded calls of every Python-callable form of duvadera.treeinspect (module
functions, constructors, methods of parsed, hand-made, fresh and handed-back
nodes, converters) and of the probe's slot calls, with hostile arguments.

Each call must give a result or an ordinary exception; a SystemError counts
as a fault, and so does a crash (the parent sees the exit status; the last
line printed names the call)."""
import os
import random
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [_HERE, os.path.dirname(_HERE)]
import tarvtest  # noqa: E402

tarvtest.use_staged_tree()

from tarvtest import fuzz_call  # noqa: E402
import treeparse  # noqa: E402
from treeparse import Builder  # noqa: E402
from treeparse import probe, ti  # noqa: E402

EXPECT = (TypeError, ValueError, AttributeError, IndexError, OverflowError, AssertionError,
          RecursionError, SyntaxError, KeyError)
SOURCES = ["a.b(c)[d]", "[x for x in y]", "(a, b)", "a not in b", "-x", "x if y else z",
           "{'a': 1}", "f(x, y=1)", "lambda x, y=1: x", "(y := 2)", "'a' 'b'", "1.5e3",
           "not x", "a ** b ** c", "{x for x in y}", "x[1:2]", "u'é'"]


def Samples(rnd, trees, b):
    nodes = []
    for t in trees:
        for s in SOURCES:
            try:
                root = t.Parse(s)
            except Exception:  # noqa: BLE001 - a source the grammar refuses
                continue
            stack = [root]
            while stack:
                n = stack.pop()
                nodes.append(n)
                stack.extend(c for c in (n.fChildren or []) if c is not None)
    classes = [v for v in vars(ti).values() if isinstance(v, type) and issubclass(v, ti.CNode)]
    for cls in classes:
        nodes.append(cls())
        nodes.append(b.node(cls, None, 5, b.leaf("x")))
        nodes.append(b.node(cls))
        nodes.append(b.leaf("", cls))
    dead = rnd.sample(nodes, 20)
    for n in dead:
        fuzz_call(ti.FinishedWithNode, n, expect=EXPECT)
    return nodes


def Values(rnd, nodes):
    return [None, True, 0, 1, -1, 2, 3, 5, 2 ** 31, -2 ** 31 - 1, 2 ** 63, -2 ** 63, 1.5, "", "x",
            "(", "\ud800", b"x", [], [None], [1], (), (1, "x", 0, None), (1, "x", 0), ("1", None, 0, []),
            (2, None, 0, [(1, "a", 0, None)]), {}, object(), ti.CNode, rnd.choice(nodes),
            rnd.choice(nodes), rnd.choice(nodes), ti.CNodeClassInfo(ti.CNode, 3, "x")]


def Callables(trees, conv, nodes):
    funcs = [getattr(ti, name) for name in (
        "FinishedWithNode", "NotCompiledFinishedWithNode", "GetTokenEndIndex", "IsSetLiteral",
        "IsGenExpression", "IsTupleLiteralNode", "DropSimpleParens", "_GetBuiltinInstanceName")]
    funcs += [ti.CNodeClassInfo, ti.CNode, ti.CNodeFactory, ti.CNodeToTextConverterImpl]
    funcs += [getattr(probe, name) for name in (
        "RecursiveConvert", "ConvertSingleNode", "NewNode", "NewKeywordNode", "NewNameNode",
        "CreateOperatorNode", "DiscardNodes", "ConverterTextForNode", "ExpandSeqLiteral",
        "IsTupleLiteralNodeEntry", "LambdaParts", "InlineChildCount", "InlineChildText")]
    funcs += [conv.TextForNode, ti.CNodeToTextConverter().TextForNode]
    return funcs


def Main(seed, rounds):
    rnd = random.Random(seed)
    trees = [treeparse.Tree("3.8"), treeparse.Tree("2.7")]
    b = Builder()
    nodes = Samples(rnd, trees, b)
    conv = ti.CNodeToTextConverterImpl(True, True, True)
    funcs = Callables(trees, conv, nodes)
    factories = [t.factory for t in trees] + [b.factory]
    for i in range(rounds):
        values = Values(rnd, nodes) + factories
        node = rnd.choice(nodes)
        methods = [getattr(node, m) for m in dir(node)
                   if not m.startswith("__") and callable(getattr(node, m))]
        func = rnd.choice(funcs + methods)
        args = [rnd.choice(values) for _ in range(rnd.choice((0, 1, 1, 2, 3, 5, 6)))]
        if func in (probe.ConvertSingleNode, probe.NewNode, probe.RecursiveConvert) and rnd.random() < 0.5:
            args[:1] = [rnd.choice(factories)]
        print(i, getattr(func, "__qualname__", func), len(args), flush=True)
        fuzz_call(func, *args, expect=EXPECT)
    print("ok")


if __name__ == "__main__":
    Main(int(sys.argv[1]), int(sys.argv[2]))
