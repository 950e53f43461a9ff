#include "remote/QueueLedger.h"

#include <algorithm>
#include <cstdint>

namespace {

// Longer queues are matched song by song, without the common-order pass.
constexpr size_t MaxAlignedLength = 1000;

// For each new entry, the old entry it continues (-1 for none): the longest run of songs kept in
// the same order.
std::vector<int> Align(const std::vector<int>& from, const std::vector<int>& to) {
    std::vector<int> matched(to.size(), -1);
    const size_t n = from.size(), m = to.size();
    if (n > MaxAlignedLength || m > MaxAlignedLength) return matched;
    // common[i][j]: longest common order of from[i..] and to[j..].
    std::vector<uint16_t> common((n + 1) * (m + 1), 0);
    const auto at = [&](size_t i, size_t j) -> uint16_t& { return common[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            at(i, j) =
                from[i] == to[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    for (size_t i = 0, j = 0; i < n && j < m;) {
        if (from[i] == to[j]) {
            matched[j++] = int(i++);
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    return matched;
}

}  // namespace

void TQueueLedger::Follow(const std::vector<int>& numbers) {
    std::vector<int> oldNumbers;
    for (const auto& entry : FQueue) oldNumbers.push_back(entry.first);
    const std::vector<int> matched = Align(oldNumbers, numbers);
    std::vector<bool> taken(FQueue.size(), false);
    for (const int i : matched)
        if (i >= 0) taken[size_t(i)] = true;
    std::vector<std::pair<int, QString>> next;
    next.reserve(numbers.size());
    for (size_t j = 0; j < numbers.size(); ++j) {
        int from = matched[j];
        // A song moved out of order: the first old entry of its number left over.
        if (from < 0)
            for (size_t i = 0; i < FQueue.size() && from < 0; ++i)
                if (!taken[i] && FQueue[i].first == numbers[j]) from = int(i);
        if (from >= 0) taken[size_t(from)] = true;
        next.emplace_back(numbers[j], from >= 0 ? FQueue[size_t(from)].second : QString());
    }
    FQueue = std::move(next);
}

void TQueueLedger::Reserved(const QString& client, int position, const std::vector<int>& numbers) {
    Follow(numbers);
    if (position >= 1 && size_t(position) <= FQueue.size())
        FQueue[size_t(position) - 1].second = client;
}

std::vector<bool> TQueueLedger::MarksFor(const QString& client) const {
    std::vector<bool> marks;
    marks.reserve(FQueue.size());
    for (const auto& entry : FQueue) marks.push_back(!client.isEmpty() && entry.second == client);
    return marks;
}
