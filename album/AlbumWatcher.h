// Follows an album's folder tree while the program runs: which folders changed, and which new
// song files are complete, so that an update of the album (a build given what changed) can take
// them in.
//
// It uses the kernel's inotify directly rather than QFileSystemWatcher: only inotify tells what
// changed in a folder (a name created, written and closed, moved in or out, deleted), so that a
// song still being copied waits for the close of its writing instead of a guess, a folder is not
// read again for changes that are no songs, and the limit of watches is told apart (ENOSPC) from
// a folder that cannot be read. Folders are watched as a build reads them (Watch, from the build's
// thread), so that a song copied in after its folder was read is seen, never lost.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

class TAlbumWatcher : public QObject {
  public:
    // The kernel calls it makes, so that tests can stand in for the kernel's limits.
    struct TSystem {
        std::function<int()> Init;                                             // inotify_init1
        std::function<int(int fd, const char* path, uint32_t mask)> AddWatch;  // inotify_add_watch
    };
    static TSystem KernelSystem();

    // What changed since the last TakeChanges.
    struct TChanges {
        std::set<std::string> Folders;  // to read again
        std::set<std::string> Trees;  // folders appeared, gone or moved: read again with all below
        std::set<std::string> Complete;    // new song files seen complete
        std::set<std::string> Unfinished;  // song files still being made (or left to settle)
        bool Everything = false;           // events were lost: read the whole tree again
        bool Empty() const { return Folders.empty() && Trees.empty() && !Everything; }
    };

    explicit TAlbumWatcher(TSystem system = KernelSystem(), QObject* parent = nullptr);
    ~TAlbumWatcher() override;

    // Follows another tree (or the same one again, as a new build reads it): every watch and
    // change so far is dropped. `extensions` (upper case: ".KAR") tell song files apart.
    void Restart(const std::string& root, const std::vector<std::string>& extensions);
    // Follows nothing, and holds no watch.
    void Stop();
    const std::string& Root() const { return FRoot; }
    bool Following() const;

    // Watches a folder of the tree; safe on any thread (a build calls it before it reads the
    // folder). Without watches left in the kernel's limit it watches nothing more and
    // LimitReached says so.
    void Watch(const std::string& folder);
    bool LimitReached() const;

    bool HasChanges() const { return !FChanges.Empty(); }
    TChanges TakeChanges();
    // New song files an update left out because they may still be written: watched until they
    // are left alone long enough (their size and time unchanged for SettleMs), then given as
    // complete. A file seen written waits for its close.
    void Settle(const std::vector<std::string>& paths);

    // An update is due: changes came and then a short quiet (at most UpdateDelayMs after the
    // first, however busy the folder).
    std::function<void()> OnChanges;
    static constexpr int QuietMs = 150;
    static constexpr int UpdateDelayMs = 600;
    static constexpr int SettleCheckMs = 250;
    // A file seen written whose close is never seen (a writer stalled, or on another machine) is
    // taken after this long left alone.
    static constexpr int WrittenSettleMs = 30000;

  private:
    void ReadEvents();
    void Event(int wd, uint32_t mask, const std::string& name);
    void Changed();
    void Due();
    void CheckSettling();
    void Unwatch(const std::string& tree);
    void Close();

    struct TSettling {
        int64_t Size = -1;
        int64_t ModifiedNs = 0;
        int64_t SinceMs = 0;   // when it last changed, on the monotonic clock
        bool Written = false;  // seen written: complete when closed (or left alone very long)
    };

    const TSystem FSystem;
    mutable std::mutex
        FMutex;  // FFd, FPaths and FLimitReached, which builds reach from their thread
    int FFd = -1;
    bool FLimitReached = false;
    std::unordered_map<int, std::string> FPaths;  // watch -> folder, ending with "/"
    std::unique_ptr<QSocketNotifier> FNotifier;

    std::string FRoot;
    std::vector<std::string> FExtensions;
    TChanges FChanges;
    std::map<std::string, TSettling> FSettling;
    QTimer FQuiet, FLatest, FSettleTimer;
};
