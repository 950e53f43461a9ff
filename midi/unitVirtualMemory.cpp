/*
 * Backs the stream with an address range reserved once for Capacity rounded up to whole pages,
 * with no access and no memory charged. Commit opens pages for reading and writing as Size grows,
 * and Decommit gives whole pages back when it shrinks. The mapping never moves, so Memory() stays
 * the same for the stream's whole life. FCommitted is the page-aligned end of the accessible bytes
 * and never falls below Size.
 */
#include "midi/unitVirtualMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

int64_t PageSize() {
    // The page size is read once and then cached.
    static const int64_t size = sysconf(_SC_PAGESIZE);
    return size;
}

int64_t RoundUpToPage(int64_t bytes) {
    const int64_t page = PageSize();
    // Example: with 4096-byte pages, 5000 rounds to 8192, and 0 stays 0.
    return (bytes + page - 1) / page * page;
}

}  // namespace

TVirtualMemoryStream::TVirtualMemoryStream(int32_t capacityBytes, int32_t initialSize)
    : FCapacity(std::max<int32_t>(capacityBytes, 0)) {
    FReserved = RoundUpToPage(FCapacity);
    // A capacity of 0 maps nothing and leaves FBase null.
    if (FReserved > 0) {
        // Address space only: nothing is accessible (nor charged) until Commit.
        void* base = mmap(nullptr, static_cast<size_t>(FReserved), PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) throw EVirtualMemory("Unable to reserve memory");
        FBase = static_cast<uint8_t*>(base);
    }
    SetPointer(FBase, 0);
    if (initialSize > 0) {
        if (initialSize > FCapacity) {
            // The destructor does not run when a constructor throws, so the mapping is released
            // here.
            munmap(FBase, static_cast<size_t>(FReserved));
            throw EVirtualMemory(midi::MsgSizeExceedsCapacity);
        }
        try {
            Commit(initialSize);
        } catch (...) {
            munmap(FBase, static_cast<size_t>(FReserved));
            throw;
        }
        SetPointer(FBase, initialSize);
    }
}

TVirtualMemoryStream::~TVirtualMemoryStream() {
    if (FBase) munmap(FBase, static_cast<size_t>(FReserved));
}

void TVirtualMemoryStream::SetSize(int64_t newSize) {
    const int64_t size = Size();
    if (newSize == size) return;
    // The capacity check comes before negative sizes are clamped to 0.
    if (newSize > FCapacity) throw EVirtualMemory(midi::MsgSizeExceedsCapacity);
    newSize = std::max<int64_t>(newSize, 0);
    if (newSize < size) {
        Decommit(newSize);
        SetPointer(FBase, newSize);
        return;
    }
    // Example: growing from 0 to 16 commits 1024 bytes, and growing from 1024 to 1040 gives 2048.
    // Near the cap, a size of 1,599,800 asked for 1,599,900 ends at 1,600,000.
    const int64_t amount =
        std::min<int64_t>(std::max<int64_t>(newSize - size, GrowStep), FCapacity - size);
    Commit(size + amount);
    SetPointer(FBase, size + amount);
}

int64_t TVirtualMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // When growth fails, SetSize raises and nothing is written.
    if (FPosition + count > Size()) SetSize(FPosition + count);
    std::memcpy(Memory() + FPosition, buffer, static_cast<size_t>(count));
    FPosition += count;
    return count;
}

void TVirtualMemoryStream::Commit(int64_t toByte) {
    const int64_t end = RoundUpToPage(toByte);
    if (end <= FCommitted) return;
    // A failed mprotect leaves FCommitted unchanged.
    if (mprotect(FBase + FCommitted, static_cast<size_t>(end - FCommitted),
                 PROT_READ | PROT_WRITE) != 0)
        throw EVirtualMemory("Unable to commit memory");
    FCommitted = end;
}

void TVirtualMemoryStream::Decommit(int64_t fromByte) {
    const int64_t keep = RoundUpToPage(fromByte);
    if (keep >= FCommitted) return;
    // Whole pages beyond the new size go back to the system; the bytes below it stay.
    const auto length = static_cast<size_t>(FCommitted - keep);
    // On this private anonymous mapping the dropped pages read back as zeros when committed again.
    madvise(FBase + keep, length, MADV_DONTNEED);
    mprotect(FBase + keep, length, PROT_NONE);
    FCommitted = keep;
}
