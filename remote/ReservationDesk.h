// What the phone remote needs of the show: the album's songs, reserving one by its number, and the
// songs waiting. The show's owner implements it; every call comes on the GUI thread, where the
// queue and the album live. The remote never keeps the desk busy: it searches its own copy of
// the album on its server thread and asks the desk only to reserve and to list the queue.
#pragma once

#include <QString>
#include <optional>
#include <vector>

// A song as a guest's phone sees it.
struct TRemoteSong {
    int Number = 0;  // the album number; 0 for a song reserved by its file, outside the album
    QString Title;
    QString Folder;  // relative to the album folder, "/" between subfolders; empty at the top
};

class IReservationDesk {
  public:
    virtual ~IReservationDesk() = default;
    // Every song of the album, in any order.
    virtual std::vector<TRemoteSong> AlbumSongs() const = 0;
    // Reserves the album's song of that number as the number field does: its place in the queue
    // (1 = next), or nothing when the album has no such song.
    virtual std::optional<int> Reserve(int number) = 0;
    // The songs waiting, in the order they will play; the one playing is not among them.
    virtual std::vector<TRemoteSong> Waiting() const = 0;
};
