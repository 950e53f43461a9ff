// Sorting many texts by a byte key, fast: eight bytes of the key at a time become one integer,
// and only texts whose eight bytes are equal go on to the next eight. Keys that share long
// beginnings (the paths of one folder, titles that begin alike) thus cost integer compares, not
// string compares that chase pointers. Keys must hold no zero byte (names and paths never do).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace textorder {

struct TRecord {
    uint64_t Chunk;
    uint32_t Id;
};

// Bytes depth..depth+7 of the key, big-endian, zeros past its end.
inline uint64_t Chunk(std::string_view key, size_t depth) {
    if (depth + 8 <= key.size()) {
        uint64_t bytes;
        std::memcpy(&bytes, key.data() + depth, 8);
        return __builtin_bswap64(bytes);
    }
    uint64_t chunk = 0;
    for (size_t i = 0; i < 8; ++i) {
        chunk <<= 8;
        if (depth + i < key.size()) chunk |= static_cast<uint8_t>(key[depth + i]);
    }
    return chunk;
}

template <class KeyOf, class TieLess>
void SortRecords(TRecord* begin, TRecord* end, size_t depth, const KeyOf& keyOf,
                 const TieLess& tieLess) {
    for (TRecord* record = begin; record != end; ++record)
        record->Chunk = Chunk(keyOf(record->Id), depth);
    std::sort(begin, end, [](const TRecord& a, const TRecord& b) { return a.Chunk < b.Chunk; });
    for (TRecord* run = begin; run != end;) {
        TRecord* runEnd = run + 1;
        size_t longest = keyOf(run->Id).size();
        for (; runEnd != end && runEnd->Chunk == run->Chunk; ++runEnd)
            longest = std::max(longest, keyOf(runEnd->Id).size());
        if (runEnd - run > 1) {
            if (longest <= depth + 8)  // every key of the run ended here: they are equal
                std::sort(run, runEnd,
                          [&](const TRecord& a, const TRecord& b) { return tieLess(a.Id, b.Id); });
            else
                SortRecords(run, runEnd, depth + 8, keyOf, tieLess);
        }
        run = runEnd;
    }
}

}  // namespace textorder

// Sorts ids by keyOf(id) in byte order; ids with equal keys by tieLess.
template <class KeyOf, class TieLess>
void SortByTextKey(std::vector<uint32_t>& ids, const KeyOf& keyOf, const TieLess& tieLess) {
    std::vector<textorder::TRecord> records(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) records[i] = {0, ids[i]};
    textorder::SortRecords(records.data(), records.data() + records.size(), 0, keyOf, tieLess);
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = records[i].Id;
}
