// TGuiApplication: the IDE's application object. It hands file-open events
// and native key events to Python callbacks before Qt processes them.
#ifndef TARV_GUINATIVE_GUIAPPLICATION_H
#define TARV_GUINATIVE_GUIAPPLICATION_H

#include <Python.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QEvent>

class TGuiApplication;

// Passes the native events of the application to its macEventFilter.
class TGuiNativeEventFilter : public QAbstractNativeEventFilter {
  public:
    explicit TGuiNativeEventFilter(TGuiApplication *application) : fApplication(application) {}
    ~TGuiNativeEventFilter() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

  private:
    TGuiApplication *fApplication;
};

class TGuiApplication : public QApplication {
  public:
    // An application on an empty argument list, without a native filter.
    TGuiApplication();
    // Installs the native filter; argc is kept by reference, as Qt wants.
    TGuiApplication(int &argc, char **argv);
    ~TGuiApplication() override;

    // The single application of the process, made from argv on the first call.
    // Null with an exception set when argv cannot be converted; null without
    // one when memory runs out, or once the single application was deleted.
    static TGuiApplication *CreateInstance(PyObject *argv);

    void SetFileOpenCallback(PyObject *callback);
    void SetNativeKeyEventCallback(PyObject *callback);

    // Offers a native key event to the key-event callback; true when the
    // callback consumed it.
    virtual bool macEventFilter(void *callRef, void *event);

  protected:
    bool event(QEvent *event) override;

  private:
    PyObject *fKeyEventCallback = nullptr;  // owned
    PyObject *fFileOpenCallback = nullptr;  // owned
    TGuiNativeEventFilter *fNativeFilter = nullptr;
};

#endif
