#include "midi/cmpTrackOutputs.h"

TTrackOutput::TTrackOutput(TMidiTrackStream* Track, int32_t PortId)
    : FTrack(Track), FPort(std::make_unique<TMidiOutputPort>()) {
    FPort->SetPortId(PortId);
}

TTrackOutputs::~TTrackOutputs() {
    SetActive(false);
}

void TTrackOutputs::SetActive(bool Value) {
    if (Value == FActive) return;
    FActive = Value;
    if (!Value) {
        FOutputs.clear();
        return;
    }
    if (!FMidiData) return;
    for (int Index = 0; Index < FMidiData->TrackCount(); ++Index) {
        FOutputs.push_back(
            std::make_unique<TTrackOutput>(FMidiData->Track(Index), FDefaultOutputPort));
        FOutputs.back()->Port()->SetActive(true);
    }
}

void TTrackOutputs::SetMidiData(TMidiData* Value) {
    if (Value == FMidiData) return;
    const bool WasActive = FActive;
    SetActive(false);
    FMidiData = Value;
    SetActive(WasActive);
}

TTrackOutput* TTrackOutputs::Output(int Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    return FOutputs[static_cast<size_t>(Index)].get();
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
    if (FOutputs.empty()) return false;
    for (const auto& Output : FOutputs)
        if (!Output->Port()->Schedules()) return false;
    return true;
}

void TTrackOutputs::CancelScheduled() {
    for (auto& Output : FOutputs) Output->Port()->CancelScheduled();
}

void TTrackOutputs::CancelScheduledFrom(int64_t FromUs) {
    for (auto& Output : FOutputs) Output->Port()->CancelScheduledFrom(FromUs);
}

uint64_t TTrackOutputs::KeyStamp() const {
    uint64_t Stamp = 0;
    for (const auto& Output : FOutputs)
        Stamp = Stamp * 131 + static_cast<uint32_t>(Output->Port()->KeyIncrement());
    return Stamp;
}
