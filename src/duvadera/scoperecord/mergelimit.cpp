// The limit of records merged into one target scope, and which of a scan's
// records keep their place in a full one. A function that every module
// calls would otherwise merge a record from each caller, and an edit of it
// would redo them all. The records kept depend only on their makers, never
// on when each came: an analysis stores the same ones whatever order its
// scans run in, and a reused database the ones a fresh analysis stores.
#include "duvadera/scoperecord/internal.h"

namespace duvadera::scoperecord::impl {

// The maker's place among the makers of one target: its file, its scope,
// then the file of the record (a target merges records of several files).
static PyObject *MakerOrder(CScopeRecordKey *k) {
    PyRtRef maker_url(PyObject_GetAttr(k->scanned_loc, PYRT_NAME("fUrl")));
    PyRtRef for_url(maker_url ? PyObject_GetAttr(k->for_loc, PYRT_NAME("fUrl")) : nullptr);
    if (!for_url) return nullptr;
    return PyTuple_Pack(4, maker_url.get(), k->scanned_scope, for_url.get(),
                        reinterpret_cast<PyObject *>(k));
}

PyObject *KeysBeyondMergeLimitImpl(PyObject *keys, PyObject *extra, PyObject *scan_name) {
    Py_ssize_t n = PyObject_Size(keys);
    if (n < 0) return nullptr;
    PyRtRef beyond(PyList_New(0));
    if (!beyond || n + (extra != Py_None) <= kMaxMergedRecords) return beyond.release();
    PyRtRef ranked(PyList_New(0));
    PyRtRef it(ranked ? PyObject_GetIter(keys) : nullptr);
    if (!it) return nullptr;
    // The records of other scans (the scope's own) hold one place first,
    // however many they are: an instance scope merges those of its class's
    // methods, which come and go as the analysis goes on, and a room that
    // shrank with them would keep the records that came while it was wide.
    Py_ssize_t room = kMaxMergedRecords;
    bool others = false;
    auto rank = [&](PyObject *key) -> int {
        if (!IsKey(key)) return PyRt_RaiseCannotConvert(key, &CScopeRecordKey_TypeObj);
        CScopeRecordKey *k = reinterpret_cast<CScopeRecordKey *>(key);
        int ours = PyObject_RichCompareBool(k->scan_name, scan_name, Py_EQ);
        if (ours <= 0) {
            if (ours == 0 && !others) {
                others = true;
                --room;
            }
            return ours;
        }
        PyRtRef order(MakerOrder(k));
        return order ? PyList_Append(ranked.get(), order.get()) : -1;
    };
    bool extra_seen = extra == Py_None;
    while (PyObject *key = PyIter_Next(it.get())) {
        PyRtRef hold(key);
        if (!extra_seen) {
            int same = PyObject_RichCompareBool(key, extra, Py_EQ);
            if (same < 0) return nullptr;
            extra_seen = same;
        }
        if (rank(key) < 0) return nullptr;
    }
    if (PyErr_Occurred() || (!extra_seen && rank(extra) < 0)) return nullptr;
    // Keys differ in their makers' places before the key itself is reached.
    if (PyList_Sort(ranked.get()) < 0) return nullptr;
    Py_ssize_t total = PyList_GET_SIZE(ranked.get());
    for (Py_ssize_t i = room > 0 ? room : 0; i < total; ++i) {
        PyObject *order = PyList_GET_ITEM(ranked.get(), i);
        if (PyList_Append(beyond.get(), PyTuple_GET_ITEM(order, 3)) < 0) return nullptr;
    }
    return beyond.release();
}

}  // namespace duvadera::scoperecord::impl
