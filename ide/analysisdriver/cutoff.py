"""The redo of what a change reaches on a reused database, in rounds. A
file whose content changed (or that is new, or went) is cleared and scanned
again, and with it the derived scans of the files whose scans made records
in it (clearing it dropped those). After each round the records that the
scans run made are compared, scope by scope, with what the scans that read
them saw: the scans whose records read a scope that came out otherwise are
done again in the next round (all of a file's when its primary records read
it, else its derived scans), their records kept until made anew, and a
scope that came out as they saw it stops the change there (early cutoff).
So are the scans that passed on what a call of a function gave whose return
came out otherwise (what they read of it is kept apart from the function's
scope, whose other changes do not reach them), the scans that passed on a
module-level name whose value came out otherwise (kept apart from the
module's scope as well), and the scans that looked for
a name in a scope that came out otherwise and did not find it, once the scope
defines it: what a scan missed is kept by name, so that the change of a
scope many scans read reaches those alone that missed what it now defines;
and, once the project has a new file, the
scans that looked for a module it may be: one named as the new file's module
is (or a package on its path), or found now by the core's import
resolution. Once the rounds settle, the records a cycle of calls made of
each other's scopes are made again from its inputs where the change took
something from what the cycle reads, or changed a scope that makes one of
them."""
import os

from . import contentkeys
from .contentkeys import kDerivedScanName, kPrimaryScanName

# A guard: a derived record's values form a finite set, so the rounds of a
# change settle by themselves, one round a call the change passes through.
# After this many, what the change still reaches is redone in one more round
# with everything that reads it, and no further compared.
kMaxRounds = 12


def RestampAndRedo(db, keys):
    """Re-stamps the files whose content is as the database's key of it
    says (their records stay right at the new time) and starts the redo of
    the others that changed, are new or went: the Redo, or None when
    nothing changed. `keys` are the project files'; every other file the
    database keeps a key of (reached through an import or a symlinked
    directory) is read again here. Records count only when made from the
    content just read: a copy, restore or unpack that puts a file's time
    back leaves the time alone to tell."""
    from duvadera import utils
    from tarvbase import location
    locs = {location.CreateFromName(path): key for path, key in keys.items()}
    project_locs = set(locs)
    stored = db.GetAllContentKeys()
    if not stored:
        return None  # nothing to reuse: every file is scanned
    gone = set()
    for loc in stored:
        if loc not in locs and loc.IsLocalFile():
            try:
                locs[loc] = contentkeys.ContentKey(*utils.ReadRegularFile(loc.GetLocalPath()))
            except OSError:
                gone.add(loc)  # its records are for a time no file has
    changed = {loc: key for loc, key in locs.items() if stored.get(loc) != key}
    # Files whose redo a run began and did not end, their content as it was
    # then: their records of it stand but for the scans the redo took away.
    unfinished = {}
    for loc, key in list(changed.items()):
        old = stored.get(loc)
        if old is None:
            continue
        kept = contentkeys.FinishedKey(old)
        if kept is None:
            if old[1:] == key[1:] and db.Restamp(loc, old[0], key[0]):
                del changed[loc]
        elif kept[1:] == key[1:] and (kept[0] == key[0] or db.Restamp(loc, kept[0], key[0])):
            unfinished[loc] = key[0]
            del changed[loc]
    if not changed and not gone and not unfinished:
        return None
    # What read a changed file's scopes that come out as they were stays
    # right at its new time; the rest is redone.
    unknown = {loc for loc in gone if contentkeys.IsMark(stored[loc])}
    for loc, key in changed.items():
        old = stored.get(loc)
        if old is None or contentkeys.IsMark(old):
            unknown.add(loc)
        elif old[0] != key[0]:
            db.Restamp(loc, old[0], key[0], own=False)
    # An unfinished file's scans the redo took away are not done: all of
    # them when its primary scans were among those. What the run cut short
    # made of them may be what their readers read no longer.
    done = db.GetScansDone(unfinished) if unfinished else {}
    units = {loc: kDerivedScanName if kPrimaryScanName in done.get(loc, "").split(",")
             else kPrimaryScanName for loc in unfinished}
    redo = Redo(db, project_locs)
    redo.Begin(units, set(changed) | gone, unknown | set(units), gone,
               {loc for loc in changed if loc not in stored})
    return redo


class Redo:
    """The rounds of the redo on `db` after a change; `project_locs` are the
    project's files, which are queued in every round they are redone."""

    def __init__(self, db, project_locs):
        self._fDb = db
        self._fProject = set(project_locs)
        self._fRound = 0
        self._fLast = False
        # location -> kPrimaryScanName (all its scans are redone) or
        # kDerivedScanName (its derived scans are), in the round under way.
        self._fUnits = {}
        # What the units' scans had made: location -> {(location, scope, scan
        # name): digest}.
        self._fBefore = {}
        # (location, scope) -> {(unit, scan name): [(round, digest or None)]}:
        # what the scan of each unit made of the scope before the run (round
        # 0) and after each round that changed it.
        self._fHistory = {}
        # location -> {scan name: the last round its scans ran}.
        self._fRedone = {}
        # Units whose stored records may not be those their readers read (no
        # content key, or one a run cut short left): whatever reads them or
        # what they made is redone.
        self._fUnknown = {}
        self._fGone = set()
        # The content keys of the files redone whose content is as it was.
        self._fKeys = {}
        # The record cache of the rounds (Preload), which tells what a scope
        # now defines.
        self._fCache = None
        # The files the database had none of, until the next round asks
        # which modules that scans looked for and did not find they are.
        self._fNew = set()
        # The core and the location cache (FindModulesWith), which tell what
        # a missed module is found as now.
        self._fCore = self._fLocCache = None
        # The (location, scope) whose records of a cycle of calls were
        # dropped before the round under way: their readers are checked
        # after it as those of a scope that changed.
        self._fDropped = set()
        # The round up to which the records made are checked for what a
        # change took away (_Taken), and the files cleared, whose records
        # are those checked.
        self._fSettled = 0
        self._fEdited = set()
        # {file cleared: {scope: the calls its primary record makes}} as the
        # rounds last settled (before the run at first).
        self._fCalls = {}

    def Begin(self, units, cleared=(), unknown=(), gone=(), new=()):
        """Starts a round that redoes `units` ({location: kPrimaryScanName
        for all of a file's scans, kDerivedScanName for its derived scans})
        and the files `cleared` (whose content changed or that went), which
        are cleared first: the files whose scans made records in those have
        their derived scans redone with them (all their scans when primary
        scans made them); `new` are files the database had none of. What all
        the scans had made is noted."""
        db = self._fDb
        self._fRound += 1
        self._fGone |= set(gone)
        self._fEdited |= set(cleared)
        self._fNew |= set(new)
        cleared = set(cleared)
        plan = dict(units)
        plan.update(dict.fromkeys(cleared, kPrimaryScanName))
        for loc in cleared:
            for maker, scan in db.GetRecordMakers(loc):
                if maker not in cleared:
                    _Add(plan, maker, scan)
        self._fUnits = plan
        self._fBefore = {loc: self._Made(loc) for loc in plan}
        self._fUnknown = {loc: db.GetFilesMadeBy(loc) for loc in unknown}
        for loc, kind in plan.items():
            self._fRedone.setdefault(loc, {})[kind] = self._fRound
        # What the scans redone made in other files stays (made again as it
        # was, it changes nothing; made anew, every scan that read its scope
        # would run again) and is read in before they run, so that what they
        # no longer make goes and what reads theirs is marked when theirs
        # change. What they made in their own files goes, as a fresh analysis
        # has none of it, save the primary records of a file whose content is
        # as it was: its scans make them again for the same scopes.
        self._fPreload = {key[:2] for loc in plan if loc not in self._fGone
                          for key in self._fBefore[loc] if key[0] not in cleared and key[0] != loc}
        # Read once: a file cleared again in a later round keeps its first.
        for loc in cleared:
            if loc not in self._fCalls:
                self._fCalls[loc] = self._Calls(loc)
        for loc in self._fGone & cleared:
            db.DeleteRecordsMadeBy(loc)
        if cleared:
            db.ClearInfoForFiles(sorted(cleared, key=lambda loc: loc.fUrl))
        # A run cut short before these files' scans are done again leaves
        # them for the next to redo, their content kept: one that finds it
        # as it was redoes the scans taken away here, not all of the file's.
        # A run that ends gives them back their keys (Keys).
        keys = db.GetContentKeys([loc for loc in plan if loc not in cleared])
        for loc, key in keys.items():
            self._fKeys.setdefault(loc, contentkeys.FinishedKey(key) or key)
        db.SaveContentKeys({loc: contentkeys.UnfinishedKey(key) for loc, key in keys.items()
                            if not contentkeys.IsMark(key) or contentkeys.FinishedKey(key)})
        for loc, kind in sorted(plan.items(), key=lambda item: item[0].fUrl):
            if loc not in cleared:
                db.DeleteRecordsMadeBy(loc, kDerivedScanName, own=True, others=False)
                db.ForgetScanDone([loc], [kDerivedScanName] if kind == kDerivedScanName
                                  else [kPrimaryScanName, kDerivedScanName])
        # The record cache may run the scans of other files again while the
        # round runs (a record they read changed): what those write is a
        # change as the units' is, which may reach scans that only the
        # database knows read it.
        db.JournalRecords(plan)

    def _Calls(self, loc):
        """{scope: the calls its primary record makes, places left out} of
        the file's records in the database."""
        from duvadera import scoperecord
        calls, serializer = {}, scoperecord.CScopeRecordSerializer()
        for scope, data in self._fDb.GetOwnRecordData(loc, kPrimaryScanName).items():
            key = scoperecord.CScopeRecordKey(loc, scope, None, loc, scope)
            record = serializer.ReadScopeRecord(key, 0.0, False, data)
            calls[scope] = None if record is None else scoperecord.CallsSeen(record)
        return calls

    def _Made(self, loc):
        scan = None if self._fUnits[loc] == kPrimaryScanName else kDerivedScanName
        return self._fDb.GetRecordsMadeBy(loc, scan)

    def Preload(self, cache):
        """Reads into the record cache the scopes of other files that hold
        records of the units' scans, before the scans run, and holds them
        there for the round: one the cache trimmed away would keep in the
        database a record that its scan no longer makes. After the round the
        cache tells Next which names a scope defines."""
        self._fCache = cache
        scopes = sorted(self._fPreload, key=lambda key: (key[0].fUrl, key[1]))
        for loc, scope in scopes:
            cache.GetScopeRecord(loc, scope)
        cache.HoldScopes(scopes)

    def FindModulesWith(self, core, loc_cache):
        """The core, whose import resolution tells whether a module that
        scans missed is found now, and the location cache, which names the
        modules of the new files, for Next."""
        self._fCore, self._fLocCache = core, loc_cache

    def Keys(self):
        """{location: content key} of the files redone whose content was
        not changed, as their keys were before the run."""
        return dict(self._fKeys)

    def Units(self):
        """The files the round redoes (whole or their derived scans)."""
        return list(self._fUnits)

    def Queued(self, imports):
        """The units of the round to queue: the project's, and when the
        project's imports are followed, the other local files that are
        there."""
        return [loc for loc in self._fUnits if loc not in self._fGone and (
            loc in self._fProject or (imports and loc.IsLocalFile()
                                      and os.path.isfile(loc.GetLocalPath())))]

    def Next(self):
        """After a round: starts the next one when what it made reaches
        further, and answers whether it did."""
        journal = self._fDb.TakeJournal()
        if self._fLast or self._fDb.fDamage is not None:
            return False
        changed = {}
        made_by = [(unit, before, self._Made(unit)) for unit, before in self._fBefore.items()]
        for maker, (files, before) in sorted(journal.items(), key=lambda item: item[0].fUrl):
            if maker not in self._fBefore:
                made_by.append((maker, before, {key: digest for key, digest in
                                                self._fDb.GetRecordsMadeBy(maker).items()
                                                if key[0] in files}))
        for unit, before, after in made_by:
            for key in set(before) | set(after):
                made = self._fHistory.setdefault(key[:2], {})
                values = made.setdefault((unit, key[2]), [(0, before.get(key))])
                if values[-1][1] != after.get(key):
                    values.append((self._fRound, after.get(key)))
                    changed.setdefault(key[0], set()).add(key[1])
        for loc, scope in self._fDropped:
            changed.setdefault(loc, set()).add(scope)
        self._fDropped = set()
        units = {}
        if self._fNew:
            # The new files are scanned by now: the scans that missed a
            # module one of them may be are redone.
            names = {self._fLocCache.GetImportNameForLoc(loc)
                     for loc in self._fNew} if self._fLocCache is not None else None
            for (reader, scan), missed in self._fDb.GetModuleMissReaders().items():
                if self._Found(reader, missed, names):
                    _Add(units, reader, scan)
            self._fNew = set()
        for loc, made_in in self._fUnknown.items():
            for place in {loc} | made_in:
                for (reader, scan), _ in self._fDb.GetRecordReaders(place).items():
                    if self._Saw(reader, scan) < self._fRound:
                        _Add(units, reader, scan)
        from duvadera.symboldata import kModuleScopeName
        returns_now, names_now = {}, {}
        for loc, scopes in changed.items():
            readers = self._fDb.GetRecordReaders(loc, scopes)
            # A scope's derived scan reads the scope's records, whether or not
            # it made any records before.
            readers.setdefault((loc, kDerivedScanName), set()).update(scopes)
            for (reader, scan), read in readers.items():
                if self._Stale(reader, scan, [(loc, scope) for scope in read]):
                    _Add(units, reader, scan)
            for (reader, scan), missed in self._fDb.GetMissReaders(loc, scopes).items():
                found = {(loc, scope) for scope, name in missed if self._Defines(loc, scope, name)}
                if found and self._Stale(reader, scan, sorted(found)):
                    _Add(units, reader, scan)
            # What a call gives holds the names of its module that its return
            # reads: a change of the module's scope may change any of them,
            # and reaches the calls of the functions whose names it changed.
            module = {(loc, kModuleScopeName)} if kModuleScopeName in scopes else set()
            returns = self._fDb.GetReturnReaders(loc, None if module else scopes)
            for (reader, scan), read in returns.items():
                moved = {(loc, scope) for scope, seen in read
                         if self._ReturnMoved(loc, scope, seen, scope in scopes, returns_now,
                                              names_now)}
                if moved and self._Stale(reader, scan, sorted(moved | module)):
                    _Add(units, reader, scan)
            self._AddNameReaders(loc, scopes, units)
        if not units:
            self._DropCycles(*self._Taken(), units)
        if not units:
            return False
        if self._fRound >= kMaxRounds:
            units = dict.fromkeys(self._Reach(units), kPrimaryScanName)
            self._fLast = True
        self.Begin(units)
        return True

    def _Taken(self):
        """The scopes whose derived records that the scans of a file cleared
        (changed, new or gone) made came out otherwise than they were when
        the rounds last settled (before the run at first), having been made
        then: a cycle of calls that the change reaches may stand on what
        went. The file's own scopes count too: a call removed in it may have
        been what a cycle through other files stood on. Checked once the
        rounds settle, as what a round made on the way may be made again as
        it was; a change further along is one that what the cleared files
        made reaches.

        And apart, the scopes of the derived records that those scans made
        from a scope of their file whose calls are not those of then (places
        left out): made again as they were, a record of a cycle may stand on
        the cycle alone (`c2('s')` becomes `c2(x)` inside it), so the cycle
        it is in is made again too. A local added or a line moved leaves the
        calls as they were."""
        taken = set()
        for key, made in self._fHistory.items():
            for (unit, scan), values in made.items():
                if scan != kDerivedScanName or unit not in self._fEdited:
                    continue
                then = [digest for at, digest in values if at <= self._fSettled][-1]
                if then is not None and then != values[-1][1]:
                    taken.add(key)
        inside = set()
        for unit in sorted(self._fEdited, key=lambda loc: loc.fUrl):
            now = self._Calls(unit)
            then = self._fCalls.get(unit, {})
            self._fCalls[unit] = now
            edited = {scope for scope in set(now) | set(then) if now.get(scope) != then.get(scope)}
            if not edited:
                continue
            for target, origins in self._fDb.GetRecordOrigins(unit, kDerivedScanName).items():
                if target not in taken and not origins.isdisjoint(edited):
                    inside.add(target)
        # Past what _DropCycles drops now.
        self._fSettled = self._fRound + 0.5
        return taken, inside

    def _DropCycles(self, taken, inside, units):
        """Drops the derived records that the scans of a cycle of calls the
        scopes `taken` reach, or that holds a scope of `inside`, made of each
        other's scopes, and adds those scans to `units`: a value of theirs
        may stand on what no longer is,
        each holding up the other's, and they are made again from what lies
        outside the cycle in the rounds to come (values only grow, so a
        change that only adds needs none of it). A cycle is a strongly
        connected set of scopes: a record of a derived scan that read one is
        kept in the next."""
        if not taken and not inside:
            return
        db = self._fDb
        made, reads = {}, {}
        edges = {}
        gone = self._Gone()

        def Walk(pending):
            while pending:
                node = pending.pop()
                if node in edges:
                    continue
                # {reader: the files keeping its records that read the scope}
                holders = {reader: set(by_holder) for (reader, scan), by_holder in
                           db.GetRecordReadersByHolder(node[0], [node[1]]).items()
                           if scan == kDerivedScanName}
                # A scope's own file's derived scan reads it, as in Next.
                holders.setdefault(node[0], set())
                out = edges[node] = []
                for reader in sorted(holders, key=lambda loc: loc.fUrl):
                    if reader not in made:
                        made[reader] = {key[:2]: digest for key, digest in
                                        db.GetRecordsMadeBy(reader, kDerivedScanName).items()}
                        reads[reader] = db.GetRecordReadsOf(reader, kDerivedScanName)
                    # A record the scan made and no longer makes holds up no
                    # cycle, but its scope leads on to one: a cycle further down
                    # stood on what that record passed it.
                    for target in sorted(gone.get(reader, ()), key=_ScopeOrder):
                        if target not in edges:
                            pending.append(target)
                    for target in sorted(made[reader], key=_ScopeOrder):
                        read = reads[reader].get(target, ())
                        # A record's reads name the scopes of its own file that
                        # it read there and the other files it read, the record
                        # sources the scopes that the scan's records kept in a
                        # file read ("*" of its own file: every scope of it).
                        if node in read or ((node[0], "*") in read and (
                                target[0] in holders[reader] or node[0] == reader == target[0])):
                            out.append((reader, target))
                            if target not in edges:
                                pending.append(target)

        # What `taken` reaches is walked first: it may stand on what went.
        # A cycle that holds a scope of `inside` and is reached from none of
        # `taken` had what it takes from outside come out as it was.
        Walk(sorted(taken, key=_ScopeOrder))
        reached = set(edges)
        Walk(sorted(inside - reached, key=_ScopeOrder))
        component = _Components(edges)
        holding = {component[node] for node in inside}
        drop = {}
        for node, out in edges.items():
            if node not in reached and component[node] not in holding:
                continue
            for reader, target in out:
                if component[target] == component[node]:
                    if target[0] != reader:
                        drop.setdefault(reader, set()).add(target)
                    else:
                        # Its own file's records the scan's redo drops by
                        # itself (a function that passes itself its own
                        # parameter holds up its old values as a cycle does).
                        _Add(units, reader, kDerivedScanName)
        dropped = set()
        for reader, targets in sorted(drop.items(), key=lambda item: item[0].fUrl):
            scopes = {}
            for loc, scope in targets:
                scopes.setdefault(loc, set()).add(scope)
            db.DeleteRecordsMadeBy(reader, kDerivedScanName, scopes=scopes)
            for target in targets:
                values = self._fHistory.setdefault(target, {}).setdefault(
                    (reader, kDerivedScanName), [(0, made[reader][target])])
                if values[-1][1] is not None:
                    # Gone before the next round's scans ran, after this one's.
                    values.append((self._fRound + 0.5, None))
            dropped |= targets
            _Add(units, reader, kDerivedScanName)
        self._fDropped |= dropped

    def _Gone(self):
        """{unit: the scopes that its derived scan made records of in this
        run or before it, and makes none of now}."""
        gone = {}
        for key, made in self._fHistory.items():
            for (unit, scan), values in made.items():
                if (scan == kDerivedScanName and values[-1][1] is None
                        and any(digest is not None for _, digest in values)):
                    gone.setdefault(unit, set()).add(key)
        return gone

    def _Found(self, reader, missed, names):
        """Whether a module of `missed`, which the scans of `reader` looked
        for and did not find, may be there now: named as a new file's module
        (of `names`) is, or a package of it, or one of its packages; or found
        by the core's import resolution as `reader` imports. A name left
        relative is of a package that has no name, the project's directory
        (or one above it, or one that no module name can name): it is found
        by a new file named as its module would be from there, or by one
        that has no name either."""
        if names is None or self._fCore is None:
            return True
        for name in missed:
            if name.startswith("."):
                rest = name.lstrip(".")
                if any(new is None or _Nested(new, rest) for new in names):
                    return True
                continue
            if any(new is not None and _Nested(new, name) for new in names):
                return True
            if self._fCore.GetLocForNameInImportNamespace(name, reader) is not None:
                return True
        return False

    def _Defines(self, loc, scope, name):
        """Whether the scope of `loc` now defines `name` (its records as the
        round left them, those of other files' scans merged in)."""
        if self._fCache is None:
            return True
        record = self._fCache.GetScopeRecord(loc, scope)
        return record is not None and record.GetInfoBytes(name) is not None

    def _ReturnMoved(self, loc, scope, seen, own, returns_now, names_now):
        """Whether what a call of the function of `scope` in `loc` gives is
        no longer `seen` (a ReturnDigest). Unless the function's own scope
        changed (`own`), the module names it read are looked at first: each
        with the entry it had, the call gives what it gave. What the round
        left is kept for the readers to come: ReturnDigest by (loc, scope) in
        `returns_now`, ModuleNameDigest by (loc, name) in `names_now`."""
        if not own and self._fCache is not None:
            from duvadera import scoperecord
            from duvadera.dbschema import ModuleNameDigest, ReturnNamesRead
            names = ReturnNamesRead(seen)
            if names is not None:
                todo = sorted(name for name in names if (loc, name) not in names_now)
                if todo:
                    found = scoperecord.ModuleNamesSeen(self._fCache, loc, todo)
                    for name, what in zip(found[::2], found[1::2]):
                        names_now[loc, name] = ModuleNameDigest(what)
                if all(names_now[loc, name] == digest for name, digest in names.items()):
                    return False
        if (loc, scope) not in returns_now:
            returns_now[loc, scope] = self._Returns(loc, scope)
        return returns_now[loc, scope] != seen

    def _Returns(self, loc, scope):
        """The digest of what a call of the function of `scope` in `loc` now
        returns (its records as the round left them), as a scan that passed it
        on kept what it read; None when the cache cannot tell."""
        if self._fCache is None:
            return None
        from duvadera import scoperecord
        from duvadera.dbschema import ReturnDigest
        return ReturnDigest(scoperecord.ReturnReadSeen(self._fCache, loc, scope))

    def _AddNameReaders(self, loc, scopes, units):
        """Adds to `units` the scans that passed on as arguments module-level
        names of the `scopes` of `loc` whose values came out otherwise than
        they read them; a change of the rest of those scopes (other names,
        lines) does not reach them."""
        for (reader, scan), read in self._fDb.GetNameReaders(loc, scopes).items():
            moved = sorted({(loc, scope) for scope, name, seen in read
                            if self._NameIs(loc, name) != seen})
            if moved and self._Stale(reader, scan, moved):
                _Add(units, reader, scan)

    def _NameIs(self, loc, name):
        """The digest of what the module-level name of `loc` now is (its
        records as the round left them), as a scan that passed it on kept
        what it read; None when the cache cannot tell."""
        if self._fCache is None:
            return None
        from duvadera import scoperecord
        from duvadera.dbschema import NameReadDigest
        return NameReadDigest(scoperecord.NameReadSeen(self._fCache, loc, name))

    def _Saw(self, reader, scan):
        """The last round whose scans of `reader` made its records of `scan`
        (0: none in this run)."""
        redone = self._fRedone.get(reader, {})
        last = redone.get(kPrimaryScanName, 0)
        return max(last, redone.get(kDerivedScanName, 0)) if scan == kDerivedScanName else last

    def _Stale(self, reader, scan, keys):
        """Whether the records of `scan` of `reader` read of the scopes `keys`
        what is no longer there. What changed while the scans of a round ran
        reached those that read it in that round, as in a fresh analysis; a
        file's primary scans read no derived records of its own scopes."""
        saw = self._Saw(reader, scan)
        for key in keys:
            for (unit, made_by), values in self._fHistory.get(key, {}).items():
                if (scan == kPrimaryScanName and made_by == kDerivedScanName
                        and key[0] == reader):
                    continue
                seen = [digest for at, digest in values if at <= saw][-1]
                if seen != values[-1][1]:
                    return True
        return False

    def _Reach(self, units):
        """The units and every file whose records read theirs, and so on."""
        found = set(units)
        pending = list(found)
        while pending:
            for (reader, _), _ in self._fDb.GetRecordReaders(pending.pop()).items():
                if reader not in found:
                    found.add(reader)
                    pending.append(reader)
        return found


def _Nested(one, other):
    """Whether the dotted module names are the same, or one is a package of
    the other."""
    return one == other or one.startswith(other + ".") or other.startswith(one + ".")


def _ScopeOrder(key):
    return key[0].fUrl, key[1]


def _Components(edges):
    """{node: the root of its strongly connected component} of the graph
    `edges` ({node: [(label, node)]}, every target a key): two nodes share a
    root when each leads to the other (Tarjan's algorithm, without
    recursion)."""
    index, low, root = {}, {}, {}
    stack, on_stack = [], set()
    for start in edges:
        if start in index:
            continue
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        work = [(start, iter(edges[start]))]
        while work:
            node, targets = work[-1]
            for _, target in targets:
                if target not in index:
                    index[target] = low[target] = len(index)
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(edges[target])))
                    break
                if target in on_stack:
                    low[node] = min(low[node], index[target])
            else:
                work.pop()
                if work:
                    parent = work[-1][0]
                    low[parent] = min(low[parent], low[node])
                if low[node] == index[node]:
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        root[member] = node
                        if member == node:
                            break
    return root


def _Add(units, loc, scan):
    """Adds a unit: a file whose primary records read a change is redone whole."""
    if scan == kDerivedScanName:
        units.setdefault(loc, kDerivedScanName)
    else:
        units[loc] = kPrimaryScanName
