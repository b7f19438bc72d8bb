"""Exit while daemon threads are inside native slots that call Python overrides."""

SCRIPT = """
import threading
import duvadera.inferencecore as ic
import inferfamily_probe as probe

class Core(ic.CInferenceCore):
    def LookupName(self, *args):
        sum(range(20))
        return list(args)

def Loop():
    core = Core()
    while True:
        probe.call_slot(core, "inferencecore.CInferenceCore", "LookupName")

for _ in range(4):
    threading.Thread(target=Loop, daemon=True).start()
"""


def test_exit_with_daemon_threads_in_overrides(exits_cleanly):
    exits_cleanly(SCRIPT)
