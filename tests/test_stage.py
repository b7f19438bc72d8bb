import os

from tarvtest import STAGE_LIB


def test_stage_tree_exists():
    assert os.path.isdir(STAGE_LIB)
