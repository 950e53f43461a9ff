#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "karaoke/Lyrics.h"
#include "midi/cmpMidiData.h"
#include "midi/cmpMidiPlayer.h"
#include "midi/cmpTrackOutputs.h"

// The text of the message shown when a STAR file cannot be converted.
extern const char* const InvalidSongText;
// The one syllable of a song without lyrics.
extern const char* const InstrumentalText;

// The karaoke song: owns the song data, its track outputs and player, and the lyric; finds the
// lyric and melody tracks and gives each syllable its time and melody note.
class TMidiKar {
  public:
    using TNotify = std::function<void()>;
    using TMessage = std::function<void(const std::string&)>;

    // stageBitmap (not owned) is the stage back buffer the lyric is drawn into; stageFont the
    // lyric font; invalidate asks the stage window to repaint a rectangle; outputPort the MIDI
    // device every track plays on.
    // The player runs on the system clock and timer unless a test gives its own. The lyric
    // colours are read from the settings here, once.
    TMidiKar(QImage* stageBitmap, const QFont& stageFont, TLyric::TInvalidate invalidate,
             int32_t outputPort, Clock& timeSource = SystemClock(),
             std::unique_ptr<PeriodicTimer> timer = nullptr);
    ~TMidiKar();
    TMidiKar(const TMidiKar&) = delete;
    TMidiKar& operator=(const TMidiKar&) = delete;

    // Loads and prepares a song; plays it unless noAutoPlay. Reading and layout errors pass on as
    // exceptions; a STAR file that cannot be converted shows InvalidSongText through ShowMessage
    // and leaves nothing loaded (LoadAborted() then tells).
    void LoadSong(const std::string& fileName, bool noAutoPlay);
    void Play();
    void Pause();
    void FastForward();
    void Rewind();
    void Stop();
    // Stops and lets go of the outputs and of the song's data (a new song loads it again).
    void Halt();
    // Another output device: a song that plays goes on there from where it is, in its key and
    // with its channel volumes, without a stop or start; a device that does not open raises
    // EMidiOutputPort and the song stays where it played.
    void SetOutputPort(int32_t port);
    void SetChannelVolume(int channel, int value);
    void SetTranspose(int semitones);
    bool HasNoLyrics() const { return LyricTrack == -1; }
    // The song's title: the first line of Info with text, else the file's name less its type.
    std::string Title() const;
    bool LoadAborted() const { return FLoadAborted; }

    // 0 stopped, 1 paused, 2 playing, 3 fast-forwarding. Written on the player's timer thread at
    // the end of a song, read on the GUI thread.
    uint8_t State() const { return FState.load(); }

    // The song data: one object for the karaoke song's whole life (a split single-track song
    // replaces its content), so a reference to it stays valid across loads.
    TMidiData& Data() { return FData; }
    TTrackOutputs& TrackOutputs() { return FTrackOutputs; }
    TMidiPlayer& Player() { return FPlayer; }
    TLyric* Lyric() { return FLyric.get(); }
    const TLyric* Lyric() const { return FLyric.get(); }

    int32_t LyricTrack = -1;
    int32_t MelodyTrack = -1;
    std::string Info;      // "@T" lines joined by "\r"
    std::string Duration;  // "mm:ss"
    bool FirstLinePending = false;
    int32_t LengthMs = 0;
    int32_t EndTick = 0;
    int32_t LyricWidth;  // the width the widest lyric line is fitted to; the stage width at first
    std::string AlbumFolder;
    // The colours every new lyric is drawn in.
    TLyricColors LyricColors;
    std::string SongFile;
    // The melody track the STAR converter named for the last .st3 loaded; -1 otherwise.
    int32_t St3MelodyTrack = -1;

    // OnPlay: a start from stopped; OnResume: playing again after a pause.
    TNotify OnPause, OnRewind, OnPlay, OnResume, OnFastForward, OnStop;
    // Shows a message to the user (the stage sets a message box); nothing when unset.
    TMessage ShowMessage;

  private:
    void NormaliseLyricTrackName();
    void SplitSingleTrack();
    void BuildLyrics();
    bool FallbackLyrics(TMidiPosition& position);
    void FindMelodyTrack();
    void AssignMelodyNotes();

    QImage* FStageBitmap;
    QFont FStageFont;
    TLyric::TInvalidate FInvalidate;
    TMidiData FData;
    TTrackOutputs FTrackOutputs;
    TMidiPlayer FPlayer;
    std::unique_ptr<TLyric> FLyric;
    std::atomic<uint8_t> FState{0};
    bool FLoadAborted = false;
};

// "mm:ss" of a length in ms (minutes may pass 99).
std::string LengthText(int32_t ms);
// The length of a song as "mm:ss".
std::string SongLengthText(TMidiData& data);

// What the control panel shows for a song picked in the list.
struct TPreview {
    QString Text;  // the whole lyric, or the error text
    // Type and length labels; unset when the file could not be read (the labels keep what they
    // showed before).
    std::optional<QString> LabelExt;
    QColor LabelExtColor;
    std::optional<QString> LabelTime;
    bool ErrorSign = false;
};

// Reads folder + fileName into data and sets the labels of preview; false when it cannot be read.
bool LoadPreview(TMidiData& data, const std::string& folder, const std::string& fileName,
                 TPreview& preview);
// Loads the song into a song object of its own, leaving the playing song alone.
TPreview PreviewSong(const std::string& folder, const std::string& fileName);
