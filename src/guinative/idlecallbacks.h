// TGuiIdleCallbackSupport: Python callables run by priority whenever the Qt
// event loop of the GUI thread is idle, in short passes driven by
// zero-interval timers.
#ifndef TARV_GUINATIVE_IDLECALLBACKS_H
#define TARV_GUINATIVE_IDLECALLBACKS_H

#include <Python.h>

#include <QObject>
#include <QPointer>
#include <QTimerEvent>

#include <cstdarg>
#include <cstdint>
#include <map>
#include <vector>

// One registered idle.
struct _IdleInfo {
    int32_t priority;
    uint64_t id;
    int32_t running;     // 1 while its callable is being called
    PyObject *callable;  // owned
};

// The idles of one priority, sorted by id. Not freed while a pass walks it.
struct _IdleListForPriority {
    int32_t priority;
    int32_t running;
    std::vector<_IdleInfo> entries;
};

class TGuiIdleCallbackSupport : public QObject {
  public:
    // Any object is accepted as the remove callback; it is told the id of
    // every idle that goes.
    explicit TGuiIdleCallbackSupport(PyObject *callback);
    ~TGuiIdleCallbackSupport() override;

    uint64_t AddCallback(PyObject *callback, int32_t priority);
    bool RemoveCallback(uint64_t idle_id);
    bool GetBlocked() const { return fBlocked; }
    void SetBlocked(bool blocked) { fBlocked = blocked; }
    bool GetEnableDebugLogging() const { return fDebugLogging; }
    void SetEnableDebugLogging(bool enable_debug_logging) { fDebugLogging = enable_debug_logging; }

  protected:
    void timerEvent(QTimerEvent *event) override;

  private:
    void ResizeTimers(size_t n);
    _IdleListForPriority *FindIdlesForPriority(int32_t priority, bool create);
    static size_t FindIndexInIdlesForPriority(const _IdleListForPriority *list, uint64_t id);
    int CallIdlesForPriority(_IdleListForPriority *list);
    bool CallSingleIdle(PyObject *callable, const QPointer<QObject> &alive);
    bool RemoveFromIdlesForPriority(_IdleListForPriority *list, size_t index);
    bool MaybeRemoveIdlesForPriority(_IdleListForPriority *list);
    void Log(const char *format, ...);
    void LogV(const char *format, va_list args);
    void LogRepr(PyObject *object);
    void WriteToStdout(PyObject *text);
    void EnableCallback() { ResizeTimers(size_t(fDepth) + 1); }
    void DisableCallback() { ResizeTimers(0); }

    PyObject *fRemoveCallback;  // owned; null once destruction has begun
    int32_t fDepth = 0;
    std::vector<int> fTimers;                            // entry d serves passes started at depth d
    std::vector<_IdleListForPriority *> fPriorityLists;  // by priority, ascending
    uint64_t fNextId = 1;
    std::map<uint64_t, int32_t> fIdTable;
    bool fBlocked = false;
    bool fDebugLogging = false;
};

#endif
