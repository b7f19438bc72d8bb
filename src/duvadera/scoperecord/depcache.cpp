// CScopeDependantCache: a bounded recency cache of values derived from scope
// records, each stored with the (location, scope) pairs it was computed from,
// and an index from those pairs back to the keys so that a changed scope
// drops exactly the values that depended on it. Trimming waits for idle time.
//
// Values with equal scopes-seen sets share one frozenset, and the index
// holds each pair of a shared set once, whatever the number of values that
// hold it: a pair leads to the shared sets, and each shared set to its keys.
// Half the pairs the values held were repeats of another value's set.
//
// The pairs and the shared sets are numbered, and a pair leads to a number
// set of its sets (numberset.h): about 200,000 numbers on a fresh
// jedi+parso analysis, which as Python sets of sets took 14 MB.
#include "duvadera/scoperecord/internal.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace duvadera::scoperecord::impl {

// The Python type of the cache. It stays blank until ReadyDependantCacheClass sets tp_init and
// hands it to PyRt_ReadyClass with kCacheClass, so no cache can be made before that has run.
PyTypeObject CScopeDependantCache_TypeObj;

static CScopeDependantCache *AsCache(PyObject *o) {
    return reinterpret_cast<CScopeDependantCache *>(o);
}

// The numbers behind the index. Python code that a location's hash or
// comparison runs may clear the cache: no reference into these vectors is
// held across a call that can run it, and a number is checked before use.
struct PairSets {
    std::vector<NumberSet> setsOfPair;  // by pair number
    std::vector<uint32_t> freePairs;
    std::vector<uint32_t> freeSets;

    void Reset() {
        setsOfPair.clear();
        freePairs.clear();
        freeSets.clear();
    }
};
constexpr const char *kPairSetsName = "duvadera.scoperecord.PairSets";

// Runs while an error may be set (a cache whose set-up failed is freed):
// it leaves that error alone.
static void FreePairSets(PyObject *capsule) {
    if (PyCapsule_IsValid(capsule, kPairSetsName))
        delete static_cast<PairSets *>(PyCapsule_GetPointer(capsule, kPairSetsName));
}

static PyObject *NewPairSets() {
    auto *sets = new PairSets;
    PyObject *capsule = PyCapsule_New(sets, kPairSetsName, FreePairSets);
    if (!capsule) delete sets;
    return capsule;
}

// The numbers of a cache (its capsule kept alive by the caller's hold).
static PairSets *PairsOf(CScopeDependantCache *self) {
    if (!self->_fPairSets || !PyCapsule_IsValid(self->_fPairSets, kPairSetsName)) {
        PyErr_SetString(PyExc_RuntimeError, "the scope-dependent cache is not initialised");
        return nullptr;
    }
    return static_cast<PairSets *>(PyCapsule_GetPointer(self->_fPairSets, kPairSetsName));
}

static PyObject *ByNumber(CScopeDependantCache *self) {
    if (self->_fSharedByNumber && PyList_Check(self->_fSharedByNumber))
        return self->_fSharedByNumber;
    PyErr_SetString(PyExc_RuntimeError, "the scope-dependent cache is not initialised");
    return nullptr;
}

// A number held in the index or in a shared entry; -1 with an error.
static long long NumberOf(PyObject *number) {
    long long n = PyLong_Check(number) ? PyLong_AsLongLong(number) : -1;
    if (n < 0 && !PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "not an index number");
    return n;
}

// A new number from the free ones or past the last.
static uint32_t TakeNumber(std::vector<uint32_t> *free, size_t *next) {
    if (free->empty()) return static_cast<uint32_t>((*next)++);
    uint32_t n = free->back();
    free->pop_back();
    return n;
}

// The cache's recency dictionary and index (a cleared object holds None).
static rd::CRecencyDict *CacheDict(CScopeDependantCache *self) {
    // Callers return their failure value on null without setting an exception themselves, so they
    // count on RecencyField to have set one.
    return RecencyField(self->_fCache);
}
static PyObject *KeysForLoc(CScopeDependantCache *self) {
    // The result is borrowed from the field. Callers that go on to run Python code take a
    // reference of their own first. The PyDict_Check also turns away None, which the dictionary
    // calls further on could not work with.
    if (self->_fCacheKeysForLoc && PyDict_Check(self->_fCacheKeysForLoc))
        return self->_fCacheKeysForLoc;
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'get'");
    return nullptr;
}

// Prints `fmt` (two {} for the name and the key's repr) when the key's repr
// holds fLogIfInKeyRepr.
int DepCache_MaybeLogKey(CScopeDependantCache *self, const char *fmt, PyObject *key) {
    // With no pattern set this costs one test. The key's repr, which may be long and runs Python
    // code, is made only when logging is on.
    if (!self->fLogIfInKeyRepr || self->fLogIfInKeyRepr == Py_None) return 0;
    PyRtRef r(PyObject_Repr(key));
    if (!r) return -1;
    // PySequence_Contains gives 0 for "not in it" and -1 for an error, and both are already the
    // right result here.
    int in = PySequence_Contains(r.get(), self->fLogIfInKeyRepr);
    if (in <= 0) return in;
    PyRtRef pattern(PyUnicode_FromString(fmt));
    PyRtRef text(pattern ? PyObject_CallMethod(pattern.get(), "format", "OO",
                                               self->fName ? self->fName : Py_None, r.get())
                         : nullptr);
    if (!text) return -1;
    // PySys_GetObject lends its result. A process without a usable stdout just prints nothing, so
    // logging does not make a store or a clear fail.
    PyObject *out = PySys_GetObject("stdout");
    if (!out || out == Py_None) return 0;
    if (PyFile_WriteObject(text.get(), out, Py_PRINT_RAW) < 0 || PyFile_WriteString("\n", out) < 0)
        return -1;
    return 0;
}

// ---------------------------------------------------------------------------
// Storing and trimming

// The location and scope of one pair of a scopes-seen set (borrowed from
// `seq`, which keeps them); -1 with TypeError or ValueError.
static int UnpackPair(PyObject *pair, PyRtRef *seq, PyObject **loc, PyObject **scope) {
    // For a tuple or list this is the object itself, for another iterable a new list. Either way
    // `seq` must outlive the use of `loc` and `scope`.
    seq->reset(PySequence_Fast(pair, "scopes seen must hold (location, scope name) pairs"));
    if (!*seq) return -1;
    if (PySequence_Fast_GET_SIZE(seq->get()) != 2) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d)", 2);
        return -1;
    }
    *loc = PySequence_Fast_GET_ITEM(seq->get(), 0);
    *scope = PySequence_Fast_GET_ITEM(seq->get(), 1);
    return 0;
}

// The index's dictionary or key set under `key` of `container`, held: the
// comparisons and hashes of the steps that follow run Python code, which may
// clear the cache (from another thread too) and drop it from the index.
// Null without an error when there is none.
static PyObject *HeldItem(PyObject *container, PyObject *key) {
    // Null can mean "no such key" or a failed hash or comparison, so each caller has to look at
    // PyErr_Occurred before treating it as absent.
    return Py_XNewRef(PyDict_GetItemWithError(container, key));
}

// Drops `container[key]` if it still is `item`: a clear in the meantime may
// have removed it, or a store put a new one in its place.
static int DropIfStill(PyObject *container, PyObject *key, PyObject *item) {
    PyObject *now = PyDict_GetItemWithError(container, key);
    // Three cases meet here: another object is now stored, which is left alone (0); the key is
    // gone (0); or the lookup itself failed (-1).
    if (now != item) return now || !PyErr_Occurred() ? 0 : -1;
    return PyDict_DelItem(container, key);
}

// The shared set's (frozenset, keys) entry for a set equal to `scopes`,
// borrowed; null without an error when none is shared.
static PyObject *SharedEntry(CScopeDependantCache *self, PyObject *scopes) {
    PyObject *shared = self->_fSharedScopes;
    if (!shared || !PyDict_Check(shared) || !PyAnySet_Check(scopes)) return nullptr;
    return PyDict_GetItemWithError(shared, scopes);
}

// The keys of the values holding the shared sets filed under the pair
// `number`, added to `into` (a new set when null); new reference.
PyObject *DepCache_KeysOfPair(CScopeDependantCache *self, PyObject *number, PyObject *into) {
    PyRtRef result(into ? Py_NewRef(into) : PySet_New(nullptr));
    PyObject *by_number = result ? ByNumber(self) : nullptr;
    PairSets *pairs = by_number ? PairsOf(self) : nullptr;
    long long p = pairs ? NumberOf(number) : -1;
    if (p < 0) return nullptr;
    if (static_cast<size_t>(p) >= pairs->setsOfPair.size()) return result.release();
    PyRtRef hold_pairs(Py_NewRef(self->_fPairSets)), hold_list(Py_NewRef(by_number));
    // A copy: the keys' hashes may run code that changes the index.
    std::vector<uint32_t> sets = pairs->setsOfPair[static_cast<size_t>(p)].Numbers();
    for (uint32_t n : sets) {
        if (static_cast<Py_ssize_t>(n) >= PyList_GET_SIZE(by_number)) continue;
        PyRtRef entry(Py_NewRef(PyList_GET_ITEM(by_number, n)));
        if (!PyTuple_Check(entry.get()) || PyTuple_GET_SIZE(entry.get()) != 3) continue;
        if (_PySet_Update(result.get(), PyTuple_GET_ITEM(entry.get(), 1)) < 0) return nullptr;
    }
    return result.release();
}

// Forgets the sets filed under the pair `number`, whose scope the caller
// takes out of its location's dictionary, and frees the number.
int DepCache_DropPair(CScopeDependantCache *self, PyObject *number) {
    PairSets *pairs = PairsOf(self);
    long long p = pairs ? NumberOf(number) : -1;
    if (p < 0) return -1;
    if (static_cast<size_t>(p) >= pairs->setsOfPair.size()) return 0;
    pairs->setsOfPair[static_cast<size_t>(p)].Clear();
    pairs->freePairs.push_back(static_cast<uint32_t>(p));
    return 0;
}

// Whether the shared `entry` is filed under the pair `number`.
int DepCache_PairHoldsSet(CScopeDependantCache *self, PyObject *number, PyObject *entry) {
    PairSets *pairs = PairsOf(self);
    long long p = pairs ? NumberOf(number) : -1;
    if (p < 0) return -1;
    if (!PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) != 3) return 0;
    long long n = NumberOf(PyTuple_GET_ITEM(entry, 2));
    if (n < 0) return -1;
    if (static_cast<size_t>(p) >= pairs->setsOfPair.size()) return 0;
    return pairs->setsOfPair[static_cast<size_t>(p)].Contains(static_cast<uint32_t>(n)) ? 1 : 0;
}

// The pairs of a scopes-seen set by location: one entry per location object,
// in the order the set gives them, with the scopes of its pairs (all
// borrowed from the set, or from `held` for pairs that are not tuples). A
// set holds a few locations for many scopes, and each look-up of a location
// in the index runs its Python __hash__.
struct PairsByLoc {
    std::vector<PyObject *> locs;
    std::vector<std::vector<PyObject *>> scopes;
    PyRtRef held;  // a list, made on first need
    // Past a few locations the slots are found by a map.
    std::unordered_map<PyObject *, size_t> slots;

    size_t Slot(PyObject *loc) {
        if (slots.empty()) {
            for (size_t i = 0; i < locs.size(); ++i)
                if (locs[i] == loc) return i;
            if (locs.size() == kLinearSlots)
                for (size_t i = 0; i < locs.size(); ++i) slots.emplace(locs[i], i);
        }
        if (!slots.empty()) {
            auto found = slots.emplace(loc, locs.size());
            if (!found.second) return found.first->second;
        }
        locs.push_back(loc);
        scopes.emplace_back();
        return locs.size() - 1;
    }
    static constexpr size_t kLinearSlots = 16;

    int Fill(PyObject *set) {
        Py_ssize_t pos = 0;
        PyObject *pair;
        Py_hash_t hash;
        while (_PySet_NextEntry(set, &pos, &pair, &hash)) {
            PyObject *loc, *scope;
            if (PyTuple_CheckExact(pair) && PyTuple_GET_SIZE(pair) == 2) {
                loc = PyTuple_GET_ITEM(pair, 0);
                scope = PyTuple_GET_ITEM(pair, 1);
            } else {
                PyRtRef seq;
                if (UnpackPair(pair, &seq, &loc, &scope) < 0) return -1;
                if (!held) held.reset(PyList_New(0));
                if (!held || PyList_Append(held.get(), seq.get()) < 0) return -1;
            }
            scopes[Slot(loc)].push_back(scope);
        }
        return 0;
    }
};

// Files the shared set of `entry` ((frozenset, keys, number)) under each
// of its pairs, or takes it out of them (`add` 0), dropping the pairs and
// the dictionaries it leaves empty.
static int IndexSharedSet(CScopeDependantCache *self, PyObject *entry, int add) {
    PyObject *index = KeysForLoc(self);
    PairSets *numbers = index ? PairsOf(self) : nullptr;
    if (!numbers) return -1;
    if (!PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) != 3)
        return PyRt_RaiseExpected("(scopes, keys, number)", entry);
    PyObject *scopes = PyTuple_GET_ITEM(entry, 0);
    long long n = NumberOf(PyTuple_GET_ITEM(entry, 2));
    if (n < 0) return -1;
    const uint32_t set_number = static_cast<uint32_t>(n);
    PyRtRef by_loc(Py_NewRef(index)), hold_entry(Py_NewRef(entry));
    PyRtRef hold_numbers(Py_NewRef(self->_fPairSets));
    PairsByLoc pairs;
    if (!PyAnySet_Check(scopes)) {
        PyErr_SetString(PyExc_TypeError, "scopes seen must be a set");
        return -1;
    }
    if (pairs.Fill(scopes) < 0) return -1;
    for (size_t i = 0; i < pairs.locs.size(); ++i) {
        PyObject *loc = pairs.locs[i];
        PyRtRef loc_dict(HeldItem(by_loc.get(), loc));
        if (!loc_dict) {
            if (PyErr_Occurred()) return -1;
            if (!add) continue;
            loc_dict.reset(PyDict_New());
            if (!loc_dict || PyDict_SetItem(by_loc.get(), loc, loc_dict.get()) < 0) return -1;
        }
        bool dropped = false;
        for (PyObject *scope : pairs.scopes[i]) {
            PyRtRef number(HeldItem(loc_dict.get(), scope));
            if (!number) {
                if (PyErr_Occurred()) return -1;
                if (!add) continue;
                size_t next = numbers->setsOfPair.size();
                uint32_t p = TakeNumber(&numbers->freePairs, &next);
                if (next > numbers->setsOfPair.size()) numbers->setsOfPair.emplace_back();
                number.reset(PyLong_FromUnsignedLong(p));
                if (!number || PyDict_SetItem(loc_dict.get(), scope, number.get()) < 0) {
                    // Not filed: the number is free again.
                    numbers->freePairs.push_back(p);
                    return -1;
                }
            }
            long long p = NumberOf(number.get());
            if (p < 0) return -1;
            if (static_cast<size_t>(p) >= numbers->setsOfPair.size()) continue;
            NumberSet *sets = &numbers->setsOfPair[static_cast<size_t>(p)];
            if (add) {
                sets->Insert(set_number);
                continue;
            }
            sets->Erase(set_number);
            if (!sets->Empty()) continue;
            PyObject *now = PyDict_GetItemWithError(loc_dict.get(), scope);
            if (now != number.get()) {
                if (!now && PyErr_Occurred()) return -1;
                continue;
            }
            if (PyDict_DelItem(loc_dict.get(), scope) < 0 ||
                DepCache_DropPair(self, number.get()) < 0)
                return -1;
            dropped = true;
        }
        // A location's dictionary goes when this emptied it, not when it
        // was empty already.
        if (dropped && PyDict_GET_SIZE(loc_dict.get()) == 0 &&
            DropIfStill(by_loc.get(), loc, loc_dict.get()) < 0)
            return -1;
    }
    return 0;
}

int DepCache_DiscardKeysFromKeysForLoc(CScopeDependantCache *self, PyObject *key,
                                       PyObject *scopes) {
    PyObject *found = SharedEntry(self, scopes);
    if (!found) return PyErr_Occurred() ? -1 : 0;
    PyRtRef entry(Py_NewRef(found));
    PyObject *shared_scopes = PyTuple_GET_ITEM(entry.get(), 0);
    PyObject *keys = PyTuple_GET_ITEM(entry.get(), 1);
    if (PySet_Discard(keys, key) < 0) return -1;
    if (PySet_GET_SIZE(keys) > 0) return 0;
    // The last value that held the set has gone: so does the set, and its
    // number is free once it has left the index.
    if (DropIfStill(self->_fSharedScopes, shared_scopes, entry.get()) < 0 ||
        IndexSharedSet(self, entry.get(), 0) < 0)
        return -1;
    PyObject *by_number = ByNumber(self);
    PairSets *numbers = by_number ? PairsOf(self) : nullptr;
    long long n = numbers ? NumberOf(PyTuple_GET_ITEM(entry.get(), 2)) : -1;
    if (n < 0) return -1;
    if (n < PyList_GET_SIZE(by_number) && PyList_GET_ITEM(by_number, n) == entry.get()) {
        if (PyList_SetItem(by_number, static_cast<Py_ssize_t>(n), Py_NewRef(Py_None)) < 0)
            return -1;
        numbers->freeSets.push_back(static_cast<uint32_t>(n));
    }
    return 0;
}

// Run after a store has made the cache longer than the trim count. It asks for one trim at idle
// time, and logs a critical message when the cache has grown far past the limit. With a trim count
// of 100 and no room, the trim is asked for from 101 entries and the message comes from 200. A
// trim count of 0 or less turns both off.
int DepCache_ScheduleIdleTrim(CScopeDependantCache *self) {
    if (self->_fTrimCount <= 0) return 0;
    rd::CRecencyDict *cache = CacheDict(self);
    if (!cache) return -1;
    Py_ssize_t n = RecencyLength(self->_fCache);
    if (n < 0) return -1;
    // The room is taken again only when the one the last trim left is short.
    Py_ssize_t twice = 2 * static_cast<Py_ssize_t>(self->_fTrimCount);
    // Say the trim count is 100, the remembered room 0 and the cache holds 200 entries. The room
    // is measured again here, and if it is now 50 the test below needs 250 entries, so nothing is
    // logged.
    if (n >= twice + self->_fTrimRoom)
        self->_fTrimRoom = LargestInnerDict(self->_fCacheKeysForLoc, nullptr);
    if (n >= twice + self->_fTrimRoom) {
        // Any "%" of the name is doubled: the text is used as a format.
        PyRtRef name(PyObject_Str(self->fName ? self->fName : Py_None));
        PyRtRef escaped(name ? PyObject_CallMethod(name.get(), "replace", "ss", "%", "%%")
                             : nullptr);
        PyRtRef msg(escaped ? PyUnicode_FromFormat("CScopeDependantCache(%U has > 2 * trim count "
                                                   "items",
                                                   escaped.get())
                            : nullptr);
        PyRtRef args(msg ? PyTuple_Pack(1, msg.get()) : nullptr);
        if (!args || CallCriticalLog(args.get()) < 0) return -1;
    }
    // The tag doubles as the "already asked for" mark, so a run of stores leads to one pending
    // callback instead of one for each store. py_CB_IdleTrim and Clear set it back to None.
    if ((self->__fIdleTrimTag == Py_None || !self->__fIdleTrimTag) &&
        n > static_cast<Py_ssize_t>(self->_fTrimCount)) {
        PyObject *tgtk = ModuleGlobal(PYRT_NAME("tgtk"));
        if (!tgtk) return -1;
        // Looked up by name on the object, so a subclass's method of that name is the one called.
        // The bound method also holds a reference to the cache for as long as the callback is
        // kept.
        PyRtRef cb(PyObject_GetAttr(reinterpret_cast<PyObject *>(self),
                                    PYRT_NAME("_CScopeDependantCache__CB_IdleTrim")));
        PyRtRef tag(cb ? PyObject_CallMethodOneArg(tgtk, PYRT_NAME("idle_add"), cb.get())
                       : nullptr);
        if (!tag) return -1;
        // Kept so that Clear can hand it to idle_remove.
        StoreRef(&self->__fIdleTrimTag, tag.get());
    }
    return 0;
}

// Evicts entries from the end of the recency dictionary until the limit is met, taking each key
// out of the index too. A default trim with a trim count of 100 and a room of 40 does nothing
// below 140 entries, then goes down to 115, which is 75 + 40. An explicit count of 10 uses no
// room: from 10 entries on it goes down to 7. Stopping at three quarters leaves space for new
// stores before the next trim is due.
static int DepCache_Trim(CScopeDependantCache *self, int64_t count) {
    int64_t effective = count > 0 ? count : self->_fTrimCount;
    if (!CacheDict(self)) return -1;
    Py_ssize_t n = RecencyLength(self->_fCache);
    if (n < 0) return -1;
    // Room can only raise the threshold, so a cache below the plain count is done here without
    // measuring the index. The remembered room then stays as it was.
    if (n < effective) return 0;
    // The default limit leaves room beside it for the most scopes of one
    // location that cached values were computed from: values computed from
    // one file with more scopes than the limit would otherwise evict one
    // another while its scans ask for them again, and its analysis grew with
    // the square of its size.
    int64_t room =
        count > 0 || effective <= 0 ? 0 : LargestInnerDict(self->_fCacheKeysForLoc, nullptr);
    // Remembered for DepCache_ScheduleIdleTrim. A trim to an explicit count takes no room and so
    // must not overwrite it with 0.
    if (count <= 0) self->_fTrimRoom = room;
    if (n < effective + room) return 0;
    // A negative limit would never be reached: such a trim empties the cache.
    int64_t limit = effective > 0 ? (3 * effective) / 4 + room : 0;
    rd::CRecencyDict *cache = CacheDict(self);
    // The length is read anew each round, since discarding from the index can run Python code that
    // changes the cache.
    while (RecencyLength(self->_fCache) > limit) {
        // `item` owns the key and the entry, which are borrowed from it below, and keeps them
        // alive after they have left the dictionary. None means there was nothing left to pop.
        PyRtRef item(cache->vtab->PopLastItem(cache));
        if (!item) return -1;
        if (item.get() == Py_None) break;
        PyObject *key = PyTuple_GET_ITEM(item.get(), 0);
        PyObject *entry = PyTuple_GET_ITEM(item.get(), 1);
        // An entry of another shape carries no scopes, so there is nothing to take out of the
        // index for it.
        if (!PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) != 2) continue;
        if (DepCache_DiscardKeysFromKeysForLoc(self, key, PyTuple_GET_ITEM(entry, 1)) < 0)
            return -1;
    }
    return 0;
}

// Returns the stored (value, scopes) tuple, or (None, empty frozenset) on a miss, so that callers
// can unpack the result without a test. A stored None with no scopes therefore looks the same as a
// miss.
static PyObject *DepCache_LookupInCache(CScopeDependantCache *self, PyObject *key) {
    rd::CRecencyDict *cache = CacheDict(self);
    if (!cache) return nullptr;
    PyObject *found = RecencyGet(self->_fCache, key, 1);
    // Null with an exception set is a real failure, such as an unhashable key, and is passed on by
    // the return below.
    if (!found && !PyErr_Occurred()) return PyTuple_Pack(2, Py_None, gEmptyFrozenset);
    return found;
}

// The shared (frozenset, keys) entry of a set equal to `scopes_seen`, new
// reference; the set is filed in the index when it is new. An empty set is
// shared by nothing and indexed nowhere: (frozenset, None).
static PyObject *SharedScopes(CScopeDependantCache *self, PyObject *scopes_seen) {
    PyRtRef scopes(PyFrozenSet_CheckExact(scopes_seen) ? Py_NewRef(scopes_seen)
                                                       : PyFrozenSet_New(scopes_seen));
    if (!scopes) return nullptr;
    PyObject *shared = self->_fSharedScopes;
    if (!shared || !PyDict_Check(shared) || PySet_GET_SIZE(scopes.get()) == 0)
        return PyTuple_Pack(2, scopes.get(), Py_None);
    PyObject *found = PyDict_GetItemWithError(shared, scopes.get());
    if (found) return Py_NewRef(found);
    if (PyErr_Occurred()) return nullptr;
    PyObject *by_number = ByNumber(self);
    PairSets *numbers = by_number ? PairsOf(self) : nullptr;
    if (!numbers) return nullptr;
    size_t next = static_cast<size_t>(PyList_GET_SIZE(by_number));
    uint32_t n = TakeNumber(&numbers->freeSets, &next);
    PyRtRef keys(PySet_New(nullptr));
    PyRtRef number(keys ? PyLong_FromUnsignedLong(n) : nullptr);
    PyRtRef entry(number ? PyTuple_Pack(3, scopes.get(), keys.get(), number.get()) : nullptr);
    int placed = -1;
    if (entry) {
        placed = static_cast<Py_ssize_t>(n) < PyList_GET_SIZE(by_number)
                     ? PyList_SetItem(by_number, n, Py_NewRef(entry.get()))
                     : PyList_Append(by_number, entry.get());
    }
    if (placed < 0) {
        numbers->freeSets.push_back(n);
        return nullptr;
    }
    if (PyDict_SetItem(shared, scopes.get(), entry.get()) < 0 ||
        IndexSharedSet(self, entry.get(), 1) < 0)
        return nullptr;
    return entry.release();
}

static int DepCache_AddToCache(CScopeDependantCache *self, PyObject *key, PyObject *value,
                               PyObject *scopes_seen) {
    if (self->vtab->_AssertValid(self) < 0) return -1;
    PyRtRef shared(SharedScopes(self, scopes_seen));
    if (!shared) return -1;
    PyObject *scopes = PyTuple_GET_ITEM(shared.get(), 0);
    PyObject *keys = PyTuple_GET_ITEM(shared.get(), 1);
    PyRtRef entry(PyTuple_Pack(2, value, scopes));
    if (!entry || !CacheDict(self)) return -1;
    PyRtRef old(RecencyGet(self->_fCache, key, 1));
    if (!old && PyErr_Occurred()) return -1;
    int equal = 0;
    if (old) {
        equal = PyObject_RichCompareBool(old.get(), entry.get(), Py_EQ);
        if (equal < 0) return -1;
    }
    // The key joins the keys of its set first: a set shared just now is
    // indexed already, and this key is its only holder.
    if (keys != Py_None && PySet_Add(keys, key) < 0) return -1;
    if (equal) return 0;
    if (DepCache_MaybeLogKey(self, "Setting key in {} cache: {}", key) < 0) return -1;
    self->fModified = 1;
    if (RecencySet(self->_fCache, key, entry.get(), 1) < 0) return -1;
    if (old && PyTuple_Check(old.get()) && PyTuple_GET_SIZE(old.get()) == 2) {
        PyObject *prev = PyTuple_GET_ITEM(old.get(), 1);
        if (prev != scopes && self->vtab->__DiscardKeysFromKeysForLoc(self, key, prev) < 0)
            return -1;
    }
    if (!old && self->_fTrimCount > 0 &&
        RecencyLength(self->_fCache) > static_cast<Py_ssize_t>(self->_fTrimCount) &&
        self->vtab->__ScheduleIdleTrim(self) < 0)
        return -1;
    return self->vtab->_AssertValid(self);
}

// Pops the entry and uses the scopes stored in it to find the key sets to clean, so the caller
// need not know them. A key without an entry is no error and leaves the index untouched.
static int DepCache_RemoveFromCache(CScopeDependantCache *self, PyObject *key) {
    if (self->vtab->_AssertValid(self) < 0 || !CacheDict(self)) return -1;
    PyRtRef entry(RecencyPop(self->_fCache, key));
    if (!entry) return -1;
    if (entry.get() == Py_None) return 0;
    if (PyTuple_Check(entry.get()) && PyTuple_GET_SIZE(entry.get()) == 2 &&
        self->vtab->__DiscardKeysFromKeysForLoc(self, key, PyTuple_GET_ITEM(entry.get(), 1)) < 0)
        return -1;
    return self->vtab->_AssertValid(self);
}

// The initializers go by position, so their order has to follow the member order of
// CScopeDependantCache_Table. Code that calls through self->vtab uses whichever table the object
// carries, while direct calls, such as the discard in DepCache_Trim, stay with the function named.
const CScopeDependantCache_Table kDependantCacheTable = {
    DepCache_ScheduleIdleTrim,
    DepCache_InvalidateSingleScopeKey,
    DepCache_ScopeKeysDifferenceUpdate,
    DepCache_DiscardKeysFromKeysForLoc,
    DepCache_GetDependentKeys,
    DepCache_InvalidateScopes,
    DepCache_InvalidateScopesInChangedDict,
    DepCache_Trim,
    DepCache_LookupInCache,
    DepCache_AddToCache,
    DepCache_RemoveFromCache,
    DepCache_AssertValid,
    DepCache_AssertValidImpl,
};

// ---------------------------------------------------------------------------
// Construction and the Python-visible methods

static int ClassConnect(PyObject *list, PyObject *cls, const char *signal, PyObject *handler) {
    // The class is kept beside the value class_connect returned, because py_destroy needs both to
    // undo the connection.
    PyRtRef rec(PyObject_CallMethod(cls, "class_connect", "sO", signal, handler));
    PyRtRef pair(rec ? PyTuple_Pack(2, cls, rec.get()) : nullptr);
    return pair ? PyList_Append(list, pair.get()) : -1;
}

static int DepCache_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 2, "name", "cache_size", "watch_for_changes",
                 "track_incomplete_changes");
    PyObject *a[4];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    CScopeDependantCache *self = AsCache(o);
    if (a[0] != Py_None && !PyUnicode_Check(a[0])) return PyRt_RaiseExpected("unicode", a[0]);
    int size, watch = 1, track = 0;
    if (PyRt_IndexAsInt(a[1], &size) < 0) return -1;
    if ((a[2] && PyRt_AsTruth(a[2], &watch) < 0) || (a[3] && PyRt_AsTruth(a[3], &track) < 0))
        return -1;
    PyRtRef cache(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(rd::CRecencyDict_Type)));
    PyRtRef by_loc(cache ? PyDict_New() : nullptr);
    PyRtRef shared(by_loc ? PyDict_New() : nullptr);
    PyRtRef by_number(shared ? PyList_New(0) : nullptr);
    PyRtRef pair_sets(by_number ? NewPairSets() : nullptr);
    PyRtRef conns(pair_sets ? PyList_New(0) : nullptr);
    if (!conns) return -1;
    StoreRef(&self->_fCache, cache.get());
    StoreRef(&self->fName, a[0]);
    self->fModified = 0;
    self->_fEnableValidityChecks = 0;
    StoreRef(&self->__fIdleTrimTag, Py_None);
    self->_fTrackIncompleteChanges = track;
    self->_fTrimCount = size;
    self->_fTrimRoom = 0;
    StoreRef(&self->fLogIfInKeyRepr, Py_None);
    StoreRef(&self->_fCacheKeysForLoc, by_loc.get());
    StoreRef(&self->_fSharedScopes, shared.get());
    StoreRef(&self->_fSharedByNumber, by_number.get());
    StoreRef(&self->_fPairSets, pair_sets.get());
    PyRtRef analysis(PyImport_ImportModule("duvadera.analysis"));
    PyRtRef manager(analysis ? PyImport_ImportModule("duvadera.manager") : nullptr);
    if (!manager) return -1;
    StoreRef(&self->__fClassConnList, conns.get());
    if (!watch) return 0;
    PyObject *tgtk = ModuleGlobal(PYRT_NAME("tgtk"));
    if (!tgtk) return -1;
    PyRtRef factory(PyObject_GetAttr(manager.get(), PYRT_NAME("CAnalysisFactory")));
    PyRtRef ana_cls(factory ? PyObject_GetAttr(analysis.get(), PYRT_NAME("CDuVaderaAnalysis"))
                            : nullptr);
    if (!ana_cls) return -1;
    PyRtRef on_import(
        PyObject_GetAttrString(o, "_CScopeDependantCache__CB_ImportResolutionChanged"));
    PyRtRef wrapped(
        on_import ? PyObject_CallMethodOneArg(tgtk, PYRT_NAME("NoArgCallback"), on_import.get())
                  : nullptr);
    PyRtRef on_logicals(
        wrapped ? PyObject_GetAttrString(o, "_CScopeDependantCache__CB_ScopeLogicalsModified")
                : nullptr);
    PyRtRef on_records(
        on_logicals ? PyObject_GetAttrString(o, "_CScopeDependantCache__CB_ScopeRecordModified")
                    : nullptr);
    if (!on_records) return -1;
    if (ClassConnect(conns.get(), factory.get(), "import-resolution-changed", wrapped.get()) < 0 ||
        ClassConnect(conns.get(), ana_cls.get(), "scope-logicals-modified", on_logicals.get()) <
            0 ||
        ClassConnect(conns.get(), reinterpret_cast<PyObject *>(&CInfoCache_TypeObj),
                     "scopes-modified", on_records.get()) < 0)
        return -1;
    return 0;
}

static int DepCache_Clear(CScopeDependantCache *self) {
    rd::CRecencyDict *cache = CacheDict(self);
    if (!cache) return -1;
    if (self->fLogIfInKeyRepr && self->fLogIfInKeyRepr != Py_None) {
        PyRtRef keys(PyObject_CallMethod(self->_fCache, "keys", nullptr));
        PyRtRef list(keys ? PySequence_List(keys.get()) : nullptr);
        if (!list) return -1;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i)
            if (DepCache_MaybeLogKey(self, "Clearing {} cache that contains {}",
                                     PyList_GET_ITEM(list.get(), i)) < 0)
                return -1;
    }
    PyRtRef r(PyObject_CallMethod(self->_fCache, "clear", nullptr));
    if (!r) return -1;
    PyObject *by_loc = KeysForLoc(self);
    if (!by_loc) return -1;
    PyDict_Clear(by_loc);
    if (self->_fSharedScopes && PyDict_Check(self->_fSharedScopes))
        PyDict_Clear(self->_fSharedScopes);
    PyObject *by_number = ByNumber(self);
    PairSets *numbers = by_number ? PairsOf(self) : nullptr;
    if (!numbers || PyList_SetSlice(by_number, 0, PyList_GET_SIZE(by_number), nullptr) < 0)
        return -1;
    numbers->Reset();
    if (self->__fIdleTrimTag && self->__fIdleTrimTag != Py_None) {
        PyObject *tgtk = ModuleGlobal(PYRT_NAME("tgtk"));
        if (!tgtk) return -1;
        PyRtRef tag(Py_NewRef(self->__fIdleTrimTag));
        StoreRef(&self->__fIdleTrimTag, Py_None);
        PyRtRef done(PyObject_CallMethodOneArg(tgtk, PYRT_NAME("idle_remove"), tag.get()));
        if (!done) return -1;
    }
    return 0;
}

// Disconnects first and clears afterwards, so that signals no longer reach the cache once it is
// emptied. An error from a disconnect ends the method before the clear.
static PyObject *py_destroy(PyObject *self, PyObject *const *) {
    CScopeDependantCache *c = AsCache(self);
    if (c->__fClassConnList && PyList_Check(c->__fClassConnList)) {
        // Walks a copy, since class_disconnect may run Python code that touches the list.
        PyRtRef conns(PySequence_List(c->__fClassConnList));
        if (!conns) return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(conns.get()); ++i) {
            PyObject *pair = PyList_GET_ITEM(conns.get(), i);
            if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) continue;
            PyRtRef r(PyObject_CallMethod(PyTuple_GET_ITEM(pair, 0), "class_disconnect", "O",
                                          PyTuple_GET_ITEM(pair, 1)));
            if (!r) return nullptr;
        }
    }
    // Called by name, so a subclass's Clear runs too.
    PyRtRef r(PyObject_CallMethod(self, "Clear", nullptr));
    if (!r) return nullptr;
    Py_RETURN_NONE;
}

static PyObject *py_Clear(PyObject *self, PyObject *const *) {
    return NoneOr(DepCache_Clear(AsCache(self)));
}

static PyObject *py_Trim(PyObject *self, PyObject *const *argv) {
    // Stands for a count that was left out. Trim treats 0 and the negatives alike, as the trim
    // count.
    int64_t count = -1;
    if (argv[0] && PyRt_IndexAsInt64(argv[0], &count) < 0) return nullptr;
    return NoneOr(AsCache(self)->vtab->Trim(AsCache(self), count));
}

static PyObject *py_LookupInCache(PyObject *self, PyObject *const *argv) {
    return AsCache(self)->vtab->LookupInCache(AsCache(self), argv[0]);
}

static PyObject *py_AddToCache(PyObject *self, PyObject *const *argv) {
    return NoneOr(AsCache(self)->vtab->AddToCache(AsCache(self), argv[0], argv[1], argv[2]));
}

static PyObject *py_RemoveFromCache(PyObject *self, PyObject *const *argv) {
    return NoneOr(AsCache(self)->vtab->RemoveFromCache(AsCache(self), argv[0]));
}

static PyObject *py_CB_IdleTrim(PyObject *self, PyObject *const *) {
    CScopeDependantCache *c = AsCache(self);
    // Reset before trimming, so that a store made during the trim can ask for another one. The tag
    // is not passed to idle_remove here, so this relies on the callback running once for each
    // request.
    StoreRef(&c->__fIdleTrimTag, Py_None);
    return NoneOr(c->vtab->Trim(c, -1));
}

// The index as location -> scope name -> the shared frozensets filed under
// the pair, for checks.
static PyObject *py_IndexView(PyObject *self, PyObject *const *) {
    CScopeDependantCache *c = AsCache(self);
    PyObject *index = KeysForLoc(c);
    PyObject *by_number = index ? ByNumber(c) : nullptr;
    PairSets *numbers = by_number ? PairsOf(c) : nullptr;
    if (!numbers) return nullptr;
    PyRtRef hold(Py_NewRef(c->_fPairSets)), hold_list(Py_NewRef(by_number));
    PyRtRef snapshot(PyDict_Items(index));
    PyRtRef view(snapshot ? PyDict_New() : nullptr);
    if (!view) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.get()); ++i) {
        PyObject *item = PyList_GET_ITEM(snapshot.get(), i);
        PyObject *loc_dict = PyTuple_GET_ITEM(item, 1);
        if (!PyDict_Check(loc_dict)) return PyRt_RaiseExpected("dict", loc_dict), nullptr;
        PyRtRef scopes(PyDict_New());
        if (!scopes || PyDict_SetItem(view.get(), PyTuple_GET_ITEM(item, 0), scopes.get()) < 0)
            return nullptr;
        PyObject *scope, *number;
        Py_ssize_t pos = 0;
        while (PyDict_Next(loc_dict, &pos, &scope, &number)) {
            long long p = NumberOf(number);
            if (p < 0) return nullptr;
            PyRtRef sets(PySet_New(nullptr));
            if (!sets || PyDict_SetItem(scopes.get(), scope, sets.get()) < 0) return nullptr;
            if (static_cast<size_t>(p) >= numbers->setsOfPair.size()) continue;
            for (uint32_t n : numbers->setsOfPair[static_cast<size_t>(p)].Numbers()) {
                if (static_cast<Py_ssize_t>(n) >= PyList_GET_SIZE(by_number)) continue;
                PyObject *entry = PyList_GET_ITEM(by_number, n);
                if (PyTuple_Check(entry) && PySet_Add(sets.get(), PyTuple_GET_ITEM(entry, 0)) < 0)
                    return nullptr;
            }
        }
    }
    return view.release();
}

static PyRtFunctionDef kCacheMethods[] = {
    PYRT_FUNC("destroy", "", py_destroy, "Removes the signal connections and empties the cache."),
    PYRT_FUNC("Clear", "", py_Clear, "Empties the cache and cancels a pending idle trim."),
    PYRT_FUNC("Trim", "count=-1", py_Trim, "Trims now; a count of 0 or less means the trim count."),
    PYRT_FUNC("LookupInCache", "key", py_LookupInCache, "(value, scopes seen) of a key."),
    PYRT_FUNC("AddToCache", "key, value, scopes_seen", py_AddToCache,
              "Stores a value with the scopes it was computed from."),
    PYRT_FUNC("RemoveFromCache", "key", py_RemoveFromCache, "Removes a key's value."),
    PYRT_FUNC("_CScopeDependantCache__CB_IdleTrim", "", py_CB_IdleTrim, "The idle trim."),
    PYRT_FUNC("_IndexView", "", py_IndexView,
              "The index as location -> scope name -> the shared sets filed under it."),
    PYRT_FUNC_END,
};

static const PyRtField kCacheFields[] = {
    PYRT_FIELD(CScopeDependantCache, fName, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeDependantCache, _fCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeDependantCache, fModified, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeDependantCache, _fTrackIncompleteChanges, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD_NAMED(CScopeDependantCache, __fIdleTrimTag, "_CScopeDependantCache__fIdleTrimTag",
                     PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeDependantCache, _fTrimCount, PYRT_F_INT32, PYRT_F_READONLY),
    PYRT_FIELD(CScopeDependantCache, _fCacheKeysForLoc, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD_NAMED(CScopeDependantCache, __fClassConnList,
                     "_CScopeDependantCache__fClassConnList", PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeDependantCache, _fSharedScopes, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeDependantCache, _fSharedByNumber, PYRT_F_OBJECT,
               PYRT_F_READONLY | PYRT_F_PRIVATE),
    PYRT_FIELD(CScopeDependantCache, _fPairSets, PYRT_F_OBJECT, PYRT_F_READONLY | PYRT_F_PRIVATE),
    PYRT_FIELD(CScopeDependantCache, fLogIfInKeyRepr, PYRT_F_STR, 0),
    PYRT_FIELD(CScopeDependantCache, _fEnableValidityChecks, PYRT_F_BOOL, 0),
    PYRT_FIELDS_END,
};

static PyRtClassDef kCacheClass = {
    .name = "CScopeDependantCache",
    .size = sizeof(CScopeDependantCache),
    .doc =
        "CScopeDependantCache(name, cache_size, watch_for_changes=True, "
        "track_incomplete_changes=False)\n--\n\n Initialize -- the name is for debugging "
        "purposes ",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(CScopeDependantCache, vtab),
    .table = &kDependantCacheTable,
    .table_desc = &CScopeDependantCache_Table_desc,
    .fields = kCacheFields,
    .methods = kCacheMethods,
    .slots = PYRT_CLASS_SLOTS(kCacheClass),
};

// tp_init is filled in before the type is made ready, and the invalidation methods are added after
// that, once the type exists to take them.
int ReadyDependantCacheClass(PyObject *m) {
    CScopeDependantCache_TypeObj.tp_init = DepCache_tp_init;
    if (PyRt_ReadyClass(m, &CScopeDependantCache_TypeObj, &kCacheClass) < 0) return -1;
    return PyRt_AddMethods(&CScopeDependantCache_TypeObj, kInvalidateMethods);
}

}  // namespace duvadera::scoperecord::impl
