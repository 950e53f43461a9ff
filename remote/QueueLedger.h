// Which of the songs waiting each phone reserved. The queue itself holds only songs; the ledger
// keeps its own copy of it with the phone behind each entry and follows the queue's changes
// (songs played, cancelled, moved, reserved at the panel) by matching the new list against the
// last one: entries kept in the same order keep their phone, then a moved song finds its own.
// Not thread-safe: the server thread alone uses it.
#pragma once

#include <QString>
#include <utility>
#include <vector>

class TQueueLedger {
  public:
    // The queue as it is now, as album numbers in order.
    void Follow(const std::vector<int>& numbers);
    // A phone reserved the song now at position (1 = next) of the queue given.
    void Reserved(const QString& client, int position, const std::vector<int>& numbers);
    // For each song of the last queue: whether the phone reserved it.
    std::vector<bool> MarksFor(const QString& client) const;

  private:
    std::vector<std::pair<int, QString>> FQueue;  // number, phone ("" for none)
};
