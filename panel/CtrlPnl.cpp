/*
 * Builds the frameless control panel that sits over the stage window: transport buttons, tempo and
 * key steppers, a text display with a scrolling marquee, mixer and MIDI channel sliders, a
 * draggable progress light and the song list. The panelmath functions hold the pure arithmetic
 * (ranges, positions, text), so the widget methods only read input and apply results. The panel
 * reacts to TShowController signals (song start, pause, rewind, stop), writes the mixer through
 * TAudio, and mirrors mixer changes back onto the knobs. The constructor's order matters: the
 * widgets and slider bindings exist before FindMixerLines and FollowTheShow connect anything that
 * could call back into them.
 */
#include "panel/CtrlPnl.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "album/AlbumList.h"
#include "common/Pictures.h"
#include "common/Reg.h"
#include "common/Utils.h"
#include "common/Wait.h"
#include "karaoke/MidiKar.h"
#include "panel/Audio.h"
#include "panel/OptionsMenu.h"
#include "panel/PanelImage.h"
#include "panel/PrintAlbum.h"
#include "panel/StageView.h"
#include "scoring/Mic.h"
#include "show/ShowController.h"

namespace {

using panel::DrumChannel;
// How long a tempo or key message stays on the panel's display outside TV mode.
constexpr int ShortMsgMs = 1000;
// Tempo is in percent; MinTempo and MaxTempo bound where SteppedTempo still steps.
constexpr int MaxTempo = 400;
constexpr int MinTempo = 10;
// The key shift ranges −24..24 semitones, two octaves either way.
constexpr int MaxKey = 24;

// Window managers take Alt with a click for moving windows, so Ctrl does what Alt does.
bool AltHeld(Qt::KeyboardModifiers modifiers) {
    return modifiers & (Qt::AltModifier | Qt::ControlModifier);
}

// Pixel distance the knob's top can travel; it is the divisor every slider conversion below scales
// by.
int Travel() {
    return panel::SliderBottomLimit - panel::SliderTopLimit;
}

}  // namespace

// ---- Arithmetic ----

namespace panelmath {

// The bound is tested before stepping, not after: 395 with +10 gives 405, and from 405 a further
// +1 is refused; at 12 a step of −10 gives 2.
int SteppedTempo(int tempo, int step) {
    if (step > 0 && tempo < MaxTempo) return tempo + step;
    if (step < 0 && tempo > MinTempo) return tempo + step;
    return tempo;
}

// Clamped after stepping: 20 with +12 gives 24, and −20 with −12 gives −24.
int SteppedKey(int key, int step) {
    return std::clamp(key + step, -MaxKey, MaxKey);
}

// Positive shifts get an explicit plus sign: 3 shows "+3", 0 shows "0", −2 shows "-2".
QString KeyText(int key) {
    return (key >= 1 ? QStringLiteral("+") : QString()) + QString::number(key);
}

// Knob at SliderTopLimit gives 127 and at SliderBottomLimit gives 0, linear in between. The
// halfway point gives 63.5, which callers round with lround.
double SliderValue(int knobTop) {
    const int top = std::clamp(knobTop, panel::SliderTopLimit, panel::SliderBottomLimit);
    return 127.0 - double(top - panel::SliderTopLimit) / Travel() * 127.0;
}

// Inverse of SliderValue for a mixer level: 65535 puts the knob's top at SliderTopLimit and 0 at
// SliderBottomLimit, rounded to the nearest pixel.
int KnobTopForLevel(int level) {
    const int clamped = std::clamp(level, 0, int(MaxLineVolume));
    return int(std::lround(double(MaxLineVolume - clamped) * Travel() / MaxLineVolume)) +
           panel::SliderTopLimit;
}

// The same mapping for a MIDI channel volume of 0..127, clamped first.
int KnobTopForChannelVolume(int volume) {
    const int clamped = std::clamp(volume, 0, 127);
    return int(std::lround(double(127 - clamped) * Travel() / 127)) + panel::SliderTopLimit;
}

// A length of zero or less gives 0 rather than dividing; otherwise the fraction is clamped, so a
// time past the end gives 1.
double ProgressFraction(int32_t timeMs, int32_t lengthMs) {
    if (lengthMs <= 0) return 0;
    return std::clamp(double(timeMs) / lengthMs, 0.0, 1.0);
}

// Example: limits 10 and 110, light at 60, a length of 1000 ticks gives 50 × 1000 / 100 = 500. The
// product is formed in 64 bits so that long songs do not overflow.
int32_t SeekPosition(int left, int leftLimit, int rightLimit, int32_t lengthTicks) {
    if (rightLimit <= leftLimit || lengthTicks <= 0) return 0;
    const int64_t offset = std::clamp(left, leftLimit, rightLimit) - leftLimit;
    return int32_t(offset * int64_t(lengthTicks) / (rightLimit - leftLimit));
}

// Requires syllables sorted by Tick. upper_bound finds the first syllable strictly after the
// position, so one less is the last syllable at or before it: ticks 0, 480, 960 with position 500
// give 1. A position before the first syllable, or an empty list, gives −1.
int ResumeSyllable(const std::vector<TSillable>& syllables, int32_t position) {
    const auto after =
        std::upper_bound(syllables.begin(), syllables.end(), position,
                         [](int32_t at, const TSillable& syllable) { return at < syllable.Tick; });
    return int(after - syllables.begin()) - 1;
}

// The 31 leading spaces make the title scroll in from the right edge of the display; each carriage
// return between title parts becomes " *** ".
QString MarqueeText(const QString& title) {
    QString text = title;
    text.replace(QLatin1Char('\r'), QStringLiteral(" *** "));
    return QString(31, QLatin1Char(' ')) + text;
}

// Minutes are not capped: 125000 ms gives "02:05" and 6000000 ms gives "100:00". Negative times
// show as "00:00".
QString ElapsedText(int32_t ms) {
    const int32_t time = std::max(ms, 0);
    return QStringLiteral("%1:%2")
        .arg(time / 60000, 2, 10, QLatin1Char('0'))
        .arg((time % 60000) / 1000, 2, 10, QLatin1Char('0'));
}

// Drops leading blank lines, then walks the list once. A line followed by a blank line absorbs the
// blank; a line followed by text is joined to it with " | ". In both cases the result must stay
// under 61 characters. After a join the index moves on, so "a", "b", "c" gives "a | b", "c".
QStringList PackPreviewLines(QStringList lines) {
    const auto blank = [](const QString& line) { return line.trimmed().isEmpty(); };
    while (!lines.isEmpty() && blank(lines.front())) lines.removeFirst();
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QString candidate =
            blank(lines[i + 1]) ? lines[i] : lines[i] + QStringLiteral(" | ") + lines[i + 1];
        if (candidate.size() < 61) {
            lines[i] = candidate;
            lines.removeAt(i + 1);
        }
    }
    return lines;
}

// Without the keypad modifier every key gives −1, even digit keys. With it, keypad keys that
// arrive as navigation keys (Num Lock off) map to the digit printed on them, and keypad digits
// (Num Lock on) go through DigitKey.
int KeypadDigit(int key, Qt::KeyboardModifiers modifiers) {
    if (!modifiers.testFlag(Qt::KeypadModifier)) return -1;
    switch (key) {
        case Qt::Key_Insert:
            return 0;
        case Qt::Key_End:
            return 1;
        case Qt::Key_Down:
            return 2;
        case Qt::Key_PageDown:
            return 3;
        case Qt::Key_Left:
            return 4;
        case Qt::Key_Clear:
            return 5;
        case Qt::Key_Right:
            return 6;
        case Qt::Key_Home:
            return 7;
        case Qt::Key_Up:
            return 8;
        case Qt::Key_PageUp:
            return 9;
        default:
            return DigitKey(key);
    }
}

int DigitKey(int key) {
    return key >= Qt::Key_0 && key <= Qt::Key_9 ? key - Qt::Key_0 : -1;
}

// A full entry drops its oldest digit so the newest one always gets in: with a maximum of 4,
// "1234" and 5 give "2345".
QString EnteredDigits(const QString& entry, int digit) {
    const QString kept = entry.size() >= panel::NumberEditMaxLength
                             ? entry.mid(1, panel::NumberEditMaxLength - 1)
                             : entry;
    return kept + QString::number(digit);
}

}  // namespace panelmath

using namespace panelmath;

// ---- Creation ----

TFrmControlPanel::TFrmControlPanel(TShowController& show, IStageView& stage, bool firstTime,
                                   int difficultyLevel)
    : QWidget(stage.StageWindow(), Qt::Window | Qt::FramelessWindowHint),
      FShow(show),
      FStage(stage) {
    // The object name and the child widgets must exist before the menu, the list and the mixer
    // bindings refer to them.
    setObjectName(QStringLiteral("FrmControlPanel"));
    PreparaPainelDeControle();
    FPopupMenu1 = new TOptionsMenu(show, stage, *this);
    FPopupMenu1->PrepareMidiOutput();
    CreateNumberEntry();
    CreateMusicList();
    CreateListPanel();
    SetClientHeight(panel::ShortHeight);
    // Runs after CreateSliders in PreparaPainelDeControle, because it binds the mixer lines to the
    // sliders stored in FBindings.
    FindMixerLines();
    FPopupMenu1->PrepareInstallItems(firstTime);
    FPopupMenu1->SelectStoredDifficulty(difficultyLevel);
    FShow.SetAlbum(&FMusicListBox->Album());
    // The show keeps this pointer and this hook; the destructor clears both before the panel's
    // members go away.
    FShow.ScoringOn = [this] { return ScoringOn(); };
    // Connected last, so no song signal reaches the panel before every widget it touches exists.
    FollowTheShow();
}

TFrmControlPanel::~TFrmControlPanel() {
    // Set first: OnMusicStop, NewVolume and Audio1MixerChange check it and ignore calls that
    // arrive while children are being destroyed.
    FDestroying = true;
    FShow.SetAlbum(nullptr);
    FShow.ScoringOn = nullptr;
    // The cue light belongs to the stage, not to the panel, so the filter installed on it must be
    // removed explicitly.
    if (QLabel* light = CueLight()) light->removeEventFilter(this);
}

void TFrmControlPanel::FollowTheShow() {
    connect(&FShow, &TShowController::SongStarted, this, &TFrmControlPanel::OnMusicStart);
    connect(&FShow, &TShowController::SongPaused, this, &TFrmControlPanel::OnMusicPause);
    connect(&FShow, &TShowController::SongRewound, this, &TFrmControlPanel::OnMusicRewind);
    connect(&FShow, &TShowController::SongStopped, this, &TFrmControlPanel::OnMusicStop);
    connect(&FShow, &TShowController::TempoChanged, this,
            [this](int tempo) { FTempoLbl->setText(QString::number(tempo)); });
    connect(&FShow, &TShowController::KeyShiftChanged, this,
            [this](int key) { FKeyLbl->setText(KeyText(key)); });
    // The loading message is shown for up to five seconds; the end of loading cancels it early and
    // restores the marquee or the idle text.
    connect(&FShow, &TShowController::LoadingChanged, this, [this](bool loading) {
        if (loading)
            DisplayShortMsg(TranslateText(QStringLiteral("Carregando...")), 5000);
        else
            CancelShortMsgDisplay();
    });
}

void TFrmControlPanel::PreparaPainelDeControle() {
    // The window is translucent and its shape comes from the background picture. The picture is
    // loaded at full height even though the window starts at ShortHeight.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(panel::Width, panel::ShortHeight);
    // Shaped from its picture (SetClientHeight), so that the corners are the stage's even without
    // a compositing desktop.
    FBackground =
        LoadPicture(QStringLiteral("panel-background"), QSize(panel::Width, panel::FullHeight));
    FShape = PictureShape(FBackground);
    const QRect stage = FStage.StageGeometry();
    move(stage.left() + panel::Inset, stage.top() + panel::Inset);

    CreateDisplay();
    CreateTransport();
    CreateTempoAndKey();
    CreateSliders();
    CreateMarkers();
    FLabelPro = new TPanelImage(this, QStringLiteral("LabelPro"));
    FLabelPro->setGeometry(256, 73, 30, 14);
    const QImage badge = LoadPicture(QStringLiteral("panel-pro"), FLabelPro->size());
    FLabelPro->SetFaces(badge, badge);
    FLabelPro->setCursor(Qt::PointingHandCursor);
    FLabelPro->OnClick = [this] { FPopupMenu1->SobreOProgramaClick(); };
    FLabelInfo =
        MakeLabel(QStringLiteral("LabelInfo"), QString(), QRect(149, 73, 84, 13), Qt::AlignCenter);
    FLabelInfo->hide();
    FMenuBtn =
        MakeButton(QStringLiteral("MenuBtn"), QStringLiteral("panel-menu"), QRect(112, 64, 28, 20));
    FMenuBtn->OnClick = [this] { MenuBtnClick(); };

    if (QLabel* light = CueLight()) {
        light->installEventFilter(this);
        light->setToolTip(ElapsedText(0));
        // The light starts at the tracker's left end; its tooltip shows the elapsed time, updated
        // by TrackerTimerTimer.
        light->move(TrackerLeftLimit(), light->y());
    }
    DrawBorder();
    ResetDisplayText();
}

// Every button has an off and an on face. A lit button gets a third face, "-paused" for pause
// pictures and "-playing" for all others.
TPanelImage* TFrmControlPanel::MakeButton(const QString& name, const QString& picture,
                                          const QRect& place, bool lit) {
    auto* button = new TPanelImage(this, name);
    button->setGeometry(place);
    const QSize size = place.size();
    button->SetFaces(LoadPicture(picture + QStringLiteral("-off"), size),
                     LoadPicture(picture + QStringLiteral("-on"), size),
                     lit ? LoadPicture(picture + (picture.endsWith(QStringLiteral("pause"))
                                                      ? QStringLiteral("-paused")
                                                      : QStringLiteral("-playing")),
                                       size)
                         : QImage());
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel* TFrmControlPanel::MakeLabel(const QString& name, const QString& text, const QRect& place,
                                    Qt::Alignment alignment) {
    auto* label = new QLabel(text, this);
    label->setObjectName(name);
    label->setGeometry(place);
    label->setAlignment(alignment);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setBold(true);
    font.setPixelSize(11);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: rgb(175,223,224); background: transparent;"));
    return label;
}

void TFrmControlPanel::CreateDisplay() {
    FDisplayLbl = new QLabel(this);
    FDisplayLbl->setObjectName(QStringLiteral("DisplayLbl"));
    FDisplayLbl->setGeometry(13, 10, 123, 16);
    QFont font(QStringLiteral("Courier New"));
    font.setBold(true);
    font.setPixelSize(DisplayFontPixels);
    FDisplayLbl->setFont(font);
    FDisplayLbl->setStyleSheet(QStringLiteral("color: rgb(175,223,224); background: transparent;"));
    // The marquee timer's interval is fixed here; it runs only while a marquee is on and no short
    // message is showing.
    FDisplayTimer = new QTimer(this);
    FDisplayTimer->setInterval(DisplayInterval);
    connect(FDisplayTimer, &QTimer::timeout, this, &TFrmControlPanel::DisplayTimerTimer);
    // Single-shot in effect: the handler stops it, so each DisplayShortMsg gives one timeout.
    FShortMsgTimer = new QTimer(this);
    connect(FShortMsgTimer, &QTimer::timeout, this, &TFrmControlPanel::ShortMsgTimerTimer);
    FTrackerTimer = new QTimer(this);
    FTrackerTimer->setInterval(TrackerInterval);
    connect(FTrackerTimer, &QTimer::timeout, this, &TFrmControlPanel::TrackerTimerTimer);
}

void TFrmControlPanel::CreateTransport() {
    const auto place = [](int left) { return QRect(left, 34, 25, 22); };
    FRewBtn = MakeButton(QStringLiteral("RewBtn"), QStringLiteral("panel-rew"), place(10));
    FRewBtn->setToolTip(TranslateText("Reinicia a execução da música"));
    FRewBtn->OnMouseDown = [this](auto, auto) { RewBtnMouseDown(); };
    FRewBtn->OnMouseUp = [this](auto, auto) { RewBtnMouseUp(); };

    FPlayBtn = MakeButton(QStringLiteral("PlayBtn"), QStringLiteral("panel-play"), place(36), true);
    FPlayBtn->setToolTip(
        TranslateText("Toca a música\n(mantendo pressionado, avança\na música rapidamente)"));
    FPlayBtn->OnMouseDown = [this](auto, auto) { PlayBtnMouseDown(); };
    FPlayBtn->OnMouseUp = [this](auto, auto) { PlayBtnMouseUp(); };

    FPauseBtn =
        MakeButton(QStringLiteral("PauseBtn"), QStringLiteral("panel-pause"), place(62), true);
    FPauseBtn->setToolTip(TranslateText("Pausa a música"));
    FPauseBtn->OnMouseDown = [this](auto, auto) { PauseBtnMouseDown(); };
    FPauseBtn->OnClick = [this] { PauseBtnClick(); };
    FPauseBtn->OnMouseUp = [this](auto, auto) { PauseBtnMouseUp(); };

    FStopBtn = MakeButton(QStringLiteral("StopBtn"), QStringLiteral("panel-stop"), place(88));
    FStopBtn->setToolTip(TranslateText("Interrompe a execução da música"));
    FStopBtn->OnMouseDown = [this](auto, auto) { StopBtnMouseDown(); };
    FStopBtn->OnClick = [this] { StopBtnClick(); };
    FStopBtn->OnMouseUp = [this](auto, auto) { StopBtnMouseUp(); };

    FFwdBtn = MakeButton(QStringLiteral("FwdBtn"), QStringLiteral("panel-fwd"), place(114));
    FFwdBtn->setToolTip(TranslateText("Avança para a próxima música"));
    FFwdBtn->OnMouseDown = [this](auto, auto) { FwdBtnMouseDown(); };
    FFwdBtn->OnMouseUp = [this](auto, auto) { FwdBtnMouseUp(); };
}

void TFrmControlPanel::CreateTempoAndKey() {
    MakeLabel(QStringLiteral("TempoLabel"), TranslateText("Tempo"), QRect(150, 6, 82, 13),
              Qt::AlignCenter);
    MakeLabel(QStringLiteral("KeyLabel"), TranslateText("Tom"), QRect(150, 39, 82, 13),
              Qt::AlignCenter);
    FTempoLbl = MakeLabel(QStringLiteral("TempoLbl"), QStringLiteral("100"), QRect(168, 21, 46, 14),
                          Qt::AlignCenter);
    FTempoLbl->setToolTip(TranslateText("Clique aqui para voltar ao tempo original"));
    FTempoLbl->setCursor(Qt::PointingHandCursor);
    // The filter turns a left-button release on either value label into a reset to the original
    // tempo or key.
    FTempoLbl->installEventFilter(this);
    FKeyLbl = MakeLabel(QStringLiteral("KeyLbl"), QStringLiteral("0"), QRect(168, 54, 46, 14),
                        Qt::AlignCenter);
    FKeyLbl->setToolTip(TranslateText("Clique aqui para voltar ao tom original"));
    FKeyLbl->setCursor(Qt::PointingHandCursor);
    FKeyLbl->installEventFilter(this);

    struct TStepButton {
        const char* Name;
        const char* Picture;
        QRect Place;
        const char* Hint;
        bool Tempo;
        bool Plus;
    };
    // Each button's Alt or Ctrl step is 10 % for tempo and 12 semitones for key, chosen at mouse
    // down in TempoBtnMouseDown and KeyBtnMouseDown.
    const TStepButton buttons[] = {
        {"MinusTempoBtn", "panel-minus", QRect(150, 21, 16, 14),
         "Desacelera o tempo em 1%\n[ALT] Desacelera em 10%", true, false},
        {"PlusTempoBtn", "panel-plus", QRect(216, 21, 16, 14),
         "Acelera o tempo em 1%\n[ALT] Acelera em 10%", true, true},
        {"MinusKeyBtn", "panel-minus", QRect(150, 54, 16, 14),
         "Abaixa um semitom\n[ALT]: Abaixa uma oitava (12 semitons)", false, false},
        {"PlusKeyBtn", "panel-plus", QRect(216, 54, 16, 14),
         "Eleva um semitom\n[ALT]: Eleva uma oitava (12 semitons)", false, true},
    };
    for (const TStepButton& b : buttons) {
        TPanelImage* button =
            MakeButton(QString::fromLatin1(b.Name), QString::fromLatin1(b.Picture), b.Place);
        button->setToolTip(TranslateText(b.Hint));
        const bool plus = b.Plus;
        button->OnMouseUp = [button](auto, auto) { button->ShowFace(TPanelImage::TFace::Off); };
        if (b.Tempo) {
            button->OnMouseDown = [this, button, plus](Qt::KeyboardModifiers modifiers, auto) {
                button->ShowFace(TPanelImage::TFace::On);
                TempoBtnMouseDown(plus, modifiers);
            };
            // A double click applies the step too, so two quick clicks step twice instead of once.
            button->OnClick = button->OnDblClick = [this, plus] { TempoBtnClick(plus); };
        } else {
            button->OnMouseDown = [this, button, plus](Qt::KeyboardModifiers modifiers, auto) {
                button->ShowFace(TPanelImage::TFace::On);
                KeyBtnMouseDown(plus, modifiers);
            };
            button->OnClick = button->OnDblClick = [this, plus] { KeyBtnClick(plus); };
        }
    }
}

void TFrmControlPanel::CreateSliders() {
    // Sliders are numbered 0 master, 1 microphone, 2 MIDI and 3..18 for the sixteen MIDI channels;
    // MoveKnob and SweepSliders rely on this order. The knob picture follows the column width.
    const auto makeSlider = [this](int index, int left, int width, const QString& hint) {
        auto* slider = new TPanelImage(this, QStringLiteral("Slider%1").arg(index + 1));
        const QImage knob =
            LoadPicture(width == panel::MixerColumnWidth ? QStringLiteral("panel-knob")
                                                         : QStringLiteral("panel-knob-channel"),
                        QSize(width, panel::KnobHeight));
        slider->SetFaces(knob, knob);
        slider->setGeometry(left, panel::SliderTopLimit, width, panel::KnobHeight);
        slider->setToolTip(hint);
        slider->setCursor(Qt::SizeVerCursor);
        slider->OnMouseDown = [this](auto, auto) { SliderMouseDown(); };
        slider->OnMouseMove = [this, slider](Qt::KeyboardModifiers modifiers, QPoint at) {
            SliderMouseMove(slider, at.y(), modifiers);
        };
        slider->OnMouseUp = [this](auto, auto) { SliderMouseUp(); };
        FSliders[size_t(index)] = slider;
    };
    makeSlider(0, panel::MasterColumn, panel::MixerColumnWidth,
               TranslateText("Altera o volume geral"));
    makeSlider(1, panel::MicrophoneColumn, panel::MixerColumnWidth,
               TranslateText("Altera o volume do microfone"));
    makeSlider(2, panel::MidiColumn, panel::MixerColumnWidth,
               TranslateText("Altera o volume MIDI (Geral)"));
    const QString channelHint = TranslateText(
        "Altera o volume do canal MIDI %1\n[ALT] Altera todos os canais de\nacompanhamento de "
        "uma só vez");
    for (int channel = 0; channel < 16; ++channel)
        makeSlider(3 + channel, panel::ChannelColumn + panel::ChannelColumnStep * channel,
                   panel::ChannelColumnWidth, channelHint.arg(channel + 1));
    // Destination and Source stay −1 until FindMixerLines matches a line of the same component
    // type. Without a match the slider never reaches the mixer.
    FBindings[bdMaster] = {ComponentSpeakers, -1, -1, FSliders[0]};
    FBindings[bdMidi] = {ComponentSynthesizer, -1, -1, FSliders[2]};
    FBindings[bdMicrophone] = {ComponentMicrophone, -1, -1, FSliders[1]};
}

void TFrmControlPanel::CreateMarkers() {
    const auto makeMarker = [this](const QString& name, const QString& picture,
                                   const QString& hint) {
        auto* marker = new TPanelImage(this, name);
        const QImage face = LoadPicture(picture, QSize(15, 11));
        marker->SetFaces(face, face);
        marker->setGeometry(panel::MarkerLeft, 73, 15, 11);
        marker->setToolTip(hint);
        marker->hide();
        return marker;
    };
    FMelodyMarker = makeMarker(QStringLiteral("MelodyMarker"), QStringLiteral("panel-marker-m"),
                               TranslateText("Indica o canal da linha melódica"));
    FDrumMarker = makeMarker(QStringLiteral("DrumMarker"), QStringLiteral("panel-marker-p"),
                             TranslateText("Indica o canal da percussão"));
    FDrumMarker->move(panel::MarkerLeft + panel::ChannelColumnStep * DrumChannel, 73);
}

void TFrmControlPanel::CreateMusicList() {
    FMusicListBox = new TMusicListBox(this);
    FMusicListBox->hide();
    FMusicListBox->SetKaraokeSong(&FShow.Song());
    FMusicListBox->installEventFilter(this);
    // A reservation with no entry behind it is ignored.
    FMusicListBox->OnReserve = [this](const TMusicInfoPtr& info) {
        if (info) FShow.ReserveEntry(*info);
    };
    // Selecting a song only acts while the list is shown and its album has loaded, so building the
    // list does not trigger it.
    connect(FMusicListBox->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        if (FListShown && FMusicListBox->Loaded()) MusicListBoxClick();
    });
    TAlbumHooks& hooks = FMusicListBox->Album().Hooks;
    hooks.ShowWaitMessage = [](const std::string& text) {
        ShowWaitMessage(QString::fromStdString(text));
    };
    hooks.CloseWaitMessage = CloseWaitMessage;
    hooks.ShowMessage = [this](const std::string& text) {
        FStage.ShowMessage(QString::fromStdString(text));
    };
    hooks.ShowShortMessage = [this](const std::string& text, int ms) {
        DisplayShortMsg(QString::fromStdString(text), ms);
    };
    hooks.HidePanel2 = [this] { HidePanel2(); };
    hooks.SetInfoLabel = [this](const std::string& text) {
        ShowInfoLabel(QString::fromStdString(text));
    };
    // While the album is read the windows take no clicks or keys; closing the stage stays
    // possible and cancels the reading. The panel is named too: the first reading starts while
    // the panel is being made, before the stage holds it.
    hooks.SetWindowsEnabled = [this](bool enabled) {
        FStage.SetInputEnabled(enabled);
        setEnabled(enabled);
    };
    // The album is read only when the user confirms a folder spanning a whole drive (or none needs
    // confirming); otherwise the list stays empty.
    if (ConfirmWholeDrive(QString::fromStdString(FShow.Song().AlbumFolder)))
        FMusicListBox->BuildAlbum();
}

void TFrmControlPanel::FindMixerLines() {
    // Notifications go straight to Audio1MixerChange, which ignores them until FAudioLoading is
    // cleared below.
    FAudio = new TAudio(this, [this](TAudio*, int destination, int source) {
        Audio1MixerChange(destination, source);
    });
    const int destinations = int(FAudio->DestinationNames().size());
    for (int destination = 0; destination < destinations; ++destination) {
        const int lines = int(FAudio->LineNames(destination).size());
        // Each line goes to the first still-unbound binding of its component type; the recording
        // destination line matches none of them and stays unused. A mixer that is not open lists
        // no destinations, so every binding keeps −1.
        for (int source = 0; source < lines; ++source)
            for (TMixerBinding& binding : FBindings)
                if (binding.Destination == -1 &&
                    FAudio->ComponentType(destination, source) == binding.ComponentType) {
                    binding.Destination = destination;
                    binding.Source = source;
                }
    }
    // Loading ends before the refresh below, so the first refresh sets each knob and enabled state
    // from the mixer.
    FAudioLoading = false;
    for (const TMixerBinding& binding : FBindings)
        Audio1MixerChange(binding.Destination, binding.Source);
}

bool TFrmControlPanel::ScoringOn() const {
    return FPopupMenu1->ScoringOn();
}

void TFrmControlPanel::MenuBtnClick() {
    if (!FPopupMenu1) return;
    // On the panel's screen, also where screens overlap (several X screens of one display).
    FPopupMenu1->setScreen(screen());
    // Opens just below the panel's short height, at the menu button's left edge.
    FPopupMenu1->popup(QPoint(x() + FMenuBtn->x(), y() + panel::ShortHeight + 1));
}

void TFrmControlPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, FBackground);
}

// ---- Text display ----

void TFrmControlPanel::ResetDisplayText() {
    FMarqueeOn = false;
    FDisplayTimer->stop();
    // FDisplayPosition is 1-based, so 1 starts the marquee at the text's first character.
    FDisplayPosition = 1;
    ShowCentredText(QString::fromLatin1(IdleText));
}

// A centred text (the idle text, a short message) is written smaller when it is longer than the
// display, so that it shows whole instead of cut at both ends; the marquee keeps the full size.
void TFrmControlPanel::ShowCentredText(const QString& text) {
    // Starts at full size every time, so a short text after a long one returns to the full size.
    // It shrinks one pixel at a time until the text fits or MinDisplayFontPixels is reached.
    QFont font = FDisplayLbl->font();
    int pixels = DisplayFontPixels;
    font.setPixelSize(pixels);
    while (pixels > MinDisplayFontPixels &&
           QFontMetrics(font).horizontalAdvance(text) > FDisplayLbl->width()) {
        font.setPixelSize(--pixels);
    }
    FDisplayLbl->setFont(font);
    FDisplayLbl->setAlignment(Qt::AlignCenter);
    FDisplayLbl->setText(text);
}

void TFrmControlPanel::ShowMarqueeText(const QString& text) {
    QFont font = FDisplayLbl->font();
    font.setPixelSize(DisplayFontPixels);
    FDisplayLbl->setFont(font);
    FDisplayLbl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    FDisplayLbl->setText(text);
}

// "0012  KAR  03:25" in the well under tempo and key, as large as it fits.
void TFrmControlPanel::ShowInfoLabel(const QString& text) {
    QFont font = FLabelInfo->font();
    // The size check comes after setting each size, so the loop stops at the first size that fits
    // or at MinDisplayFontPixels even if the text still does not fit.
    for (int pixels = InfoFontPixels;; --pixels) {
        font.setPixelSize(pixels);
        if (pixels <= MinDisplayFontPixels ||
            QFontMetrics(font).horizontalAdvance(text) <= FLabelInfo->width())
            break;
    }
    FLabelInfo->setFont(font);
    FLabelInfo->setText(text);
    FLabelInfo->show();
}

void TFrmControlPanel::DisplayTimerTimer() {
    // Shows the text from the current position and then advances, wrapping back to 1 before the
    // last character. A 40-character text cycles through positions 1..39.
    ShowMarqueeText(FDisplayText.mid(FDisplayPosition - 1));
    ++FDisplayPosition;
    if (FDisplayPosition >= FDisplayText.size()) FDisplayPosition = 1;
}

void TFrmControlPanel::DisplayShortMsg(const QString& text, int ms) {
    // The marquee stops while the message shows; ShortMsgTimerTimer resumes it from the same
    // position.
    FDisplayTimer->stop();
    ShowCentredText(text);
    FShortMsgTimer->start(ms);
}

void TFrmControlPanel::CancelShortMsgDisplay() {
    FShortMsgTimer->stop();
    // Ends the message at once by running the timeout handler directly.
    ShortMsgTimerTimer();
}

void TFrmControlPanel::ShortMsgTimerTimer() {
    // Outside TV mode the keyboard goes back to the song list when it is visible.
    if (!FStage.TVMode() && FMusicListBox->isVisible()) FMusicListBox->setFocus();
    FShortMsgTimer->stop();
    if (FMarqueeOn) {
        // The label is blanked until the marquee's next tick redraws it at the kept position.
        ShowMarqueeText({});
        FDisplayTimer->start();
    } else {
        ResetDisplayText();
    }
}

// ---- Transport ----

void TFrmControlPanel::RewBtnMouseDown() {
    FRewBtn->ShowFace(TPanelImage::TFace::On);
    TMidiKar& song = FShow.Song();
    // State 0 is no song loaded, so there is nothing to rewind; the button still shows pressed
    // until release.
    if (song.State() == 0) return;
    const bool wasPaused = song.State() == 1;
    if (wasPaused) FPauseBtn->ShowFace(TPanelImage::TFace::Off);
    song.Rewind();
    // Rewinding a paused song plays it again: the microphone listens again.
    if (wasPaused) StartMicrophone();
    FPlayBtn->ShowFace(TPanelImage::TFace::Lit);
}

void TFrmControlPanel::RewBtnMouseUp() {
    FRewBtn->ShowFace(TPanelImage::TFace::Off);
}

void TFrmControlPanel::PlayBtnMouseDown() {
    TMidiKar& song = FShow.Song();
    switch (song.State()) {
        // With no song loaded, Play first takes the next reserved entry, then the song selected in
        // the shown list. With neither, the button only shows pressed.
        case 0:
            if (!FShow.Queue().empty()) {
                FPlayBtn->ShowFace(TPanelImage::TFace::Lit);
                FShow.PlayNext();
            } else if (PlaySelectedSong()) {
                FPlayBtn->ShowFace(TPanelImage::TFace::Lit);
            } else {
                FPlayBtn->ShowFace(TPanelImage::TFace::On);
            }
            break;
        case 1:
            ResumeSong();
            break;
        // Holding Play while the song runs fast-forwards; PlayBtnMouseUp returns from state 3 to
        // normal play when the button is released.
        case 2:
            FPlayBtn->ShowFace(TPanelImage::TFace::On);
            song.FastForward();
            break;
        default:
            break;
    }
}

void TFrmControlPanel::PlayBtnMouseUp() {
    TMidiKar& song = FShow.Song();
    if (song.State() == 3) song.Play();
    // States 2 and above are the running ones, so the button stays lit while a song plays.
    FPlayBtn->ShowFace(song.State() >= 2 ? TPanelImage::TFace::Lit : TPanelImage::TFace::Off);
}

bool TFrmControlPanel::PlaySelectedSong() {
    // Only a loaded, visible list can supply a song; a hidden list's selection is never played.
    if (!FListShown || !FMusicListBox->Loaded()) return false;
    const TMusicInfoPtr info = FMusicListBox->SelectedInfo();
    return info && FShow.PlayEntry(*info);
}

void TFrmControlPanel::ResumeSong() {
    FPauseBtn->ShowFace(TPanelImage::TFace::Off);
    FPlayBtn->ShowFace(TPanelImage::TFace::Lit);
    // Painted now, without letting input through: the button's own release must find the
    // song playing again.
    FPauseBtn->repaint();
    FPlayBtn->repaint();
    // The microphone restarts before playback resumes, so scoring hears from the first note played
    // again.
    StartMicrophone();
    // The lyric timer is switched on only when it is off, since a pause may have left it stopped.
    if (!FStage.LyricTimerEnabled()) FStage.SetLyricTimerEnabled(true);
    FShow.Song().Play();
}

void TFrmControlPanel::PauseBtnMouseDown() {
    FPauseBtn->ShowFace(TPanelImage::TFace::On);
}

void TFrmControlPanel::PauseBtnClick() {
    // Only a running song (state 2 or more) can be paused; a press on a paused song changes
    // nothing.
    if (FShow.Song().State() >= 2) FShow.Song().Pause();
}

void TFrmControlPanel::PauseBtnMouseUp() {
    // The face shows paused only when the song really is paused.
    FPauseBtn->ShowFace(FShow.Song().State() == 1 ? TPanelImage::TFace::Lit
                                                  : TPanelImage::TFace::Off);
}

void TFrmControlPanel::StopBtnMouseDown() {
    FStopBtn->ShowFace(TPanelImage::TFace::On);
}

void TFrmControlPanel::StopBtnClick() {
    if (FShow.Song().State() != 0) FShow.Song().Stop();
}

void TFrmControlPanel::StopBtnMouseUp() {
    FStopBtn->ShowFace(TPanelImage::TFace::Off);
}

void TFrmControlPanel::FwdBtnMouseDown() {
    FFwdBtn->ShowFace(TPanelImage::TFace::On);
    // Skips to the next reserved song at once, on press rather than click.
    FShow.PlayNext();
}

void TFrmControlPanel::FwdBtnMouseUp() {
    FFwdBtn->ShowFace(TPanelImage::TFace::Off);
}

void TFrmControlPanel::StartMicrophone() {
    // The microphone is used only for songs with a melody track and with scoring on;
    // StopMicrophone uses the same test, so Start and Stop stay paired.
    if (FShow.Song().MelodyTrack != -1 && ScoringOn() && FStage.Microphone())
        FStage.Microphone()->Start(true);
}

void TFrmControlPanel::StopMicrophone() {
    if (FShow.Song().MelodyTrack != -1 && ScoringOn() && FStage.Microphone())
        FStage.Microphone()->Stop();
}

// ---- Progress ----

QLabel* TFrmControlPanel::CueLight() const {
    return FStage.CueLightLabel();
}

int TFrmControlPanel::TrackerLeftLimit() const {
    return panel::BorderCorner + panel::TrackEndWidth;
}

int TFrmControlPanel::TrackerRightLimit() const {
    const QLabel* light = CueLight();
    const int width = light ? light->width() : 0;
    // The light's own width is subtracted so that it stops inside the track at the end; the result
    // never falls below the left limit, even on a narrow stage.
    return std::max(TrackerLeftLimit(), FStage.StageGeometry().width() - panel::BorderCorner -
                                            panel::TrackEndWidth - width);
}

void TFrmControlPanel::TrackerTimerTimer() {
    TMidiKar& song = FShow.Song();
    const int32_t time = song.Player().HeardTime();
    // The light moves only while the song runs, but the tooltip's elapsed time updates on every
    // tick.
    if (song.State() >= 2) AtualizaTracker(ProgressFraction(time, song.LengthMs));
    if (QLabel* light = CueLight()) light->setToolTip(ElapsedText(time));
}

void TFrmControlPanel::AtualizaTracker(double fraction) {
    QLabel* light = CueLight();
    // The light is not moved while the user drags it, so the drag is not undone by the timer.
    if (FDragging || !light) return;
    const int leftLimit = TrackerLeftLimit();
    const int left = int(std::lround(leftLimit + std::clamp(fraction, 0.0, 1.0) *
                                                     (TrackerRightLimit() - leftLimit)));
    // The light is moved only when its position changes, so ticks within the same pixel cause no
    // move.
    if (left != light->x()) light->move(left, light->y());
}

void TFrmControlPanel::ResetTracker() {
    if (QLabel* light = CueLight()) light->move(TrackerLeftLimit(), light->y());
    FStage.ShowCueLight(TCueLight::Off);
    // Besides putting the light back, the stage's loop state is reset, as the start of a song
    // needs.
    FStage.Loop().Reset();
}

bool TFrmControlPanel::eventFilter(QObject* watched, QEvent* event) {
    // The panel sees the keys before its song list and number field do.
    if ((watched == FNumberEdit || watched == FMusicListBox) &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (event->type() == QEvent::KeyRelease) {
            // Key releases reach FormKeyUp and then their widget as usual; key presses are
            // consumed or passed on according to what the handler returns.
            FormKeyUp(key);
            return false;
        }
        return watched == FNumberEdit ? NumberEditKeyEvent(key) : FormKeyDown(key);
    }
    if (watched == FNumberEdit &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // Another window coming to the front takes the focus for a while: the entry goes on.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            if (event->type() == QEvent::FocusIn && !FNumberEntryActive) NumberEditEnter();
            if (event->type() == QEvent::FocusOut && FNumberEntryActive) NumberEditExit();
        }
        return false;
    }
    // Every press, move and release on the light is consumed, so the stage never also sees a drag
    // meant for seeking.
    if (watched == CueLight() && CueLight()) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                    TrackerMouseDown();
                return true;
            case QEvent::MouseMove:
                // The move position is relative to the light, which is why TrackerMouseMove adds
                // the light's own x.
                TrackerMouseMove(int(static_cast<QMouseEvent*>(event)->position().x()));
                return true;
            case QEvent::MouseButtonRelease:
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) TrackerMouseUp();
                return true;
            default:
                break;
        }
    } else if (event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == FTempoLbl) TempoLblClick();
        if (watched == FKeyLbl) KeyLblClick();
    }
    return QWidget::eventFilter(watched, event);
}

void TFrmControlPanel::TrackerMouseDown() {
    FDragging = true;
}

void TFrmControlPanel::TrackerMouseMove(int x) {
    QLabel* light = CueLight();
    if (!FDragging || !light) return;
    FMoved = true;
    // The pointer's x within the light moves the light by that much, clamped to the track; it does
    // not jump to the pointer.
    const int left = std::clamp(light->x() + x, TrackerLeftLimit(), TrackerRightLimit());
    light->move(left, light->y());
}

void TFrmControlPanel::TrackerMouseUp() {
    FDragging = false;
    // A click without movement does not seek.
    if (FMoved) Seek();
    FMoved = false;
}

// The player is paused while the position and the syllable move (its tick never runs under
// them), the notes are silenced by the move, and a song that was playing plays on.
void TFrmControlPanel::Seek() {
    TMidiKar& song = FShow.Song();
    QLabel* light = CueLight();
    // With no song loaded there is nothing to seek, so the light returns to the start.
    if (song.State() == 0 || !light) {
        ResetTracker();
        return;
    }
    const bool wasRunning = song.State() >= 2;
    if (wasRunning) song.Pause();
    TMidiPlayer& player = song.Player();
    int32_t position =
        SeekPosition(light->x(), TrackerLeftLimit(), TrackerRightLimit(), song.EndTick);
    if (TLyric* lyric = song.Lyric()) {
        lyric->ClearAll();
        const int index = ResumeSyllable(lyric->AllSillables(), position);
        // The position snaps back to the start of the last syllable at or before it, so the lyric
        // resumes on a whole syllable. A seek before the first syllable keeps the raw position and
        // restarts the lyric.
        if (index >= 0) {
            lyric->Index = index;
            position = lyric->GetSillable(index).Tick;
            song.FirstLinePending = false;
            lyric->DrawCurrent(false);
        } else {
            lyric->ResetIndex();
            FStage.Loop().Reset();
        }
        // Before the first syllable, index −1 becomes 0, so listening starts from the first
        // syllable.
        FStage.Loop().ListenFrom(std::max(index, 0));
    }
    player.SetPosition(position);
    // A song that was paused before the drag stays paused at its new position.
    if (wasRunning) ResumeSong();
}

// ---- Tempo and key ----

void TFrmControlPanel::TempoBtnMouseDown(bool plus, Qt::KeyboardModifiers modifiers) {
    // Only records the step; TempoBtnClick applies it, so a press released off the button changes
    // nothing.
    const int size = AltHeld(modifiers) ? 10 : 1;
    FTempoStep = plus ? size : -size;
}

void TFrmControlPanel::TempoBtnClick(bool plus) {
    // A click without a mouse down of its own (from the keyboard) steps by one.
    const int step = FTempoStep != 0 ? FTempoStep : (plus ? 1 : -1);
    FTempoStep = 0;
    // Example: at 100 with Alt held, plus gives 110.
    FShow.SetTempo(SteppedTempo(FShow.Tempo(), step));
    ShowTempo();
}

void TFrmControlPanel::TempoLblClick() {
    FShow.SetTempo(100);
    ShowTempo();
}

void TFrmControlPanel::ShowTempo() {
    ShowSettingMessage(TranslateText("Tempo: %1%").arg(FShow.Tempo()));
}

void TFrmControlPanel::ShowSettingMessage(const QString& text) {
    // In TV mode the message goes to the stage, since the panel may not be in view.
    if (FStage.TVMode())
        FStage.ShowStageMessage(text, panel::StageMessageMs);
    else
        DisplayShortMsg(text, ShortMsgMs);
}

void TFrmControlPanel::KeyBtnMouseDown(bool plus, Qt::KeyboardModifiers modifiers) {
    const int size = AltHeld(modifiers) ? 12 : 1;
    FKeyStep = plus ? size : -size;
}

// The step chosen at mouse down takes effect on the click, so what is shown, what is kept and
// what is heard change together (a press released off the button changes nothing).
void TFrmControlPanel::KeyBtnClick(bool plus) {
    const int step = FKeyStep != 0 ? FKeyStep : (plus ? 1 : -1);
    FKeyStep = 0;
    ApplyKeyShift(SteppedKey(FShow.KeyShift(), step));
}

void TFrmControlPanel::KeyLblClick() {
    ApplyKeyShift(0);
}

int TFrmControlPanel::KeyShift() const {
    return FShow.KeyShift();
}

void TFrmControlPanel::ApplyKeyShift(int key) {
    FShow.SetKeyShift(key);
    ShowSettingMessage(TranslateText("Tom: %1").arg(KeyText(key)));
}

// ---- Volumes ----

void TFrmControlPanel::NewVolume(TBinding binding, int value) {
    // Ignored while the bindings are being made, while the panel is being destroyed, and for a
    // slider with no mixer line.
    if (!FAudio || FAudioLoading || FDestroying) return;
    const TMixerBinding& line = FBindings[binding];
    if (line.Destination < 0) return;
    // The result is not checked: a failed read or write leaves the knob where the user put it
    // until the next mixer notification.
    FAudio->SetSliderVolume(line.Destination, line.Source, value);
}

void TFrmControlPanel::Audio1MixerChange(int destination, int source) {
    if (!FAudio || FAudioLoading || FDestroying) return;
    for (const TMixerBinding& binding : FBindings) {
        if (binding.Destination != destination || binding.Source != source || destination < 0)
            continue;
        // Availability is applied even during a drag, so a line that disappears disables its
        // slider at once.
        binding.Slider->setEnabled(FAudio->LineAvailable(destination, source));
        // While the user drags or sweeps, the knob is not moved from the mixer; the notifications
        // caused by the user's own writes would otherwise fight the pointer.
        if (FSliderDragging) return;
        if (const auto volume = FAudio->GetVolume(destination, source))
            binding.Slider->move(binding.Slider->x(),
                                 KnobTopForLevel(std::max(volume->Left, volume->Right)));
        // Only the first matching binding is updated; each line is bound to at most one slider.
        return;
    }
}

void TFrmControlPanel::SliderMouseDown() {
    FSliderDragging = true;
}

void TFrmControlPanel::SliderMouseUp() {
    FSliderDragging = false;
}

void TFrmControlPanel::SliderMouseMove(TPanelImage* slider, int y,
                                       Qt::KeyboardModifiers modifiers) {
    // The y is relative to the knob, so the pointer's position becomes the knob's new top.
    if (FSliderDragging) MoveKnob(slider, slider->y() + y, modifiers);
}

void TFrmControlPanel::MoveKnob(TPanelImage* slider, int top, Qt::KeyboardModifiers modifiers) {
    // A disabled slider, such as a mixer line with nothing behind it, ignores drags and sweeps.
    if (!slider->isEnabled()) return;
    top = std::clamp(top, panel::SliderTopLimit, panel::SliderBottomLimit);
    const int index = int(std::find(FSliders.begin(), FSliders.end(), slider) - FSliders.begin());
    const int value = int(std::lround(SliderValue(top)));
    // Indexes 0..2 are the mixer sliders. The knob moves at once, and the mixer's notification
    // later sets it to what the server actually took.
    if (index < 3) {
        slider->move(slider->x(), top);
        const TBinding bindings[] = {bdMaster, bdMicrophone, bdMidi};
        NewVolume(bindings[index], value);
        return;
    }
    // The channel sliders act on a loaded song only.
    if (FShow.Song().State() == 0) return;
    ChannelSliderMoved(index - 3, top, AltHeld(modifiers));
}

void TFrmControlPanel::ChannelSliderMoved(int channel, int top, bool allAccompaniment) {
    TMidiKar& song = FShow.Song();
    top = std::clamp(top, panel::SliderTopLimit, panel::SliderBottomLimit);
    const int value = int(std::lround(SliderValue(top)));
    // Without Alt, or on the drum or melody channel, only this channel changes; with Alt every
    // other channel takes the same volume and knob position.
    if (!allAccompaniment || channel == DrumChannel || channel == FMelodyChannel) {
        FSliders[size_t(3 + channel)]->move(FSliders[size_t(3 + channel)]->x(), top);
        song.SetChannelVolume(channel, value);
        return;
    }
    for (int c = 0; c < 16; ++c) {
        if (c == DrumChannel || c == FMelodyChannel) continue;
        song.SetChannelVolume(c, value);
        FSliders[size_t(3 + c)]->move(FSliders[size_t(3 + c)]->x(), top);
    }
}

// A press on the background, and moving while it is held, sets the knob of the column under
// the pointer, so one sweep can set several sliders.
void TFrmControlPanel::SweepSliders(QPoint position) {
    // Only presses within the slider band, stretched by SweepAbove and SweepBelow, sweep.
    if (position.y() < panel::SliderTopLimit - panel::SweepAbove ||
        position.y() > panel::SliderBottomLimit + panel::SweepBelow)
        return;
    const auto inColumn = [&](int left, int width) {
        return position.x() >= left && position.x() < left + width;
    };
    TPanelImage* slider = nullptr;
    if (inColumn(panel::MasterColumn, panel::MixerColumnWidth)) slider = FSliders[0];
    if (inColumn(panel::MicrophoneColumn, panel::MixerColumnWidth)) slider = FSliders[1];
    if (inColumn(panel::MidiColumn, panel::MixerColumnWidth)) slider = FSliders[2];
    // The checks run in order and a later match replaces an earlier one, so where columns overlap
    // the channel column wins.
    for (int channel = 0; channel < 16; ++channel)
        if (inColumn(panel::ChannelColumn + panel::ChannelColumnStep * channel,
                     panel::ChannelColumnWidth))
            slider = FSliders[size_t(3 + channel)];
    // Hidden channel sliders, for channels the song does not use, are skipped; no modifiers are
    // passed, so a sweep never spreads to all accompaniment channels.
    if (slider && slider->isVisible()) MoveKnob(slider, position.y(), Qt::NoModifier);
}

void TFrmControlPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    FSweeping = true;
    // Also set here so that mixer notifications do not move knobs while the sweep runs.
    FSliderDragging = true;
    SweepSliders(event->position().toPoint());
}

void TFrmControlPanel::mouseMoveEvent(QMouseEvent* event) {
    if (FSweeping) SweepSliders(event->position().toPoint());
}

void TFrmControlPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    FSweeping = false;
    FSliderDragging = false;
}

// Only the channels the song plays on have a slider; each knob shows its channel's volume.
void TFrmControlPanel::PrepareChannelSliders() {
    TMidiData& song = FShow.Song().Data();
    std::array<bool, 16> used{};
    // Every event of every track is scanned once. The low four bits of a channel message's status
    // byte are its channel, 0..15.
    for (int t = 0; t < song.TrackCount(); ++t) {
        const TMidiTrackStream* track = song.Track(t);
        for (int32_t e = 0; track && e < track->EventCount(); ++e)
            if (const TMidiEvent* event = track->EventAt(e); event->IsChannelMessage())
                used[event->Status & 0x0F] = true;
    }
    for (int channel = 0; channel < 16; ++channel) {
        TPanelImage* slider = FSliders[size_t(3 + channel)];
        // Each knob starts at the channel's volume limit, and the slider is shown only if the song
        // uses that channel.
        slider->move(slider->x(), KnobTopForChannelVolume(TMidiOutputPort::VolumeLimit(channel)));
        slider->setVisible(used[size_t(channel)]);
    }
    // The melody marker appears only when the melody track gave a channel in 0..15; the drum
    // marker only when the song uses the drum channel.
    if (FMelodyChannel >= 0 && FMelodyChannel < 16) {
        FMelodyMarker->move(panel::MarkerLeft + panel::ChannelColumnStep * FMelodyChannel,
                            FMelodyMarker->y());
        FMelodyMarker->show();
    } else {
        FMelodyMarker->hide();
    }
    FDrumMarker->setVisible(used[DrumChannel]);
}

// After a song, all sixteen channel sliders show again, and both markers are hidden.
void TFrmControlPanel::ShowAllChannelSliders() {
    FMelodyMarker->hide();
    FDrumMarker->hide();
    for (int channel = 0; channel < 16; ++channel) FSliders[size_t(3 + channel)]->show();
}

// ---- Notifications from the stage ----

void TFrmControlPanel::OnMusicStart() {
    TMidiKar& song = FShow.Song();
    HidePanel2();
    FPlayBtn->ShowFace(TPanelImage::TFace::Lit);
    FPauseBtn->ShowFace(TPanelImage::TFace::Off);
    // The marquee text is rebuilt from the title on each start, and the display restarts from its
    // first character.
    FDisplayText = MarqueeText(FStage.Loop().SongTitle);
    FDisplayPosition = 1;
    FMarqueeOn = true;
    // A short message showing now ("Carregando...") gives way to the title when it ends.
    if (!FShortMsgTimer->isActive()) FDisplayTimer->start();
    const TMidiTrackStream* melody =
        song.MelodyTrack != -1 ? song.Data().Track(song.MelodyTrack) : nullptr;
    // The melody channel is taken before PrepareChannelSliders, which places the melody marker
    // from it.
    FMelodyChannel = melody ? melody->Channel() : -1;
    if (melody) StartMicrophone();
    FTrackerTimer->start();
    PrepareChannelSliders();
    FStage.Loop().CueState = csNone;
    FStage.Loop().Espere();
}

void TFrmControlPanel::OnMusicStop() {
    // A stop signal that arrives while the panel is being destroyed must not touch widgets that
    // may already be gone.
    if (FDestroying) return;
    FLabelInfo->hide();
    StopMicrophone();
    FPlayBtn->ShowFace(TPanelImage::TFace::Off);
    FPauseBtn->ShowFace(TPanelImage::TFace::Off);
    FTrackerTimer->stop();
    if (QLabel* light = CueLight()) light->setToolTip(ElapsedText(0));
    ResetTracker();
    // Any message still showing is dropped, so the idle text takes its place right away.
    FShortMsgTimer->stop();
    ResetDisplayText();
    ShowAllChannelSliders();
}

void TFrmControlPanel::OnMusicPause() {
    FPlayBtn->ShowFace(TPanelImage::TFace::Off);
    FPauseBtn->ShowFace(TPanelImage::TFace::Lit);
    StopMicrophone();
}

// The light, put out, lights again with the next state the song reaches.
void TFrmControlPanel::OnMusicRewind() {
    ResetTracker();
    // Only the light state is cleared here; the song's next state sets it again.
    FStage.Loop().CueState = csNone;
}

// ---- The stage's frame ----

void TFrmControlPanel::DrawBorder() {
    QImage& stage = FStage.StageBitmap();
    // Nothing is drawn before the stage has a bitmap.
    if (stage.isNull()) return;
    QPainter painter(&stage);
    const int width = stage.width();
    const int height = stage.height();
    const auto piece = [](const char* name, int pieceWidth, int pieceHeight) {
        return LoadPicture(QString::fromLatin1(name), QSize(pieceWidth, pieceHeight));
    };
    using namespace panel;
    const QImage top = piece("panel-border-top", BorderTile, BorderEdge);
    const QImage bottom = piece("panel-border-bottom", BorderTile, BorderEdge);
    const QImage left = piece("panel-border-left", BorderEdge, BorderTile);
    const QImage right = piece("panel-border-right", BorderEdge, BorderTile);
    // The edges are tiled first and the corners drawn over them, so a partial tile at an edge is
    // covered where the edges meet.
    for (int x = 0; x < width; x += BorderTile) {
        painter.drawImage(x, 0, top);
        painter.drawImage(x, height - BorderEdge, bottom);
    }
    for (int y = 0; y < height; y += BorderTile) {
        painter.drawImage(0, y, left);
        painter.drawImage(width - BorderEdge, y, right);
    }
    const int corner = BorderCorner;
    painter.drawImage(0, 0, piece("panel-border-top-left", corner, corner));
    painter.drawImage(width - corner, 0, piece("panel-border-top-right", corner, corner));
    painter.drawImage(width - corner, height - corner,
                      piece("panel-border-bottom-right", corner, corner));
    painter.drawImage(0, height - corner, piece("panel-border-bottom-left", corner, corner));
    // The track's end pieces go on last, along the bottom edge between the corners, where
    // TrackerLeftLimit and TrackerRightLimit keep the light.
    painter.drawImage(width - corner - TrackEndWidth, height - TrackEndHeight,
                      piece("panel-border-right-bottom", TrackEndWidth, TrackEndHeight));
    painter.drawImage(corner, height - TrackEndHeight,
                      piece("panel-border-left-bottom", TrackEndWidth, TrackEndHeight));
    painter.end();
    // The drawing goes into the stage's bitmap, so the stage must be told to show it again.
    FStage.UpdateStage();
}

// ---- Leaving ----

void TFrmControlPanel::PowerBtnClicked() {
    FStage.CloseShow();
}
