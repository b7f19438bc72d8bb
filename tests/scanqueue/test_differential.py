"""The native queue against the benchmark's Python model (bench/scanscheduler/
model.py) on random sequences of the operations the model covers: every
answer, the whole state after each step and the drained order agree. Fresh
interpreters with a fixed hash seed, so that set orders repeat."""
import os

import pytest

from tarvtest import run_script

DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "differential.py")


@pytest.mark.parametrize("seed, flags", [(1, ()), (2, ()), (3, ("-O",))])
def test_native_queue_agrees_with_the_model(seed, flags):
    proc = run_script(DRIVER, str(seed), "2500", flags=flags, env={"PYTHONHASHSEED": "0"})
    assert proc.returncode == 0 and proc.stderr == "", proc.stderr
    assert proc.stdout.startswith("ok "), proc.stdout
