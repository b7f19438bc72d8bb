"""Splits every .py file of a standard library with LogicalsForText and
compares the statement line ranges with the logical lines of tokenize.

  corpus_check.py ROOT [PYTHON]

Run as a script (a process pool over the files); prints a summary and exits
non-zero on any disagreement or exception. With PYTHON (another interpreter,
e.g. 3.12 for its own library) the expected ranges come from that
interpreter's tokenize, computed by this script run under it with --ranges."""
import io
import json
import os
import subprocess
import sys
import tempfile
import tokenize
from concurrent.futures import ProcessPoolExecutor

_SKIP_TYPES = {tokenize.NL, tokenize.COMMENT, tokenize.INDENT, tokenize.DEDENT,
               tokenize.ENCODING, tokenize.ENDMARKER}


def TokenizeRanges(text):
  """(first line, last line) of each logical line, or None if tokenize fails."""
  ranges = []
  first = None
  try:
    for tok in tokenize.generate_tokens(io.StringIO(text).readline):
      if tok.type == tokenize.NEWLINE:
        if first is not None:
          ranges.append((first, tok.start[0]))
        first = None
      elif tok.type not in _SKIP_TYPES and first is None:
        first = tok.start[0]
  except (tokenize.TokenError, SyntaxError):
    return None
  return ranges


def ReadText(path):
  with tokenize.open(path) as f:
    return f.read()


def FileRanges(path):
  try:
    return path, TokenizeRanges(ReadText(path))
  except (SyntaxError, UnicodeDecodeError, LookupError):
    return path, None


def CheckFile(path, expected=False):
  """Returns (path, problem or None, ranges compared). `expected` False means
  this interpreter's tokenize gives the ranges."""
  from duvadera import logicalstmt as L
  try:
    with tokenize.open(path) as f:
      text = f.read()
  except (SyntaxError, UnicodeDecodeError, LookupError):
    with open(path, 'rb') as f:
      data = f.read()
    try:
      L.LogicalsForText(data, 1)
    except Exception as exc:  # noqa: BLE001 - reported
      return path, 'raised %r' % (exc,), 0
    return path, None, 0
  try:
    stmts = L.LogicalsForText(text, 1)
  except Exception as exc:  # noqa: BLE001 - reported
    return path, 'raised %r' % (exc,), 0
  if expected is False:
    expected = TokenizeRanges(text)
  elif expected is not None:
    expected = [tuple(r) for r in expected]
  if expected is None:
    return path, None, 0
  got = [(s.fFirstLine, s.fFirstLine + s.fLineCount - 1) for s in stmts
         if s.fType not in (L.kBlankLine, L.kComment)]
  if got != expected:
    for k, (g, e) in enumerate(zip(got, expected)):
      if g != e:
        return path, 'statement %d: %r, tokenize %r' % (k, g, e), len(expected)
    return path, 'counts %d vs tokenize %d' % (len(got), len(expected)), len(expected)
  return path, None, len(expected)


def PyFiles(root):
  for dirpath, dirnames, filenames in os.walk(root):
    dirnames.sort()
    for name in sorted(filenames):
      if name.endswith('.py'):
        yield os.path.join(dirpath, name)


def _CheckWith(item):
  return CheckFile(*item)


def Main(root, python=None):
  files = list(PyFiles(root))
  problems = []
  compared = 0
  if python:
    with tempfile.TemporaryDirectory() as tmp:
      out = os.path.join(tmp, 'ranges.json')
      subprocess.run([python, os.path.abspath(__file__), '--ranges', root, out], check=True)
      with open(out) as f:
        ranges = json.load(f)
    items = [(p, ranges.get(p)) for p in files]
  else:
    items = [(p, False) for p in files]
  with ProcessPoolExecutor() as pool:
    for path, problem, n in pool.map(_CheckWith, items, chunksize=16):
      compared += n
      if problem:
        problems.append('%s: %s' % (path, problem))
  print('%d files, %d logical lines compared, %d problems' % (len(files), compared, len(problems)))
  for p in problems[:50]:
    print(p)
  return 1 if problems else 0


def WriteRanges(root, out):
  with ProcessPoolExecutor() as pool:
    ranges = dict(pool.map(FileRanges, list(PyFiles(root)), chunksize=16))
  with open(out, 'w') as f:
    json.dump(ranges, f)


if __name__ == '__main__':
  if sys.argv[1:2] == ['--ranges']:
    WriteRanges(sys.argv[2], sys.argv[3])
    sys.exit(0)
  sys.exit(Main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.__file__),
                sys.argv[2] if len(sys.argv) > 2 else None))
