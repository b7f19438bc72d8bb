"""The run on a reused database answers as a fresh analysis of the same
files, at every completion position of a small project of several modules,
after each of a seeded series of random edits (randomedits.py says which),
save at the steps still known to differ.
Each item is one seed under one interpreter mode, so that xdist spreads
them; a difference fails with the seed, the step, the edit, both answers
and the files before and after, which randomedits.py --minimise cuts
down."""
import pytest

import randomedits
from tarvtest import STAGE_LIB

# Steps a seed (the first the initial project): each is two driver runs.
STEPS = 30
SEEDS = [(seed, ("-O",) if seed % 2 else ()) for seed in range(1, 7)]
# The steps of each seed that still differ, at most: the shapes that
# test_stale_records.py lists as still stale (a definition written after its
# call, ...). A ratchet: a change that makes more steps
# differ fails, and a mend lowers these.
STILL_DIFFERING = {1: 0, 2: 0, 3: 0, 4: 0, 5: 0, 6: 0}


@pytest.mark.parametrize("seed,flags", SEEDS,
                         ids=["seed%d%s" % (s, "-O" if f else "") for s, f in SEEDS])
def test_reused_runs_answer_as_fresh_ones(tmp_path, seed, flags):
    found = randomedits.run_seed(randomedits.Driver(STAGE_LIB, flags), seed, STEPS,
                                 work=str(tmp_path), log=lambda line: None)
    if len(found) > STILL_DIFFERING[seed]:
        pytest.fail("%d of %d steps differ, more than the %d known (randomedits.py --lib LIB "
                    "--seed %d --steps %d%s --minimise cuts them down):\n\n%s" % (
                        len(found), STEPS, STILL_DIFFERING[seed], seed, found[-1][0] + 1,
                        " -O" if flags else "",
                        "\n\n".join(report for _, _, _, report in found[:3])), pytrace=False)
