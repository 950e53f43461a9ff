/*
 * Builds and runs the score-details dialog. The constructor lays out a table of syllables with a
 * title label over each column, a MIDI keyboard and a power button. FillTable writes one row per
 * syllable and fits the keyboard to the octaves the melody uses. Key events on the table reach
 * TableKey through eventFilter, and it sounds the current row's note on Down. Closing by Escape or
 * by the power button goes through done, which frees the keyboard; RunScoreWindows chains the
 * score window and this one.
 */
#include "scoring/Detalhes.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTableWidget>
#include <algorithm>
#include <array>

#include "common/Pictures.h"
#include "common/ScreenChoice.h"
#include "common/Utils.h"
#include "midi/cmpKeyboard.h"
#include "scoring/Analysis.h"
#include "scoring/ImageButton.h"

namespace {

// The widths add up to 444 pixels, so the seven columns fit inside the 447-pixel table, whose
// horizontal scroll bar is off.
constexpr std::array<int, 7> ColumnWidths{29, 91, 66, 81, 62, 67, 48};
constexpr int RowHeight = 24;
constexpr int TableLeft = 32, TableTop = 126, TableWidth = 447, TableHeight = 123;
constexpr int TitleTop = 90, TitleHeight = 32, TitleFontPixels = 13;
constexpr int KeysLeft = 46, KeysTop = 18, KeysWidth = 421, KeysHeight = 59;
constexpr int PwrLeft = 470, PwrTop = 14, PwrWidth = 16, PwrHeight = 14;
constexpr int NarrowKeys = 10, WideKeys = 15;

const QColor SelectedColour(0x2A, 0x3F, 0x7A);
const QColor SelectedAccentColor(0xFF, 0xC9, 0x4A);

// Column titles, in column order.
const char* const Titles[7] = {
    "Nº", "Letra", "Nota\ntocada", "Duração\n(ms)", "Índice de\nacerto", "Vol.", "Pontos"};
// The titles' component names, in column order.
const char* const TitleNames[7] = {"Label7", "Label2", "Label1", "Label5",
                                   "Label4", "Label8", "Label6"};

QFont TitleFont() {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setBold(true);
    font.setPixelSize(TitleFontPixels);
    return font;
}

}  // namespace

// Octaves 3..4 (span 2) give wide keys from 3 - (4 - 2) / 2 = 2, showing octaves 2..5. A span of 5
// starting at octave 2 gives narrow keys from 2 - (1 / 2) = 2, across six octaves.
TKeyboardFit FitKeyboard(int lowestOctave, int highestOctave) {
    const int span = highestOctave - lowestOctave + 1;
    // Division toward zero: a span wider than the keyboard starts above the lowest octave.
    if (span >= 5) return {NarrowKeys, lowestOctave - (6 - span) / 2};
    return {WideKeys, lowestOctave - (4 - span) / 2};
}

TFrmDetalhes::TFrmDetalhes(const std::vector<TSillable>& syllables, int32_t midiDevice,
                           QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), FSyllables(syllables) {
    setObjectName(QStringLiteral("FrmDetalhes"));
    setModal(true);
    setFixedSize(Width, Height);
    // The panel picture, at the dialog's size, is painted as the background and is also used in
    // showEvent for the window's shape.
    FPanel = LoadPicture(QStringLiteral("details-panel"), size());
    // Over the stage, where the guests look (the TV when the stage stands on one).
    CentreOnScreenOf(*this, parent);

    // The keyboard starts with wide keys from octave 4; FillTable changes both when the syllables
    // hold a playable note.
    FKeys = new TMIDIKeys(this);
    FKeys->setGeometry(KeysLeft, KeysTop, KeysWidth, KeysHeight);
    FKeys->SetBlackBrush(Qt::black);
    FKeys->SetNoteWidth(WideKeys);
    FKeys->SetBaseOctave(4);
    FKeys->SetMIDIChannel(KeyboardChannel);
    FKeys->SetMIDIDevice(midiDevice);

    FTable = new QTableWidget(this);
    FTable->setObjectName(QStringLiteral("StringGrid1"));
    FTable->setGeometry(TableLeft, TableTop, TableWidth, TableHeight);
    FTable->setColumnCount(static_cast<int>(ColumnWidths.size()));
    FTable->horizontalHeader()->hide();
    FTable->verticalHeader()->hide();
    FTable->verticalHeader()->setDefaultSectionSize(RowHeight);
    FTable->verticalHeader()->setMinimumSectionSize(RowHeight);
    FTable->setShowGrid(false);
    FTable->setFrameShape(QFrame::NoFrame);
    FTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    FTable->setSelectionMode(QAbstractItemView::SingleSelection);
    FTable->setFocusPolicy(Qt::StrongFocus);
    QPalette palette = FTable->palette();
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::Text, AccentColor);
    palette.setColor(QPalette::Highlight, SelectedColour);
    palette.setColor(QPalette::HighlightedText, SelectedAccentColor);
    FTable->setPalette(palette);
    // Key presses and releases on the table are caught here before the table acts on them.
    FTable->installEventFilter(this);

    int left = TableLeft;
    for (int column = 0; column < static_cast<int>(ColumnWidths.size()); ++column) {
        const int width = ColumnWidths[static_cast<size_t>(column)];
        FTable->setColumnWidth(column, width);
        // Each title is placed over its column by adding up the widths from TableLeft, so labels
        // and columns stay aligned.
        auto* title = new QLabel(TranslateText(QString::fromUtf8(Titles[column])), this);
        title->setObjectName(QString::fromLatin1(TitleNames[column]));
        title->setFont(TitleFont());
        title->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        QPalette titlePalette = title->palette();
        titlePalette.setColor(QPalette::WindowText, AccentColor);
        title->setPalette(titlePalette);
        title->setGeometry(left, TitleTop, width, TitleHeight);
        left += width;
    }

    FPwrBtn = new TImageButton(this);
    FPwrBtn->setObjectName(QStringLiteral("PwrBtn"));
    FPwrBtn->setGeometry(PwrLeft, PwrTop, PwrWidth, PwrHeight);
    FPwrBtn->SetFaces(LoadPicture(QStringLiteral("details-power-off"), FPwrBtn->size()),
                      LoadPicture(QStringLiteral("details-power-on"), FPwrBtn->size()));
    // The power button closes the window with the same result as Escape.
    FPwrBtn->OnClick = [this] { done(EscResult); };

    // FillTable runs only after FKeys exists, because it resets the keyboard's key width and base
    // octave.
    FillTable();
}

TFrmDetalhes::~TFrmDetalhes() = default;

void TFrmDetalhes::FillTable() {
    FTable->setRowCount(static_cast<int>(FSyllables.size()));
    // The bounds start at the top octave, 10, and at 0, so the first playable note sets both.
    int lowest = 127 / 12, highest = 0;
    bool anyNote = false;
    const auto cell = [this](int row, int column, const QString& text) {
        auto* item = new QTableWidgetItem(text);
        item->setTextAlignment(Qt::AlignCenter);
        FTable->setItem(row, column, item);
    };
    for (int row = 0; row < static_cast<int>(FSyllables.size()); ++row) {
        const TSillable& s = FSyllables[static_cast<size_t>(row)];
        cell(row, 0, QString::number(row + 1));
        cell(row, 1, QString::fromStdString(s.Text).trimmed());
        cell(row, 2, NoteName(s.Note));
        cell(row, 3, QString::number(s.Duration));
        const bool heard = s.BufferCount != 0;
        const QString none = QStringLiteral("-");
        cell(row, 4, heard ? QString::number(s.Ratio) : none);
        // The level is shown as a share of 65536, so 32768 reads "50%".
        cell(row, 5, heard ? QStringLiteral("%1%").arg(RoundToInt(s.Level / 65536.0 * 100)) : none);
        cell(row, 6, heard ? QString::number(s.Points) : none);
        // Only notes the keyboard can sound decide its range.
        if (s.Note < 0 || s.Note > 127) continue;
        anyNote = true;
        lowest = std::min(lowest, s.Note / 12);
        highest = std::max(highest, s.Note / 12);
    }
    // Without any playable note the keyboard keeps its starting layout.
    if (!anyNote) return;
    const TKeyboardFit fit = FitKeyboard(lowest, highest);
    FKeys->SetNoteWidth(fit.NoteWidth);
    FKeys->SetBaseOctave(fit.BaseOctave);
}

void TFrmDetalhes::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    setMask(PictureShape(FPanel));
    // The first row is selected when none is current, so Down has a note to sound from the start.
    if (FTable->rowCount() > 0 && FTable->currentRow() < 0) FTable->setCurrentCell(0, 0);
    FTable->setFocus();
}

void TFrmDetalhes::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.drawImage(0, 0, FPanel);
}

void TFrmDetalhes::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        done(EscResult);
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TFrmDetalhes::eventFilter(QObject* watched, QEvent* event) {
    // Only the table's key events are diverted; every other event gets the dialog's default
    // handling.
    if (watched == FTable &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease))
        return TableKey(static_cast<QKeyEvent*>(event), event->type() == QEvent::KeyPress);
    return QDialog::eventFilter(watched, event);
}

// True consumes the key.
bool TFrmDetalhes::TableKey(QKeyEvent* event, bool pressed) {
    // Once done has freed the keyboard, keys pass to the table untouched.
    if (!FKeys) return false;
    const bool down = event->key() == Qt::Key_Down;
    if (!pressed) {
        // The auto-repeat of a held key comes as release-press pairs: only the real release
        // ends the note.
        if (down && !event->isAutoRepeat()) {
            FKeys->ReleaseAll(true);
            FDownHeld = false;
        }
        return false;
    }
    if (FDownHeld) return true;  // holding Down keeps the row and the note
    // Escape pressed in the table closes the window here, before the table receives it.
    if (event->key() == Qt::Key_Escape) {
        done(EscResult);
        return true;
    }
    if (!down) return false;
    // The previous note stops before the row's note sounds at velocity 127. A row outside the
    // syllables sounds nothing but still marks Down as held.
    FKeys->ReleaseAll(true);
    const int row = FTable->currentRow();
    if (row >= 0 && row < static_cast<int>(FSyllables.size()))
        FKeys->PressKey(FSyllables[static_cast<size_t>(row)].Note, 127, true);
    FDownHeld = true;
    return false;  // the table then moves on: each Down sounds the row being left
}

void TFrmDetalhes::done(int result) {
    // Closing frees the keyboard, which silences its notes and closes its MIDI device.
    if (FKeys) {
        // Releasing first silences any held note before the keyboard and its device go away. The
        // null pointer then tells TableKey and Keyboard that the window has closed.
        FKeys->ReleaseAll(true);
        delete FKeys;
        FKeys = nullptr;
    }
    QDialog::done(result);
}

int RunScoreWindows(std::vector<TSillable>& syllables, const TScoreOptions& options,
                    QWidget* parent, const std::function<void()>& beforeDetails) {
    int score = 0;
    bool details = false;
    {
        TFrmScore window(syllables, options, parent);
        // The score is read from the window before its scope ends, and only the DetailsResult
        // answer leads on to the details window.
        details = window.exec() == TFrmScore::DetailsResult;
        score = window.Score();
    }  // the jingle player goes with the window, after its modal loop
    if (!details) return score;
    // beforeDetails is optional, and an empty function is skipped.
    if (beforeDetails) beforeDetails();
    // The details window reads the same syllable vector the score window was given, and it runs
    // modally until Escape or the power button closes it.
    TFrmDetalhes window(syllables, options.MidiDevice, parent);
    window.exec();
    return score;
}
