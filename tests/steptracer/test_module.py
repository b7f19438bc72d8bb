"""The module interface: argument checks, errors and the utilities, on every
interpreter; plus the static checks of the built file."""
import os
import subprocess

import pytest

from conftest import TRACER, UNSUPPORTED, STAGE_LIB

PROBE = r'''
import os, sys, minidbg, steptracer as st
R = {}
def outcome(fn, *args):
    try:
        return ["ok", repr(fn(*args))]
    except Exception as e:
        return [type(e).__name__, str(e)]

# before init: module state does not exist yet
R["before"] = [outcome(getattr(st, n))[0] for n in
               ("start_trace", "get_threads", "step_into", "clear_all_breaks", "get_new_imports",
                "reset", "trace_dispatch")]
R["before_safe"] = outcome(st.get_dprintf_mask)

d = minidbg.MiniDebugger(__file__)
def init_with(**kw):
    args = dict(idle=0.0, mode=0, hooks=len, checksum=len, idle_cb=len, line=len, ret=len, exc=len,
                quit=len, imp=None, default=__import__, internal={})
    args.update(kw)
    return outcome(st.init, args["idle"], args["mode"], args["hooks"], args["checksum"], args["idle_cb"],
                   args["line"], args["ret"], args["exc"], args["quit"], args["imp"], args["default"],
                   args["internal"])
class D(dict):
    pass
R["init_errors"] = [init_with(idle_cb=None), init_with(line=1, quit=2), init_with(imp=5),
                    init_with(internal=[]), init_with(default=3)]
R["init_subclass"] = init_with(internal=D())[0]
d.init()

# items read straight from the argument tuple are checked
R["short_args"] = [outcome(st.get_curr_frame)[0], outcome(st.is_botframe)[0],
                   outcome(st.trace_dispatch, sys._getframe())[0],
                   outcome(st.sub_language_get_frame_category, 1)[0],
                   outcome(st.bootstrap_new_thread)[0]]
# thread-state ids from Python are only table keys
R["ids"] = [outcome(st.get_curr_frame, 12345), outcome(st.get_thread_name, 0)[1],
            outcome(st.get_thread_ident_for_tstate_id, 1)[1],
            outcome(st.raise_exception, 424242, KeyError())[0],
            outcome(st.sub_language_get_active_hook, 7)[1],
            outcome(st.sub_language_get_frame_category, 7, None)[1],
            outcome(st.get_curr_frame, "x")[0]]
R["opcode"] = st.trace_dispatch(sys._getframe(), "opcode", None) is st.trace_dispatch

buf = bytearray(10)
R["copy"] = [outcome(st.CopyIntoBuffer, buf, 8, b"abcde")[1], list(buf[7:]),
             outcome(st.CopyIntoBuffer, buf, 10, b"xy")[1],
             outcome(st.CopyIntoBuffer, buf, 11, b"xy")[0],
             outcome(st.CopyIntoBuffer, buf, -1, b"xy")[0],
             outcome(st.CopyIntoBuffer, b"readonly", 0, b"xy")[0]]
same = bytearray(b"abcdef")
R["copy_overlap"] = [outcome(st.CopyIntoBuffer, same, 2, same)[1], same.decode("ascii")]
R["setenc"] = [outcome(st.PyFile_SetEncoding, sys.stdout, "utf-8")[0],
             outcome(st.PyFile_SetEncoding, "not a file", "utf-8")[0]]
out = __import__("io").StringIO() if sys.version_info[0] > 2 else __import__("StringIO").StringIO()
R["write"] = [outcome(st.PyFile_WriteObject, u"text", out, 1)[0], out.getvalue(),
              outcome(st.PyFile_WriteObject, u"text", 5, 1)[0]]
def locals_to_fast():
    value = 1
    frame = sys._getframe()
    frame.f_locals["value"] = 2
    st.PyFrame_LocalsToFast(frame, 0)
    return value
R["locals_to_fast"] = [locals_to_fast(), outcome(st.PyFrame_LocalsToFast, None, 0)[0]]
depth = st.get_tstate_tracing()
st.add_to_tstate_tracing(2)
R["tstate_tracing"] = [st.get_tstate_tracing() - depth]
st.add_to_tstate_tracing(-2)
R["tstate_tracing"].append(st.get_tstate_tracing() - depth)
R["bufcount"] = st.GetFileBufferCount(sys.stdin)

st.set_use_idle_thread(65536)
R["idle_flag"] = st.get_use_idle_thread()
R["getter_args"] = [outcome(st.get_use_idle_thread, 1), outcome(st.get_save_and_restore_errno, 1)]
R["register_module"] = outcome(st.register_module, "x")
R["bad_cond"] = [outcome(st.set_break, "/nonexistent/a.py", "", 3, 1, 0, 5, 0),
                 st.set_break("/nonexistent/a.py", "", 3, 1, 0, None, 0)]
R["breaks"] = [st.get_breaks("/nonexistent/a.py", 4), st.get_breaks("/nonexistent/a.py", 3)]
st.set_breaks_cond("/nonexistent/a.py", 3, "")
R["cond_empty"] = st.get_breaks("/nonexistent/a.py", 3)[0][3]
R["file_breaks"] = st.get_file_breaks("/nonexistent/a.py")
R["canonical"] = [st.register_canonical_pathname(__file__), st.register_canonical_pathname(__file__),
                  st.lookup_canonical_pathname(__file__ + ".missing")]
R["step_range"] = outcome(st.step_over_line_range, 10, 12)[0]
R["mode"] = [st.set_exception_mode(5), st.get_exception_mode()]

# "<string>" code run in a namespace with a file is named by that file
ns = {"__file__": os.path.abspath("named.py"), "st": st, "sys": sys}
exec(compile("FILE = st.get_frame_file(sys._getframe())", "<string>", "exec"), ns)
R["string_file"] = ns["FILE"] == os.path.abspath("named.py")
ns2 = {"st": st, "sys": sys}
exec(compile("FILE = st.get_frame_file(sys._getframe())", "<other>", "exec"), ns2)
R["pseudo_file"] = ns2["FILE"]

# breakpointhook never fails, even when the line callback raises
def bad_line(frame):
    raise RuntimeError("line failed")
d.line_cb = bad_line
d.init()
R["bphook"] = outcome(st.breakpointhook)
R["pending_after_bphook"] = sys.exc_info()[0] is None
R["internal"] = st.is_internal_frame(sys._getframe())
minidbg.report(**R)
'''


_PROBES = {}


@pytest.fixture
def probe(runner):
    # one probe process per interpreter serves every test below
    if runner.exe not in _PROBES:
        _PROBES[runner.exe] = runner.run(PROBE)
    return _PROBES[runner.exe]


def test_functions_before_init_raise_runtime_error(probe):
    assert probe["before"] == ["RuntimeError"] * 7
    assert probe["before_safe"][0] == "ok"


def test_init_checks_in_table_order(probe):
    assert probe["init_errors"] == [
        ["TypeError", "idle_cb must be callable"],
        ["TypeError", "line_cb must be callable"],
        ["TypeError", "import_cb must be None or callable"],
        ["TypeError", "internal_modules_map must be a dict"],
        ["TypeError", "default_import must be callable"],
    ]
    assert probe["init_subclass"] == "ok"


def test_argument_tuples_and_thread_ids_are_checked(probe):
    assert probe["short_args"] == ["TypeError"] * 5
    ids = probe["ids"]
    assert ids[0] == ["IndexError", "get_curr_frame called for unknown or terminated thread"]
    assert ids[1:3] == ["None", "None"]
    assert ids[3] == "IndexError"
    assert ids[4:6] == ["None", "-1"]
    assert ids[6] in ("TypeError", "IndexError")
    assert probe["opcode"] is True


def test_copy_into_buffer(probe):
    copied, tail, at_end, beyond, negative, readonly = probe["copy"]
    assert copied == "2" and tail == [0, ord("a"), ord("b")]
    assert at_end == "0"
    assert beyond == negative == "ValueError"
    assert readonly in ("TypeError", "BufferError")
    # a buffer copied into itself moves its bytes as they were
    assert probe["copy_overlap"] == ["4", "ababcd"]


def test_file_helpers_by_line(runner, probe):
    if runner.version[0] >= 3:
        assert probe["setenc"] == ["RuntimeError", "RuntimeError"]
        assert probe["bufcount"] == -1
    else:
        assert probe["setenc"] == ["ok", "TypeError"]
        assert probe["bufcount"] >= 0


def test_interpreter_utilities(probe):
    assert probe["write"] == ["ok", "text", "AttributeError"]
    assert probe["locals_to_fast"] == [2, "TypeError"]
    assert probe["tstate_tracing"] == [2, 0]


def test_switches_and_getters(probe):
    assert probe["idle_flag"] == 0
    assert [g[0] for g in probe["getter_args"]] == ["TypeError", "TypeError"]
    assert "get_use_idle_thread" in probe["getter_args"][0][1]
    assert "get_save_and_restore_errno" in probe["getter_args"][1][1]
    assert probe["mode"] == [None, 5]
    assert probe["step_range"] == "ok"


def test_breakpoint_api(probe):
    assert probe["register_module"] == ["TypeError", "object is not a module instance"]
    assert probe["bad_cond"][0] == ["MemoryError", "Out of memory"]
    assert probe["bad_cond"][1] == 2          # the failed call used up id 1
    assert probe["breaks"][0] == []
    assert probe["breaks"][1] == [[2, 1, 0, None, 0, 0]]
    assert probe["cond_empty"] == ""
    assert probe["file_breaks"] == [[3, 2, 1, 0, "", 0, 0]]


def test_canonical_registry(probe):
    first, second, missing = probe["canonical"]
    assert first[1] == 1 and second == [first[0], 0] and missing is None


def test_string_code_named_by_namespace_file(probe):
    assert probe["string_file"] is True
    assert probe["pseudo_file"] == "<other>"


def test_breakpointhook_never_fails(probe):
    assert probe["bphook"] == ["ok", "None"]
    assert probe["pending_after_bphook"] is True


def test_built_file_has_no_python_symbols():
    if not os.path.exists(TRACER):
        pytest.skip("steptracer is not built")
    out = subprocess.check_output(["nm", "-D", "--undefined-only", TRACER]).decode()
    names = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert not [n for n in names if n.startswith(("Py", "_Py"))]
    defined = subprocess.check_output(["nm", "-D", "--defined-only", TRACER]).decode()
    assert "PyInit_steptracer" in defined and "initsteptracer" in defined


@pytest.mark.parametrize("exe", UNSUPPORTED)
def test_unsupported_interpreter_refused(exe):
    if not os.path.exists(TRACER):
        pytest.skip("steptracer is not built")
    env = dict(os.environ, PYTHONPATH=STAGE_LIB)
    proc = subprocess.run([exe, "-c", "import steptracer"], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    assert proc.returncode == 1
    assert b"ImportError" in proc.stderr and b"not supported" in proc.stderr


def test_debug_log_follows_domain_mask(runner):
    r = runner.run("""
        import sys, minidbg, steptracer as st
        log = __import__("io").StringIO() if sys.version_info[0] > 2 else __import__("StringIO").StringIO()
        st.set_dprintf_file(log, -1, 0)
        d = minidbg.MiniDebugger(__file__)
        st.set_dprintf_mask(0)
        d.init()
        quiet = log.getvalue()
        st.set_dprintf_mask(4)
        d.init()
        core = log.getvalue()
        st.set_dprintf_file(None, -1, 0)
        d.init()
        minidbg.report(quiet=quiet, core="INIT CORE" in core, mask=st.get_dprintf_mask(),
                       after_off=log.getvalue() == core)
        """)
    assert r == {"quiet": "", "core": True, "mask": 4, "after_off": True}


def test_replaced_pending_exception_whose_finaliser_resets(runner):
    # releasing the old pending exception runs its finaliser, which may drop
    # the very record the new one goes to
    r = runner.run("""
        import minidbg, steptracer as st
        class Bomb(Exception):
            def __del__(self):
                st.reset()
        d = minidbg.MiniDebugger(__file__)
        d.init()
        me = st.get_current_tstate_id()
        st.raise_exception(me, Bomb())
        st.raise_exception(me, KeyError("next"))
        st.raise_exception(me, None)
        minidbg.report(done=True)
        """)
    assert r == {"done": True}


def test_debug_thread_callback_kept_after_a_bad_call(runner):
    target = runner.write("target.py", """
        import threading
        def work():
            return 1
        t = threading.Thread(target=work)
        t.start()
        t.join()
        work()
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        d.init()
        main_tid = st.get_current_tstate_id()
        asked = []
        def policy(tid):
            asked.append(tid == main_tid)
            return 1 if tid == main_tid else 0
        st.set_debug_thread_cb(policy)
        try:
            st.set_debug_thread_cb(len, len)
            err = None
        except TypeError as e:
            err = "TypeError"
        st.set_break(d.target, "", 3, 1, 0, None, 0)
        d.run()
        minidbg.report(err=err, events=[e[3] for e in d.events], asked_other=False in asked)
        """ % target)
    # the policy still decides: the other thread is ignored
    assert r == {"err": "TypeError", "events": ["main"], "asked_other": True}
