/*
 * Adapts one TMidiKar, held by reference, to the album's song interface. Each method reads or
 * writes the matching field of that song, or passes the call on to it, and keeps no state of its
 * own.
 */
#include "album/KaraokeSong.h"

#include "karaoke/MidiKar.h"

std::string TKaraokeAlbumSong::SongFile() const {
    return FSong.SongFile;
}
void TKaraokeAlbumSong::SetSongFile(const std::string& path) {
    FSong.SongFile = path;
}
int TKaraokeAlbumSong::State() const {
    return FSong.State();
}
void TKaraokeAlbumSong::Play() {
    FSong.Play();
}
void TKaraokeAlbumSong::Stop() {
    FSong.Stop();
}
void TKaraokeAlbumSong::SetFirstLinePending() {
    FSong.FirstLinePending = true;
}
void TKaraokeAlbumSong::LoadSong(const std::string& path) {
    FSong.LoadSong(path, false);
}
std::string TKaraokeAlbumSong::Duration() const {
    return FSong.Duration;
}
std::string TKaraokeAlbumSong::AlbumFolder() const {
    return FSong.AlbumFolder;
}
