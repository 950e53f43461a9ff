/*
 * Loads a karaoke song into the player and drives its playback. LoadSong stops the old song, reads
 * a MIDI file or an ST3 file converted to MIDI bytes, and splits a single-track song by channel.
 * BuildLyrics then fills a fresh TLyric from the lyric track, or from the track with the most
 * lyric or text events, and picks the melody track by matching note ons to the syllables' ticks.
 * FData is the one song object that the track outputs and the player point at, so loading replaces
 * its contents instead of the object. The preview functions read a file's label, length and lyric
 * text without touching the player.
 */
#include "karaoke/MidiKar.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>

#include "karaoke/ST3.h"
#include "midi/cmpMidiIterator.h"
#include "platform/MidiDeviceFluidSynth.h"

const char* const InvalidSongText = midi::MsgInvalidFormat;
const char* const InstrumentalText = "Apenas Instrumental";

namespace {

// Channel 10 in one-based numbering, the General MIDI percussion channel.
constexpr uint8_t DrumChannel = 9;

// Only the status byte is checked, so a note on with velocity 0 counts here too; callers that need
// a sounding note check Data2 themselves.
bool IsNoteOn(const TMidiEvent& e) {
    return e.Status >= 0x90 && e.Status <= 0x9F;
}
bool IsNoteOff(const TMidiEvent& e) {
    return e.Status >= 0x80 && e.Status <= 0x8F;
}

// The meta event's payload up to a NUL byte, as stored (not decoded).
std::string_view MetaText(const TMidiEvent& e) {
    const std::string_view payload = e.MetaPayload();
    return payload.substr(0, payload.find('\0'));
}

// A meta event that carries some payload.
bool HasMetaText(const TMidiEvent& e) {
    return e.IsMeta() && e.DataLength > 1;
}

std::string TrimUpper(std::string_view text) {
    // Only ASCII letters are upper-cased. For example, " words\r\n" becomes "WORDS", and a text of
    // only blanks becomes empty.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    std::string result(text.substr(first, last - first + 1));
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return result;
}

bool IsLyricTrackName(std::string_view name) {
    const std::string key = TrimUpper(name);
    return key == "WORDS" || key == "@LENGL";
}

// "@T..." lines carry the song's information (title, author).
bool IsInfoLine(std::string_view text) {
    // substr clamps to the text's length, so a one-character or empty text compares as "@" or ""
    // and never matches.
    return TrimUpper(text.substr(0, 2)) == "@T";
}
bool IsControlText(std::string_view text) {
    return TrimUpper(text.substr(0, 1)) == "@";
}

// "/" starts a new line and "\" a new paragraph.
std::string ConvertBreaks(std::string_view text) {
    std::string result;
    // In the converted text, "\r" starts a new line and "\r\n" a new paragraph, which is how
    // TLyric::AddSillable reads its text. For example, "la/la\" becomes "la\rla\r\n".
    result.reserve(text.size() + 4);
    for (const char c : text) {
        if (c == '/')
            result += '\r';
        else if (c == '\\')
            result += "\r\n";
        else
            result += c;
    }
    return result;
}

// The first track named "WORDS", else "@LENGL" (trimmed, any case); -1 when none.
int32_t FindLyricTrack(const TMidiData& data) {
    // The names form the outer loop, so a "WORDS" track anywhere is chosen over an earlier
    // "@LENGL" track.
    for (const char* wanted : {"WORDS", "@LENGL"})
        for (int i = 0; i < data.TrackCount(); ++i)
            if (TrimUpper(data.Track(i)->TrackName()) == wanted) return i;
    return -1;
}

// Lyric songs use lyric events unless text events clearly outnumber them.
uint8_t LyricKind(int textCount, int lyricCount) {
    // For example, 10 texts and 4 lyrics give 5 <= 4, which is false, so text events are used. 10
    // texts and 5 lyrics pick lyric events, and a song with neither also gets the lyric kind.
    return textCount / 2 <= lyricCount ? midi::MetaLyric : midi::MetaText;
}

// How many text and lyric meta events a track (or a whole song) holds.
struct TLyricEventCount {
    int Texts = 0;
    int Lyrics = 0;

    void Add(const TLyricEventCount& other) {
        Texts += other.Texts;
        Lyrics += other.Lyrics;
    }
    int OfKind(uint8_t kind) const { return kind == midi::MetaLyric ? Lyrics : Texts; }
};

TLyricEventCount CountLyricEvents(const TMidiTrackStream& track) {
    TLyricEventCount count;
    for (int32_t i = 0; i < track.EventCount(); ++i) {
        const uint8_t type = track.EventAt(i)->MetaType();
        if (type == midi::MetaText) ++count.Texts;
        if (type == midi::MetaLyric) ++count.Lyrics;
    }
    return count;
}

// The track that holds the most events of the song's lyric kind (the first wins a tie), and
// that kind. Without any lyric or text events the track is -1.
std::pair<int32_t, uint8_t> FindTrackWithMostLyrics(const TMidiData& data) {
    TLyricEventCount song;
    std::vector<TLyricEventCount> perTrack;
    for (int t = 0; t < data.TrackCount(); ++t) {
        perTrack.push_back(CountLyricEvents(*data.Track(t)));
        song.Add(perTrack.back());
    }
    const uint8_t kind = LyricKind(song.Texts, song.Lyrics);
    int32_t best = -1;
    for (int t = 0; t < data.TrackCount(); ++t) {
        const int count = perTrack[t].OfKind(kind);
        // The strict comparison keeps the earlier track when two tracks tie, and tracks with no
        // events of the kind are never chosen.
        if (count > 0 && (best < 0 || count > perTrack[best].OfKind(kind))) best = t;
    }
    return {best, kind};
}

int32_t TimeAtTick(TMidiPosition& position, int32_t tick) {
    position.SetTicks(tick);
    return position.Time();
}

void AppendInfo(std::string& info, std::string_view text) {
    // The two characters of the "@T" marker are dropped, and each info line is joined to the
    // earlier ones with "\r".
    const std::string line = DecodeText(text.substr(2));
    info = info.empty() ? line : info + '\r' + line;
}

int32_t FirstNoteTick(const TMidiData& data) {
    int32_t first = -1;
    for (int t = 0; t < data.TrackCount(); ++t) {
        const TMidiTrackStream& track = *data.Track(t);
        // Each track is scanned only up to its first note on, so each track's events are taken to
        // be in time order. The earliest of these across all tracks is returned, or 0 when no
        // track has a note.
        for (int32_t i = 0; i < track.EventCount(); ++i)
            if (IsNoteOn(*track.EventAt(i))) {
                if (first < 0 || track.EventAt(i)->Time < first) first = track.EventAt(i)->Time;
                break;
            }
    }
    return std::max(first, 0);
}

std::string LowerExtension(const std::string& fileName) {
    const size_t slash = fileName.find_last_of("/\\");
    const size_t dot = fileName.rfind('.');
    // A dot that comes before the last separator belongs to a folder, so "dir.x/song" has no
    // extension. The result keeps the dot, so "Song.KAR" gives ".kar".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = fileName.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

void ReadConvertedSt3(TMidiData& data, std::vector<uint8_t> bytes) {
    TMemoryStream stream(std::move(bytes));
    // The header is read before the tracks, because the tracks follow it in the converted stream.
    data.ReadHeader(stream);
    data.ReadTracks(stream);
}

}  // namespace

std::string LengthText(int32_t ms) {
    char text[32];
    // Minutes are not capped at 59. For example, 125000 ms gives "02:05" and 3600000 ms gives
    // "60:00".
    std::snprintf(text, sizeof text, "%02d:%02d", ms / 60000, (ms % 60000) / 1000);
    return text;
}

std::string SongLengthText(TMidiData& data) {
    TMidiPosition position;
    position.SetMidiData(&data);
    return LengthText(position.Duration());
}

// stageBitmap is dereferenced here for the lyric width, so it must not be null.
TMidiKar::TMidiKar(QImage* stageBitmap, const QFont& stageFont, TLyric::TInvalidate invalidate,
                   int32_t outputPort, Clock& timeSource, std::unique_ptr<PeriodicTimer> timer)
    : LyricWidth(stageBitmap->width()),
      LyricColors(LoadLyricColors()),
      FStageBitmap(stageBitmap),
      FStageFont(stageFont),
      FInvalidate(std::move(invalidate)),
      FPlayer(timeSource, std::move(timer)) {
    FTrackOutputs.SetMidiData(&FData);
    FTrackOutputs.SetDefaultOutputPort(outputPort);
    FPlayer.SetTimerResolution(25);
    FPlayer.SetBoostPriority(false);
    FPlayer.SetStopAtEnd(true);
    FPlayer.SetTrackOutputs(&FTrackOutputs);
    // The player's events arrive on the thread that caused them (the timer thread for the end
    // of the song); State is atomic for that reason.
    FPlayer.OnStop = [this] {
        FState = 0;
        if (OnStop) OnStop();
    };
    FPlayer.OnPause = [this] {
        FState = 1;
        if (OnPause) OnPause();
    };
    FPlayer.OnPlay = [this] {
        // Resuming from a pause or fast-forward is no new start.
        const uint8_t before = FState.exchange(2);
        // A return from fast-forward has a previous state of 3, so it raises neither OnPlay nor
        // OnResume.
        if (before == 0 && OnPlay) OnPlay();
        if (before == 1 && OnResume) OnResume();
    };
    FPlayer.OnFastForward = [this] {
        FState = 3;
        if (OnFastForward) OnFastForward();
    };
    // Rewinding leaves FState unchanged.
    FPlayer.OnRewind = [this] {
        if (OnRewind) OnRewind();
    };
}

TMidiKar::~TMidiKar() {
    // Going away raises no events: their handlers may be gone already. The ticks end first, so
    // that the timer thread is not reading a handler while it is dropped.
    FPlayer.StopTicks();
    FPlayer.OnStop = nullptr;
    FPlayer.OnPause = nullptr;
    FPlayer.OnPlay = nullptr;
    FPlayer.OnFastForward = nullptr;
    FPlayer.OnRewind = nullptr;
    // The handlers are cleared before this stop, so it reaches no OnStop. The outputs are detached
    // from the player before they are deactivated.
    FPlayer.Stop();
    FPlayer.SetTrackOutputs(nullptr);
    FTrackOutputs.SetActive(false);
}

void TMidiKar::LoadSong(const std::string& fileName, bool noAutoPlay) {
    St3MelodyTrack = -1;
    FLoadAborted = false;
    // The old song is halted before it is cleared, so its sounding notes can still be silenced.
    Halt();
    FData.Clear();
    SongFile = fileName;
    if (LowerExtension(fileName) == ".st3") {
        // With no file name, activating the data reads nothing from disk; the converted bytes are
        // read into it right after.
        FData.SetFileName(std::string());
        FData.SetActive(true);
        std::vector<uint8_t> bytes;
        try {
            int melody = -1;
            ConvertSt3(fileName, bytes, melody);
            St3MelodyTrack = melody;
        } catch (const std::exception&) {
            // A failed conversion leaves the song without tracks, lyric or active outputs, and
            // raises only the message.
            FLoadAborted = true;
            if (ShowMessage) ShowMessage(InvalidSongText);
            return;
        }
        ReadConvertedSt3(FData, std::move(bytes));
    } else {
        FData.SetFileName(fileName);
    }
    FData.SetActive(true);
    // A song with no tracks stops here, with no lyric built and the outputs left inactive.
    if (FData.TrackCount() < 1) return;

    // The lyric track's name is settled before any split or search by name.
    NormaliseLyricTrackName();
    if (FData.TrackCount() == 1) SplitSingleTrack();
    BuildLyrics();
    SetSynthMediaName(Title());
    FTrackOutputs.SetActive(true);
    FPlayer.NewSong();
    if (!noAutoPlay) Play();
}

// The title is the first line of Info that holds anything other than spaces, otherwise the file's
// stem. For example, Info "\r  \rMy Song" gives "My Song", and "/music/song.kar" with no info
// gives "song".
std::string TMidiKar::Title() const {
    size_t start = 0;
    while (start < Info.size()) {
        const size_t end = std::min(Info.find('\r', start), Info.size());
        const std::string line = Info.substr(start, end - start);
        if (line.find_first_not_of(' ') != std::string::npos) return line;
        start = end + 1;
    }
    return std::filesystem::path(SongFile).stem().string();
}

// Only the first track that has a lyric-named name event is handled; the loop stops after it
// whether or not it was renamed.
void TMidiKar::NormaliseLyricTrackName() {
    for (int t = 0; t < FData.TrackCount(); ++t) {
        TMidiTrackStream& track = *FData.Track(t);
        bool isLyricTrack = false, hasOtherName = false;
        for (int32_t i = 0; i < track.EventCount(); ++i) {
            const TMidiEvent& e = *track.EventAt(i);
            if (!e.IsMeta(midi::MetaTrackName)) continue;
            if (IsLyricTrackName(MetaText(e)))
                isLyricTrack = true;
            else
                hasOtherName = true;
        }
        if (!isLyricTrack) continue;
        // A later name event must not hide the lyric track from the search by name.
        if (hasOtherName || !IsLyricTrackName(track.TrackName())) track.SetTrackName("Words");
        return;
    }
}

// Rebuilds a one-track song as a format 1 song. Channel messages go to one "Track n" per channel,
// named by the zero-based channel. Events of the lyric kind that carry text go to a "Words" track,
// created on first use. Everything else stays in track 0, "Other".
void TMidiKar::SplitSingleTrack() {
    const TMidiTrackStream& source = *FData.Track(0);
    const TLyricEventCount count = CountLyricEvents(source);
    const uint8_t kind = LyricKind(count.Texts, count.Lyrics);

    TMidiData song;
    song.SetActive(true);
    song.AddTrack(true);
    song.Track(0)->SetTrackName("Other");
    // Targets by role rather than by name, so that a copied name event cannot misdirect them.
    int words = -1;
    const int other = 0;
    std::array<int, 16> channels;
    channels.fill(-1);
    channels[0] = 1;
    const auto addTrack = [&song](std::string_view name) {
        song.AddTrack(false);
        const int index = song.TrackCount() - 1;
        song.Track(index)->SetTrackName(name);
        return index;
    };

    for (int32_t i = 0; i < source.EventCount(); ++i) {
        const TMidiEvent& e = *source.EventAt(i);
        // Every new track ends with an End of Track of its own that follows its last event.
        if (e.IsEndOfTrack()) continue;
        int target = other;
        if (e.IsChannelMessage()) {
            const int channel = e.Status & 0x0F;
            if (channels[channel] < 0) {
                channels[channel] = addTrack("Track " + std::to_string(channel));
                song.Track(channels[channel])->SetChannel(uint8_t(channel));
            }
            target = channels[channel];
        } else if (e.IsMeta(kind) && HasMetaText(e)) {
            if (words < 0) words = addTrack("Words");
            target = words;
        }
        // Events with a data block keep their block bytes, and all others are rebuilt from their
        // status and two data bytes.
        TMidiEventBody body = e.HasBlock()
                                  ? TMidiEventBody::WithBlock(e.Status, e.BlockBytes())
                                  : TMidiEventBody::Channel(e.Status, e.Data1(), e.Data2());
        song.Track(target)->InsertEvent(e.Time, std::move(body), e.DataLength);
    }
    song.SetFileName(FData.FileName());
    song.SetHeaderExtra(FData.HeaderExtra().data(), FData.HeaderExtra().size());
    // The header is written last, once the track count is known, and keeps the source's division.
    song.SetHeader(1, uint16_t(song.TrackCount()), FData.Division());
    // The same object takes the new song: the outputs and the player keep pointing at it.
    FData = std::move(song);
}

// A new TLyric replaces the previous song's lyric on every call, and Info is rebuilt from scratch.
void TMidiKar::BuildLyrics() {
    FLyric = std::make_unique<TLyric>(FStageBitmap, FStageFont, FInvalidate);
    FLyric->Colors = LyricColors;
    Info.clear();
    TMidiPosition position;
    position.SetMidiData(&FData);
    LengthMs = position.Duration();
    Duration = LengthText(LengthMs);
    EndTick = 0;
    // EndTick is the latest last-event time across all tracks.
    for (int t = 0; t < FData.TrackCount(); ++t) {
        const TMidiTrackStream& track = *FData.Track(t);
        if (track.EventCount() > 0)
            EndTick = std::max(EndTick, track.EventAt(track.EventCount() - 1)->Time);
    }

    LyricTrack = FindLyricTrack(FData);
    if (LyricTrack >= 0) {
        const TMidiTrackStream& track = *FData.Track(LyricTrack);
        for (int32_t i = 0; i < track.EventCount(); ++i) {
            const TMidiEvent& e = *track.EventAt(i);
            if (!HasMetaText(e)) continue;
            const std::string_view text = MetaText(e);
            // Info lines also start with "@", so they are control text and never become syllables.
            if (IsInfoLine(text)) AppendInfo(Info, text);
            // A track found by name contributes both lyric and text events, while the fallback
            // takes only one kind.
            if ((e.IsMeta(midi::MetaLyric) || e.IsMeta(midi::MetaText)) && !IsControlText(text))
                FLyric->AddSillable(e.Time, TimeAtTick(position, e.Time), false,
                                    ConvertBreaks(DecodeText(text)));
        }
    } else if (FallbackLyrics(position)) {
        LyricTrack = 0;
    } else {
        // Without any lyrics, the instrumental notice becomes a syllable at the tick of 1 s,
        // followed by a raw single-space syllable at the tick of 4 s.
        position.SetTime(1000);
        FLyric->AddSillable(position.Ticks(), 0, false, InstrumentalText);
        position.SetTime(4000);
        FLyric->AddSillable(position.Ticks(), 0, true, " ");
    }
    // Prepare can raise ELyricLayout; in that case the melody track is not searched.
    FLyric->Prepare(LyricWidth);
    FindMelodyTrack();
    if (MelodyTrack >= 0) AssignMelodyNotes();
}

bool TMidiKar::FallbackLyrics(TMidiPosition& position) {
    // Info lines are gathered from every track here, because there is no lyric track to hold them.
    for (int t = 0; t < FData.TrackCount(); ++t) {
        const TMidiTrackStream& track = *FData.Track(t);
        for (int32_t i = 0; i < track.EventCount(); ++i) {
            const TMidiEvent& e = *track.EventAt(i);
            if (HasMetaText(e) && IsInfoLine(MetaText(e))) AppendInfo(Info, MetaText(e));
        }
    }
    const auto [best, kind] = FindTrackWithMostLyrics(FData);
    if (best < 0) return false;
    const TMidiTrackStream& track = *FData.Track(best);
    for (int32_t i = 0; i < track.EventCount(); ++i) {
        const TMidiEvent& e = *track.EventAt(i);
        if (e.IsMeta(kind) && HasMetaText(e))
            FLyric->AddSillable(e.Time, TimeAtTick(position, e.Time), false,
                                ConvertBreaks(DecodeText(MetaText(e))));
    }
    // The result is false when the chosen track's events carry no text, so the instrumental notice
    // is used.
    return FLyric->Count() > 0;
}

void TMidiKar::FindMelodyTrack() {
    MelodyTrack = -1;
    const int n = FLyric->Count();
    struct TCandidate {
        int Track;
        int Matches;
    };
    std::vector<TCandidate> candidates;
    for (int t = 0; t < FData.TrackCount(); ++t) {
        const TMidiTrackStream& track = *FData.Track(t);
        // A track needs at least two events per syllable, at least a note on and a note off each,
        // to be a candidate.
        if (t == LyricTrack || track.Channel() == DrumChannel || track.EventCount() < 2 * n)
            continue;
        candidates.push_back({t, 0});
    }
    // A lone candidate is counted like any other: it must match the syllables too.
    for (TCandidate& c : candidates) {
        const TMidiTrackStream& track = *FData.Track(c.Track);
        for (const TSillable& s : FLyric->AllSillables()) {
            // Only events at exactly the syllable's tick are checked, and a negative index ends
            // the check for that syllable.
            for (int32_t i = track.FindEventIndex(s.Tick, 0);
                 i >= 0 && i < track.EventCount() && track.EventAt(i)->Time == s.Tick; ++i)
                if (IsNoteOn(*track.EventAt(i))) {
                    ++c.Matches;
                    break;
                }
        }
    }
    // Every remaining candidate has a note on at 95 % of the syllables at least.
    const int needed = n - n / 20;
    std::erase_if(candidates, [needed](const TCandidate& c) { return c.Matches < needed; });
    // A candidate that matches every syllable wins, the last such one in track order. With no
    // syllables at all, every candidate qualifies and the last one wins.
    for (auto c = candidates.rbegin(); c != candidates.rend(); ++c)
        if (c->Matches == n) {
            MelodyTrack = c->Track;
            return;
        }
    // max_element returns the first of the candidates with the most matches.
    const auto best = std::max_element(
        candidates.begin(), candidates.end(),
        [](const TCandidate& a, const TCandidate& b) { return a.Matches < b.Matches; });
    if (best != candidates.end()) {
        MelodyTrack = best->Track;
        return;
    }
    // The ST3 converter's melody track, offset by one, is used only when no track qualifies and
    // only when that track exists.
    if (St3MelodyTrack != -1 && St3MelodyTrack + 1 < FData.TrackCount())
        MelodyTrack = St3MelodyTrack + 1;
}

void TMidiKar::AssignMelodyNotes() {
    const TMidiTrackStream& track = *FData.Track(MelodyTrack);
    TMidiPosition position;
    position.SetMidiData(&FData);
    // Each syllable's note is the first sounding note on at or after the index that FindEventIndex
    // gives for the syllable's tick, even when that note comes later than the syllable.
    for (int index = 0; index < FLyric->Count(); ++index) {
        int32_t i = track.FindEventIndex(FLyric->GetSillable(index).Tick, 0);
        if (i < 0) {
            FLyric->SetDuration(index, -1);
            continue;
        }
        while (i < track.EventCount() &&
               !(IsNoteOn(*track.EventAt(i)) && track.EventAt(i)->Data2() > 0))
            ++i;
        // No note left in the track: the remaining syllables keep the defaults.
        if (i >= track.EventCount()) return;
        const TMidiEvent& start = *track.EventAt(i);
        const uint8_t key = start.Data1();
        FLyric->SetNote(index, key);
        int32_t end = -1;
        for (int32_t j = i + 1; j < track.EventCount(); ++j) {
            const TMidiEvent& e = *track.EventAt(j);
            if (!(IsNoteOn(e) || IsNoteOff(e)) || e.Data1() != key) continue;
            if (IsNoteOff(e) || e.Data2() == 0) end = e.Time;
            break;  // a new note of the same key before the end leaves the note without one
        }
        int32_t duration = -1;
        if (end >= 0) {
            // The duration is measured in milliseconds through the tempo map. For example, a note
            // from 1000 ms to 1250 ms gets 250, and a length under 1 ms becomes -1.
            const int32_t startMs = TimeAtTick(position, start.Time);
            duration = TimeAtTick(position, end) - startMs;
            if (duration < 1) duration = -1;
        }
        FLyric->SetDuration(index, duration);
    }
}

void TMidiKar::Play() {
    // The position only moves forward, so a song resumed past its first note keeps its place.
    const int32_t first = FirstNoteTick(FData);
    // Skip the silence before the first note.
    if (first > FPlayer.Position()) FPlayer.SetPosition(first);
    FPlayer.SetPlay(true);
}

void TMidiKar::Pause() {
    FPlayer.SetPaused(true);
}

void TMidiKar::FastForward() {
    FPlayer.SetFastForward(true);
}

void TMidiKar::Rewind() {
    // Rewinding does nothing while stopped. Otherwise the lyric is cleared and restarted, and Play
    // skips the opening silence again.
    if (State() == 0) return;
    FPlayer.Rewind();
    if (FLyric) {
        FLyric->ClearAll();
        FLyric->ResetIndex();
    }
    Play();
}

void TMidiKar::Stop() {
    Halt();
    if (FLyric) {
        FLyric->ClearAll();
        FLyric->ResetIndex();
    }
}

void TMidiKar::Halt() {
    FPlayer.Resync();  // stops while the outputs can still silence the notes
    // The data is deactivated only after the outputs, which read it.
    if (FTrackOutputs.Active()) FTrackOutputs.SetActive(false);
    if (FData.Active()) FData.SetActive(false);
    // With the outputs inactive the player lets go of the unloaded song, so that the next one is
    // walked afresh from its own division and tempo.
    FPlayer.Resync();
}

void TMidiKar::SetOutputPort(int32_t port) {
    // Choosing the same port changes nothing.
    if (port == FTrackOutputs.DefaultOutputPort()) return;
    const int32_t previous = FTrackOutputs.DefaultOutputPort();
    FTrackOutputs.SetDefaultOutputPort(port);
    if (!FTrackOutputs.Active()) return;  // the next song opens the new device
    // The song goes on where it is on the new device, heard as it was: in its key, with the
    // channels' volume ceilings and the volume each channel has now.
    const TTrackOutput* first = FTrackOutputs.Output(0);
    const int32_t key = first ? first->Port()->KeyIncrement() : 0;
    // A volume of -1 marks a channel whose volume could not be read; it is not sent again later.
    std::array<int32_t, midi::ChannelCount> limits{}, volumes{};
    const TPhysicalOutputPort* device = first ? first->Port()->Physical() : nullptr;
    for (int channel = 0; channel < midi::ChannelCount; ++channel) {
        limits[size_t(channel)] = TMidiOutputPort::VolumeLimit(channel);
        volumes[size_t(channel)] =
            device ? device->Controller(channel, midi::VolumeController) : -1;
    }
    std::exception_ptr failure;
    // The swap runs inside ReplaceOutputs. If the new port fails to open, the previous port is
    // reopened, and the volume limits and the key are still restored.
    FPlayer.ReplaceOutputs([&] {
        FTrackOutputs.SetActive(false);
        try {
            FTrackOutputs.SetActive(true);
        } catch (const std::exception&) {
            // A device that does not open leaves the song where it played.
            failure = std::current_exception();
            FTrackOutputs.SetActive(false);
            FTrackOutputs.SetDefaultOutputPort(previous);
            FTrackOutputs.SetActive(true);
        }
        for (int channel = 0; channel < midi::ChannelCount; ++channel)
            TMidiOutputPort::SetVolumeLimit(channel, limits[size_t(channel)]);
        SetTranspose(key);
    });
    // Only channels whose volume on the device now differs from the one saved are sent a control
    // change (0xB0 + channel) with the saved value.
    if (const TTrackOutput* output = FTrackOutputs.Output(0))
        if (const TPhysicalOutputPort* now = output->Port()->Physical())
            for (int channel = 0; channel < midi::ChannelCount; ++channel) {
                const int32_t volume = volumes[size_t(channel)];
                if (volume >= 0 && now->Controller(channel, midi::VolumeController) != volume)
                    output->Port()->SendShortMessage(uint8_t(0xB0 + channel),
                                                     midi::VolumeController, uint8_t(volume));
            }
    // The failure is raised only after the song is playing again on the previous port.
    if (failure) std::rethrow_exception(failure);
}

void TMidiKar::SetChannelVolume(int channel, int value) {
    // Channels outside 0..15 are ignored, and the value is clamped, so 200 becomes 127. Controller
    // 7 is the MIDI channel volume, and it is sent only to the first output's port.
    if (channel < 0 || channel > 15) return;
    value = std::clamp(value, 0, 127);
    TMidiOutputPort::SetVolumeLimit(channel, value);
    if (const TTrackOutput* output = FTrackOutputs.Output(0))
        output->Port()->SendShortMessage(uint8_t(0xB0 + channel), 7, uint8_t(value));
}

void TMidiKar::SetTranspose(int semitones) {
    // The same transposition goes to every output's port.
    for (int i = 0; i < FTrackOutputs.Count(); ++i)
        FTrackOutputs.Output(i)->Port()->SetKeyIncrement(semitones);
}

// ---- Preview ----

namespace {

QString PreviewText(std::string_view text) {
    return QString::fromStdString(ConvertBreaks(DecodeText(text)));
}

}  // namespace

bool LoadPreview(TMidiData& data, const std::string& folder, const std::string& fileName,
                 TPreview& preview) {
    // The folder is joined to the file name as it is, so it must already end with a separator.
    const std::string path = folder + fileName;
    const std::string ext = LowerExtension(fileName);
    try {
        if (ext == ".st3") {
            std::vector<uint8_t> bytes;
            int melody = -1;
            ConvertSt3(path, bytes, melody);
            if (bytes.empty()) return false;
            data.SetActive(true);
            ReadConvertedSt3(data, std::move(bytes));
            preview.LabelExt = QStringLiteral("ST3");
            preview.LabelExtColor = QColor(255, 0, 255);
        } else {
            data.SetFileName(path);
            data.SetActive(true);
            if (ext == ".kar") {
                preview.LabelExt = QStringLiteral("KAR");
                preview.LabelExtColor = QColor(0, 255, 0);
            } else {
                // Other extensions are labelled in white, without the dot, with at most three
                // letters and upper-cased; for example, ".mid" becomes "MID".
                preview.LabelExt = QString::fromStdString(ext).mid(1, 3).toUpper();
                preview.LabelExtColor = QColor(255, 255, 255);
            }
        }
        preview.LabelTime = QString::fromStdString(SongLengthText(data));
        return true;
    } catch (const std::exception&) {
        // Any exception from reading or converting the file turns into false.
        return false;
    }
}

TPreview PreviewSong(const std::string& folder, const std::string& fileName) {
    TPreview preview;
    TMidiData data;
    // On failure, both labels are removed and the text shows the file name on a line of its own.
    if (!LoadPreview(data, folder, fileName, preview)) {
        preview.LabelExt.reset();
        preview.LabelTime.reset();
        preview.Text = QStringLiteral("Erro no arquivo:") + QString(43, QLatin1Char(' ')) +
                       QStringLiteral("\r(") + QString::fromStdString(fileName) +
                       QStringLiteral(")");
        preview.ErrorSign = true;
        return preview;
    }
    // Texts are gathered without pumping events: the preview stays short and cannot re-enter.
    const int32_t lyricTrack = FindLyricTrack(data);
    if (lyricTrack >= 0) {
        const TMidiTrackStream& track = *data.Track(lyricTrack);
        for (int32_t i = 0; i < track.EventCount(); ++i) {
            const TMidiEvent& e = *track.EventAt(i);
            if ((e.IsMeta(midi::MetaLyric) || e.IsMeta(midi::MetaText)) && HasMetaText(e) &&
                !TrimUpper(MetaText(e)).starts_with('@'))
                preview.Text += PreviewText(MetaText(e));
        }
    } else {
        const auto [best, kind] = FindTrackWithMostLyrics(data);
        if (best >= 0) {
            const TMidiTrackStream& track = *data.Track(best);
            for (int32_t i = 0; i < track.EventCount(); ++i) {
                const TMidiEvent& e = *track.EventAt(i);
                if (e.IsMeta(kind) && HasMetaText(e)) preview.Text += PreviewText(MetaText(e));
            }
        }
        // Only here does an empty text become the instrumental notice; a named lyric track without
        // texts leaves Text empty.
        if (preview.Text.isEmpty()) preview.Text = QString::fromUtf8(InstrumentalText);
    }
    return preview;
}
