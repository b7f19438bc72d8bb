// The queue dump: every single queue with its locations and scope names, then
// both parks, each bounded by a limit.
#include "duvadera/scanscheduler/internal.h"

namespace duvadera::scanscheduler {

namespace rd = duvadera::recencydict;

namespace {

// Turns queue and park contents into text, handing each line to the Python callable `write` and
// passing any failure up as -1. The struct borrows both pointers, so the caller must keep them
// alive while it is in use. The converted limit is cached here, so the queues and both parks share
// a single conversion.
struct Dump {
    PyObject *write;
    PyObject *limit_obj;
    Py_ssize_t limit = 0;
    bool have_limit = false;

    // The limit, converted at its first comparison (a None limit fails there).
    int Limit(Py_ssize_t *out) {
        if (!have_limit) {
            if (PyRt_IndexAsSsize(limit_obj, &limit) < 0) return -1;
            have_limit = true;
        }
        *out = limit;
        return 0;
    }

    // Takes ownership of `text` and releases it even when the write fails. A null `text` means
    // formatting already failed with an exception set, so callers can pass a PyUnicode_FromFormat
    // result straight in.
    int Line(PyObject *text) {
        if (!text) return -1;
        PyRtRef r(PyObject_CallOneArg(write, text));
        Py_DECREF(text);
        return r ? 0 : -1;
    }
    int Line(const char *text) { return Line(PyUnicode_FromString(text)); }

    // One location's block; the lines that count against the limit, or -1.
    Py_ssize_t ForLoc(PyObject *loc, PyObject *name_list, Py_ssize_t loc_limit) {
        if (Line(PyUnicode_FromFormat("  %R\n", loc)) < 0) return -1;
        // The location line itself counts. With loc_limit 3 and four names, this writes the
        // location, two names and the "..." line, then returns 3; the "..." is not counted.
        Py_ssize_t count = 1;
        PyRtRef it(PyObject_GetIter(name_list));
        if (!it) return -1;
        while (PyObject *next = PyIter_Next(it.get())) {
            PyRtRef name(next);
            if (count >= loc_limit) return Line("    ...\n") < 0 ? -1 : count;
            if (Line(PyUnicode_FromFormat("    %S\n", next)) < 0) return -1;
            ++count;
        }
        // PyIter_Next returns null both at the end and on error, so only the pending exception
        // tells them apart.
        return PyErr_Occurred() ? -1 : count;
    }

    int Queue(PyObject *queue, Py_ssize_t *count) {
        rd::CRecencyDict *d = QueueDict(queue);
        if (!d) return -1;
        auto *single = reinterpret_cast<_CSingleScanQueue *>(queue);
        // `write` can run arbitrary Python code that changes the scheduler, so the queue, the
        // current item and its key and value are each held by a reference while lines go out.
        PyRtRef held(Py_NewRef(queue));
        if (Line(PyUnicode_FromFormat(" Scan queue for %S; priority=%zd count=%zd\n",
                                      single->fScanName, single->fPriority,
                                      PyDict_GET_SIZE(d->fDict))) < 0)
            return -1;
        PyRtRef item(Py_NewRef(d->fFirst));
        for (;;) {
            Py_ssize_t limit;
            if (Limit(&limit) < 0) return -1;
            // `count` runs on across queues, so once it reaches the limit every later queue still
            // gets its header, followed only by "  ...". Headers are not counted.
            if (*count >= limit) return Line("  ...\n");
            if (item.get() == Py_None) return 0;
            if (!PyObject_TypeCheck(item.get(), rd::CRecencyDictItem_Type))
                return PyRt_RaiseCannotConvert(item.get(), rd::CRecencyDictItem_Type);
            auto *entry = reinterpret_cast<rd::CRecencyDictItem *>(item.get());
            PyRtRef loc(Py_NewRef(entry->key)), names(Py_NewRef(entry->val));
            Py_ssize_t lines = ForLoc(loc.get(), names.get(), limit - *count);
            if (lines < 0) return -1;
            *count += lines;
            // The link is read before reset drops the current item, and only after its lines are
            // written, so the walk follows the chain as it stands then.
            item.reset(Py_NewRef(entry->next));
        }
    }

    // A park's section: its header, the first `limit` members, "  ..." when
    // it holds `limit` or more.
    int Park(PyObject *members, PyObject *header, const char *format) {
        if (Line(header) < 0) return -1;
        Py_ssize_t limit;
        if (Limit(&limit) < 0) return -1;
        // Copies a dict's keys or a set's elements, so writes that alter the park cannot disturb
        // the loop.
        PyRtRef list(PySequence_List(members));
        if (!list) return -1;
        Py_ssize_t n = PyList_GET_SIZE(list.get());
        for (Py_ssize_t i = 0; i < n && i < limit; ++i)
            if (Line(PyUnicode_FromFormat(format, PyList_GET_ITEM(list.get(), i))) < 0) return -1;
        return n >= limit ? Line("  ...\n") : 0;
    }
};

}  // namespace

PyObject *_CScanQueue_PrintScanQueues(_CScanQueue *self, PyObject *write, PyObject *limit) {
    PyRtRef writer;
    if (write == Py_None) {
        // Looks up stdout on each call, so a replaced sys.stdout is honoured.
        PyObject *sys = ModuleGlobal(PYRT_NAME("sys"));
        PyRtRef out(sys ? PyObject_GetAttr(sys, PYRT_NAME("stdout")) : nullptr);
        writer.reset(out ? PyObject_GetAttr(out.get(), PYRT_NAME("write")) : nullptr);
        if (!writer) return nullptr;
    } else {
        writer.reset(Py_NewRef(write));
    }
    PyRtRef limit_obj(limit ? Py_NewRef(limit) : PyLong_FromLong(100));
    if (!limit_obj) return nullptr;
    Dump dump = {writer.get(), limit_obj.get()};
    if (dump.Line("_CScanQueue contents:\n") < 0) return nullptr;
    PyRtRef queues(Py_XNewRef(CheckedList(self->_fOrderedQueues)));
    if (!queues) return nullptr;
    // Iterates over a copy because a write may change the ordered list midway.
    PyRtRef snapshot(PySequence_List(queues.get()));
    if (!snapshot) return nullptr;
    Py_ssize_t count = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.get()); ++i)
        if (dump.Queue(PyList_GET_ITEM(snapshot.get(), i), &count) < 0) return nullptr;
    PyRtRef park(Py_XNewRef(CheckedDict(self->_fWaitingForInspectByLoc)));
    if (!park) return nullptr;
    // An empty park prints nothing, not even a header. Otherwise the header gives the full size
    // even when the limit cuts the listing short, and each park gets the whole limit, regardless
    // of `count`.
    if (PyDict_GET_SIZE(park.get()) != 0 &&
        dump.Park(park.get(),
                  PyUnicode_FromFormat("Waiting for %zd remote files to be inspected\n",
                                       PyDict_GET_SIZE(park.get())),
                  "  File: %R\n") < 0)
        return nullptr;
    PyRtRef data(Py_XNewRef(CheckedSet(self->_fScanItemsWaitingForData)));
    if (!data) return nullptr;
    if (PySet_GET_SIZE(data.get()) != 0 &&
        dump.Park(
            data.get(),
            PyUnicode_FromFormat("Waiting for remote on %zd scans\n", PySet_GET_SIZE(data.get())),
            "  Scan: %R\n") < 0)
        return nullptr;
    Py_RETURN_NONE;
}

}  // namespace duvadera::scanscheduler
