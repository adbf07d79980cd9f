#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>

// The state behind a test hook of a dialog kind (alerts, open panels): the responder that answers in
// place of the user, what was shown while it was set, and the queued sheet handlers not yet run.
template <typename Record, typename Responder>
struct TestHookState
{
    Responder responder;
    QList<Record> recorded;
    int pending = 0;

    // Processes events until no sheet handler is pending; false when the time ran out first.
    bool waitForPending(int timeoutMs) const
    {
        QDeadlineTimer deadline(timeoutMs);
        while (pending > 0) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
};
