"""Whole-text tokenizing of the standard library: Tokenize against tokenize.

Run with the staged tree on the path, e.g.
    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/quickops/bench_tokenize.py
Reads every .py file under the standard library once, then times in the same
run, in interleaved rounds (BENCH_ROUNDS, default 5; the best round counts):
the interpreter's tokenize module, Tokenize on the bytes (the token texts),
Tokenize also filling start and id lists (as the statement builder asks),
the same with f-strings split, and a CStringTokenizer walk that makes no
token texts. Prints MB/s, the ratio to tokenize (the target is at least 30)
and the memory the runs take.
"""
import glob
import io
import os
import resource
import sys
import time
import tokenize
import tracemalloc

from duvadera import _quickops as q

STDLIB = sys.argv[1] if len(sys.argv) > 1 else "/usr/lib/python3.11"


def load():
    texts = []
    for path in sorted(glob.glob(os.path.join(STDLIB, "**", "*.py"), recursive=True)):
        with open(path, "rb") as f:
            texts.append(f.read())
    return texts


def run_tokenize_module(texts):
    n = 0
    for data in texts:
        try:
            for _ in tokenize.tokenize(io.BytesIO(data).readline):
                n += 1
        except (tokenize.TokenError, SyntaxError):
            pass
    return n


def run_quickops(texts, split=False):
    n = 0
    for data in texts:
        starts, ids = [], []
        n += len(q.Tokenize(data, starts, ids, split))
    return n


def run_walk(texts):
    n = 0
    tok = q.CStringTokenizer(None)
    for data in texts:
        tok.InitWith(data)
        while not tok.fDone:
            n += 1
            tok.Next()
    return n


def best_times(funcs, texts, rounds):
    """Best time of each function over rounds that interleave them, so that
    load on the machine falls on all of them alike."""
    best = {}
    tokens = {}
    for _ in range(rounds):
        for label, func in funcs:
            t0 = time.perf_counter()
            tokens[label] = func(texts)
            elapsed = time.perf_counter() - t0
            best[label] = min(best.get(label, elapsed), elapsed)
    return best, tokens


def peak_memory(func, texts):
    tracemalloc.start()
    func(texts)
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    return peak


def run_texts_only(texts):
    n = 0
    for data in texts:
        n += len(q.Tokenize(data))
    return n


def main():
    texts = load()
    mb = sum(len(t) for t in texts) / 1e6
    print("corpus: %d files, %.2f MB under %s" % (len(texts), mb, STDLIB))
    funcs = [("tokenize module", run_tokenize_module),
             ("Tokenize", run_texts_only),
             ("Tokenize, starts and ids", run_quickops),
             ("Tokenize, split, lists", lambda t: run_quickops(t, True)),
             ("CStringTokenizer walk", run_walk)]
    best, tokens = best_times(funcs, texts, int(os.environ.get("BENCH_ROUNDS", "5")))
    base = best["tokenize module"]
    for label, _ in funcs:
        print("%-26s %8.2f MB/s  %6.1fx tokenize  (%d tokens)"
              % (label + ":", mb / best[label], base / best[label], tokens[label]))
    print("peak traced Python memory: tokenize module %.0f kB, Tokenize with lists %.0f kB "
          "(largest file %.0f kB)" % (peak_memory(run_tokenize_module, texts) / 1e3,
                                      peak_memory(run_quickops, texts) / 1e3,
                                      max(len(t) for t in texts) / 1e3))
    print("max resident set: %.1f MB" % (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1e3))


if __name__ == "__main__":
    main()
