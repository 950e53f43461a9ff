#pragma once

// What a benchmark's stage starts with: a microphone and a recording mixer that do nothing,
// messages dropped, no drawer animation.

#include <QString>
#include <memory>

#include "app/Main.h"
#include "platform/AudioCapture.h"
#include "platform/PulseMixer.h"

inline TStageServices QuietStageServices() {
    TStageServices services;
    services.Microphone.Capture = std::make_unique<TFakeCapture>();
    services.Microphone.Mixer = std::make_unique<TFakeRecordingMixer>();
    services.ShowMessage = [](const QString&) {};
    services.DrawerAnimation = false;
    return services;
}
