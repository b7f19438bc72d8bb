"""Whole-file tokenizing of installed packages: Tokenize against tokenize.

Run with the staged tree and the test modules on the path, e.g.
    PYTHONPATH=build/stage/lib:build/testmods /usr/bin/python3 -O \\
        bench/quickops/bench_tokenize.py [DIR]
Reads every .py file under DIR (default /usr/lib/python3/dist-packages) once.
Every file is then timed with each method in turn, in BENCH_ROUNDS rounds
(default 7, each starting with another method); a method's time is the sum
over the files of its best time on each file, so that load on the machine,
which comes and goes, falls out. The time of a call includes releasing what
it made.

Rows: the interpreter's tokenize module (the baseline); Tokenize making the
token texts only; Tokenize also filling start and id lists, the mode the
statement builder uses (the target is at least 25x tokenize); the same with
f-strings split; a CStringTokenizer walk from Python.

Floors, in the same rounds: "core walk", the tokenizer core stepping through
the file through the class's method table, making no object (from the test
module quickops_probe; left out when it is not on the path); and "lists of
made objects", a list of the file's token texts and its start and id objects
appended to two empty lists, all of which already exist. Their sum is what
any Tokenize on this core pays at least for the list mode.
"""
import io
import os
import resource
import sys
import time
import tokenize
import tracemalloc

from duvadera import _quickops as q

try:
    import quickops_probe
except ImportError:
    quickops_probe = None

CORPUS = sys.argv[1] if len(sys.argv) > 1 else "/usr/lib/python3/dist-packages"
TARGET = 25.0


def load():
    texts = []
    for dirpath, dirnames, filenames in os.walk(CORPUS):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(".py"):
                with open(os.path.join(dirpath, name), "rb") as f:
                    texts.append(f.read())
    return texts


def tokenize_module(data, _):
    n = 0
    try:
        for _ in tokenize.tokenize(io.BytesIO(data).readline):
            n += 1
    except (tokenize.TokenError, SyntaxError):
        pass
    return n


def texts_only(data, _):
    return len(q.Tokenize(data))


def with_lists(data, _):
    starts, ids = [], []
    return len(q.Tokenize(data, starts, ids))


def with_lists_split(data, _):
    starts, ids = [], []
    return len(q.Tokenize(data, starts, ids, True))


def walk(data, _):
    n = 0
    tok = q.CStringTokenizer(data)
    while not tok.fDone:
        n += 1
        tok.Next()
    return n


def core_walk(data, _):
    return quickops_probe.CountTokens(data, False)


def made_lists(_, made):
    texts, starts, ids = made
    copy = texts[:]
    s, i = [], []
    s.extend(starts)
    i.extend(ids)
    return len(copy)


def made_objects(data):
    """The texts, start and id objects of one file, made before the rounds."""
    starts, ids = [], []
    try:
        texts = q.Tokenize(data, starts, ids)
    except UnicodeDecodeError:
        texts, starts, ids = [], [], []
    return texts, starts, ids


def best_times(methods, texts, rounds):
    """Per method: the sum over the files of the best time on each file, and
    the number of tokens it counted."""
    best = {label: [float("inf")] * len(texts) for label, _ in methods}
    tokens = {}
    clock = time.perf_counter
    for round_no in range(rounds):
        # Each round starts with another method, so that no method always
        # finds the caches as the one before it left them.
        shift = round_no % len(methods)
        order = methods[shift:] + methods[:shift]
        for index, data in enumerate(texts):
            made = made_objects(data)
            for label, func in order:
                try:
                    t0 = clock()
                    n = func(data, made)
                    elapsed = clock() - t0
                except UnicodeDecodeError:  # a file that is not UTF-8
                    n, elapsed = 0, 0.0
                if elapsed < best[label][index]:
                    best[label][index] = elapsed
                tokens.setdefault(label, [0] * len(texts))[index] = n
    return ({label: sum(times) for label, times in best.items()},
            {label: sum(counts) for label, counts in tokens.items()})


def peak_memory(func, texts):
    tracemalloc.start()
    for data in texts:
        try:
            func(data, None)
        except UnicodeDecodeError:
            pass
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    return peak


def main():
    texts = load()
    mb = sum(len(t) for t in texts) / 1e6
    print("corpus: %d files, %.2f MB under %s" % (len(texts), mb, CORPUS))
    methods = [("tokenize module", tokenize_module),
               ("Tokenize", texts_only),
               ("Tokenize, starts and ids", with_lists),
               ("Tokenize, split, lists", with_lists_split),
               ("CStringTokenizer walk", walk),
               ("floor: lists of made objects", made_lists)]
    if quickops_probe is not None:
        methods.append(("floor: core walk", core_walk))
    else:
        print("(quickops_probe is not on the path: no core walk row)")
    best, tokens = best_times(methods, texts, int(os.environ.get("BENCH_ROUNDS", "7")))
    base = best["tokenize module"]
    count = tokens["Tokenize"]
    for label, _ in methods:
        print("%-30s %8.2f MB/s  %6.1fx tokenize  %6.1f ns/token"
              % (label + ":", mb / best[label], base / best[label], best[label] / count * 1e9))
    lists = best["Tokenize, starts and ids"]
    print("list mode: %.1fx tokenize (target %.0fx: %s)"
          % (base / lists, TARGET, "met" if base / lists >= TARGET else "NOT met"))
    if quickops_probe is not None:
        floor = best["floor: core walk"] + best["floor: lists of made objects"]
        print("floor of the list mode (core walk + lists of made objects): %.1f ns/token, "
              "%.1fx tokenize; the list mode costs %.1f ns/token above it"
              % (floor / count * 1e9, base / floor, (lists - floor) / count * 1e9))
    print("peak traced Python memory: tokenize module %.0f kB, Tokenize with lists %.0f kB "
          "(largest file %.0f kB)" % (peak_memory(tokenize_module, texts) / 1e3,
                                      peak_memory(with_lists, texts) / 1e3,
                                      max(len(t) for t in texts) / 1e3))
    print("max resident set: %.1f MB" % (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1e3))


if __name__ == "__main__":
    main()
