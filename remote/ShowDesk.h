// The phone remote's desk on the show: the album of the song list, and the show's reservation
// queue, reserved through the same call as the control panel's number field.
#pragma once

#include "remote/ReservationDesk.h"

class TShowController;

class TShowDesk : public IReservationDesk {
  public:
    explicit TShowDesk(TShowController& show) : FShow(show) {}

    std::vector<TRemoteSong> AlbumSongs() const override;
    std::optional<int> Reserve(int number) override;
    std::vector<TRemoteSong> Waiting() const override;

  private:
    TShowController& FShow;
};
