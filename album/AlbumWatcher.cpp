/*
 * Follows the album folder tree through Linux inotify and gathers what changed: folders to list
 * again, trees to read again, and song files complete or still being written. Restart opens a
 * fresh descriptor with a socket notifier; folders get watches one by one through Watch, which
 * Start hands to the build on a worker thread, so the descriptor, the watch map and the limit flag
 * sit behind FMutex while the rest stays on the GUI thread. ReadEvents passes each kernel event to
 * Event; two single-shot timers batch the changes and Due calls OnChanges. Files being written
 * wait in FSettling until closed, or until stat shows them unchanged long enough.
 */
#include "album/AlbumWatcher.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <chrono>

#include "album/AlbumBuilder.h"
#include "album/AlbumText.h"

namespace {

// IN_ONLYDIR makes adding a watch fail for a path that is not a folder; IN_CREATE and IN_MODIFY
// mark a file as being written, IN_CLOSE_WRITE and IN_MOVED_TO mark it done.
constexpr uint32_t WatchedEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_ONLYDIR;

// A steady clock, so changes of the wall clock do not shorten or stretch settle waits.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Keeps the trailing slash: "/a/b.kar" gives "/a/"; without a slash npos + 1 wraps to 0 and the
// result is empty.
std::string FolderOf(const std::string& path) {
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

// Non-blocking, so ReadEvents can drain the descriptor until read fails instead of waiting.
TAlbumWatcher::TSystem TAlbumWatcher::KernelSystem() {
    return {[] { return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC); },
            [](int fd, const char* path, uint32_t mask) {
                return ::inotify_add_watch(fd, path, mask);
            }};
}

TAlbumWatcher::TAlbumWatcher(TSystem system, QObject* parent)
    : QObject(parent), FSystem(std::move(system)) {
    FQuiet.setSingleShot(true);
    FLatest.setSingleShot(true);
    // Both timers run Due, so whichever fires first delivers the batch and stops the other.
    connect(&FQuiet, &QTimer::timeout, this, &TAlbumWatcher::Due);
    connect(&FLatest, &QTimer::timeout, this, &TAlbumWatcher::Due);
    connect(&FSettleTimer, &QTimer::timeout, this, &TAlbumWatcher::CheckSettling);
}

TAlbumWatcher::~TAlbumWatcher() {
    Close();
}

void TAlbumWatcher::Restart(const std::string& root, const std::vector<std::string>& extensions) {
    // Closing first drops every watch of the old root; the new tree's watches come later through
    // Watch, as a build lists its folders.
    Close();
    FRoot = root;
    FExtensions = extensions;
    FChanges = {};
    FSettling.clear();
    FQuiet.stop();
    FLatest.stop();
    FSettleTimer.stop();
    std::lock_guard lock(FMutex);
    FLimitReached = false;
    FFd = FSystem.Init();
    if (FFd < 0) {  // the kernel's limit of inotify instances, most likely
        FLimitReached = true;
        return;
    }
    // The notifier fires on the GUI thread whenever the descriptor has events to read.
    FNotifier = std::make_unique<QSocketNotifier>(FFd, QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, &TAlbumWatcher::ReadEvents);
}

void TAlbumWatcher::Stop() {
    Close();
    FChanges = {};
    FSettling.clear();
    FQuiet.stop();
    FLatest.stop();
    FSettleTimer.stop();
}

void TAlbumWatcher::Close() {
    // The notifier goes before the descriptor is closed, so it never watches a freed descriptor
    // number.
    FNotifier.reset();
    std::lock_guard lock(FMutex);
    if (FFd >= 0) ::close(FFd);  // every watch goes with it
    FFd = -1;
    FPaths.clear();
}

bool TAlbumWatcher::Following() const {
    std::lock_guard lock(FMutex);
    return FFd >= 0;
}

// Folder paths are expected to end in '/', since Event joins names straight onto them. After
// ENOSPC, the kernel's per-user watch limit, nothing more is tried until Restart clears the flag.
void TAlbumWatcher::Watch(const std::string& folder) {
    std::lock_guard lock(FMutex);
    if (FFd < 0 || FLimitReached) return;
    const int wd = FSystem.AddWatch(FFd, folder.c_str(), WatchedEvents);
    if (wd < 0) {
        if (errno == ENOSPC) FLimitReached = true;
        return;  // a folder that cannot be watched otherwise is one that cannot be read
    }
    FPaths[wd] = folder;
}

bool TAlbumWatcher::LimitReached() const {
    std::lock_guard lock(FMutex);
    return FLimitReached;
}

TAlbumWatcher::TChanges TAlbumWatcher::TakeChanges() {
    // Settling files are reported as unfinished but stay in FSettling, so each take reports them
    // again until they complete.
    TChanges changes = std::move(FChanges);
    FChanges = {};
    for (const auto& [path, file] : FSettling) changes.Unfinished.insert(path);
    return changes;
}

void TAlbumWatcher::Settle(const std::vector<std::string>& paths) {
    // try_emplace leaves a file already settling untouched; a new entry's size of -1 never
    // matches, so its first check records the real size and restarts the wait.
    for (const std::string& path : paths) FSettling.try_emplace(path, TSettling{-1, 0, NowMs()});
    if (!FSettling.empty() && !FSettleTimer.isActive()) FSettleTimer.start(SettleCheckMs);
}

void TAlbumWatcher::ReadEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        int fd;
        {
            std::lock_guard lock(FMutex);
            // Only the descriptor is read under the lock, so the read below never holds up Watch
            // on the worker.
            fd = FFd;
        }
        if (fd < 0) return;
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length <= 0) return;  // none left (EAGAIN)
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            Event(event->wd, event->mask,
                  event->len > 0 ? std::string(event->name) : std::string());
            // Each record is the fixed header followed by len bytes of null-padded name, so the
            // next starts right after them.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void TAlbumWatcher::Event(int wd, uint32_t mask, const std::string& name) {
    if (mask & IN_Q_OVERFLOW) {  // the kernel dropped events: nothing is known to be unchanged
        FChanges.Everything = true;
        Changed();
        return;
    }
    std::string folder;
    {
        std::lock_guard lock(FMutex);
        const auto it = FPaths.find(wd);
        if (it == FPaths.end()) return;  // a watch dropped meanwhile
        folder = it->second;
        // The kernel sends IN_IGNORED once a watch is gone, after its folder is removed or
        // inotify_rm_watch; the number can be reused, so the entry goes.
        if (mask & IN_IGNORED) {
            FPaths.erase(it);
            return;
        }
    }
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {  // a folder below: its parent tells of it
        if (folder == FRoot) {
            FChanges.Trees.insert(folder);
            Changed();
        }
        return;
    }
    if (name.empty() || name[0] == '.') return;  // hidden names are no part of the album
    // A folder created, removed or moved: its parent is listed again and its own tree read whole,
    // since nothing inside a new folder is seen until it has a watch.
    if (mask & IN_ISDIR) {
        const std::string tree = folder + name + "/";
        FChanges.Folders.insert(folder);
        FChanges.Trees.insert(tree);
        if (mask & IN_MOVED_FROM) Unwatch(tree);  // its watches would name it by its old path
        Changed();
        return;
    }
    if (!HasExtension(name, FExtensions)) return;
    const std::string path = folder + name;
    if (mask & (IN_CREATE | IN_MODIFY)) {  // being made: complete when closed, or left alone
        TSettling& file = FSettling.try_emplace(path, TSettling{-1, 0, NowMs()}).first->second;
        file.SinceMs = NowMs();
        // Written sticks once any modify is seen and selects WrittenSettleMs instead of SettleMs.
        file.Written = file.Written || (mask & IN_MODIFY);
        if (!FSettleTimer.isActive()) FSettleTimer.start(SettleCheckMs);
    }
    if (mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
        FSettling.erase(path);
        FChanges.Complete.insert(path);
        FChanges.Folders.insert(folder);
        Changed();
    }
    if (mask & (IN_DELETE | IN_MOVED_FROM)) {
        FSettling.erase(path);
        // A file gone before an update took it leaves Complete, but its folder is still listed
        // again so the album loses it.
        FChanges.Complete.erase(path);
        FChanges.Folders.insert(folder);
        Changed();
    }
}

void TAlbumWatcher::Unwatch(const std::string& tree) {
    std::lock_guard lock(FMutex);
    for (auto it = FPaths.begin(); it != FPaths.end();) {
        // A prefix match: "/a/b/" covers "/a/b/c/" but not "/a/bc/", thanks to the trailing slash;
        // the IN_IGNORED that follows finds no entry and is dropped.
        if (it->second.starts_with(tree)) {
            ::inotify_rm_watch(FFd, it->first);
            it = FPaths.erase(it);
        } else {
            ++it;
        }
    }
}

void TAlbumWatcher::Changed() {
    // FQuiet restarts with every change, so a burst is delivered QuietMs after its last event;
    // FLatest starts only once, so a steady stream still goes out UpdateDelayMs after its first
    // change.
    if (!FLatest.isActive()) FLatest.start(UpdateDelayMs);
    FQuiet.start(QuietMs);
}

void TAlbumWatcher::Due() {
    FQuiet.stop();
    FLatest.stop();
    // Nothing is announced when the changes were taken meanwhile.
    if (HasChanges() && OnChanges) OnChanges();
}

// Runs every SettleCheckMs while any file settles: a new size or modification time restarts that
// file's wait, and a file unchanged for the whole wait becomes complete.
void TAlbumWatcher::CheckSettling() {
    const int64_t now = NowMs();
    for (auto it = FSettling.begin(); it != FSettling.end();) {
        struct stat info {};
        if (::stat(it->first.c_str(), &info) != 0) {  // gone: its folder's event tells
            it = FSettling.erase(it);
            continue;
        }
        TSettling& file = it->second;
        // Seconds and nanoseconds in one number: 12 s and 5 ns give 12000000005.
        const int64_t modified = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        if (info.st_size != file.Size || modified != file.ModifiedNs) {
            file = {info.st_size, modified, now, file.Written};
            ++it;
        } else if (now - file.SinceMs >= (file.Written ? WrittenSettleMs : SettleMs)) {
            FChanges.Complete.insert(it->first);
            FChanges.Folders.insert(FolderOf(it->first));
            it = FSettling.erase(it);
            Changed();
        } else {
            ++it;
        }
    }
    // Event and Settle start the timer again when a file begins settling.
    if (FSettling.empty()) FSettleTimer.stop();
}
