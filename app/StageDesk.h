// The phone remote's desk on today's stage: the album of the control panel's song list, and the
// stage's reservation queue, reserved through the same call as the panel's number field.
#pragma once

#include "remote/ReservationDesk.h"

class TVocalioMain;

class TStageDesk : public IReservationDesk {
  public:
    explicit TStageDesk(TVocalioMain& stage) : FStage(stage) {}

    std::vector<TRemoteSong> AlbumSongs() const override;
    std::optional<int> Reserve(int number) override;
    std::vector<TRemoteSong> Waiting() const override;

  private:
    TVocalioMain& FStage;
};
