"""The standard library splits without errors, with the logical lines that
the interpreter's tokenize module finds."""
import os

import pytest

from tarvtest import assert_exit, run_script

pytestmark = pytest.mark.corpus

HERE = os.path.dirname(os.path.abspath(__file__))


def test_stdlib_statements_match_tokenize():
  root = os.path.dirname(os.__file__)
  assert_exit(run_script(os.path.join(HERE, 'corpus_check.py'), root, timeout=600))


PY312 = '/root/.pyenv/versions/3.12.1'


@pytest.mark.skipif(not os.path.isdir(PY312), reason='no Python 3.12 here')
def test_python312_library_matches_its_tokenize():
  root = os.path.join(PY312, 'lib', 'python3.12')
  assert_exit(run_script(os.path.join(HERE, 'corpus_check.py'), root,
                         os.path.join(PY312, 'bin', 'python3'), timeout=600))
