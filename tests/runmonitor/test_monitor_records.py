"""Per-file and per-code-object records."""
from runmonitor_harness import list_interpreter, run312  # noqa: F401 (fixtures)


def test_per_file_records(run312, tmp_path):
    r = run312("""
        made = []
        rm.CPerFile.SetNewPerFileCreatedCallback(made.append)
        sums = {}
        rm.set_checksum_callback(lambda p: sums.get(p))
        res = [rm.CPerFile.GetPerFile('/p/a.py', False), len(made)]
        a = rm.CPerFile.GetPerFile('/p/a.py')
        res += [len(made), rm.CPerFile.GetPerFile('/p/a.py') is a, len(made), a.fCanonicalPathname,
                a.fBpSetByLineno, sorted(a.fKnownPerCodeObjects), a.fChecksum]
        # Made directly: filed by checksum, not by name.
        sums['/p/b.py'] = 'S1'
        b = rm.CPerFile('/p/b.py')
        res += [rm.CPerFile.GetPerFile('/p/b.py', create=False), b in rm.CPerFile.GetPerFileSetForChecksum('S1'),
                b.fChecksum]
        unknown = rm.CPerFile.GetPerFileSetForChecksum('nope')
        unknown.add(1)
        res.append(len(rm.CPerFile.GetPerFileSetForChecksum('nope')))
        # Checksum changes move the record between sets.
        b.UpdateChecksum()
        res.append(sorted(rm.CPerFile._fByChecksum))
        sums['/p/b.py'] = 'S2'
        b.UpdateChecksum()
        res += [sorted(rm.CPerFile._fByChecksum), b in rm.CPerFile.GetPerFileSetForChecksum('S2'), b.fChecksum]
        res.append(sorted(f.fCanonicalPathname for f in rm.CPerFile.GetAllPerFiles()))
        try:
            a.fChecksum = 1
        except AttributeError:
            res.append('read-only')
        out(res)
    """)
    assert r.result == [None, 0, 1, True, 1, "/p/a.py", {}, [], None,
                        None, True, "S1", 0, ["S1"], ["S2"], True, "S2", ["/p/a.py"], "read-only"]


def test_code_records_and_pathnames(run312, tmp_path):
    r = run312("""
        made = []
        rm.CPerCodeObject.SetNewPerCodeObjectCreatedCallback(made.append)
        res = []
        try:
            rm.CPerCodeObject.GetPerCodeObject(1)
        except TypeError as e:
            res.append(str(e))
        pyc = compile('x = 1', %(d)r + '/mod.PYC', 'exec')
        rec = rm.CPerCodeObject.GetPerCodeObject(pyc)
        res += [rec.fCanonicalPathname, rec.fPathnameToReport, rec.fIsInternal, rec.fAnyBp,
                rec.fStopAtEveryLineCount, rec.fReturnEventsNeededCount, len(made), made[0] is rec,
                rm.CPerCodeObject.GetPerCodeObject(pyc) is rec, len(made)]
        bare = rm.CPerCodeObject.GetPerCodeObject(compile('x', '.pyc', 'exec'))
        res.append(os.path.basename(bare.fPathnameToReport))
        pseudo = rm.CPerCodeObject.GetPerCodeObject(compile('x', '<string>', 'exec'))
        res += [pseudo.fCanonicalPathname, pseudo.fPathnameToReport, pseudo.fIsInternal]
        per_file = rm.CPerFile.GetPerFile(%(d)r + '/mod.PY', False)
        res.append(rec in per_file.fKnownPerCodeObjects)
        res.append(sorted(os.path.basename(f.fCanonicalPathname) for f in rm.CPerFile.GetAllPerFiles()))
        rec.fAnyBp = True
        rec.fStopAtEveryLineCount = 3
        res += [rec.fAnyBp, rec.fStopAtEveryLineCount]
        out(res)
    """ % {"d": str(tmp_path)})
    mod_py = str(tmp_path / "mod.PY")
    assert r.result == ["code_object must be a PyCodeObject", mod_py, mod_py, False, None, 0, 0, 1, True, True, 1,
                        ".pyc", None, "<string>", False, True, [".py", "mod.PY"], True, 3]


def test_canonical_pathname_follows_registration(run312, tmp_path):
    (tmp_path / "real.py").write_text("")
    r = run312("""
        import os
        d = %r
        os.symlink(d + '/real.py', d + '/alias.py')
        rm.register_canonical_pathname(d + '/real.py')
        rec = rm.CPerCodeObject.GetPerCodeObject(compile('x', d + '/alias.py', 'exec'))
        out([rec.fCanonicalPathname, rec.fPathnameToReport])
    """ % str(tmp_path))
    assert r.result == [str(tmp_path / "real.py"), str(tmp_path / "alias.py")]


def test_code_record_dies_with_its_code_object(run312):
    r = run312("""
        code = compile('x = 1', '/p/dying.py', 'exec')
        rec = rm.CPerCodeObject.GetPerCodeObject(code)
        per_file = rm.CPerFile.GetPerFile('/p/dying.py')
        before = [len(rm.CPerCodeObject._fPerCodeObjectDict), rec in per_file.fKnownPerCodeObjects]
        del code
        gc.collect()
        out(before + [len(rm.CPerCodeObject._fPerCodeObjectDict), rec in per_file.fKnownPerCodeObjects,
                      rec.fCodeObjectWeakRef() is None])
    """)
    assert r.result == [1, True, 0, False, True]


def test_internal_flag_is_fixed_at_creation(run312):
    r = run312("""
        rm.SetInternalPathnameDict({'/p/internal.py': None})
        a = rm.CPerCodeObject.GetPerCodeObject(compile('x', '/p/internal.py', 'exec'))
        rm.SetInternalPathnameDict({})
        b = rm.CPerCodeObject.GetPerCodeObject(compile('y', '/p/internal.py', 'exec'))
        out([a.fIsInternal, b.fIsInternal])
    """)
    assert r.result == [True, False]


def test_frozen_code_takes_file_from_frame_once(run312):
    # Pathnames of a record made without a frame are fixed by the first frame
    # that shows them, and then stay.
    r = run312("""
        g = {'__file__': '/lib/frozen_mod.pyc'}
        code = compile('import sys\\nframe = sys._getframe()', '<frozen frozen_mod>', 'exec')
        rec = rm.CPerCodeObject.GetPerCodeObject(code)
        res = [rec.fCanonicalPathname, rec.fPathnameToReport]
        exec(code, g)
        again = rm.CPerCodeObject.GetPerCodeObject(code, True, g['frame'])
        res += [again is rec, rec.fCanonicalPathname, rec.fPathnameToReport]
        g2 = {'__file__': '/elsewhere/other.py'}
        exec(code, g2)
        rm.CPerCodeObject.GetPerCodeObject(code, True, g2['frame'])
        res.append(rec.fPathnameToReport)
        # A new code object made with its frame gets the frame's file at once.
        code2 = compile('import sys\\nframe = sys._getframe()', '<frozen other>', 'exec')
        g3 = {'__file__': None}
        exec(code2, g3)
        rec2 = rm.CPerCodeObject(code2, g3['frame'])
        res.append(rec2.fPathnameToReport)
        out(res)
    """)
    assert r.result == ["<frozen frozen_mod>", "<frozen frozen_mod>", True, "/lib/frozen_mod.py",
                        "/lib/frozen_mod.py", "/lib/frozen_mod.py", "<frozen other>"]


def test_equal_code_objects_of_two_files_keep_their_own_records(run312):
    # Code objects compare equal whatever their file.  Each still gets a
    # record of its own (also when an event makes it), so a user's function
    # is never taken for an equal one of the debugger's own files.
    r = run312("""
        rm.SetInternalPathnameDict({'/p/internal.py': 1})
        internal = compile('1', '/p/internal.py', 'exec')
        user = compile('2', '/p/user.py', 'exec')
        internal_rec = rm.CPerCodeObject.GetPerCodeObject(internal)
        cb = rm.CInitialCallback(EV.PY_START, lambda *a: 'second', 1)
        res = [internal == user, cb.Callback(user, 0)]
        user_rec = rm.CPerCodeObject.GetPerCodeObject(user, False)
        d = rm.CPerCodeObject._fPerCodeObjectDict
        res += [user_rec is not internal_rec, user_rec.fCanonicalPathname, user_rec.fIsInternal,
                list(d.values()) == [user_rec]]
        # The entry of the surviving equal code object stays findable.
        del internal, internal_rec
        gc.collect()
        res += [list(d.values()) == [user_rec], rm.CPerCodeObject.GetPerCodeObject(user, False) is user_rec]
        del user, user_rec
        gc.collect()
        res.append(len(d))
        out(res)
    """)
    assert r.result == [True, "second", True, "/p/user.py", False, True, True, True, 0]


def test_threads_racing_on_a_new_code_object_make_one_record(run312, tmp_path):
    # Making a record runs Python code (here a checksum callback whose file
    # read lets other threads run): each thread made, registered and
    # announced its own record, the last overwriting the code's slot, so a
    # breakpoint set through the first announced record was never seen.
    r = run312("""
        import hashlib
        TOOL = 3
        M.use_tool_id(TOOL, 'tests')
        rm.set_checksum_callback(lambda p: hashlib.md5(open(p, 'rb').read()).hexdigest()
                                 if os.path.exists(p) else None)
        announced = {}
        rm.CPerCodeObject.SetNewPerCodeObjectCreatedCallback(
            lambda rec: announced.setdefault(rec.fCodeObjectWeakRef(), []).append(rec))
        fns = []
        for i in range(10):
            p = os.path.join(%r, 'f%%d.py' %% i)
            open(p, 'w').write('x = %%d' %% i)
            ns = {}
            exec(compile('def fn(): return %%d' %% i, p, 'exec'), ns)
            fns.append(ns['fn'])
        cb = rm.CInitialCallback(EV.PY_START, lambda *a: None, 0)
        M.register_callback(TOOL, EV.PY_START, cb.Callback)
        M.set_events(TOOL, EV.PY_START)
        barrier = threading.Barrier(8)
        def body():
            barrier.wait()
            for f in fns:
                f()
        ts = [threading.Thread(target=body) for _ in range(8)]
        for t in ts: t.start()
        for t in ts: t.join()
        M.set_events(TOOL, 0)
        out([[len(announced[f.__code__]),
              announced[f.__code__][0] is rm.CPerCodeObject.GetPerCodeObject(f.__code__)]
             for f in fns])
    """ % str(tmp_path))
    assert r.result == [[1, True]] * 10
