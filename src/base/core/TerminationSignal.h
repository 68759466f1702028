#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

// Brings stop signals (SIGTERM, a stop asked by the system or a process manager, unless others are
// named) into the event loop: the signal handler only writes one byte into a pipe, and a socket notifier
// on the pipe's other end emits `terminationRequested` from the event loop, where the program's own close
// road can run. One object per process; the default handling comes back when it is destroyed.
class TerminationSignal : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignal(QObject* parent = nullptr);
    explicit TerminationSignal(const QList<int>& signalNumbers, QObject* parent = nullptr);
    ~TerminationSignal() override;

    // False when the pipe or a handler could not be set up (such a signal then ends the process at once).
    bool isInstalled() const { return installed_; }

    // True from the moment a stop signal came (in the handler itself, before the event loop hears of
    // it) until the object is destroyed: read from any thread, for waits that must end at once though
    // the thread that runs the event loop is inside them.
    static bool stopRequested();
    // A stop that comes another way than a signal (the main window's close, once it goes ahead): from now
    // on stopRequested() is True, as after a signal, so that every wait ends at once. It lasts until
    // clearStop or the end of the object that owns the signal handling.
    static void requestStop();
    static void clearStop();

signals:
    void terminationRequested();

private:
    void readPipe();

    QSocketNotifier* notifier_ = nullptr;
    QList<int> handled_;
    bool installed_ = false;
    bool ownsPipe_ = false;
};
