"""Splits every .py file of a standard library with LogicalsForText and
compares the statement line ranges with the logical lines of tokenize.

Run as a script (a process pool over the files); prints a summary and exits
non-zero on any disagreement or exception."""
import io
import os
import sys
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


def CheckFile(path):
  """Returns (path, problem or None, ranges compared)."""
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
  expected = TokenizeRanges(text)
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


def Main(root):
  files = list(PyFiles(root))
  problems = []
  compared = 0
  with ProcessPoolExecutor() as pool:
    for path, problem, n in pool.map(CheckFile, files, chunksize=16):
      compared += n
      if problem:
        problems.append('%s: %s' % (path, problem))
  print('%d files, %d logical lines compared, %d problems' % (len(files), compared, len(problems)))
  for p in problems[:50]:
    print(p)
  return 1 if problems else 0


if __name__ == '__main__':
  sys.exit(Main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.__file__)))
