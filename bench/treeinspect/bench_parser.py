"""Speed of the statement parser and the name walker of duvadera.treeinspect
over every statement of the host's standard library, against the host's own
tools and parso, in one run.

Run optimised, as the IDE runs its interpreter:
    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/treeinspect/bench_parser.py

Targets (time of the module over time of the other side):
  parse + walk + hand-back of every statement   <= ast.parse + symtable.symtable of the same files
                                                <= 1/5 of parso's parse of the same files
Splitting the files into statements is timed apart and not counted on
either side. Match headers and case clauses count with the rest; since the
library holds few, the match and case lines of the pattern-matching test
module of a newer interpreter (when installed) are timed apart, per line,
parse + walk + hand-back, beside the library's mean.

Shares of the module side, per statement:
  walker            parse + walk + hand-back less parse + hand-back
  engine            the engine alone over the same files' tokens, fed from
                    Python with a converter that makes no object, less the
                    Python loop that feeds it; per token, times the tokens of
                    the statements (what any parser on this engine pays)
  factory + driver  parse + hand-back less the engine: node objects, the
                    completion of fragments, the special forms
"""
import ast
import gc
import glob
import os
import sys
import symtable
import time

import parso

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [os.path.join(ROOT, "bench", "optpgen"),
                os.path.join(ROOT, os.environ.get("TARV_BUILD", "build"), "testmods")]

import bench_optpgen as bo  # noqa: E402  (token streams of whole files)
import pgentables  # noqa: E402
from duvadera import logicalstmt, optpgen  # noqa: E402
from duvadera import treeinspect as ti  # noqa: E402

FILES = sorted(glob.glob("/usr/lib/python3.11/*.py"))
SKIP = (logicalstmt.kBlankLine, logicalstmt.kComment)
PATMA = sorted(glob.glob("/root/.pyenv/versions/3.1[1-9]*/lib/python3.*/test/test_patma.py"))


def Best(func, rounds=3, reset=None):
    best = None
    for _ in range(rounds):
        if reset:
            reset()
        gc.collect()
        t0 = time.perf_counter()
        func()
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    return best


def EngineNsPerToken(sources):
    """The bare engine's cost per token, the loop that feeds it taken off."""
    import optpgen_probe
    gram = optpgen.ParserGenerator(
        pgentables.GrammarPath("3.8"), tok_number2name=pgentables.TokNumber2Name(),
        op_text2number=pgentables.OpText2Number()).make_grammar()
    start = gram.symbol2number["file_input"]
    bare = optpgen.CreateParser(gram, optpgen_probe.CConstant(), True)
    ops = pgentables.OpText2Number()
    streams = []
    for _, src in sources:
        try:
            tokens = bo.OurTokens(src, ops)
            bo.OurParse(bare, start, tokens)
        except Exception:  # noqa: BLE001 - match statements and the like
            continue
        streams.append(tokens)
    ntok = sum(len(t) for t in streams)
    engine = Best(lambda: bo.Each(lambda t: bo.OurParse(bare, start, t), streams))
    floor = Best(lambda: bo.Each(bo.Floor, streams))
    return (engine - floor) / ntok * 1e9, len(streams)


def main():
    sources = []
    for path in FILES:
        with open(path, encoding="utf-8") as f:
            sources.append((path, f.read()))
    t0 = time.perf_counter()
    logicals = [l for _, src in sources for l in logicalstmt.LogicalsForText(src, 1)
                if l.fType not in SKIP]
    split = time.perf_counter() - t0
    analyzer = ti.CPGenAnalyzerImpl((3, 11, 0))
    parser = ti.CPGenParserImpl((3, 11, 0))
    walker = analyzer._fNodeWalker
    parse, discard = analyzer.ParseToNode, parser.DiscardNode
    # The module side works on statements that parse (`a @= b` does not).
    parsed = []
    for logical in logicals:
        try:
            discard(parse(logical, False))
        except optpgen.ParseError:
            continue
        parsed.append(logical)
    logicals = parsed
    ntok = sum(len(l.fToks) + 2 for l in logicals)  # NEWLINE and ENDMARKER

    def ParseOnly():
        for logical in logicals:
            discard(parse(logical, False))

    def Module():
        walk = walker.Walk
        for logical in logicals:
            node = parse(logical, False)
            walk(node, logical)
            discard(node)

    def Host():
        for path, src in sources:
            symtable.symtable(src, path, "exec")
            ast.parse(src, path)

    def Parso():
        grammar = parso.load_grammar()
        for _, src in sources:
            grammar.parse(src)

    def Clear(items):
        # Each round starts from statements without records, as the IDE's do.
        for logical in items:
            for records in (logical.fTypeEquivs, logical.fArgTypeEquivs):
                if records:
                    del records[:]

    n = len(logicals)
    Module()  # warm the free lists
    gc.freeze()
    mod = Best(Module, reset=lambda: Clear(logicals))
    only = Best(ParseOnly)
    host = Best(Host)
    other = Best(Parso, rounds=1)
    engine_ns, nfiles = EngineNsPerToken(sources)
    gc.unfreeze()
    engine = engine_ns * ntok * 1e-9
    print("statements: %d in %d files, %d tokens; split %.2f s (not counted)"
          % (n, len(FILES), ntok, split))
    print("parse + walk + hand-back               %8.2f us/stmt" % (mod / n * 1e6))
    print("ast.parse + symtable.symtable          %8.2f us/stmt   ratio %.2f (target <= 1)"
          % (host / n * 1e6, mod / host))
    print("parso parse                            %8.2f us/stmt   ratio %.3f (target <= 0.2)"
          % (other / n * 1e6, mod / other))
    print("shares of parse + walk + hand-back:")
    print("  engine (%.1f ns/token over %d files)  %8.2f us/stmt   %4.0f%%"
          % (engine_ns, nfiles, engine / n * 1e6, 100 * engine / mod))
    print("  factory + driver                     %8.2f us/stmt   %4.0f%%"
          % ((only - engine) / n * 1e6, 100 * (only - engine) / mod))
    print("  walker                               %8.2f us/stmt   %4.0f%%"
          % ((mod - only) / n * 1e6, 100 * (mod - only) / mod))
    if PATMA:
        with open(PATMA[0], encoding="utf-8") as f:
            lines = [l for l in logicalstmt.LogicalsForText(f.read(), 1)
                     if l.fType in (logicalstmt.kMatch, logicalstmt.kCase)]

        def MatchCase():
            walk = walker.Walk
            for logical in lines:
                try:
                    node = parse(logical, False)
                except optpgen.ParseError:  # open sequence patterns are refused
                    continue
                walk(node, logical)
                discard(node)

        mc = Best(MatchCase, reset=lambda: Clear(lines))
        print("match/case lines (%d, pattern tests)   %8.1f us/line  (library mean %.1f)"
              % (len(lines), mc / len(lines) * 1e6, mod / n * 1e6))


if __name__ == "__main__":
    sys.exit(main())
