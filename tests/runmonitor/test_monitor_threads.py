"""Per-thread records and the debug policy."""
from runmonitor_harness import list_interpreter, run312  # noqa: F401 (fixtures)


def test_thread_record_lifecycle(run312):
    r = run312("""
        made = []
        rm.CPerThread.SetNewPerThreadCreatedCallback(made.append)
        box = {}
        def worker():
            rec = rm.CPerThread.GetPerThread()
            box['rec'] = rec
            box['same'] = rm.CPerThread.GetPerThread() is rec
            box['id_ok'] = rec.fThreadId == threading.get_ident()
            box['listed'] = rec in rm.CPerThread.GetAllPerThreads()
        t = threading.Thread(target=worker)
        t.start(); t.join()
        gc.collect()
        rec = box['rec']
        try:
            rec.fThreadId
            cleared = False
        except AttributeError:
            cleared = True
        out([len(made), box['same'], box['id_ok'], box['listed'], rec in rm.CPerThread.GetAllPerThreads(),
             cleared, len(rm.CPerThread._fPerThreadDict)])
    """)
    # Announced once, found again through the thread's own storage, and
    # discarded and cleared when the thread ends.
    assert r.result == [1, True, True, True, False, True, 0]


def test_records_by_id_for_other_threads(run312):
    r = run312("""
        made = []
        rm.CPerThread.SetNewPerThreadCreatedCallback(made.append)
        go, done = threading.Event(), threading.Event()
        box = {}
        def worker():
            go.wait()
            box['own'] = rm.CPerThread.GetPerThread()
            done.set()
        t = threading.Thread(target=worker)
        t.start()
        res = [rm.CPerThread.GetPerThread(t.ident, False)]
        made_here = rm.CPerThread.GetPerThread(t.ident)
        res += [made_here.fThreadId == t.ident, len(made)]
        go.set(); done.wait(); t.join()
        res += [box['own'] is made_here, len(made)]
        try:
            rm.CPerThread.GetPerThread('x')
        except TypeError:
            res.append('type error')
        out(res)
    """)
    assert r.result == [None, True, 1, True, 1, "type error"]


def test_debug_policy_and_thread_name(run312):
    r = run312("""
        rec = rm.CPerThread.GetPerThread()
        res = [rec.fDebugPolicy, rec.GetDebugPolicy(), rec.fDebugPolicy]
        asked = []
        def policy(tid):
            asked.append(tid)
            return 0
        rm.CPerThread.SetDebugPolicyCallback(policy)
        res += [rec.fDebugPolicy, rec.GetDebugPolicy(), rec.GetDebugPolicy(), len(asked)]
        def broken(tid):
            raise KeyError('no policy')
        rm.CPerThread.SetDebugPolicyCallback(broken)
        try:
            rec.GetDebugPolicy()
        except KeyError:
            res.append('raised')
        res.append(rec.fDebugPolicy)
        rm.CPerThread.SetDebugPolicyCallback(lambda tid: 'x')
        try:
            rec.GetDebugPolicy()
        except TypeError:
            res.append('not an int')
        # Cut to 32 bits this would read as 0 and silence the thread.
        rm.CPerThread.SetDebugPolicyCallback(lambda tid: 2 ** 32)
        try:
            rec.GetDebugPolicy()
        except ValueError:
            res += ['out of range', rec.fDebugPolicy]
        res += [rec.FindThreadName(), rec.fThreadName]
        rm.CPerThread.SetGetThreadNameCallback(lambda r: 'worker-' + str(r is rec))
        res += [rec.FindThreadName(), rec.fThreadName]
        out(res)
    """)
    assert r.result == [-1, 1, 1, -1, 0, 0, 1, "raised", -1, "not an int", "out of range", -1, 0, None, 0,
                        "worker-True"]


def test_members_and_defaults(run312):
    r = run312("""
        rec = rm.CPerThread.GetPerThread()
        res = [rec.fCallSecondCallbackForEveryLine, rec.fOuterMostFrame, rec.fStopFrame, rec.fStopAtNextLine,
               rec.fCheckSuspendLock, rec.fExitingWithException, rec.fSteppingCodeObjects,
               type(rec.fSuspendLock).__name__, rec.mod is rm]
        rec.fCallSecondCallbackForEveryLine = True
        rec.fStopFrame = sys._getframe()
        res += [rec.fCallSecondCallbackForEveryLine, rec.fStopFrame is sys._getframe()]
        try:
            rec.fThreadName = 'x'
        except AttributeError:
            res.append('read-only')
        out([repr(x) if isinstance(x, set) else x for x in res])
    """)
    assert r.result == [False, None, None, False, 0, 0, "set()", "lock", True, True, True, "read-only"]
