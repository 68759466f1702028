#pragma once

#include <QObject>

class QSocketNotifier;

// Brings SIGTERM (a stop asked by the system or a process manager) into the event loop: the signal
// handler only writes one byte into a pipe, and a socket notifier on the pipe's other end emits
// `terminationRequested` from the event loop, where the program's own close road can run. One object
// per process; the default handling comes back when it is destroyed.
class TerminationSignal : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignal(QObject* parent = nullptr);
    ~TerminationSignal() override;

    // False when the pipe or the handler could not be set up (SIGTERM then ends the process at once).
    bool isInstalled() const { return installed_; }

signals:
    void terminationRequested();

private:
    void readPipe();

    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
    bool ownsPipe_ = false;
};
