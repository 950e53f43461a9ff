#pragma once

// Shared by the score window tests, the demo program and the benchmark: syllables that score what
// a test wants, and one-shot timers the test fires by hand.

#include <functional>
#include <memory>
#include <vector>

#include "karaoke/Sillable.h"
#include "scoring/Score.h"

// Ten syllables heard loud enough, with hit indexes that add up to `score` (0..100): at the
// Normal difficulty each syllable under the hit-index floor of 25 earns 4 points per unit of
// its index and the score is 2.5 times their average, so the score is the sum of the indexes.
// A score of 0 gives syllables nobody sang.
inline std::vector<TSillable> SyllablesScoring(int score) {
    std::vector<TSillable> syllables(10);
    for (size_t i = 0; i < syllables.size(); ++i) {
        TSillable& s = syllables[i];
        s.Text = "la ";
        s.Note = 60 + static_cast<int>(i);
        s.Duration = 400;
        if (score == 0) continue;
        const int ratio = score / 10 + (static_cast<int>(i) < score % 10 ? 1 : 0);
        s.Level = 40000;
        s.BufferCount = 3;
        s.PowerLow = s.PowerHigh = 1.0;
        s.PowerCentre = ratio;
    }
    return syllables;
}

// A one-shot timer that fires only when the test says so.
class TManualScoreTimer final : public TScoreTimer {
  public:
    void Start(int ms, std::function<void()> onTimeout) override {
        Interval = ms;
        Handler = std::move(onTimeout);
        Running = true;
    }
    void Stop() override { Running = false; }
    bool Active() const override { return Running; }

    // Runs the pending call, as the timer would when its time has come.
    void Fire() {
        Running = false;
        if (auto handler = Handler) handler();
    }

    int Interval = -1;
    bool Running = false;
    std::function<void()> Handler;
};

// The window's timers in the order it makes them: the count-up's, then the closing one.
struct TManualScoreTimers {
    TScoreTimerFactory Factory() {
        return [this]() -> std::unique_ptr<TScoreTimer> {
            auto timer = std::make_unique<TManualScoreTimer>();
            Made.push_back(timer.get());
            return timer;
        };
    }
    TManualScoreTimer& Step() { return *Made.at(0); }
    TManualScoreTimer& Close() { return *Made.at(1); }
    std::vector<TManualScoreTimer*> Made;
};
