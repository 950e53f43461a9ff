#pragma once

// A memory stream whose address space is reserved once for its whole capacity and committed as
// it grows, so that its memory never moves: pointers into it stay valid while it grows.

#include <cstdint>
#include <stdexcept>

#include "midi/unitMidiGlobals.h"

namespace midi {
inline constexpr const char* MsgSizeExceedsCapacity = "Size exceeds capacity";
}  // namespace midi

class EVirtualMemory : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TVirtualMemoryStream : public TCustomMemoryStream {
  public:
    // The least number of bytes committed when the stream grows.
    static constexpr int32_t GrowStep = 1024;

    // Reserves capacityBytes of address space and commits initialSize bytes (Size = initialSize).
    // Raises EVirtualMemory when the reservation or the commit fails.
    explicit TVirtualMemoryStream(int32_t capacityBytes, int32_t initialSize = 0);
    ~TVirtualMemoryStream() override;
    TVirtualMemoryStream(const TVirtualMemoryStream&) = delete;
    TVirtualMemoryStream& operator=(const TVirtualMemoryStream&) = delete;

    int32_t Capacity() const { return FCapacity; }

    // Grows by at least GrowStep bytes (never beyond Capacity; Size may end above newSize) or
    // shrinks, giving whole pages back. Above Capacity raises "Size exceeds capacity" and changes
    // nothing.
    void SetSize(int64_t newSize);

    // Writes at Position, growing first when Position + count exceeds Size.
    int64_t Write(const void* buffer, int64_t count) override;

  private:
    void Commit(int64_t toByte);
    void Decommit(int64_t fromByte);

    int32_t FCapacity = 0;
    int64_t FReserved = 0;   // bytes of address space mapped (Capacity rounded up to pages)
    int64_t FCommitted = 0;  // bytes made accessible (whole pages)
    uint8_t* FBase = nullptr;
};
