"""The standard library splits without errors, with the logical lines that
the interpreter's tokenize module finds."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def test_stdlib_statements_match_tokenize():
  root = os.path.dirname(os.__file__)
  proc = subprocess.run([sys.executable, os.path.join(HERE, 'corpus_check.py'), root],
                        capture_output=True, text=True, timeout=600)
  assert proc.returncode == 0, proc.stdout + proc.stderr
