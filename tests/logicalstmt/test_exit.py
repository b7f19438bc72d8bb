"""The process exits with the main thread's status while daemon threads are
in the middle of native code that calls back into Python: interpreter
shutdown ends them with a forced unwind, which must pass every fence."""
import textwrap

import pytest

pytestmark = pytest.mark.native

LOOPING_THREADS = textwrap.dedent('''
    import threading, time
    from duvadera import logicalstmt as L

    SRC = "x = f'a{y!r:>{w}}' + g(1)  # type: int\\ndef f(a: 'int') -> 'str':\\n  return f'{a}'\\n" * 20

    class Leaf:
      def Copy(self):
        return self

      def SetScopeName(self, name):
        pass

    def Split():
      while True:
        L.LogicalsForText(SRC)

    def Walk():
      # Copies and renames whose walks call back into the Leaf.
      s = L.LogicalsForText(SRC)[0]
      info = L._CEmbeddedExpInfo(list(s.GetExpLogicals()) + [Leaf()] * 50, (), (), ())
      s = L.CLogicalStmt(0, 0, 1, (), (), (), 0, 0, 0, None, embedded_exp_info=info)
      while True:
        s.Copy()
        s.SetScopeName('m')

    for target in (Split, Split, Walk, Walk):
      threading.Thread(target=target, daemon=True).start()
    time.sleep(0.3)
''')


def test_exit_while_daemon_threads_build_and_copy_statements(exits_cleanly):
  exits_cleanly(LOOPING_THREADS)
