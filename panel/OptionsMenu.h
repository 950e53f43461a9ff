#pragma once

#include <QImage>
#include <QMenu>
#include <QProxyStyle>
#include <QString>
#include <QStyleOptionMenuItem>
#include <functional>
#include <vector>

#include "common/Install.h"
#include "common/MidiPorts.h"
#include "common/Splash.h"
#include "panel/PrintAlbum.h"

class QAction;
class QActionGroup;
class TFrmControlPanel;
class TShowController;
class IStageView;

// What the options menu asks of the person at the keyboard and of the desktop. The menu fills
// every member with the real dialogs; tests answer in their place.
struct TOptionsMenuServices {
    // The folder dialog; empty when cancelled.
    std::function<QString(const QString& caption, const QString& folder)> ChooseFolder;
    // A message with an OK button.
    std::function<void(const QString& text)> ShowMessage;
    // A question with the buttons "Sim" and "Não"; true for "Sim".
    std::function<bool(const QString& title, const QString& text)> AskYesNo;
    // The modifier keys held right now.
    std::function<Qt::KeyboardModifiers()> HeldModifiers;
    // Opens a file with the desktop's opener (the user's text editor or PDF viewer).
    std::function<void(const QString& path)> OpenFile;
    // Prints the list on paper: the default printer, or a PDF file without one.
    // Runs on the print's own thread.
    std::function<TPrintResult(const TPrintSnapshot&)> PrintToPrinter;
};

// The menu's look: the accent colour with black lettering, black with accent lettering under the
// mouse, silver when disabled; our own pictures for check boxes and radio items, and a checked
// radio item on blue so the current choice stands out.
class TOptionsMenuStyle : public QProxyStyle {
  public:
    TOptionsMenuStyle();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override;

  private:
    // The check picture of an item, as high as its text; null for an item without a check.
    QImage CheckPicture(const QStyleOptionMenuItem& item) const;

    mutable int FPictureSide = 0;
    mutable QImage FCheckArea, FCheckBoxChecked, FRadioItemChecked;
};

// The control panel's options menu: the picture folder, the fixed picture (kept out of sight),
// the scoring difficulty, the MIDI output, the about window, the desktop integration and the exit;
// and the panel's print button, which prints the album's song list or writes it to a file.
class TOptionsMenu : public QMenu {
    Q_OBJECT
  public:
    // Difficulty items in order; the setting "DifficultyLevel" is an index into them.
    static constexpr int DifficultyItemCount = 6;
    static constexpr int NormalDifficulty = 2;
    static constexpr int NoScoringTag = 9999;

    TOptionsMenu(TShowController& show, IStageView& stage, TFrmControlPanel& panel);
    ~TOptionsMenu() override;

    TOptionsMenuServices Services;

    // Steps of the panel's creation, in the panel's order.
    // RecognizeMidiPorts, then the song goes to the chosen output; without any device, a message.
    int PrepareMidiOutput();
    // Fills the output submenu (hidden without devices) and settles OutputPortNo; the number of
    // devices.
    int RecognizeMidiPorts();
    // On the first run switches the desktop integration on silently; then the check marks.
    void PrepareInstallItems(bool firstTime);
    // Clicks the stored difficulty ("Normal" for an index out of range).
    void SelectStoredDifficulty(int32_t level);

    // Tag / 10 of the chosen difficulty; 0 for "Sem pontuação" (nothing is measured or scored).
    double DifficultyFactor() const { return FDifficultyFactor; }
    bool ScoringOn() const { return FDifficultyFactor != 0; }
    int32_t DifficultyLevel() const { return FDifficultyLevel; }
    // The chosen output: -1 the default device (the mapper), else a device number.
    int32_t OutputPortNo() const { return FOutputPortNo; }

    // The handlers, as the items and the panel's buttons call them.
    void NivelDeDificuldadeMenuItemClick(QAction* item);
    void SelectImageFolderMenuItemClick();
    void SelectBackgroundImageMenuItemClick();
    void QuickStartMenuItemClick();
    void SobreOProgramaClick();
    void InstalacaoNoWindowsClick(TInstallItem item);
    void MidiPortClick(QAction* item);
    // "Tela do palco": the stage goes to the screen of the item, now and at the next start.
    void StageScreenClick(QAction* item);
    // "Reservas pelo celular": switches the phones' page on or off (setting RemoteEnabled).
    void RemoteMenuItemClick();
    // "Novo código": a new room code for the phones.
    void NovoCodigoClick();
    // At start: the phones' page is switched on when it was on last time.
    void PrepareRemote();
    // "Guia de afinação": shows or hides the live pitch guide on the stage and keeps the choice.
    void GuiaDeAfinacaoClick(bool checked);
    void Sair1Click();
    void PrintBtnClick();

    // Opened from the keyboard (TV mode): the first item is lit, so that the arrow keys and
    // Enter start from what the host sees.
    void PopupFromKeys(const QPoint& at);
    // The menu's letters for the stage's screen as it is now (in TV mode a twentieth of its
    // height); also before every opening.
    void FitLetteringToStage();

    // The items by name (SelectImageFolderMenuItem, Normal, SemPontuacao, MIDI_MAPPER, ...).
    QAction* Item(const QString& name) const;
    QMenu* DifficultyMenu() const { return FDifficultyMenu; }
    QMenu* MidiOutputMenu() const { return FMidiOutputMenu; }
    QMenu* InstallMenu() const { return FInstallMenu; }
    QMenu* StageScreenMenu() const { return FStageScreenMenu; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QAction* AddItem(QMenu* menu, const char* name, const QString& caption);
    // A submenu with no room beside the menu lies over it (TV mode's large letters on a small
    // screen): it goes just below the item it came from, or just above it, so that the item
    // stays in sight (the rows beside it hold short captions on their left).
    void KeepItemInSight(QMenu* submenu);
    void CreateItems();
    void SetDefaultServices();
    QMenu* AddSubmenu(const char* name, const QString& caption);
    void RefreshInstallChecks();
    // Starts the phones' page on the port of the setting RemotePort; a message when it cannot.
    bool StartRemote();
    void RefreshRemoteItems();
    // The screens there are now, the stage's marked; out of sight with a single screen.
    void RefreshStageScreenItems();
    // Runs a handler; an error becomes a message instead of escaping into the event loop.
    void Guarded(const std::function<void()>& handler);
    // The stage and the panel take no input while the list prints.

    TShowController& FShow;
    IStageView& FStage;
    TFrmControlPanel& FPanel;
    TOptionsMenuStyle* FStyle;
    TInstaller FInstaller;
    QMenu* FDifficultyMenu = nullptr;
    QMenu* FMidiOutputMenu = nullptr;
    QMenu* FInstallMenu = nullptr;
    QMenu* FStageScreenMenu = nullptr;
    QActionGroup* FDifficultyGroup = nullptr;
    QActionGroup* FMidiOutputGroup = nullptr;
    QActionGroup* FStageScreenGroup = nullptr;
    std::vector<QAction*> FDifficultyItems;
    std::vector<TMidiPortItem> FPortItems;
    std::vector<std::pair<TInstallItem, QAction*>> FInstallItems;
    QAction* FRemoteItem = nullptr;
    QAction* FNewCodeItem = nullptr;
    QAction* FPitchGuideItem = nullptr;
    double FDifficultyFactor = 2.0;
    int32_t FDifficultyLevel = NormalDifficulty;
    int32_t FOutputPortNo = -2;
};
