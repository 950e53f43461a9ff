#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include "show/PerformanceLoop.h"

class QImage;
class QLabel;
class QWidget;
class TMicrophone;
class TPhoneRemote;
class TSlideShow;

// What the control panel asks of the stage it belongs to: the stage's window and picture, its
// messages and dialogs, the cue light, the performance loop, the microphone and the row of
// reserved songs. The stage implements it; the panel never sees the stage's class.
class IStageView {
  public:
    virtual ~IStageView() = default;

    virtual bool TVMode() const = 0;
    virtual QWidget* StageWindow() = 0;
    virtual QRect StageGeometry() const = 0;
    // The stage's off-screen picture; UpdateStage shows what was drawn into it.
    virtual QImage& StageBitmap() = 0;
    virtual void UpdateStage() = 0;

    // A message box with an OK button; a question with Yes and No (true for Yes); the folder
    // dialog (empty when cancelled).
    virtual void ShowMessage(const QString& text) = 0;
    virtual bool AskYesNo(const QString& title, const QString& text, bool warning) = 0;
    virtual QString ChooseFolder(const QString& caption, const QString& folder) = 0;
    // Large texts over the stage (TV mode), a gauge under one.
    virtual void ShowStageMessage(const QString& text, int ms) = 0;
    virtual void ShowStageGauge(const QString& text, int percent, int ms) = 0;

    // The cue light, which the panel also moves as the song's progress indicator.
    virtual QLabel* CueLightLabel() = 0;
    virtual void ShowCueLight(TCueLight light) = 0;
    virtual TPerformanceLoop& Loop() = 0;
    virtual void SetLyricTimerEnabled(bool enabled) = 0;
    virtual bool LyricTimerEnabled() const = 0;
    // Null when the microphone could not be made.
    virtual TMicrophone* Microphone() = 0;

    // The reserved songs' pictures, placed under the panel: drawn again where it now ends.
    virtual void ShowQueue() = 0;
    virtual TSlideShow& SlideShow() = 0;
    // The picture dialog: the chosen picture becomes the stage's fixed picture.
    virtual void SelectImage() = 0;
    // The album folder kept in the settings (the album has been built from it).
    virtual QString AlbumDir() const = 0;
    virtual void SetAlbumDir(const QString& folder) = 0;
    virtual int OutputPortNo() const = 0;
    // The reservations from the guests' phones; none before the panel is made and once the
    // stage closes.
    virtual TPhoneRemote* PhoneRemote() = 0;
    // The live pitch guide above the lyric lines ("Guia de afinação").
    virtual void SetPitchGuideEnabled(bool on) = 0;
    // The power button: the show ends and its windows close once the present event is over.
    virtual void CloseShow() = 0;
    // While false the stage and the control panel take no clicks or keys (a score window, an
    // album being read, a list being printed).
    virtual void SetInputEnabled(bool enabled) = 0;

    // The screens the stage may stand on ("HDMI-1 — 1920x1080"), the one it stands on (-1 for
    // none), and the host's choice: the stage goes there at once and at the next start.
    virtual QStringList StageScreenCaptions() const = 0;
    virtual int StageScreenIndex() const = 0;
    virtual void ChooseStageScreen(int index) = 0;
};
