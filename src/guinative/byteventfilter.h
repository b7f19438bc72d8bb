// TGuiByTypeEventFilter: forwards only chosen event types to another object's
// event filter, so that the rest never cross into Python.
#ifndef TARV_GUINATIVE_BYTEVENTFILTER_H
#define TARV_GUINATIVE_BYTEVENTFILTER_H

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

class TGuiByTypeEventFilter : public QObject {
  public:
    // A filter forwarding to upStream, a child of aliveObj.
    explicit TGuiByTypeEventFilter(QObject *upStream, QObject *aliveObj = nullptr);
    ~TGuiByTypeEventFilter() override;

    // A plain filter (never reimplemented in Python), a child of parent.
    static TGuiByTypeEventFilter *CreateInstance(QObject *upStream, QObject *parent);

    void SetValidEventTypes(const QList<int> &event_types);

    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    // Guarded: a target destroyed before the filter makes it forward nothing.
    QPointer<QObject> fUpStream;
    QSet<QEvent::Type> fValidTypes;
};

#endif
