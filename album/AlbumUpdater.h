// Keeps the album up to date without holding up the windows: builds it on a worker thread when
// asked (at start and by the album folder button), and follows its folder tree afterwards
// (TAlbumWatcher), updating it with what changed. One build runs at a time; each result is
// handed to the album on the GUI thread (TAlbum::ApplyBuild).
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "album/Album.h"
#include "album/AlbumWatcher.h"

class TAlbumUpdater : public QObject {
  public:
    explicit TAlbumUpdater(TAlbum& album,
                           TAlbumWatcher::TSystem system = TAlbumWatcher::KernelSystem(),
                           QObject* parent = nullptr);
    // A build still running is cancelled and waited for.
    ~TAlbumUpdater() override;

    // Builds the album of a folder on a worker thread, with the wait window (the album's hooks)
    // until its result is taken; then `done` runs on the GUI thread with ApplyBuild's answer
    // (true when songs were found). From then on the folder is followed. False, and nothing
    // happens, while another such build is under way.
    bool Build(const std::string& folder, std::function<void(bool)> done = {});
    // A build asked by Build is under way.
    bool Building() const { return FBuild.has_value() || FRunning == TJob::Build; }

    // Called on the worker thread after each folder a build reads; it must be thread-safe.
    std::function<void(const TAlbumProgress&)> OnProgress;
    // After each result is taken (GUI thread): a build's or a followed update's.
    struct TApplied {
        bool Followed;
        TAlbumBuildResult::TOutcome Outcome;
        bool FileWritten;
    };
    std::function<void(const TApplied&)> OnApplied;

    TAlbumWatcher& Watcher() { return FWatcher; }

    // Told once when the kernel's limit of watches keeps the album folder from being followed.
    static const std::string& LimitMessage();

  private:
    enum class TJob { None, Build, Update };
    struct TPendingBuild {
        TAlbumBuildRequest Request;
        std::function<void(bool)> Done;
    };

    void StartNext();
    void Start(TJob job, TAlbumBuildRequest request);
    void Finished();
    void CheckLimit();

    TAlbum& FAlbum;
    TAlbumWatcher FWatcher;
    QFutureWatcher<TAlbumBuildResult> FJob;
    std::shared_ptr<std::atomic<bool>> FCancel;
    TJob FRunning = TJob::None;
    std::optional<TPendingBuild> FBuild;  // asked, to start when the running update ends
    std::function<void(bool)> FDone;      // of the build running
    bool FResync = false;  // the whole tree is to be read again (its watches were dropped)
    bool FLimitTold = false;
};
