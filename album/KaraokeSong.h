// The karaoke song (TMidiKar) as the album sees it.
#pragma once

#include "album/Album.h"

class TMidiKar;

// Holds no copy of the song: every override works on the TMidiKar given to the constructor.
class TKaraokeAlbumSong final : public TAlbumSong {
  public:
    explicit TKaraokeAlbumSong(TMidiKar& song) : FSong(song) {}

    std::string SongFile() const override;
    void SetSongFile(const std::string& path) override;
    int State() const override;
    void Play() override;
    void Stop() override;
    void SetFirstLinePending() override;
    void LoadSong(const std::string& path) override;
    std::string Duration() const override;
    std::string AlbumFolder() const override;

  private:
    // A reference member, so the adapter cannot be reseated or copy-assigned, and the song it
    // names must outlive it.
    TMidiKar& FSong;
};
