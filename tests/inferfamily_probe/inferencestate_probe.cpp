// The probe's share for duvadera.inferencestate: contexts and the result
// cache driven natively through their method tables, as the inference
// modules drive them, the pool popped as the core's new-context operation
// pops it, the clock swapped, and the context churn of the benchmark.
#include <chrono>
#include <cstring>

#include "duvadera/inferfamily.h"

namespace {

namespace is = duvadera::inferencestate;
namespace qo = duvadera::_quickops;

bool CheckCtx(PyObject *o) {
    if (PyObject_TypeCheck(o, is::CInferContext_Type)) return true;
    PyErr_SetString(PyExc_TypeError, "not a context");
    return false;
}
is::CInferContext *Ctx(PyObject *o) {
    return reinterpret_cast<is::CInferContext *>(o);
}

// Replaces the clock every module reads (_quickops' saved time function);
// returns the one it replaced.
PyObject *py_set_time_func(PyObject *, PyObject *const *a) {
    PyObject *old = *qo::TimeFunc;
    *qo::TimeFunc = Py_NewRef(a[0]);
    return old;
}

// A context as the core's new-context operation makes one: the last of the
// pool (or a new object), initialised through the table with a leading part
// of _Init's arguments: (end_time, terms, parent, logger).
PyObject *py_context_from_pool(PyObject *, PyObject *const *a) {
    PyObject *pool = *is::_gUnusedInferContextImpl;
    Py_ssize_t n = PyList_GET_SIZE(pool);
    PyObject *ctx;
    if (n > 0) {
        ctx = Py_NewRef(PyList_GET_ITEM(pool, n - 1));
        if (PyList_SetSlice(pool, n - 1, n, nullptr) < 0) {
            Py_DECREF(ctx);
            return nullptr;
        }
    } else {
        ctx = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(is::CInferContext_Type));
        if (!ctx) return nullptr;
    }
    is::CInferContext__Init_opt opt = {};
    opt.n = 4;
    opt.end_time = PyFloat_AsDouble(a[0]);
    opt.fTermsLookedFor = a[1];
    opt.parent_ctx = a[2];
    opt.logger = a[3];
    PyObject *r =
        opt.end_time == -1.0 && PyErr_Occurred() ? nullptr : Ctx(ctx)->vtab->_Init(Ctx(ctx), &opt);
    if (!r) {
        Py_DECREF(ctx);
        return nullptr;
    }
    Py_DECREF(r);
    return ctx;
}

// Slots with arguments, through the table: the Python forms' conversions
// are not on this path.
PyObject *py_ctx_native(PyObject *, PyObject *const *a) {
    if (!CheckCtx(a[0])) return nullptr;
    is::CInferContext *c = Ctx(a[0]);
    const char *op = PyUnicode_AsUTF8(a[1]);
    if (!op) return nullptr;
    PyObject *x = a[2] ? a[2] : Py_None;
    const auto *t = c->vtab;
    if (!strcmp(op, "SubContext")) {
        is::CInferContext_SubContext_opt opt = {1, PyObject_IsTrue(x)};
        return t->SubContext(c, &opt);
    }
    if (!strcmp(op, "MarkAsIncomplete")) return t->MarkAsIncomplete(c, x, nullptr);
    if (!strcmp(op, "AddToNeedsScan")) return t->AddToNeedsScan(c, x);
    if (!strcmp(op, "UpdateScopesSeen")) return t->UpdateScopesSeen(c, x);
    if (!strcmp(op, "Log")) return t->Log(c, x, nullptr);
    if (!strcmp(op, "OutOfTime")) return duvadera::familysupport::FlagToPython(t->OutOfTime(c));
    if (!strcmp(op, "Isolated")) return duvadera::familysupport::FlagToPython(t->__Isolated(c, x));
    if (!strcmp(op, "PrintCtxStack")) return PyLong_FromSsize_t(t->_PrintCtxStack(c));
    if (!strcmp(op, "Done")) return t->Done(c);
    return PyErr_Format(PyExc_KeyError, "no operation %s", op);
}

// The result cache through its table.
PyObject *py_cache_native(PyObject *, PyObject *const *a) {
    if (!PyObject_TypeCheck(a[0], is::CContextAwareCache_Type))
        return PyErr_Format(PyExc_TypeError, "not a cache");
    auto *cache = reinterpret_cast<is::CContextAwareCache *>(a[0]);
    const auto *t = reinterpret_cast<const is::CContextAwareCache_Table *>(cache->base.vtab);
    if (a[4]) {  // store
        is::CContextAwareCache_StoreCachedResult_opt opt = {1, PyObject_IsTrue(a[4])};
        return t->StoreCachedResult(cache, a[1], a[2], a[3], &opt);
    }
    return t->FindCachedResult(cache, a[1], a[3]);
}

// The benchmark's context churn, natively: `rounds` chains of `depth`
// contexts under `top` (its scopes seen emptied first), each child adding a new scope pair and
// asking for the time, the leaf marked incomplete, then every one handed back from the bottom up.
// Returns the seconds taken.
PyObject *py_ctx_churn(PyObject *, PyObject *const *a) {
    if (!CheckCtx(a[0])) return nullptr;
    Py_ssize_t depth = PyLong_AsSsize_t(a[1]), rounds = PyLong_AsSsize_t(a[2]);
    if ((depth == -1 || rounds == -1) && PyErr_Occurred()) return nullptr;
    if (depth < 1 || depth > 64) return PyErr_Format(PyExc_ValueError, "depth 1 to 64");
    PyObject *reason = a[3];
    PyObject *loc = a[4];
    // The scope names are made before the clock starts, as a caller has them.
    PyObject *names = PyList_New(0);
    for (Py_ssize_t i = 0; names && i < depth * rounds; ++i) {
        PyObject *s = PyUnicode_FromFormat("s%zd", i);
        if (!s || PyList_Append(names, s) < 0) Py_CLEAR(names);
        Py_XDECREF(s);
    }
    if (!names) return nullptr;
    is::CInferContext *chain[65];
    auto start = std::chrono::steady_clock::now();
    bool failed = false;
    const is::CInferContext_SubContext_opt plain = {1, 0};
    for (Py_ssize_t r = 0; r < rounds && !failed; ++r) {
        chain[0] = Ctx(a[0]);
        if (PySet_Clear(chain[0]->fScopesSeen) < 0) failed = true;
        Py_ssize_t made = 0;
        for (Py_ssize_t d = 1; d <= depth && !failed; ++d) {
            is::CInferContext *p = chain[d - 1];
            PyObject *child = p->vtab->SubContext(p, &plain);
            if (!child) {
                failed = true;
                break;
            }
            chain[d] = Ctx(child);
            made = d;
            PyObject *x = chain[d]->vtab->AddScopeSeen(chain[d], loc,
                                                       PyList_GET_ITEM(names, r * depth + d - 1));
            if (!x) failed = true;
            Py_XDECREF(x);
            if (!failed && chain[d]->vtab->OutOfTime(chain[d]) < 0) failed = true;
        }
        if (!failed) {
            PyObject *x = chain[made]->vtab->MarkAsIncomplete(chain[made], reason, nullptr);
            if (!x) failed = true;
            Py_XDECREF(x);
        }
        for (Py_ssize_t d = made; d >= 1; --d) {
            PyObject *x = failed ? Py_NewRef(Py_None) : chain[d]->vtab->Done(chain[d]);
            if (!x) failed = true;
            Py_XDECREF(x);
            Py_DECREF(reinterpret_cast<PyObject *>(chain[d]));
        }
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Py_DECREF(names);
    if (failed) return nullptr;
    return PyFloat_FromDouble(secs);
}

// The floor of that churn: the container and clock calls any implementation
// makes, through the C API without contexts. Per level: the pool's pop and
// append, two new sets and two new lists (released at the give-back), two
// clock reads, the scope pair and its adds up the chain. Seconds taken.
PyObject *py_ctx_churn_floor(PyObject *, PyObject *const *a) {
    Py_ssize_t depth = PyLong_AsSsize_t(a[0]), rounds = PyLong_AsSsize_t(a[1]);
    if ((depth == -1 || rounds == -1) && PyErr_Occurred()) return nullptr;
    if (depth < 1 || depth > 64) return PyErr_Format(PyExc_ValueError, "depth 1 to 64");
    PyObject *loc = a[2];
    PyObject *names = PyList_New(0);
    for (Py_ssize_t i = 0; names && i < depth * rounds; ++i) {
        PyObject *s = PyUnicode_FromFormat("s%zd", i);
        if (!s || PyList_Append(names, s) < 0) Py_CLEAR(names);
        Py_XDECREF(s);
    }
    PyObject *pool = names ? PyList_New(0) : nullptr;
    PyObject *top = pool ? PySet_New(nullptr) : nullptr;
    for (Py_ssize_t i = 0; top && i < depth; ++i) {
        PyObject *slot = PyTuple_New(0);
        if (!slot || PyList_Append(pool, slot) < 0) Py_CLEAR(top);
        Py_XDECREF(slot);
    }
    if (!top) {
        Py_XDECREF(names);
        Py_XDECREF(pool);
        return nullptr;
    }
    PyObject *sets[65], *held[65][4], *slots[65];
    bool failed = false;
    auto start = std::chrono::steady_clock::now();
    for (Py_ssize_t r = 0; r < rounds && !failed; ++r) {
        sets[0] = top;
        if (PySet_Clear(top) < 0) failed = true;
        for (Py_ssize_t d = 1; d <= depth && !failed; ++d) {
            Py_ssize_t n = PyList_GET_SIZE(pool);
            slots[d] = PyList_GET_ITEM(pool, n - 1);
            Py_SET_SIZE(pool, n - 1);
            double now = qo::GetNowTime();
            held[d][0] = PySet_New(nullptr);
            held[d][1] = PySet_New(nullptr);
            held[d][2] = PyList_New(0);
            held[d][3] = PyList_New(0);
            sets[d] = held[d][0];
            PyObject *pair = PyTuple_Pack(2, loc, PyList_GET_ITEM(names, r * depth + d - 1));
            for (Py_ssize_t up = d; pair && up >= 0; --up)
                if (PySet_Add(sets[up], pair) < 0) failed = true;
            Py_XDECREF(pair);
            if (qo::GetNowTime() < now || !pair) failed = true;
        }
        for (Py_ssize_t d = depth; d >= 1; --d) {
            for (PyObject *o : held[d]) Py_XDECREF(o);
            if (PyList_Append(pool, slots[d]) < 0) failed = true;
            Py_DECREF(slots[d]);
        }
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Py_DECREF(names);
    Py_DECREF(pool);
    Py_DECREF(top);
    if (failed) return nullptr;
    return PyFloat_FromDouble(secs);
}

}  // namespace

PyRtFunctionDef kInferenceStateProbeFunctions[] = {
    PYRT_FUNC("set_time_func", "func", py_set_time_func, "Swaps the clock; the old one."),
    PYRT_FUNC("context_from_pool", "end_time, terms, parent, logger", py_context_from_pool,
              "A context made as the core's new-context operation makes one."),
    PYRT_FUNC("ctx_native", "ctx, op, arg=None", py_ctx_native,
              "A context slot through the table."),
    PYRT_FUNC("cache_native", "cache, key, result, ctx, store=None", py_cache_native,
              "FindCachedResult, or StoreCachedResult when `store` is given, through the table."),
    PYRT_FUNC("ctx_churn", "top, depth, rounds, reason, loc", py_ctx_churn,
              "The benchmark's context churn, natively; the seconds taken."),
    PYRT_FUNC("ctx_churn_floor", "depth, rounds, loc", py_ctx_churn_floor,
              "The container and clock calls of that churn alone; the seconds taken."),
    PYRT_FUNC_END};
