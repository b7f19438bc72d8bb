"""LogicalsForText over the standard library: lines per second, and the ratio
to running the interpreter's tokenize over the same texts in the same run.
Then the whole-file split of two large modules beside its floors measured in
the same run: the tokenizer alone and the statement factory alone, fed the
argument tuples the split gave it. Then one line of N f-string fields, N
doubling: each field's record carries its line text with the field's column
in spaces, so the records alone hold about N * N * 1.5 characters; the floor
column builds just those strings.

Run with the staged tree on sys.path, e.g.
  PYTHONPATH=build/stage/lib /usr/bin/python3 bench/logicalstmt/bench_logicals.py
"""
import io
import os
import sys
import time
import tokenize

from duvadera import _quickops
from duvadera import logicalstmt
import parsetools.logicalstmt as splitter


def LoadCorpus(root):
  texts = []
  for dirpath, dirnames, filenames in os.walk(root):
    dirnames.sort()
    for name in sorted(filenames):
      if not name.endswith('.py'):
        continue
      try:
        with tokenize.open(os.path.join(dirpath, name)) as f:
          texts.append(f.read())
      except (SyntaxError, UnicodeDecodeError, LookupError):
        pass
  return texts


def Best(func, texts, repeat):
  best = None
  for _ in range(repeat):
    t0 = time.perf_counter()
    for text in texts:
      func(text)
    elapsed = time.perf_counter() - t0
    best = elapsed if best is None else min(best, elapsed)
  return best


def RunTokenize(text):
  for _ in tokenize.generate_tokens(io.StringIO(text).readline):
    pass


def RunTokenizeSafe(text):
  try:
    RunTokenize(text)
  except (tokenize.TokenError, SyntaxError):
    pass


def main():
  root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.__file__)
  repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 3
  texts = LoadCorpus(root)
  nlines = sum(t.count('\n') + 1 for t in texts)
  t_ls = Best(lambda t: logicalstmt.LogicalsForText(t, 1), texts, repeat)
  t_tok = Best(RunTokenizeSafe, texts, repeat)
  print('corpus: %d files, %d lines' % (len(texts), nlines))
  print('LogicalsForText: %.2f s, %.0f lines/s' % (t_ls, nlines / t_ls))
  print('tokenize:        %.2f s, %.0f lines/s' % (t_tok, nlines / t_tok))
  print('ratio LogicalsForText / tokenize time: %.2f (below 1 is faster)' % (t_ls / t_tok))
  WholeFiles(root)
  FieldLines()


def WholeFiles(root):
  print('whole-file split          statements     split  tokenizer   factory    rest')
  create = splitter._gCreateFunction
  for name in ('_pydecimal.py', 'unittest/mock.py'):
    path = os.path.join(root, name)
    if not os.path.exists(path):
      continue
    with tokenize.open(path) as f:
      text = f.read()
    data = text.encode('utf-8')
    calls = []

    def Record(*args):
      calls.append(args)
      return create(*args)

    splitter.SetLogicalCreateFunction(Record)
    try:
      logicalstmt.LogicalsForText(text, 1)
    finally:
      splitter.SetLogicalCreateFunction(create)
    t_split = Best(lambda t: logicalstmt.LogicalsForText(t, 1), [text], 20)
    t_tok = Best(lambda d: _quickops.Tokenize(d, [], [], True), [data], 20)
    t_make = Best(lambda cs: [create(*a) for a in cs], [calls], 20)
    print('  %-22s %10d %7.2f ms %7.2f ms %7.2f ms %5.2f ms' % (
        name, len(calls), t_split * 1e3, t_tok * 1e3, t_make * 1e3,
        (t_split - t_tok - t_make) * 1e3))


def FieldLines():
  print('one line of N f-string fields     time      floor    /floor  per doubling  record chars')
  last = None
  for n in (5000, 10000, 20000):
    text = "x = f'" + '{a}' * n + "'\n"
    t_ls = Best(logicalstmt.LogicalsForText, [text], 3)
    [s] = logicalstmt.LogicalsForText(text)
    widths = [len(e.fLineText) - 1 for e in s.GetExpLogicals()]
    del s
    t_floor = Best(lambda ws: [' ' * (w + 1) for w in ws], [widths], 3)
    step = '' if last is None else '%.2f x' % (t_ls / last)
    print('  N = %-6d %22.3f s %8.3f s %8.2f %13s %11.0f M' % (
        n, t_ls, t_floor, t_ls / t_floor, step, sum(widths) / 1e6))
    last = t_ls


if __name__ == '__main__':
  main()
