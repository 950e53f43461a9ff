// The keyboard: everything the panel offers, from the keys. Normal mode imitates the panel's
// buttons; TV mode serves a remote control or a keyboard at a distance, with the panel hidden and
// its messages shown large on the stage.
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "album/AlbumList.h"
#include "common/Reg.h"
#include "common/Utils.h"
#include "karaoke/Lyrics.h"
#include "karaoke/MidiKar.h"
#include "panel/CtrlPnl.h"
#include "panel/OptionsMenu.h"
#include "panel/PanelImage.h"
#include "panel/StageView.h"
#include "show/ShowController.h"

using namespace panelmath;

namespace {

constexpr int TVResultMs = 1500;

// The Portuguese literals are the keys handed to TranslateText, so they must stay as the
// translation table spells them.
QString Tr(const char* text) {
    return TranslateText(QString::fromUtf8(text));
}

// Both the main keyboard's Return and the keypad's Enter count.
bool IsEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Qt sets the keypad modifier on keys from the numeric keypad, which tells the keypad's "+" and
// "/" from the main keyboard's.
bool IsKeypad(const QKeyEvent* event) {
    return event->modifiers().testFlag(Qt::KeypadModifier);
}

// A number typed by the singer, or fallback when it is not one.
int NumberOr(const QString& text, int fallback) {
    // Empty text or anything that is not a whole number gives the fallback. Callers pick different
    // fallbacks so that a failed entry never equals a failed queue number.
    bool ok = false;
    const int number = text.toInt(&ok);
    return ok ? number : fallback;
}

}  // namespace

// ---- Normal mode ----

bool TFrmControlPanel::FormKeyDown(QKeyEvent* event) {
    const bool repeat = event->isAutoRepeat();
    const int key = event->key();
    // Enter is always used up, even on repeats or when it does nothing, so it never reaches the
    // focused control. It reserves the selected song only with the list unfolded and no number
    // being typed.
    if (IsEnter(key)) {
        if (!repeat && !FNumberEntryActive && FListShown) FMusicListBox->ReserveSelected();
        return true;
    }
    switch (key) {
        // Escape acts, but still passes on to the control that has the focus.
        case Qt::Key_Escape:
            if (!repeat) EscapeKey();
            return false;
        case Qt::Key_Space:
            if (!repeat) SpaceKey();
            // With the list unfolded, the space is kept from the list box, which would otherwise
            // act on it too.
            return FListShown;
        case Qt::Key_PageDown:
        case Qt::Key_Down:
            // With the list shown, these keys pass on and move the selection. Folded, they unfold
            // it.
            if (FListShown) return false;
            ShowPanel2();
            return true;
        case Qt::Key_Left:
            // Rewind works only folded. FormKeyUp releases it under the same test.
            if (!FListShown && !repeat) RewBtnMouseDown();
            return false;
        case Qt::Key_Right:
            if (!FMusicListBox->Loaded()) return false;
            // Held, the play key fast-forwards: its repeats reach the play button as a held
            // mouse button would.
            if (event->modifiers().testFlag(Qt::ControlModifier)) {
                if (!repeat) FwdBtnMouseDown();
            } else {
                // Called on every auto-repeat too, as a held mouse button would keep acting.
                PlayBtnMouseDown();
            }
            return true;
        case Qt::Key_Insert:
        case Qt::Key_Plus:
            // Only the keypad's "+" starts a reservation. The main keyboard's "+" passes on to the
            // focused control.
            if (key == Qt::Key_Plus && !IsKeypad(event)) return false;
            if (!FNumberEntryActive && !repeat) {
                // The empty argument leaves "Reservando:" alone on the display until digits
                // follow.
                DisplayShortMsg(Tr("Reservando:%1").arg(QString()), panel::ReservingMs);
                StartNumberEntry();
            }
            return false;
        case Qt::Key_F11:
            if (!repeat) DisplayModeSwitch();
            return false;
        default:
            return false;
    }
}

// Priority: leave number entry first, then stop a playing or fast-forwarding song (states 2 and
// up) when folded, else fold the list.
void TFrmControlPanel::EscapeKey() {
    if (FNumberEntryActive) {
        LeaveNumberEntry();
    } else if (!FListShown) {
        if (FShow.Song().State() >= 2) FShow.Song().Stop();
    } else {
        HidePanel2();
    }
}

// During a long instrumental part the song jumps to where the next syllable is sung.
void TFrmControlPanel::SpaceKey() {
    TMidiKar& song = FShow.Song();
    if (FListShown) {
        FMusicListBox->ReserveSelected();
        return;
    }
    TLyric* lyric = song.Lyric();
    // Index at or past Count means every syllable has been sung, so there is nowhere to jump.
    if (song.State() < 2 || !lyric || lyric->Index >= lyric->Count()) return;
    const int32_t tick = lyric->GetSillable(lyric->Index).Tick;
    // Nothing happens when the next syllable's tick is already reached. Example: syllable at 9600
    // with the player at 3000 jumps to 9600; with the player at 9600, nothing.
    if (tick <= song.Player().Position()) return;
    // The song is paused before the position is set. ResumeSong then restarts the microphone and
    // the lyric timer from the new tick.
    song.Pause();
    song.Player().SetPosition(tick);
    ResumeSong();
}

void TFrmControlPanel::FormKeyUp(QKeyEvent* event) {
    // Holding a key repeats it as release and press pairs: only the last release counts.
    if (event->isAutoRepeat()) return;
    // State 3 is fast-forward. Releasing the play key ends it even with the list unfolded;
    // otherwise the list keeps the key.
    const bool fastForward = FShow.Song().State() == 3;
    const bool listKeepsKey = FListShown && !fastForward;
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!listKeepsKey) PlayBtnMouseUp();
            break;
        case Qt::Key_Left:
            if (!FListShown) RewBtnMouseUp();
            break;
        case Qt::Key_Right:
            // The Ctrl test is made at release, so the release matches a Ctrl+Right press only
            // while Ctrl is still held.
            if (event->modifiers().testFlag(Qt::ControlModifier))
                FwdBtnMouseUp();
            else if (!listKeepsKey)
                PlayBtnMouseUp();
            break;
        default:
            break;
    }
}

void TFrmControlPanel::keyPressEvent(QKeyEvent* event) {
    // Keys the panel leaves unused go on to QWidget's default handling.
    if (!FormKeyDown(event)) QWidget::keyPressEvent(event);
}

void TFrmControlPanel::keyReleaseEvent(QKeyEvent* event) {
    FormKeyUp(event);
}

// ---- Both modes ----

void TFrmControlPanel::DisplayModeSwitch() {
    // The question names the mode being switched to, the opposite of the current one.
    const bool tvMode = FStage.TVMode();
    const QString text =
        (tvMode ? Tr("Você selecionou o modo de exibição normal.")
                : Tr("Você selecionou o modo de exibição em tela cheia.")) +
        Tr("\nA alteração será efetivada na próxima execução do programa.\n\nConfirma a "
           "mudança de modo?");
    const QString title =
        tvMode ? Tr("Mudança de modo") : QGuiApplication::applicationDisplayName();
    if (!FStage.AskYesNo(title, text, false)) return;
    // A mode that cannot be remembered changes nothing: the program goes on as it is.
    if (!SaveSettings([tvMode] { TReg().WriteBool("TVMode", !tvMode); },
                      [this](const QString& message) { FStage.ShowMessage(message); }))
        return;
    // Ending the program is what makes the stored mode apply, read at the next start.
    PowerBtnClicked();
}

// ---- TV mode ----

void TFrmControlPanel::ClearTVEntry() {
    // With both flags down, TVDigit drops further digits and TVEnterKey falls back to playing the
    // next song.
    FNumberEntryActive = false;
    FTVCancelling = false;
    FTVEntry.clear();
}

void TFrmControlPanel::TVModeKeyDown(QKeyEvent* event) {
    TMidiKar& song = FShow.Song();
    const int key = event->key();
    const bool repeat = event->isAutoRepeat();
    const bool keypad = IsKeypad(event);
    const bool entering = FNumberEntryActive || FTVCancelling;
    // While a number is entered the keypad types digits whatever Num Lock says.
    const int digit = entering ? KeypadDigit(key, event->modifiers()) : -1;
    if (digit >= 0 || DigitKey(key) >= 0) {
        // DigitKey digits always reach TVDigit, which drops them when no entry is open.
        if (!repeat) TVDigit(digit >= 0 ? digit : DigitKey(key));
        return;
    }
    if (IsEnter(key)) {
        if (!repeat) TVEnterKey();
        return;
    }
    switch (key) {
        case Qt::Key_Space:
            if (!repeat) TVPauseKey();
            break;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // A step of 1 raises the knob one pixel, since the top is loudest. Repeats act, so
            // holding a key keeps moving it.
            TVVolumeKey(2, key == Qt::Key_PageUp ? 1 : -1, "VOLUME MIDI");
            break;
        case Qt::Key_Home:
        case Qt::Key_End:
            TVVolumeKey(1, key == Qt::Key_Home ? 1 : -1, "VOLUME MIC.");
            break;
        case Qt::Key_Insert:
        case Qt::Key_Delete:
            TVVolumeKey(0, key == Qt::Key_Insert ? 1 : -1, "VOLUME GERAL");
            break;
        case Qt::Key_Left:
            // Rewinds whatever song is loaded (any state but 0).
            if (!repeat && song.State() != 0) song.Rewind();
            break;
        case Qt::Key_Right:
            if (!repeat && !FShow.Queue().empty()) FShow.PlayNext();
            break;
        case Qt::Key_A:
        case Qt::Key_D:
            // A raises and D lowers the tempo by one step. SteppedTempo keeps the limits.
            FShow.SetTempo(SteppedTempo(FShow.Tempo(), key == Qt::Key_A ? 1 : -1));
            ShowTempo();
            break;
        case Qt::Key_S:
            TempoLblClick();
            break;
        case Qt::Key_Z:
        case Qt::Key_C:
            // Z raises and C lowers the key, kept within -24..+24 by SteppedKey.
            ApplyKeyShift(SteppedKey(FShow.KeyShift(), key == Qt::Key_Z ? 1 : -1));
            break;
        case Qt::Key_X:
            KeyLblClick();
            break;
        case Qt::Key_M:
            // Full volume 127 brings back the melody (M) or drum (P) channel; no melody channel
            // means nothing to set.
            if (song.State() != 0 && FMelodyChannel != -1)
                song.SetChannelVolume(FMelodyChannel, 127);
            break;
        case Qt::Key_P:
            if (song.State() != 0) song.SetChannelVolume(panel::DrumChannel, 127);
            break;
        case Qt::Key_Plus:
            // A new reservation starts only from the keypad and when no entry is open. "-" starts
            // cancelling from either keyboard.
            if (keypad && !entering && !repeat) {
                FTVEntry.clear();
                FNumberEntryActive = true;
                FStage.ShowStageMessage(Tr("Reservando:%1").arg(FTVEntry), panel::ReservingMs);
            }
            break;
        case Qt::Key_Minus:
            if (!entering && !repeat) {
                FTVEntry.clear();
                FTVCancelling = true;
                FStage.ShowStageMessage(Tr("Cancelando:"), panel::ReservingMs);
            }
            break;
        case Qt::Key_Period:
            if (!repeat && song.State() != 0) song.Stop();
            break;
        case Qt::Key_Slash:
        case Qt::Key_F10:
            // "/" counts only from the keypad; F10 from anywhere.
            if (repeat || (key == Qt::Key_Slash && !keypad)) break;
            // On the stage's screen, where the host looks in TV mode (the panel is hidden).
            FPopupMenu1->setScreen(FStage.StageWindow()->screen());
            FPopupMenu1->popup(QPoint(x(), height() - 1));
            break;
        case Qt::Key_F11:
            if (!repeat) DisplayModeSwitch();
            break;
        default:
            break;
    }
}

void TFrmControlPanel::TVDigit(int digit) {
    if (!FNumberEntryActive && !FTVCancelling) return;
    // Only the last five digits stay. Typing 1 through 6 shows "23456". The message is shown again
    // for the full reserving time after each digit.
    FTVEntry = EnteredDigits(FTVEntry, digit);
    FStage.ShowStageMessage(
        FNumberEntryActive ? Tr("Reservando:%1").arg(FTVEntry) : Tr("Cancelando:"),
        panel::ReservingMs);
}

void TFrmControlPanel::TVEnterKey() {
    // Copied first because the entry is cleared before it is checked.
    const QString entry = FTVEntry;
    if (FNumberEntryActive) {
        FNumberEntryActive = false;
        FTVEntry.clear();
        const int number = NumberOr(entry, -1);
        // The typed text is checked, but the parsed number is reserved: "00123" reserves 123 and
        // the message shows "00123".
        if (number != -1 && ExistMusicNumber(entry)) {
            FShow.ReserveNumber(number);
            FStage.ShowStageMessage(Tr("* %1 Reservada *").arg(entry), TVResultMs);
        } else if (entry.isEmpty()) {
            FStage.ShowStageMessage(Tr("Operacão terminada"), TVResultMs);
        } else {
            FStage.ShowStageMessage(Tr("* %1 não existe! *").arg(entry), TVResultMs);
        }
    } else if (FTVCancelling) {
        FTVCancelling = false;
        FTVEntry.clear();
        // An empty or invalid entry gives -2. A queued number that fails to parse gives -1, so the
        // two never match.
        const int wanted = NumberOr(entry, -2);
        // Numbers compare as integers, so typing "42" cancels a queued "0042". Only the first
        // match is cancelled, by its queue index.
        const auto found = std::find_if(
            FShow.Queue().begin(), FShow.Queue().end(), [wanted](const TMusicInfo& info) {
                return NumberOr(QString::fromStdString(info.Number), -1) == wanted;
            });
        if (found != FShow.Queue().end()) {
            FShow.CancelReservation(int(found - FShow.Queue().begin()));
            FStage.ShowStageMessage(Tr("* %1 Cancelada *").arg(entry), TVResultMs);
        } else {
            FStage.ShowStageMessage(Tr("* %1 não existe! *").arg(entry), TVResultMs);
        }
    } else if (!FShow.Queue().empty()) {
        FShow.PlayNext();
    }
}

void TFrmControlPanel::TVVolumeKey(int sliderIndex, int step, const char* label) {
    TPanelImage* slider = FSliders[size_t(sliderIndex)];
    MoveKnob(slider, slider->y() - step, Qt::NoModifier);
    // The slider value 0..127 as a rounded percentage: 64 gives 64 × 100 / 127 = 50.4, shown as
    // 50.
    const int percent = int(std::lround(SliderValue(slider->y()) * 100 / 127));
    FStage.ShowStageGauge(Tr(label), percent, panel::StageMessageMs);
}

void TFrmControlPanel::TVPauseKey() {
    TMidiKar& song = FShow.Song();
    // State 1 (paused) resumes, states 2 and up pause, and state 0 does nothing.
    if (song.State() == 1) {
        ResumeSong();
        FStage.ShowPauseLabel(false);
    } else if (song.State() >= 2) {
        song.Pause();
        FStage.ShowPauseLabel(true);
    }
}
