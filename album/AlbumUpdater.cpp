#include "album/AlbumUpdater.h"

#include <malloc.h>

#include <QtConcurrent/QtConcurrentRun>

TAlbumUpdater::TAlbumUpdater(TAlbum& album, TAlbumWatcher::TSystem system, QObject* parent)
    : QObject(parent), FAlbum(album), FWatcher(std::move(system)) {
    FWatcher.OnChanges = [this] { StartNext(); };
    connect(&FJob, &QFutureWatcher<TAlbumBuildResult>::finished, this, &TAlbumUpdater::Finished);
}

TAlbumUpdater::~TAlbumUpdater() {
    if (FRunning == TJob::None) return;  // (a future whose result was taken never finishes again)
    FCancel->store(true);
    FJob.waitForFinished();
}

const std::string& TAlbumUpdater::LimitMessage() {
    static const std::string text =
        "O Vocalio não consegue acompanhar as mudanças na pasta do álbum: o sistema chegou ao "
        "limite de pastas acompanhadas (fs.inotify.max_user_watches). As músicas copiadas para "
        "a pasta entrarão no álbum quando ele for refeito pelo botão da pasta.";
    return text;
}

bool TAlbumUpdater::Build(const std::string& folder, std::function<void(bool)> done) {
    if (Building()) return false;
    std::optional<TAlbumBuildRequest> request =
        FAlbum.BuildRequest(folder, TAlbum::SongExtensions());
    if (!request) {  // no album folder chosen yet
        if (done) done(false);
        return true;
    }
    const TAlbumHooks& hooks = FAlbum.Hooks;
    if (hooks.ShowWaitMessage)
        hooks.ShowWaitMessage(IsFileSystemRoot(request->Folder) ? "Procurando músicas..."
                                                                : "Carregando músicas...");
    if (hooks.SetWindowsEnabled) hooks.SetWindowsEnabled(false);
    FBuild = TPendingBuild{std::move(*request), std::move(done)};
    if (FRunning == TJob::None)
        StartNext();
    else
        FCancel->store(true);  // an update gives way: the build reads everything again
    return true;
}

void TAlbumUpdater::StartNext() {
    if (FRunning != TJob::None) return;
    if (FBuild) {
        TPendingBuild build = std::move(*FBuild);
        FBuild.reset();
        FDone = std::move(build.Done);
        // Watched as the build reads them: nothing copied in meanwhile is lost.
        FWatcher.Restart(build.Request.Folder, build.Request.Extensions);
        FResync = false;
        Start(TJob::Build, std::move(build.Request));
        return;
    }
    if (!FAlbum.Loaded() || !FWatcher.Following() || (!FResync && !FWatcher.HasChanges())) return;
    TAlbumWatcher::TChanges changes = FWatcher.TakeChanges();
    TAlbumBuildRequest request = FAlbum.FollowRequest();
    if (FResync || changes.Everything) {
        request.ChangedTrees = {request.Folder};
    } else {
        request.ChangedFolders = std::move(changes.Folders);
        request.ChangedTrees = std::move(changes.Trees);
    }
    request.CompleteSongs = std::move(changes.Complete);
    request.UnfinishedSongs = std::move(changes.Unfinished);
    FResync = false;
    Start(TJob::Update, std::move(request));
}

void TAlbumUpdater::Start(TJob job, TAlbumBuildRequest request) {
    FCancel = std::make_shared<std::atomic<bool>>(false);
    request.Cancel = FCancel;
    request.BeforeListing = [watcher = &FWatcher](const std::string& folder) {
        watcher->Watch(folder);
    };
    if (job == TJob::Build) request.Progress = OnProgress;
    FRunning = job;
    FJob.setFuture(
        QtConcurrent::run([request = std::move(request)] { return BuildAlbumCatalogue(request); }));
}

void TAlbumUpdater::Finished() {
    TAlbumBuildResult result = FJob.future().takeResult();
    const TJob job = FRunning;
    FRunning = TJob::None;
    const TApplied applied{result.Followed, result.Outcome, result.FileWritten};
    FWatcher.Settle(result.Unsettled);
    const bool taken = FAlbum.ApplyBuild(std::move(result));
    // The build's working memory (some 200 bytes a song) and the album replaced are free now:
    // the allocator gives them back to the system instead of keeping them for later.
    ::malloc_trim(0);
    CheckLimit();
    if (job == TJob::Build) {
        // A folder without songs leaves the album as it was: its own tree is followed again,
        // read whole, since its watches were dropped for the build.
        const TAlbumCataloguePtr& album = FAlbum.Catalogue();
        if (FAlbum.Loaded() && album && album->Root != FWatcher.Root()) {
            FWatcher.Restart(album->Root, FAlbum.FollowRequest().Extensions);
            FResync = true;
        }
        const TAlbumHooks& hooks = FAlbum.Hooks;
        if (hooks.CloseWaitMessage) hooks.CloseWaitMessage();
        if (hooks.SetWindowsEnabled) hooks.SetWindowsEnabled(true);
        if (std::function<void(bool)> done = std::move(FDone)) {
            FDone = nullptr;
            done(taken);
        }
    }
    if (OnApplied) OnApplied(applied);
    StartNext();
}

// Without watches left the folder is not followed: the user hears it once, and the album folder
// button still rebuilds the album (and tries to follow it again).
void TAlbumUpdater::CheckLimit() {
    if (!FWatcher.LimitReached()) return;
    FWatcher.Stop();
    if (FLimitTold) return;
    FLimitTold = true;
    if (FAlbum.Hooks.ShowMessage) FAlbum.Hooks.ShowMessage(LimitMessage());
}
