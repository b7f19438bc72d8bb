"""The statement splitter on unfinished code, N doubling from 1,000 to 8,000:
  - open calls: N `if` blocks each holding a call left open;
  - deep first line: a first line indented by N spaces opening a bracket,
    then N lines;
  - open strings: N triple-quoted strings that no quote closes, each cut at a
    def line;
  - open quotes: N single-quoted strings and N f-string fields, each left
    open on its line.
Each row gives the split time, its growth per doubling (linear is 2x), the
same text finished (calls closed, strings closed) as the floor measured in
the same run, and the ratio to it, which stays flat when the split is
linear; where the splitter counts its steps (_SplitWork), their growth per
doubling too, which no machine load or cache size moves. The split is parsetools._logicalsplit.Split with a factory
that returns its arguments, so the statement builder's cost stays out.

Run with a staged tree on sys.path; for a before and after, once per tree:
  PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/logicalstmt/bench_open.py
"""
import gc
import time

from parsetools import _logicalsplit

SIZES = (1000, 2000, 4000, 8000)


def OpenCalls(n, closed):
  end = ')' if closed else ''
  return ''.join('if a%d:\n    x = f(%d,%s\ny = 1\n' % (i, i, end) for i in range(n))


def DeepFirstLine(n, closed):
  return ' ' * n + 'x = (' + (')' if closed else '') + '\n' + 'a\n' * n


def OpenStrings(n, closed):
  first, quote = ("''''''", "''''''") if closed else ("'''", "\\'''")
  return "x = %s\n" % first + ''.join("def f%d():\n    y = %s\n" % (i, quote) for i in range(n))


def OpenQuotes(n, closed):
  # Each string and f-string field ends at its line, though the quotes of
  # later lines would close it.
  s, f = ("'", "}'") if closed else ('', '')
  return ''.join("x%d = 'a%s\n    y = f'{b%s\n" % (i, s, f) for i in range(n)) + "'\n"


SHAPES = (('open calls', OpenCalls), ('deep first line', DeepFirstLine),
          ('open strings', OpenStrings), ('open quotes', OpenQuotes))


def Args(*args):
  return args


def Best(data, repeat):
  """The best of `repeat` splits, with the cyclic collector off: its passes
  over the growing list of statements are no cost of the split."""
  best = None
  gc.disable()
  try:
    for _ in range(repeat):
      t0 = time.perf_counter()
      _logicalsplit.Split(data, 1, Args, False, False)
      elapsed = time.perf_counter() - t0
      best = elapsed if best is None else min(best, elapsed)
  finally:
    gc.enable()
  return best


def main():
  print('%-16s %6s %7s %10s %13s %10s %9s %15s' % (
      'shape', 'N', 'KB', 'split', 'per doubling', 'finished', '/finished', 'steps doubling'))
  counted = hasattr(_logicalsplit, '_SplitWork')
  for name, shape in SHAPES:
    last = last_steps = None
    for n in SIZES:
      data = shape(n, False).encode()
      t_open = Best(data, 9 if last is None or last < 1 else 1)
      steps = _logicalsplit._SplitWork() if counted else None
      t_closed = Best(shape(n, True).encode(), 9)
      step = '' if last is None else '%.2f x' % (t_open / last)
      step_count = '' if last_steps is None else '%.2f x' % (steps / last_steps)
      print('%-16s %6d %7.0f %8.4f s %13s %8.4f s %9.2f %15s' % (
          name, n, len(data) / 1e3, t_open, step, t_closed, t_open / t_closed, step_count))
      last, last_steps = t_open, steps


if __name__ == '__main__':
  main()
