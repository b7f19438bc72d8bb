/*
 * Passes a watched object's event to the upstream object's eventFilter when its type is in the set
 * last given to SetValidEventTypes, and leaves other events to QObject's default, which lets them
 * through.
 */
#include "byteventfilter.h"

TGuiByTypeEventFilter::TGuiByTypeEventFilter(QObject *upStream, QObject *aliveObj)
    : QObject(aliveObj), fUpStream(upStream) {}

TGuiByTypeEventFilter::~TGuiByTypeEventFilter() = default;

TGuiByTypeEventFilter *TGuiByTypeEventFilter::CreateInstance(QObject *upStream, QObject *parent) {
    return new TGuiByTypeEventFilter(upStream, parent);
}

void TGuiByTypeEventFilter::SetValidEventTypes(const QList<int> &event_types) {
    fValidTypes.clear();
    for (int type : event_types) fValidTypes.insert(QEvent::Type(type));
}

bool TGuiByTypeEventFilter::eventFilter(QObject *watched, QEvent *event) {
    if (event != nullptr && fValidTypes.contains(event->type())) {
        QObject *upStream = fUpStream.data();
        // The upstream's answer is returned as it is, so true stops the event.
        if (upStream != nullptr) return upStream->eventFilter(watched, event);
    }
    return QObject::eventFilter(watched, event);
}
