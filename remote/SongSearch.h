// The album as the phones search it: every song's number, title and folder folded once (accents
// and letter case set aside), so that a search over tens of thousands of songs takes a few
// milliseconds. An index never changes once built: the server thread owns it and a new album
// brings a new one.
#pragma once

#include <QString>
#include <vector>

#include "remote/ReservationDesk.h"

class TSongIndex {
  public:
    TSongIndex() = default;
    explicit TSongIndex(std::vector<TRemoteSong> songs);

    // The songs that match every word of the query in their title or folder, or whose number
    // begins with the digits typed ("12" finds 12, 120, 1234; "0012" finds 12); at most max,
    // best first: the number itself, numbers that begin so, titles that begin with the query,
    // titles that hold it, then folders; each group by title. An empty query lists the album
    // from its first title.
    std::vector<TRemoteSong> Find(const QString& query, int max) const;
    size_t Size() const { return FSongs.size(); }

    // "Canção do Mar" -> "cancao do mar": accents dropped, letters case-folded.
    static QString Fold(const QString& text);
    // Longer queries are cut to this many characters.
    static constexpr int MaxQueryLength = 100;

  private:
    struct TEntry {
        TRemoteSong Song;
        QString Title;           // folded
        QString TitleAndFolder;  // folded
        QString Number;          // "12"
    };
    std::vector<TEntry> FSongs;  // in title order
};
