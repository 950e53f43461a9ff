#pragma once

#include <QObject>
#include <QThread>

#include <cstdint>
#include <functional>
#include <memory>

// A timer paced by a thread of its own rather than by the event queue, so that its pace does not
// depend on how busy the GUI is; the handler still runs on the thread the timer lives on (the GUI
// thread). The pacing thread hands each tick over and waits until it has run, so the time between
// two ticks is the interval plus the time the GUI takes to run the tick; missed time is not made
// up. Enabling starts a full interval from that moment. Use it from the thread it was created on.
class TThreadedTimer : public QObject {
  public:
    explicit TThreadedTimer(QObject* owner = nullptr);
    // Returns promptly, with no last tick, even when the pacing thread is waiting on a tick.
    ~TThreadedTimer() override;
    TThreadedTimer(const TThreadedTimer&) = delete;
    TThreadedTimer& operator=(const TThreadedTimer&) = delete;

    bool Enabled() const { return FEnabled; }
    // An interval of 0 delivers nothing unless AllowZero is set.
    void SetEnabled(bool value);
    // Milliseconds between the end of one tick and the next; a change restarts the interval.
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t value);
    // With an interval of 0 the ticks come as fast as the GUI thread takes them.
    bool AllowZero() const { return FAllowZero; }
    void SetAllowZero(bool value);
    QThread::Priority ThreadPriority() const { return FThreadPriority; }
    void SetThreadPriority(QThread::Priority value);

    // The handler; it may disable, change or even destroy the timer.
    std::function<void()> OnTimer;

  private:
    struct TPacing;

    bool Runs() const { return FEnabled && (FInterval > 0 || FAllowZero); }
    // Tells the pacing thread the current run state; a change (or a restart) interrupts its wait.
    void UpdatePacing();
    void Tick(uint64_t run);

    bool FEnabled = false;
    uint32_t FInterval = 1000;
    bool FAllowZero = false;
    QThread::Priority FThreadPriority = QThread::NormalPriority;
    std::shared_ptr<TPacing> FPacing;
    std::unique_ptr<QThread> FThread;
};
