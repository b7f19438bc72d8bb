"""duvadera.treeinspect over the 3.8 interpreter's Lib/*.py (operator.py aside).

The tree cycle: each module's tokens (made before timing) go through
optpgen's parser with the probe's FactoryConverter, which hands every
callback to a CNodeFactory, and each root goes back with FinishedWithNode, so
that after a first pass the free lists are warm; the hand-back's own share is
timed apart. In the same run: lib2to3's
parser with pytree.convert on its own pre-tokenized stream, parso.parse and
ast.parse of the texts, and the floor any converter pays here: the engine
fed from Python with a converter that makes no object. A warm pass must make
no node (CNode instances are counted with gc). Targets: 40 times
lib2to3+pytree, 30 times parso, faster than ast.parse.

The converter: TextForNode with bracket text, string contents and argument
text of every call and attribute expression of the corpus, against
ast.unparse of every call and attribute node ast.parse finds, per
expression. Target: 20 times ast.unparse. Beside it, the same expressions
without any option (f() for every call): the walk of atom and trailers and
the one result, which every text pays. And the floor any converter pays
here, per expression: one native call from the same loop with the result
made from the expression's leaf texts, already known as UTF-8, by one join.

Run with the staged tree on sys.path, e.g.
  PYTHONPATH=build/stage/lib /usr/bin/python3 bench/treeinspect/bench_treeinspect.py [repeat]
"""
import ast
import gc
import os
import sys
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.join(ROOT, os.environ.get("TARV_BUILD", "build"))
sys.path[:0] = [os.path.join(ROOT, "bench", "optpgen"), os.path.join(ROOT, "tests", "treeinspect"),
                os.path.join(BUILD, "testmods")]

import bench_optpgen as bo  # noqa: E402  (corpus, token streams, timing helpers)
import treeparse  # noqa: E402  (the class list the parser builds)
from duvadera import optpgen  # noqa: E402
from treeparse import probe, ti  # noqa: E402

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    from lib2to3 import pygram, pytree
    from lib2to3.pgen2 import parse as l2t_parse


def CountNodes():
    gc.collect()
    return sum(isinstance(o, ti.CNode) for o in gc.get_objects())


def Cycle(parser, start, tokens):
    root = bo.OurParse(parser, start, tokens)
    ti.FinishedWithNode(root)


def Lib2to3Tree(grammar, tokens):
    p = l2t_parse.Parser(grammar, pytree.convert)
    p.setup()
    add = p.addtoken
    for t, v, c in tokens:
        if add(t, v, c):
            break
    return p.rootnode


def Expressions(root):
    """The call and attribute expressions of a tree: atom expressions (and
    Python 2 style power nodes) with trailers."""
    out, stack = [], [root]
    while stack:
        n = stack.pop()
        kids = n.fChildren
        if kids is None:
            continue
        if isinstance(n, ti.CAtomExpr) and n.GetTrailers():
            out.append(n)
        stack.extend(kids)
    return out


def LeafTexts(expr):
    """The UTF-8 texts of an expression's leaves, in order."""
    out, stack = [], [expr]
    while stack:
        n = stack.pop()
        if n is None:
            continue
        if n.fChildren is None:
            out.append(n.fText.encode())
        else:
            stack.extend(reversed(n.fChildren))
    return out


def AstExpressions(text):
    return [n for n in ast.walk(ast.parse(text)) if isinstance(n, (ast.Call, ast.Attribute))]


def main():
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    tree = treeparse.Tree("3.8")
    g, start = tree.gram, tree.gram.symbol2number["file_input"]
    ops = treeparse.OpText2Number()
    corpus = bo.Corpus()
    l2t_grammar = pygram.python_grammar_no_print_statement
    ours, theirs, texts = [], [], []
    for name, text in corpus:
        try:
            a, b = bo.OurTokens(text, ops), bo.Lib2to3Tokens(text)
            Cycle(tree.parser, start, a)
            Lib2to3Tree(l2t_grammar, b)
        except Exception as e:  # noqa: BLE001 - modules either side refuses are left out
            print("left out %s (%s)" % (name, type(e).__name__))
            continue
        ours.append(a)
        theirs.append(b)
        texts.append(text)
    ntok = sum(len(t) for t in ours)
    print("corpus: %d modules, %d tokens" % (len(texts), ntok))

    before = CountNodes()
    for tokens in ours:
        Cycle(tree.parser, start, tokens)
    made = CountNodes() - before
    print("CNode instances made by a warm pass: %d (free lists hold %d nodes)" % (made, before))

    gc.collect()
    gc.freeze()
    results = {}
    results["ours"] = bo.Best(repeat, lambda: bo.Each(lambda t: Cycle(tree.parser, start, t), ours))
    import optpgen_probe
    bare = optpgen.CreateParser(g, optpgen_probe.CConstant(), True)
    results["engine"] = bo.Best(repeat, lambda: bo.Each(lambda t: bo.OurParse(bare, start, t), ours))
    results["lib2to3"] = bo.Best(1, lambda: bo.Each(lambda t: Lib2to3Tree(l2t_grammar, t), theirs))
    results["ast"] = bo.Best(repeat, lambda: bo.Each(ast.parse, texts))
    try:
        import parso
        grammar = parso.load_grammar(version="3.8")
        results["parso"] = bo.Best(1, lambda: bo.Each(grammar.parse, texts))
    except ImportError:
        results["parso"] = None
    handback = None
    for _ in range(repeat):
        spent = 0.0
        for tokens in ours:
            root = bo.OurParse(tree.parser, start, tokens)
            t0 = time.process_time()
            ti.FinishedWithNode(root)
            spent += time.process_time() - t0
        handback = spent if handback is None else min(handback, spent)
    gc.unfreeze()

    base = results["ours"]

    def Line(label, seconds):
        print("%-52s %7.3f s  %6.0f ns/token  %7.2fx" % (label, seconds, seconds / ntok * 1e9,
                                                         seconds / base))

    print("\nCPU seconds (best of %d); last column: time / the tree cycle" % repeat)
    Line("tree cycle: optpgen + CNodeFactory + FinishedWithNode", base)
    Line("  of it, the hand-back alone: FinishedWithNode", handback)
    Line("floor: the engine fed from Python, no object made", results["engine"])
    Line("lib2to3 parser + pytree.convert", results["lib2to3"])
    if results["parso"] is not None:
        Line("parso 3.8 (tokenizing included)", results["parso"])
    Line("ast.parse (tokenizing included)", results["ast"])
    print("\ntargets: lib2to3+pytree / ours >= 40: %.1f" % (results["lib2to3"] / base))
    if results["parso"] is not None:
        print("         parso / ours >= 30: %.1f" % (results["parso"] / base))
    print("         ast.parse / ours > 1: %.2f" % (results["ast"] / base))
    print("         the floor caps the first two at %.1f and %s"
          % (results["lib2to3"] / results["engine"],
             "%.1f" % (results["parso"] / results["engine"]) if results["parso"] else "-"))

    def Timed(func, exprs):
        best = None
        for _ in range(repeat):
            t0 = time.process_time()
            for e in exprs:
                func(e)
            elapsed = time.process_time() - t0
            best = elapsed if best is None else min(best, elapsed)
        return best

    full = ti.CNodeToTextConverterImpl(True, True, True).TextForNode
    bare = ti.CNodeToTextConverterImpl().TextForNode
    join = b"".join
    ours_time = bare_time = floor_time = ours_count = 0
    for tokens in ours:
        root = bo.OurParse(tree.parser, start, tokens)
        exprs = Expressions(root)
        ours_time += Timed(full, exprs)
        bare_time += Timed(bare, exprs)
        floor_time += Timed(join, [LeafTexts(e) for e in exprs])
        ours_count += len(exprs)
        ti.FinishedWithNode(root)
    ast_time = ast_count = 0
    for text in texts:
        nodes = AstExpressions(text)
        t0 = time.process_time()
        for n in nodes:
            ast.unparse(n)
        ast_time += time.process_time() - t0
        ast_count += len(nodes)
    per_ours, per_ast = ours_time / ours_count, ast_time / ast_count
    print("\nTextForNode (B, S, A): %d call and attribute expressions, %.0f ns each" %
          (ours_count, per_ours * 1e9))
    print("TextForNode, no option: the atom and trailer walk alone, %.0f ns each"
          % (bare_time / ours_count * 1e9))
    print("ast.unparse:           %d call and attribute nodes, %.0f ns each" %
          (ast_count, per_ast * 1e9))
    print("floor: one join of the known leaf texts, %.0f ns each" % (floor_time / ours_count * 1e9))
    print("target: ast.unparse / TextForNode per expression >= 20: %.1f" % (per_ast / per_ours))
    print("        the floor caps it at %.1f" % (per_ast / (floor_time / ours_count)))


if __name__ == "__main__":
    main()
