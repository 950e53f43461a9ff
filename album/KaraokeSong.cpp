#include "album/KaraokeSong.h"

#include "karaoke/MidiKar.h"

std::string TKaraokeAlbumSong::SongFile() const {
    return Song.SongFile;
}
void TKaraokeAlbumSong::SetSongFile(const std::string& path) {
    Song.SongFile = path;
}
int TKaraokeAlbumSong::State() const {
    return Song.State();
}
void TKaraokeAlbumSong::Play() {
    Song.Play();
}
void TKaraokeAlbumSong::Stop() {
    Song.Stop();
}
void TKaraokeAlbumSong::SetFirstLinePending() {
    Song.FirstLinePending = true;
}
void TKaraokeAlbumSong::LoadSong(const std::string& path) {
    Song.LoadSong(path, false);
}
std::string TKaraokeAlbumSong::Duration() const {
    return Song.Duration;
}
std::string TKaraokeAlbumSong::AlbumFolder() const {
    return Song.AlbumFolder;
}
