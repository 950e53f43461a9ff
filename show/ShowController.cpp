#include "show/ShowController.h"

#include <QPointer>
#include <QThread>
#include <algorithm>
#include <exception>
#include <string>

#include "common/Utils.h"
#include "karaoke/MidiKar.h"

namespace {

// A song of the queue that cannot be read: its file and what went wrong.
const char* const SongLoadErrorMessage = "Não foi possível tocar a música reservada:\r\r%1\r\r%2";

TMusicInfo EntryOfFile(const QString& path) {
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    TMusicInfo entry;
    entry.Folder = path.left(cut + 1).toStdString();
    entry.FileName = path.mid(cut + 1).toStdString();
    return entry;
}

}  // namespace

bool IsSongFile(const QString& path) {
    for (const char* type : {".kar", ".mid", ".rmi", ".st3"})
        if (path.endsWith(QLatin1String(type), Qt::CaseInsensitive)) return true;
    return false;
}

TShowController::TShowController(const TShowSetup& setup, QObject* owner) : QObject(owner) {
    FSong = std::make_unique<TMidiKar>(setup.StageBitmap, setup.LyricFont, setup.Invalidate,
                                       setup.OutputPort,
                                       setup.SongClock ? *setup.SongClock : SystemClock(),
                                       setup.MakeSongTimer ? setup.MakeSongTimer() : nullptr);
    FSong->ShowMessage = [this](const std::string& text) {
        emit Message(QString::fromStdString(text));
    };
    FSong->OnPlay = [this] {
        FSong->SetTranspose(FKeyShift);
        emit SongStarted();
    };
    FSong->OnPause = [this] { emit SongPaused(); };
    FSong->OnRewind = [this] { emit SongRewound(); };
    // The song's end is raised on the player's thread: it is decided on this one.
    FSong->OnStop = [this] {
        if (QThread::currentThread() == thread())
            SongEnded();
        else
            QMetaObject::invokeMethod(this, &TShowController::SongEnded, Qt::QueuedConnection);
    };
}

TShowController::~TShowController() {
    FEnding = true;
    FSong.reset();
}

int TShowController::State() const {
    return FSong->State();
}

// ---- The reservation queue ----

int TShowController::ReserveFiles(const QStringList& paths) {
    int reserved = 0;
    for (const QString& path : paths)
        if (IsSongFile(path)) {
            FQueue.push_back(EntryOfFile(path));
            ++reserved;
        }
    if (reserved > 0) emit QueueChanged();
    return reserved;
}

std::optional<int> TShowController::ReserveNumber(int number) {
    // An empty entry would only fail to play later, so a number the album does not have
    // reserves nothing.
    if (!FAlbum || !FAlbum->Loaded()) return std::nullopt;
    const TMusicInfoPtr info = FAlbum->FindByNumber(std::to_string(number));
    if (!info) return std::nullopt;
    ReserveEntry(*info);
    return int(FQueue.size());
}

void TShowController::ReserveEntry(const TMusicInfo& entry) {
    FQueue.push_back(entry);
    emit QueueChanged();
}

void TShowController::MoveToFront(int index) {
    if (index <= 0 || index >= int(FQueue.size())) return;
    std::rotate(FQueue.begin(), FQueue.begin() + index, FQueue.begin() + index + 1);
    emit QueueChanged();
}

void TShowController::MoveToBack(int index) {
    if (index < 0 || index >= int(FQueue.size()) - 1) return;
    std::rotate(FQueue.begin() + index, FQueue.begin() + index + 1, FQueue.end());
    emit QueueChanged();
}

void TShowController::CancelReservation(int index) {
    if (index < 0 || index >= int(FQueue.size())) return;
    FQueue.erase(FQueue.begin() + index);
    emit QueueChanged();
}

void TShowController::CancelAll() {
    FQueue.clear();
    emit QueueChanged();
}

void TShowController::PlayNow(int index) {
    if (index < 0 || index >= int(FQueue.size())) return;
    std::rotate(FQueue.begin(), FQueue.begin() + index, FQueue.begin() + index + 1);
    emit QueueChanged();
    PlayNext();
}

int TShowController::ReceiveHandOff(const QStringList& paths) {
    const int reserved = ReserveFiles(paths);
    if (reserved > 0 && size_t(reserved) == FQueue.size() && State() == 0) PlayNext();
    return reserved;
}

// ---- The song's life ----

void TShowController::PlayNext() {
    // While a score is pending the queue waits: the score window goes on with it.
    if (FEnding || FLoading || FScorePending) return;
    FLoading = true;
    emit LoadingChanged(true);
    std::optional<TMusicInfo> next;
    if (!FQueue.empty()) {
        // Stopped by the show, the song goes without a score and without moving the queue.
        if (State() != 0) FSong->Stop();
        next = FQueue.front();
        FQueue.erase(FQueue.begin());
        emit QueueChanged();
    }
    GoOnAfterInterlude(next, true);
}

void TShowController::GoOnAfterInterlude(std::optional<TMusicInfo> next, bool firstTry) {
    if (FEnding) return FinishLoading();
    if (firstTry && Interlude) {
        Interlude(next, [show = QPointer<TShowController>(this), next] {
            if (show) show->GoOnAfterInterlude(next, false);
        });
        return;
    }
    // A song that cannot be played is reported and the next one is tried, so that no
    // reservation is lost silently.
    if (!next || PlayEntry(*next) || FEnding || FQueue.empty()) return FinishLoading();
    next = FQueue.front();
    FQueue.erase(FQueue.begin());
    emit QueueChanged();
    GoOnAfterInterlude(next, true);
}

void TShowController::FinishLoading() {
    if (!FLoading) return;
    FLoading = false;
    emit LoadingChanged(false);
}

bool TShowController::PlayEntry(const TMusicInfo& entry) {
    if (FEnding) return false;
    const std::string path = entry.Folder + entry.FileName;
    try {
        if (FAlbum) {
            FAlbum->PlayMusicInfo(entry);
        } else {
            if (State() != 0) FSong->Stop();
            FSong->FirstLinePending = true;
            FSong->LoadSong(path, false);
        }
    } catch (const std::exception& e) {
        emit Message(TranslateText(SongLoadErrorMessage)
                         .arg(QString::fromStdString(path), QString::fromUtf8(e.what())));
        return false;
    }
    // A STAR file that could not be converted was reported by the song itself.
    return !FSong->LoadAborted() && State() != 0;
}

void TShowController::Play() {
    switch (State()) {
        case 0:
            if (!FQueue.empty()) PlayNext();
            break;
        case 1:
            FSong->Play();
            break;
        default:
            break;
    }
}

void TShowController::Pause() {
    if (State() >= 2) FSong->Pause();
}

void TShowController::Stop() {
    if (State() != 0) FSong->Stop();
}

void TShowController::Rewind() {
    FSong->Rewind();
}

void TShowController::FastForward(bool on) {
    if (on && State() == 2)
        FSong->FastForward();
    else if (!on && State() == 3)
        FSong->Play();
}

bool TShowController::BrokenOffEarly() const {
    const TLyric* lyric = FSong->Lyric();
    return !FSong->Player().EndOfSong() && lyric && lyric->Index <= 2 * (lyric->Count() / 3);
}

void TShowController::SongEnded() {
    // Decided before the lyric is put back to its start.
    const bool brokenOffEarly = BrokenOffEarly();
    if (TLyric* lyric = FSong->Lyric()) {
        lyric->ClearAll();
        lyric->ResetIndex();
    }
    SetKeyShift(0);
    SetTempo(100);
    emit SongStopped();
    // A song the show itself stopped (for the next one, or at the end) moves nothing on.
    if (FEnding || FLoading || brokenOffEarly) return;
    if (FSong->MelodyTrack != -1 && ScoringOn && ScoringOn()) {
        FScorePending = true;
        emit ScoreDue();
    } else if (!FQueue.empty()) {
        PlayNext();
    }
}

void TShowController::ScoreShown() {
    if (!FScorePending) return;
    FScorePending = false;
    if (!FQueue.empty()) PlayNext();
}

// ---- Tempo and key ----

int TShowController::Tempo() const {
    return FSong->Player().TempoPercent();
}

void TShowController::SetTempo(int percent) {
    if (percent == Tempo()) return;
    FSong->Player().SetTempoPercent(percent);
    emit TempoChanged(percent);
}

void TShowController::SetKeyShift(int semitones) {
    if (semitones == FKeyShift) return;
    FKeyShift = semitones;
    FSong->Player().AllNotesOff();
    FSong->SetTranspose(semitones);
    emit KeyShiftChanged(semitones);
}

// ---- The end ----

void TShowController::EndShow() {
    if (FEnding) return;
    FEnding = true;
    FScorePending = false;
    Stop();
    FinishLoading();
}
