#pragma once

// The stage's side of the performance loop for the benchmarks that run the loop without a stage:
// steps on the 55 ms threaded timer, and once more when a syllable falls due in between.

#include <QTimer>
#include <functional>

#include "midi/ThdTimer.h"
#include "show/PerformanceLoop.h"

class TBenchStage : public IPerformanceStage {
  public:
    TBenchStage(TThreadedTimer& timer, std::function<void()> step)
        : FTimer(timer), FStep(std::move(step)) {
        FStepTimer.setSingleShot(true);
        FStepTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&FStepTimer, &QTimer::timeout, [this] {
            if (FTimer.Enabled()) FStep();
        });
    }
    void SetLyricTimerEnabled(bool enabled) override {
        FTimer.SetEnabled(enabled);
        if (!enabled) FStepTimer.stop();
    }
    void ShowCueLight(TCueLight) override {}
    void ChangeImage() override {}
    void DisableMicrophoneAfterDelay(int32_t) override {}
    int KeyShift() const override { return 0; }
    void StepAgainIn(int32_t ms) override { FStepTimer.start(ms); }

  private:
    TThreadedTimer& FTimer;
    std::function<void()> FStep;
    QTimer FStepTimer;
};
