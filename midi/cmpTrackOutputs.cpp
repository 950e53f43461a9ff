/*
 * Holds one TTrackOutput per track of the song while active and passes each operation on to every
 * output's port. SetActive builds the outputs in track order and destroys them all, and
 * SetMidiData rebuilds them by switching Active off and back to its previous value. The queries
 * combine the ports' answers: Schedules requires all of them, HeardDelayUs takes the largest, and
 * KeyStamp folds them into one number.
 */
#include "midi/cmpTrackOutputs.h"

#include <algorithm>

TTrackOutput::TTrackOutput(TMidiTrackStream* track, int32_t portId)
    : FTrack(track), FPort(std::make_unique<TMidiOutputPort>()) {
    FPort->SetPortId(portId);
}

TTrackOutputs::~TTrackOutputs() {
    SetActive(false);
}

void TTrackOutputs::SetActive(bool value) {
    if (value == FActive) return;
    FActive = value;
    if (!value) {
        FOutputs.clear();
        return;
    }
    // Active with no song holds no outputs; setting a song later builds them through SetMidiData's
    // reactivation.
    if (!FMidiData) return;
    for (int Index = 0; Index < FMidiData->TrackCount(); ++Index) {
        FOutputs.push_back(
            std::make_unique<TTrackOutput>(FMidiData->Track(Index), FDefaultOutputPort));
        FOutputs.back()->Port()->SetActive(true);
    }
}

void TTrackOutputs::SetMidiData(TMidiData* value) {
    if (value == FMidiData) return;
    const bool WasActive = FActive;
    // Deactivating first drops the outputs that point into the old song's tracks before FMidiData
    // changes.
    SetActive(false);
    FMidiData = value;
    SetActive(WasActive);
}

TTrackOutput* TTrackOutputs::Output(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return FOutputs[static_cast<size_t>(index)].get();
}

void TTrackOutputs::AllNotesOff() {
    for (auto& Output : FOutputs) Output->Port()->AllNotesOff();
}

void TTrackOutputs::ResetControllers() {
    for (auto& Output : FOutputs) Output->Port()->ResetControllers();
}

void TTrackOutputs::ResetCursors() {
    for (auto& Output : FOutputs) Output->Cursor.store(0, std::memory_order_relaxed);
}

void TTrackOutputs::ResetInstruments() {
    for (auto& Output : FOutputs)
        Output->Port()->SelectInstrument(Output->Track()->FirstProgram(),
                                         Output->Track()->Channel());
}

bool TTrackOutputs::Schedules() const {
    // An empty set counts as not scheduling.
    if (FOutputs.empty()) return false;
    for (const auto& Output : FOutputs)
        if (!Output->Port()->Schedules()) return false;
    return true;
}

void TTrackOutputs::CancelScheduled() {
    for (auto& Output : FOutputs) Output->Port()->CancelScheduled();
}

void TTrackOutputs::CancelScheduledFrom(int64_t fromUs) {
    for (auto& Output : FOutputs) Output->Port()->CancelScheduledFrom(fromUs);
}

int64_t TTrackOutputs::HeardDelayUs() const {
    int64_t Delay = 0;
    const MidiOutConnection* Asked = nullptr;  // the outputs mostly share one device
    for (const auto& Output : FOutputs) {
        const MidiOutConnection* Connection = Output->Port()->Handle();
        // Outputs with no connection are skipped, and so is a connection equal to the previous one
        // asked. A device shared by outputs that are not adjacent is asked again, which std::max
        // makes harmless.
        if (!Connection || Connection == Asked) continue;
        Asked = Connection;
        Delay = std::max(Delay, Connection->HeardDelayUs());
    }
    return Delay;
}

uint64_t TTrackOutputs::KeyStamp() const {
    uint64_t Stamp = 0;
    for (const auto& Output : FOutputs)
        Stamp = Stamp * 131 + static_cast<uint32_t>(Output->Port()->KeyIncrement());
    return Stamp;
}
