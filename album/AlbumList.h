// The song list of the control panel: shows the album, one line per song ("0042 - Title"), sorted
// by title, and reserves a song on a double click. Before any album it shows a short help text.
// The catalogue itself (building, numbering, the album file) is TAlbum; TAlbumUpdater builds it
// on a worker thread and keeps it up to date with its folder, and the list follows each change.
#pragma once

#include <QColor>
#include <QListView>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "album/Album.h"
#include "album/AlbumUpdater.h"

class QFontMetrics;
class TMidiKar;
class TMusicListModel;

class TMusicListBox : public QListView {
    Q_OBJECT
  public:
    // The control panel's colours: text in the accent colour on black.
    explicit TMusicListBox(QWidget* parent = nullptr, QColor backColor = QColor(0, 0, 0),
                           QColor textColor = QColor(175, 223, 224));
    ~TMusicListBox() override;

    // The catalogue: its hooks and the karaoke song are set by whoever owns the list.
    TAlbum& Album() { return FAlbum; }
    const TAlbum& Album() const { return FAlbum; }
    bool Loaded() const { return FAlbum.Loaded(); }
    // The karaoke song that album entries are played on (not owned); null for none.
    void SetKaraokeSong(TMidiKar* song);

    // Builds the album of the karaoke song's album folder on a worker thread, with the wait
    // window and the hourglass cursor, then selects the first song and calls `done` with true
    // when songs were found. From then on the list follows the album folder (TAlbumUpdater).
    // False, and nothing happens, while another build is under way.
    bool BuildAlbum(std::function<void(bool)> done = {});
    bool Building() const;
    TAlbumUpdater& Updater() { return *FUpdater; }
    // Builds the album of a folder at once, with the hourglass cursor.
    bool BuildFromFolder(const QString& folder, const QStringList& extensions);
    TMusicInfoPtr FindByNumber(const QString& number) const;
    QString SongPathByNumber(const QString& number) const;
    void PlayMusicInfo(const TMusicInfo& info) { FAlbum.PlayMusicInfo(info); }
    void PlaySongFile(const QString& path);
    void Clear() { FAlbum.Clear(); }

    // The entry of the selected line; none before an album or without a selection.
    TMusicInfoPtr SelectedInfo() const;
    // Appends the selected song to the reservation queue through OnReserve (double click, and the
    // panel's keyboard handling).
    void ReserveSelected();
    std::function<void(const TMusicInfoPtr&)> OnReserve;

    QColor BackColor() const { return FBackColor; }
    QColor TextColor() const { return FTextColor; }
    // The text of a line as drawn: the help line, or number, " - " and title cut to the width.
    QString DrawnText(int row) const;
    // Removes characters from the end until the text is narrower than maxWidth, then appends
    // "..."; a text not wider than maxWidth is kept whole.
    static QString FitLine(const QString& text, const QFontMetrics& metrics, int maxWidth);

    static const QStringList& HelpLines();
    static constexpr int LineHeight = 16;

  signals:
    // The list shows a change of the album: a new album, or an update while following its folder.
    void AlbumShown();

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void ShowChange(const TAlbumChange& change);

    TAlbum FAlbum;
    std::unique_ptr<TAlbumSong> FSong;
    QColor FBackColor;
    QColor FTextColor;
    TMusicListModel* FModel;  // owned as a child
    // Before FAlbum goes: a build still running is waited for.
    std::unique_ptr<TAlbumUpdater> FUpdater;
};
