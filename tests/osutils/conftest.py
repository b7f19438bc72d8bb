import pytest


@pytest.fixture
def kept_globals(monkeypatch):
    """Returns keep(module): after the test the module's globals are back in
    their first order. Undoing a deletion (monkeypatch's, or a test's own
    `del`) adds the name again at the end, and the modules' tests check the
    order of their globals."""
    saved = []

    def keep(module):
        saved.append((vars(module), dict(vars(module))))

    yield keep
    monkeypatch.undo()
    for globs, before in saved:
        globs.clear()
        globs.update(before)
