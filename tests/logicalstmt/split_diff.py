"""Differential check of the statement splitter's native grouping between two
staged trees (say a build of the previous grouping and the current one): the
factory calls that parsetools._logicalsplit.Split makes, compared text by
text, over the standard library's files and over generated hostile texts
(the three costly shapes of open brackets and open strings at several sizes,
and seeded random texts built from the pieces that steer the grouping).

  tests/logicalstmt/split_diff.py OLD_LIB NEW_LIB [ROOT] [RANDOM_TEXTS]

Each tree runs in a subprocess of its own; the script prints how many texts
and statements it compared and the first differences, and exits non-zero on
any. Errors count as results: the same exception type on both sides is
agreement."""
import hashlib
import os
import random
import subprocess
import sys

from corpus_check import PyFiles

HOSTILE_SIZES = (1, 2, 3, 10, 100, 1000)

PIECES = [
    '(', ')', '[', ']', '{', '}', "'", '"', "'''", '"""', "f'", 'f"', "rb'", '\\', '\\\n',
    '#c', '#c\n', '\n', '\r\n', '\r', ' ', '    ', '\t', 'x', '1', ':', ',', '=', 'def f',
    'class C', 'async def g', '@d', 'if a', '\n    ', '\n        ', '\ndef h(', '\n)', '\n]',
    '\nclass K:', '{x:', '!r', 'é', '\\\'', "\\'''", '\f',
]


# Whole lines for random texts of statements left open, closed, continued
# and ended by heads at several depths.
LINES = [
    'def f(a,', 'x = f(1,', 'y = [', 'z = {', 'b) \\', 'c]', '}', ')', 'w = 1 \\', 'v = 2',
    'class C:', 'async def g():', '@d', 'if a:', '#c', '', "s = '''", "t = \\'''", "'''",
    "u = 'a", 'q = f"{x', '(1,', 'pass', 'x = (1,  # c',
]
INDENTS = ['', '    ', '        ', '\t', ' ']


def OpenCalls(n):
    return ''.join('if a%d:\n    x = f(%d,\ny = 1\n' % (i, i) for i in range(n))


def DeepFirstLine(n):
    return ' ' * n + 'x = (\n' + 'a\n' * n


def DeeperLines(n):
    return ' ' * n + 'x = (\n' + (' ' * (n + 4) + 'a,\n') * n


def OpenStrings(n):
    return "x = '''\n" + ''.join("def f%d():\n    y = \\'''\n" % i for i in range(n))


def HeadsAfterBackslashes(n):
    return 'x = 1 \\\n' + ''.join('def a%d(1,\n    b) \\\n' % i for i in range(n)) + '(\n'


def HeadLateInALongRun(n):
  # The first statement is cut at once but walks to the end; the third,
  # deeper, joins that walk and ends at the def line far into the open run
  # (not at the less indented line before it, as one left open would).
  return ('        x = (1,\n    y = 1\n            z = 2 \\\n            ) \\\n'
          '            w = (\n          c,\n' + '                    a,\n' * (33 + n) +
          '          def q():\n' + '                    b,\n' * n)


def OpenQuotes(n):
  # Each line's string ends at its line, though a later line holds the quote
  # that would close it.
  return ''.join("x%d = 'a\n    y = (\"b\n" % i for i in range(n)) + "'\"\n"


def OpenFields(n):
  # Each line opens an f-string field inside the one before: the first is
  # read on past its line, found open and cut at its line's end.
  return "x = f'{a\n" * n


def LongOpenField(n):
  # A field read on to the end of the text, then cut at its first line.
  return "x = f'{(\n" + '    a,\n' * n + 'z = 2\n'


SHAPES = (OpenCalls, DeepFirstLine, DeeperLines, OpenStrings, HeadsAfterBackslashes,
          HeadLateInALongRun, OpenQuotes, OpenFields, LongOpenField)


def GeneratedTexts(count):
  for shape in SHAPES:
    for n in HOSTILE_SIZES:
      text = shape(n)
      yield '%s(%d)' % (shape.__name__, n), text.encode()
      yield '%s(%d) crlf' % (shape.__name__, n), text.replace('\n', '\r\n').encode()
      yield '%s(%d) unended' % (shape.__name__, n), text.rstrip('\n').encode()
  rng = random.Random(56)
  for k in range(count):
    text = ''.join(rng.choice(PIECES) for _ in range(rng.randrange(1, 60)))
    yield 'random %d' % k, text.encode()
    text = ''.join(rng.choice(INDENTS) + rng.choice(LINES) + rng.choice(['\n', '\n', '\r\n'])
                   for _ in range(rng.randrange(1, 40)))
    yield 'random lines %d' % k, text.encode()
    if k % 8 == 0:
      # Long enough for open runs past the splitter's short walk.
      text = ''.join(rng.choice(INDENTS) + rng.choice(LINES) + '\n'
                     for _ in range(rng.randrange(40, 400)))
      yield 'random long lines %d' % k, text.encode()


def Texts(root, count):
  for path in PyFiles(root):
    with open(path, 'rb') as f:
      data = f.read()
    if data.startswith(b'\xef\xbb\xbf'):
      data = data[3:]
    yield path, data
  yield from GeneratedTexts(count)


def Args(*args):
  return args


def Worker(root, count):
  from parsetools import _logicalsplit
  out = sys.stdout
  for name, data in Texts(root, count):
    for flags in ((False, False), (True, True)):
      try:
        stmts = _logicalsplit.Split(data, 1, Args, *flags)
        digest = hashlib.sha1(repr(stmts).encode('utf-8', 'surrogatepass')).hexdigest()
        out.write('%s\t%d\t%s\n' % (name.replace('\t', ' '), len(stmts), digest))
      except Exception as exc:  # noqa: BLE001 - compared
        out.write('%s\t0\traised %s\n' % (name.replace('\t', ' '), type(exc).__name__))


def Run(lib, root, count):
  env = dict(os.environ, PYTHONPATH=lib)
  proc = subprocess.run([sys.executable, os.path.abspath(__file__), '--worker', root, str(count)],
                        env=env, stdout=subprocess.PIPE, check=True)
  return proc.stdout.decode().splitlines()


def main():
  old_lib, new_lib = sys.argv[1], sys.argv[2]
  root = sys.argv[3] if len(sys.argv) > 3 else os.path.dirname(os.__file__)
  count = int(sys.argv[4]) if len(sys.argv) > 4 else 20000
  old, new = Run(old_lib, root, count), Run(new_lib, root, count)
  problems = [(a, b) for a, b in zip(old, new) if a != b]
  if len(old) != len(new):
    problems.append(('%d results' % len(old), '%d results' % len(new)))
  stmts = sum(int(line.split('\t')[1]) for line in old)
  print('%d splits (texts x 2 flag sets), %d statements compared, %d differences' % (
      len(old), stmts, len(problems)))
  for a, b in problems[:20]:
    print('  old: %s\n  new: %s' % (a, b))
  return 1 if problems else 0


if __name__ == '__main__':
  if sys.argv[1:2] == ['--worker']:
    Worker(sys.argv[2], int(sys.argv[3]))
    sys.exit(0)
  sys.exit(main())
