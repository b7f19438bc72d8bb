#include "idlecallbacks.h"

#include "pythoncalls.h"

#include <QPointer>

#include <algorithm>

using tgui::PrintAndClearError;
using tgui::PythonLock;

// An idle or a remove callback may destroy the scheduler while it is being
// called. A pass then notices through a guarded pointer taken before the call,
// touches no member again, and frees the priority list it walked once no other
// pass walks it (the destructor leaves lists that are being walked to them).

TGuiIdleCallbackSupport::TGuiIdleCallbackSupport(PyObject *callback) : fRemoveCallback(callback) {
    Py_XINCREF(fRemoveCallback);
}

TGuiIdleCallbackSupport::~TGuiIdleCallbackSupport() {
    DisableCallback();
    PythonLock lock;
    PyObject *removeCallback = fRemoveCallback;
    fRemoveCallback = nullptr;
    fIdTable.clear();
    // Releasing a callable runs arbitrary code, which may even add idles again.
    while (!fPriorityLists.empty()) {
        std::vector<_IdleListForPriority *> lists;
        lists.swap(fPriorityLists);
        for (_IdleListForPriority *list : lists) {
            std::vector<_IdleInfo> entries;
            entries.swap(list->entries);
            if (list->running == 0) delete list;
            if (lock.held())
                for (const _IdleInfo &entry : entries) Py_DECREF(entry.callable);
        }
    }
    DisableCallback();
    if (lock.held()) Py_XDECREF(removeCallback);
}

uint64_t TGuiIdleCallbackSupport::AddCallback(PyObject *callback, int32_t priority) {
    const uint64_t id = fNextId++;
    _IdleListForPriority *list = FindIdlesForPriority(priority, true);
    list->entries.push_back(_IdleInfo{priority, id, 0, callback});
    Py_INCREF(callback);
    fIdTable[id] = priority;
    EnableCallback();
    return id;
}

bool TGuiIdleCallbackSupport::RemoveCallback(uint64_t idle_id) {
    auto found = fIdTable.find(idle_id);
    if (found == fIdTable.end()) return false;
    const int32_t priority = found->second;
    fIdTable.erase(found);
    _IdleListForPriority *list = FindIdlesForPriority(priority, false);
    if (list == nullptr) return false;
    const size_t index = FindIndexInIdlesForPriority(list, idle_id);
    if (index >= list->entries.size() || list->entries[index].id != idle_id) return false;
    RemoveFromIdlesForPriority(list, index);
    return true;
}

void TGuiIdleCallbackSupport::timerEvent(QTimerEvent *event) {
    if (fBlocked) return;
    if (size_t(fDepth) >= fTimers.size()) return;
    // Python may call timerEvent(None): no timer of ours.
    if (event == nullptr || event->timerId() != fTimers[size_t(fDepth)] ||
        fRemoveCallback == nullptr)
        return;
    // The lock is held for the whole pass: the calls below then take it again
    // without waiting, instead of acquiring and dropping it once per idle.
    PythonLock lock;
    if (!lock.held()) return;
    ++fDepth;
    // A nested event loop started by an idle finds its own timer.
    ResizeTimers(size_t(fDepth) + 1);
    for (size_t i = 0; i < fPriorityLists.size();) {
        _IdleListForPriority *list = fPriorityLists[i];
        const int called = CallIdlesForPriority(list);
        if (called < 0) return;  // the scheduler was destroyed during the pass
        if (!MaybeRemoveIdlesForPriority(list)) ++i;
        if (called > 0) break;
    }
    --fDepth;
}

void TGuiIdleCallbackSupport::ResizeTimers(size_t n) {
    while (fTimers.size() > n) {
        const int timerId = fTimers.back();
        fTimers.pop_back();
        if (timerId != 0) killTimer(timerId);
    }
    // A timer that Qt cannot start (no event dispatcher) keeps its place as 0,
    // which no timer event carries.
    while (fTimers.size() < n) fTimers.push_back(startTimer(0, Qt::CoarseTimer));
}

_IdleListForPriority *TGuiIdleCallbackSupport::FindIdlesForPriority(int32_t priority, bool create) {
    auto pos = std::lower_bound(
        fPriorityLists.begin(), fPriorityLists.end(), priority,
        [](const _IdleListForPriority *list, int32_t p) { return list->priority < p; });
    if (pos != fPriorityLists.end() && (*pos)->priority == priority) return *pos;
    if (!create) return nullptr;
    auto *list = new _IdleListForPriority{priority, 0, {}};
    fPriorityLists.insert(pos, list);
    return list;
}

size_t TGuiIdleCallbackSupport::FindIndexInIdlesForPriority(const _IdleListForPriority *list,
                                                            uint64_t id) {
    auto pos =
        std::lower_bound(list->entries.begin(), list->entries.end(), id,
                         [](const _IdleInfo &entry, uint64_t value) { return entry.id < value; });
    return size_t(pos - list->entries.begin());
}

// Calls the idles of one list once. Returns how many were called, or -1 when
// the scheduler was destroyed by one of the calls.
int TGuiIdleCallbackSupport::CallIdlesForPriority(_IdleListForPriority *list) {
    if (list->entries.empty()) return 0;
    QPointer<QObject> alive(this);
    ++list->running;
    // Idles added during this pass have larger ids and wait for the next one.
    const uint64_t lastId = list->entries.back().id;
    int called = 0;
    size_t b = 0;
    while (b < list->entries.size()) {
        _IdleInfo &entry = list->entries[b];
        if (entry.id > lastId) break;
        if (entry.running != 0) {
            // Its call is under way further out, in a nested event loop.
            ++b;
            continue;
        }
        entry.running = 1;
        const uint64_t id = entry.id;
        const bool stays = CallSingleIdle(entry.callable, alive);
        ++called;
        if (alive.isNull()) {
            if (--list->running == 0) delete list;
            return -1;
        }
        // The call may have added or removed entries.
        if (b >= list->entries.size() || list->entries[b].id != id) {
            b = FindIndexInIdlesForPriority(list, id);
            if (b >= list->entries.size()) break;
        }
        if (list->entries[b].id != id)
            continue;  // removed during its own call: its result does not count
        list->entries[b].running = 0;
        if (stays) {
            ++b;
        } else if (!RemoveFromIdlesForPriority(list, b)) {
            if (--list->running == 0) delete list;
            return -1;
        }
    }
    --list->running;
    return called;
}

// Calls one idle; true when it stays. Runs under the lock that the pass
// holds, and touches no member after the call unless the scheduler is still
// alive.
bool TGuiIdleCallbackSupport::CallSingleIdle(PyObject *callable, const QPointer<QObject> &alive) {
    // The idle may drop its own registration while it runs.
    Py_INCREF(callable);
    // Writing to sys.stdout and the repr run Python code, which may destroy
    // the scheduler: each step looks first.
    if (fDebugLogging) {
        Log("Calling idle: ");
        if (!alive.isNull()) LogRepr(callable);
        if (!alive.isNull()) Log("\n");
    }
    PyObject *result = PyObject_CallNoArgs(callable);
    int truth = -1;
    if (result != nullptr) truth = PyObject_IsTrue(result);
    if (truth < 0) PrintAndClearError();
    if (!alive.isNull() && fDebugLogging) Log("Idle returned %d\n", truth);
    Py_XDECREF(result);
    Py_DECREF(callable);
    return truth > 0;
}

// Takes the entry at index out of the list and tells the remove callback.
// Returns false when the scheduler was destroyed on the way; the list is then
// left to the caller.
bool TGuiIdleCallbackSupport::RemoveFromIdlesForPriority(_IdleListForPriority *list, size_t index) {
    QPointer<QObject> alive(this);
    const _IdleInfo entry = list->entries[index];
    list->entries.erase(list->entries.begin() + ptrdiff_t(index));
    // The id goes with its idle, so the table does not grow with every idle
    // that ends by returning false or raising.
    fIdTable.erase(entry.id);
    // The callback may remove other idles of this list: keep it allocated.
    ++list->running;
    {
        PythonLock lock;
        if (lock.held()) {
            if (fRemoveCallback != nullptr) {
                PyObject *callback = fRemoveCallback;
                Py_INCREF(callback);
                PyObject *result = nullptr;
                PyObject *id = PyLong_FromUnsignedLongLong(entry.id);
                if (id != nullptr) {
                    result = PyObject_CallOneArg(callback, id);
                    Py_DECREF(id);
                }
                if (result == nullptr) PrintAndClearError();
                Py_XDECREF(result);
                Py_DECREF(callback);
            }
            Py_DECREF(entry.callable);
        }
    }
    --list->running;
    if (alive.isNull()) {
        if (list->running == 0) delete list;
        return false;
    }
    MaybeRemoveIdlesForPriority(list);
    return true;
}

bool TGuiIdleCallbackSupport::MaybeRemoveIdlesForPriority(_IdleListForPriority *list) {
    if (!list->entries.empty() || list->running > 0) return false;
    auto pos = std::find(fPriorityLists.begin(), fPriorityLists.end(), list);
    if (pos != fPriorityLists.end()) fPriorityLists.erase(pos);
    delete list;
    if (fPriorityLists.empty()) DisableCallback();
    return true;
}

void TGuiIdleCallbackSupport::Log(const char *format, ...) {
    va_list args;
    va_start(args, format);
    LogV(format, args);
    va_end(args);
}

void TGuiIdleCallbackSupport::LogV(const char *format, va_list args) {
    if (!fDebugLogging) return;
    PyObject *out = PySys_GetObject("stdout");
    if (out == nullptr || out == Py_None) return;
    PyObject *text = PyUnicode_FromFormatV(format, args);
    if (text == nullptr) {
        PrintAndClearError();
        return;
    }
    WriteToStdout(text);
    Py_DECREF(text);
}

void TGuiIdleCallbackSupport::LogRepr(PyObject *object) {
    if (!fDebugLogging) return;
    PyObject *out = PySys_GetObject("stdout");
    if (out == nullptr || out == Py_None) return;
    PyObject *text = PyObject_Repr(object);
    if (text == nullptr) {
        PrintAndClearError();
        return;
    }
    WriteToStdout(text);
    Py_DECREF(text);
}

void TGuiIdleCallbackSupport::WriteToStdout(PyObject *text) {
    PyObject *out = PySys_GetObject("stdout");
    if (out == nullptr || out == Py_None) return;
    Py_INCREF(out);
    PyObject *result = PyObject_CallMethod(out, "write", "O", text);
    if (result == nullptr) PrintAndClearError();
    Py_XDECREF(result);
    Py_DECREF(out);
}
