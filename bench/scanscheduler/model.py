"""A Python model of the scan queue of duvadera.scanscheduler, written the
plain way: one heap of (priority, order, sequence, location) entries over
every single queue, with lazy deletion (an entry counts while its sequence is
the location's current one in that queue), scope lists kept sorted with
bisect, and dicts for the pending triples, the counts and the whole files to
check.

It models the queue of locations that are ready (local files): adding,
taking, removing, the whole-file checks and the visible documents; no parks
and no signals. The benchmark measures against it, and the differential
test checks that the native queue gives the same answers on random
sequences of these operations.
"""
import bisect
import heapq

from duvadera.scanscheduler import CScanItem
from tarvbase import location

kWildcardScope = "*"
kInteractivePriority = 1
kBackgroundPriority = 2
_kNoneItem = CScanItem(None, None, None, None)


class _CQueue:
    __slots__ = ("name", "priority", "order", "locs")

    def __init__(self, name, priority, order):
        self.name = name
        self.priority = priority
        self.order = order
        self.locs = {}  # location -> [sequence, sorted scope names]


class CModelQueue:
    def __init__(self, scans_to_order):
        self.fScansToOrder = scans_to_order
        self.fQueues = {}  # (priority, order) -> _CQueue
        self.fHeap = []  # (priority, order, sequence, location)
        self.fFront = 0  # next sequence to put a location first
        self.fBack = 0  # next sequence to put a location last
        self.fPending = {}  # location -> {(scope name, scan name): priority}
        self.fCounts = {}  # location -> {scan name: queued triples}
        self.fNameCounts = {}  # scan name -> (triples, locations)
        self.fCompleted = {}  # CScanItem with priority None -> completions
        self.fWholeFiles = {}  # location -> priority
        self.fAnyAsync = False
        self.fActive = None
        self.fVisible = set()

    # -- single queues --------------------------------------------------------
    def _Queue(self, scan_name, priority):
        order = self.fScansToOrder.get(scan_name, 0)
        q = self.fQueues.get((priority, order))
        if q is None:
            q = self.fQueues[(priority, order)] = _CQueue(scan_name, priority, order)
        return q

    def _Place(self, q, loc, entry, first):
        if first:
            self.fFront -= 1
            entry[0] = self.fFront
        else:
            self.fBack += 1
            entry[0] = self.fBack
        heapq.heappush(self.fHeap, (q.priority, q.order, entry[0], loc))

    # -- the index ------------------------------------------------------------
    def _Index(self, loc, scope, scan_name, priority):
        pending = self.fPending.get(loc)
        if pending is None:
            pending = self.fPending[loc] = {}
            self.fCounts[loc] = {}
        pending[(scope, scan_name)] = priority
        counts = self.fCounts[loc]
        n = counts[scan_name] = counts.get(scan_name, 0) + 1
        triples, locs = self.fNameCounts.get(scan_name, (0, 0))
        self.fNameCounts[scan_name] = (triples + 1, locs + (n == 1))

    def _Unindex(self, loc, scope, scan_name, priority):
        pending = self.fPending.get(loc)
        if pending is None or pending.get((scope, scan_name)) != priority:
            return False
        del pending[(scope, scan_name)]
        counts = self.fCounts[loc]
        if not pending:
            del self.fPending[loc]
            del self.fCounts[loc]
        n = counts[scan_name] = counts[scan_name] - 1
        if not n:
            del counts[scan_name]
        triples, locs = self.fNameCounts[scan_name]
        if triples == 1:
            del self.fNameCounts[scan_name]
        else:
            self.fNameCounts[scan_name] = (triples - 1, locs - (n == 0))
        return True

    def _Priority(self, loc, scope, scan_name):
        pending = self.fPending.get(loc)
        return None if pending is None else pending.get((scope, scan_name))

    # -- adding ---------------------------------------------------------------
    def AddScanPairs(self, pair_seq, scan_name, priority=None, add_to_check=False):
        if priority is None:
            priority = kBackgroundPriority
        ready = []
        for pair in pair_seq:
            if type(pair) is not tuple:
                raise TypeError("Expected tuple, got %s" % type(pair).__name__)
            loc, scope = pair
            if not self.fAnyAsync and location.IsAsyncInspectLocation(loc):
                self.fAnyAsync = True
            ready.append(pair)
        if not ready:
            return
        q = self._Queue(scan_name, priority)
        for loc, scope in ready:
            old = self._Priority(loc, scope, scan_name)
            if old is not None:
                if old <= priority:
                    continue
                self.RemoveScanTriple((loc, scope, scan_name), old)
            if scope != kWildcardScope:
                w = self._Priority(loc, kWildcardScope, scan_name)
                if w is not None and w <= priority:
                    continue
            first = loc in self.fVisible
            entry = q.locs.get(loc)
            if entry is None:
                entry = q.locs[loc] = [0, [scope]]
                self._Place(q, loc, entry, first)
            else:
                if first:
                    self._Place(q, loc, entry, True)
                scopes = entry[1]
                if scopes[0] == kWildcardScope:
                    continue
                if scope == kWildcardScope:
                    for name in scopes:
                        self._Unindex(loc, name, scan_name, priority)
                    scopes[:] = [kWildcardScope]
                else:
                    i = bisect.bisect_left(scopes, scope)
                    if i < len(scopes) and scopes[i] == scope:
                        continue
                    scopes.insert(i, scope)
            self._Index(loc, scope, scan_name, priority)
            if add_to_check:
                self.fWholeFiles[loc] = priority

    # -- taking ---------------------------------------------------------------
    def PopWholeFilesToCheck(self, max_files=25):
        if not self.fWholeFiles:
            return None
        taken = []
        while len(taken) <= max_files and self.fWholeFiles:
            taken.append(self.fWholeFiles.popitem())
        return taken

    def First(self):
        heap = self.fHeap
        while heap:
            priority, order, seq, loc = heap[0]
            entry = self.fQueues[(priority, order)].locs.get(loc)
            if entry is not None and entry[0] == seq:
                q = self.fQueues[(priority, order)]
                return CScanItem(loc, entry[1][0], q.name, priority)
            heapq.heappop(heap)
        return _kNoneItem

    def GetScanCount(self, scan_item):
        loc, scope, scan_name, _ = scan_item
        count = self.fCompleted.get(CScanItem(loc, scope, scan_name, None), 0)
        if scope != kWildcardScope:
            count += self.fCompleted.get(CScanItem(loc, kWildcardScope, scan_name, None), 0)
        return count

    def ScanCompleted(self, scan_item):
        loc, scope, scan_name, priority = scan_item
        key = CScanItem(loc, scope, scan_name, None)
        self.fCompleted[key] = self.fCompleted.get(key, 0) + 1
        self.RemoveScanTriple((loc, scope, scan_name), priority)

    # -- removing -------------------------------------------------------------
    def RemoveScanTriple(self, scan_triple, priority=None, remove_waiting=True):
        loc, scope, scan_name = scan_triple
        if priority is None:
            priority = self._Priority(loc, scope, scan_name)
            if priority is None:
                return False
        if not self._Unindex(loc, scope, scan_name, priority):
            return False
        q = self._Queue(scan_name, priority)
        entry = q.locs.get(loc)
        if entry is None:
            return False
        self._Place(q, loc, entry, True)
        scopes = entry[1]
        i = bisect.bisect_left(scopes, scope)
        if i < len(scopes) and scopes[i] == scope:
            del scopes[i]
            if not scopes:
                del q.locs[loc]
            return True
        return False

    def RemoveAllForLocations(self, loc_seq, scan_name_set=None, remove_waiting=True):
        for loc in loc_seq:
            for (scope, scan_name), priority in list(self.fPending.get(loc, {}).items()):
                if scan_name_set is None or scan_name in scan_name_set:
                    self.RemoveScanTriple((loc, scope, scan_name), priority, remove_waiting)

    # -- visible documents ----------------------------------------------------
    def UpdateForVisibleDocuments(self, active_loc, visible_locs):
        visible = set(visible_locs)
        if active_loc is not None:
            visible.add(active_loc)
        if active_loc == self.fActive and visible == self.fVisible:
            return
        self.fActive, self.fVisible = active_loc, visible
        walk = [active_loc] + [loc for loc in visible if loc != active_loc]
        for loc in reversed(walk):
            pending = self.fPending.get(loc)
            if pending is None:
                continue
            handled = set()
            for (scope, scan_name), priority in list(pending.items()):
                if (scan_name, priority) in handled:
                    continue
                handled.add((scan_name, priority))
                q = self._Queue(scan_name, priority)
                if priority <= kInteractivePriority:
                    entry = q.locs.get(loc)
                    if entry is not None:
                        self._Place(q, loc, entry, True)
                else:
                    self._MoveAll(loc, q, self._Queue(scan_name, kInteractivePriority))

    def _MoveAll(self, loc, from_q, to_q):
        pending = self.fPending.get(loc)
        if pending is None:
            return
        entry = from_q.locs.pop(loc, None)
        if entry is None or not entry[1]:
            return
        moved = entry[1]
        target = to_q.locs.get(loc)
        if target is None or not target[1]:
            target = to_q.locs[loc] = [0, moved]
            self._Place(to_q, loc, target, True)
        else:
            self._Place(to_q, loc, target, True)
            scopes = target[1]
            if scopes[0] == kWildcardScope:
                for name in moved:
                    self._Unindex(loc, name, to_q.name, from_q.priority)
                return
            if moved[0] == kWildcardScope:
                for name in scopes:
                    self._Unindex(loc, name, to_q.name, to_q.priority)
                scopes[:] = [kWildcardScope]
            else:
                for name in moved:
                    bisect.insort_left(scopes, name)
        for name in moved:
            pending[(name, to_q.name)] = to_q.priority

    # -- queries --------------------------------------------------------------
    def Empty(self, include_waiting=True):
        return not self.fPending

    def LocationInQueue(self, loc, scan_name=None):
        counts = self.fCounts.get(loc)
        return counts is not None and (scan_name is None or scan_name in counts)

    def GetPendingDictForLoc(self, loc):
        return self.fPending.get(loc)

    def GetFileCount(self, scan_name, priority):
        return sum(len(q.locs) for q in self.fQueues.values()
                   if (priority is None or q.priority == priority)
                   and (scan_name is None or q.name == scan_name))

    def Contents(self):
        """[(priority, order, scan name, [(location, scope names)...])] in
        queue order, each queue's locations in the order they are taken."""
        return [(p, o, q.name, [(loc, list(e[1])) for loc, e in
                                sorted(q.locs.items(), key=lambda kv: kv[1][0])])
                for (p, o), q in sorted(self.fQueues.items())]


def NativeContents(queue):
    """The same view of a native _CScanQueue."""
    out = []
    for q in queue._fOrderedQueues:
        out.append((q.fPriority, q.fOrder, q.fScanName,
                    [(loc, list(scopes)) for loc, scopes in q.fOrderedDict.items()]))
    return out
