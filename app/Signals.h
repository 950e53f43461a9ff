#pragma once

#include <QObject>

class QSocketNotifier;

// The signals a desktop sends a program it wants gone (SIGTERM at log-out, SIGHUP when its
// terminal closes, SIGINT for Ctrl+C) reach the event loop as Received, so that the program
// closes as its power button would: the song stops, the settings and files are finished.
// One object for the process; the signals keep their usual effect before it is made and after
// it goes.
class TTerminationSignals : public QObject {
    Q_OBJECT
  public:
    explicit TTerminationSignals(QObject* owner = nullptr);
    ~TTerminationSignals() override;

  signals:
    void Received(int signal);

  private:
    void ReadSignals();

    QSocketNotifier* FNotifier = nullptr;
};
