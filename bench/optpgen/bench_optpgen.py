"""duvadera.optpgen over the 3.8 interpreter's Lib/*.py (operator.py aside).

The texts are tokenized before timing; the engine is fed from Python with
the base NodeConverter. In the same run: lib2to3's parser on its own grammar
and its own pre-tokenized stream (raw tuples), ast.parse of the texts, parso
(which tokenizes as it parses), and the floor any engine fed from Python pays:
the loop over the tokens with one three-argument builtin call each, plus the
raw tuples themselves (the time with the base converter less the time with
the probe's converter that makes no objects). The
prepared inputs are frozen out of the collector (gc.freeze) before timing;
each engine's result is dropped before the next module is parsed. Targets:
40 times lib2to3, faster than ast.parse (goal twice as fast). Also the first
and the cached make_grammar, and a long statement at two sizes (linear time).

Run with the staged tree on sys.path, e.g.
  PYTHONPATH=build/stage/lib /usr/bin/python3 bench/optpgen/bench_optpgen.py [repeat]
"""
import ast
import gc
import glob
import io
import os
import sys
import time
import tokenize
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "optpgen"))
# The test-only native client: its converter that makes no objects shows the
# engine's own share.
sys.path.append(os.path.join(ROOT, os.environ.get("TARV_BUILD", "build"), "testmods"))

import pgentables  # noqa: E402  (the tables the parser constructor builds)
from duvadera import optpgen  # noqa: E402

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    from lib2to3 import pygram
    from lib2to3.pgen2 import grammar as l2t_tables, parse as l2t_parse, token as l2t_token
    from lib2to3.pgen2 import tokenize as l2t_tokenize


def Corpus():
    libs = sorted(glob.glob("/root/.pyenv/versions/3.8.*/lib/python3.8"))
    if not libs:
        sys.exit("no 3.8 interpreter under /root/.pyenv")
    texts = []
    for path in sorted(glob.glob(os.path.join(libs[-1], "*.py"))):
        if os.path.basename(path) != "operator.py":
            with tokenize.open(path) as f:
                texts.append((os.path.basename(path), f.read()))
    return texts


def OurTokens(text, ops):
    kinds = {tokenize.NAME: 1, tokenize.NUMBER: 2, tokenize.STRING: 3, tokenize.NEWLINE: 4,
             tokenize.INDENT: 5, tokenize.DEDENT: 6}
    out = []
    for t in tokenize.generate_tokens(io.StringIO(text).readline):
        if t.type in (tokenize.NL, tokenize.COMMENT):
            continue
        if t.type == tokenize.OP:
            kind = ops[t.string]
        elif t.type == tokenize.ENDMARKER:
            out.append((0, None, len(out)))
            continue
        elif t.string in ("async", "await"):
            kind = 56 if t.string == "async" else 55
        else:
            kind = kinds[t.type]
        out.append((kind, t.string, len(out)))
    return out


def Lib2to3Tokens(text):
    """The stream lib2to3's driver feeds its parser (prefixes as contexts)."""
    out, prefix = [], ""
    for quintuple in l2t_tokenize.generate_tokens(io.StringIO(text).readline):
        type_, value, start, end, line_text = quintuple
        if type_ in (l2t_tokenize.COMMENT, l2t_tokenize.NL):
            prefix += value
            continue
        if type_ == l2t_token.OP:
            type_ = l2t_tables.opmap[value]
        if type_ == l2t_token.INDENT:
            prefix, value = value, ""
        out.append((type_, value, (prefix, start)))
        prefix = ""
    return out


class Root(tuple):
    """lib2to3 sets an attribute on the root; a tuple takes none."""


def Lib2to3Parse(grammar, tokens):
    def convert(gr, node):
        return Root(node) if node[0] == grammar.start else node
    p = l2t_parse.Parser(grammar, convert)
    p.setup()
    add = p.addtoken
    for t, v, c in tokens:
        if add(t, v, c):
            break
    return p.rootnode


def OurParse(p, start, tokens):
    p.setup(start)
    add = p.addtoken
    for t, v, c in tokens:
        add(t, v, c)
    return p.finish()


def Floor(tokens):
    for t, v, c in tokens:
        slice(t, v, c)


def Each(func, items):
    """Parses every item, dropping each result before the next parse, as the
    IDE drops each statement's tree."""
    for item in items:
        func(item)


def Best(repeat, func):
    best = None
    for _ in range(repeat):
        gc.collect()
        t0 = time.process_time()
        func()
        elapsed = time.process_time() - t0
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    tok, ops = pgentables.TokNumber2Name(), pgentables.OpText2Number()
    path = pgentables.GrammarPath("3.8")

    t0 = time.perf_counter()
    g = optpgen.ParserGenerator(path, tok_number2name=tok, op_text2number=ops).make_grammar()
    first = time.perf_counter() - t0
    n = 200
    t0 = time.perf_counter()
    for _ in range(n):
        assert optpgen.ParserGenerator(path, tok_number2name=tok,
                                       op_text2number=ops).make_grammar() is g
    cached = (time.perf_counter() - t0) / n
    t0 = time.perf_counter()
    optpgen.CreateParser(g, optpgen.NodeConverter())
    flatten = time.perf_counter() - t0
    print("make_grammar: first %.2f ms, cached %.3f ms; first CreateParser %.3f ms"
          % (first * 1e3, cached * 1e3, flatten * 1e3))

    corpus = Corpus()
    l2t_grammar = pygram.python_grammar_no_print_statement
    start = g.symbol2number["file_input"]
    probe = optpgen.CreateParser(g, optpgen.NodeConverter())
    ours, theirs, texts, dropped = [], [], [], []
    for name, text in corpus:
        try:
            a = OurTokens(text, ops)
            b = Lib2to3Tokens(text)
            OurParse(probe, start, a)
            Lib2to3Parse(l2t_grammar, b)
        except (optpgen.ParseError, l2t_parse.ParseError, tokenize.TokenError,
                l2t_tokenize.TokenError) as e:
            dropped.append("%s (%s)" % (name, type(e).__name__))
            continue
        ours.append(a)
        theirs.append(b)
        texts.append(text)
    ntok = sum(len(t) for t in ours)
    nbytes = sum(len(t.encode()) for t in texts)
    print("corpus: %d modules, %.2f MB, %d tokens; left out (lib2to3 or tokenize cannot "
          "take them): %s" % (len(texts), nbytes / 1e6, ntok, ", ".join(dropped) or "none"))

    # The inputs stay out of the collector's way: what each engine allocates
    # is all it traverses.
    gc.collect()
    gc.freeze()
    results = {}
    for promote in (True, False):
        p = optpgen.CreateParser(g, optpgen.NodeConverter(), promote)
        results["ours", promote] = Best(repeat, lambda: Each(lambda t: OurParse(p, start, t), ours))
    try:
        import optpgen_probe
        p = optpgen.CreateParser(g, optpgen_probe.CConstant(), True)
        results["engine"] = Best(repeat, lambda: Each(lambda t: OurParse(p, start, t), ours))
    except ImportError:
        results["engine"] = None
    results["lib2to3"] = Best(max(1, repeat // 2),
                              lambda: Each(lambda t: Lib2to3Parse(l2t_grammar, t), theirs))
    results["ast"] = Best(repeat, lambda: Each(ast.parse, texts))
    results["floor"] = Best(repeat, lambda: Each(Floor, ours))
    try:
        import parso
        grammar = parso.load_grammar(version="3.8")
        results["parso"] = Best(max(1, repeat // 2), lambda: Each(grammar.parse, texts))
    except ImportError:
        results["parso"] = None

    def Line(label, seconds, base):
        print("%-50s %7.3f s  %6.0f ns/token  %7.2fx" % (label, seconds, seconds / ntok * 1e9,
                                                         seconds / base))

    base = results["ours", True]
    print("\nCPU seconds (best of %d); last column: time / optpgen promoted" % repeat)
    Line("optpgen, promoted (as the IDE parses)", base, base)
    Line("optpgen, unpromoted", results["ours", False], base)
    if results["engine"] is not None:
        Line("optpgen engine alone, promoted (no objects made)", results["engine"], base)
    Line("lib2to3 parser, raw tuples", results["lib2to3"], base)
    Line("ast.parse (text to AST, tokenizing included)", results["ast"], base)
    if results["parso"] is not None:
        Line("parso 3.8 (tokenizing included)", results["parso"], base)
    Line("floor: the feeding loop, one builtin call each", results["floor"], base)
    print("\ntargets: lib2to3 / optpgen >= 40: promoted %.1f, unpromoted %.1f"
          % (results["lib2to3"] / base, results["lib2to3"] / results["ours", False]))
    print("         ast.parse / optpgen > 1 (goal 2): promoted %.2f, unpromoted %.2f"
          % (results["ast"] / base, results["ast"] / results["ours", False]))
    if results["engine"] is not None:
        tuples = base - results["engine"]
        print("\nthe promoted raw tuples themselves (made, collected, freed): %.0f ns/token;"
              % (tuples / ntok * 1e9))
        print("with the feeding loop they cap any engine fed from Python that answers them at "
              "%.1f times lib2to3" % (results["lib2to3"] / (results["floor"] + tuples)))

    print("\none statement of k list items (2k + 6 tokens), promoted:")
    p = optpgen.CreateParser(g, optpgen.NodeConverter(), True)
    for k in (125000, 250000, 500000):
        toks = [(1, "x", 0), (22, "=", 1), (9, "[", 2)]
        for i in range(k):
            toks += [(2, "1", 3 + 2 * i), (12, ",", 4 + 2 * i)]
        toks += [(10, "]", 2 * k + 3), (4, "\n", 2 * k + 4), (0, None, 2 * k + 5)]
        seconds = Best(3, lambda: OurParse(p, start, toks))
        print("  %8d tokens: %.3f s, %.0f ns/token" % (len(toks), seconds, seconds / len(toks) * 1e9))


if __name__ == "__main__":
    main()
