"""The GUI toolkit's callback helpers as the analysis modules use them.

Only the callback adapter is needed here: nothing schedules idle work yet.
"""
from tarvbase.disposable import NoArgCallback  # noqa: F401  (callable(*args) -> callback())
