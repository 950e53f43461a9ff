#pragma once

// Keeps every core busy with a spinning thread of its own while it lives (when asked to), for
// the measurements that must hold on a busy machine.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class TCpuLoad {
  public:
    explicit TCpuLoad(bool on) {
        if (!on) return;
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            FThreads.emplace_back([this] {
                volatile uint64_t sink = 0;
                while (!FQuit.load(std::memory_order_relaxed)) sink = sink + 1;
            });
    }
    ~TCpuLoad() {
        FQuit = true;
        for (auto& thread : FThreads) thread.join();
    }
    TCpuLoad(const TCpuLoad&) = delete;
    TCpuLoad& operator=(const TCpuLoad&) = delete;

  private:
    std::atomic<bool> FQuit{false};
    std::vector<std::thread> FThreads;
};
