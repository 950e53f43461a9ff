#pragma once

#include "common/Reg.h"
#include "scoring/Mic.h"

// The stage's microphone services with "MicErrorDlg" kept in the settings store. Header-only so
// that the scoring library does not depend on the application's: whoever includes it links
// vocalio_app_core anyway.
inline TMicrophoneServices MicrophoneServicesFromSettings(bool autoAdjustMixer,
                                                          bool showAllOptionalDialogs) {
    TMicrophoneServices services;
    services.AutoAdjustMixer = autoAdjustMixer;
    services.ShowAllOptionalDialogs = showAllOptionalDialogs;
    services.ReadMicErrorDlg = [] {
        try {
            return TReg().ReadBool(QStringLiteral("MicErrorDlg"), true);
        } catch (const ERegistry&) {
            return true;  // unreadable settings: show the dialog, as on a first run
        }
    };
    services.WriteMicErrorDlg = [](bool on) {
        // The microphone lets no failure escape; losing this choice costs one more dialog.
        try {
            TReg().WriteBool(QStringLiteral("MicErrorDlg"), on);
        } catch (const ERegistry&) {
        }
    };
    return services;
}
