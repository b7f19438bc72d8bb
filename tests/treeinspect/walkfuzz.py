"""The walkers' share of the seeded fuzz (fuzz.py's rules): every Python form
of CNodeWalker and CDispatchWalker with hostile arguments, and walks of
parsed, hand-made, cyclic and malformed trees. A visit called outside a walk
counts against the limits too, so RuntimeError is an ordinary outcome."""
import random
import sys

from fuzz import EXPECT as FUZZ_EXPECT
from tarvtest import fuzz_call

from duvadera import logicalstmt
from duvadera import treeinspect as ti
import stmtnodes_probe as sp

EXPECT = FUZZ_EXPECT + (RuntimeError, NameError)
SOURCES = ["a, *b = x", "for k, v in d: pass", "x = [y for y in z]", "f(a, key=1)",
           "isinstance(x, (A, B))", "def f(a, *b, c=1, **d) -> R: pass", "import a.b as c",
           "from . import x", "global a", "class C[T: int](B): pass", "(y := f(x))",
           "with f() as (a, b): pass", "except (A, b.B) as e:", "@a.b(1)", "return a + 5",
           "yield from g()", "lambda x, y=1: x", "x: int = 5", "a.b.c = -1.5",
           "f(x for x in y)", "x = 'a' 'b'"]


def Node(cls, children=None, text=None, context=0):
    n = cls()
    sp.SetFields(n, children, text, context)
    return n


def Samples(rnd, analyzer):
    logicals, nodes = [], []
    for src in SOURCES:
        logical, = logicalstmt.LogicalsForText(src + "\n", 1)
        root = analyzer.ParseToNode(logical, False)
        logicals.append(logical)
        stack = [root]
        while stack:
            n = stack.pop()
            nodes.append(n)
            stack.extend(c for c in (n.fChildren or []) if c is not None)
    classes = [v for v in vars(ti).values() if isinstance(v, type) and issubclass(v, ti.CNode)]
    for cls in classes:
        nodes.append(cls())
        nodes.append(Node(cls, None, "x", rnd.choice((0, (1, 2), "c", None))))
        nodes.append(Node(cls, [Node(ti.CNameLiteral, None, "a", 0), None, 5]))
        nodes.append(Node(cls, [5, Node(ti.CNameLiteral, None, "a", 0), "x"]))
        nodes.append(Node(cls, [rnd.choice(nodes), rnd.choice(nodes)]))
    cyclic = Node(ti.CAtom, [])
    cyclic.fChildren.extend([Node(ti.CNode, None, "(", 0), cyclic, Node(ti.CNode, None, ")", 0)])
    nodes.append(cyclic)
    return logicals, nodes


def Values(rnd, nodes, logicals):
    return [None, True, 0, -1, 2, 2 ** 31, 2 ** 63, "", "x", b"", b"[0]", [], [None],
            [ti.CArgInfo()], [[[]]], (), {}, object(), ti.CNode, rnd.choice(nodes),
            rnd.choice(nodes), rnd.choice(nodes), rnd.choice(logicals), rnd.choice(nodes)]


def Main(seed, rounds):
    rnd = random.Random(seed)
    analyzer = ti.CPGenAnalyzerImpl((3, 11))
    logicals, nodes = Samples(rnd, analyzer)
    walkers = [ti.CNodeWalker((3, 11)), ti.CNodeWalker((2, 7)), analyzer._fNodeWalker]
    dispatch = [ti.CDispatchWalker({}), ti.CDispatchWalker({ti.CNameLiteral: False}),
                ti.CDispatchWalker({ti.CExprStmt: lambda w, n: n.GetChildCount() % 2,
                                    ti.CNode: print})]
    for i in range(rounds):
        values = Values(rnd, nodes, logicals)
        walker = rnd.choice(walkers + dispatch)
        methods = [getattr(walker, m) for m in dir(walker)
                   if m.startswith(("_Visit", "_Process", "_Add", "_Append", "_Type", "_Raise",
                                    "Walk"))]
        func = rnd.choice(methods)
        args = [rnd.choice(values) for _ in range(rnd.choice((0, 1, 2, 2, 3, 4, 5)))]
        if func.__name__ == "Walk" and rnd.random() < 0.7:
            args = [rnd.choice(nodes), rnd.choice(logicals)] + args[2:3]
        print(i, func.__qualname__, len(args), flush=True)
        fuzz_call(func, *args, expect=EXPECT)
        for logical in logicals:
            # Keep the statements' record lists short.
            if logical.fTypeEquivs and len(logical.fTypeEquivs) > 1000:
                del logical.fTypeEquivs[:]
    print("ok")


if __name__ == "__main__":
    Main(int(sys.argv[1]), int(sys.argv[2]))
