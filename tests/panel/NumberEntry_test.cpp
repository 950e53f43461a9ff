// Reserving by number and the keyboard, off screen on the real stage: the panel's number field,
// the normal-mode keys that imitate the panel's buttons, TV mode's keys with their messages on the
// stage, and F11's mode switch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "album/AlbumList.h"
#include "karaoke/Lyrics.h"
#include "panel/CtrlPnl.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StageFixture.h"

namespace {

using stagetest::TSyllableAt;

// Three syllables 300 ms apart on notes 60, 62 and 64, each held for 150 ms; a leading "/" starts
// a new lyric line. Passing 6000 gives a long introduction before the first syllable.
std::vector<TSyllableAt> Syllables(uint32_t firstMs = 1000) {
    return {{firstMs, "Um", 60, 150},
            {firstMs + 300, "/Dois", 62, 150},
            {firstMs + 600, "/Tres", 64, 150}};
}

// Keys as a singer types them: characters, or names in angle brackets: <Enter>, <Esc>, <Ins>,
// <Down>, <Space>, <F11>, <KP+> (the keypad's plus), <KP1> (the keypad's 1 with Num Lock off:
// End).
struct TKey {
    int Code;
    // This is empty for keys that type no character, such as Insert, the arrows and F11.
    QString Text;
    Qt::KeyboardModifiers Modifiers;
};

// Turns a typed string into key events. A name between "<" and ">" is looked up in the table;
// std::map::at throws std::out_of_range for an unknown name. Digits, "+" and "-" map to their own
// keys, and any other character is taken as a letter. For example, "1+2<KP+><Enter>" gives five
// keys.
std::vector<TKey> Keys(const QString& typed) {
    // With Num Lock off, the keypad's 1 and 2 send End and Down with KeypadModifier. The keypad
    // plus is kept apart from the plain "+" by its modifier.
    static const std::map<QString, TKey> named = {
        {"Enter", {Qt::Key_Return, "\r", {}}},
        {"Esc", {Qt::Key_Escape, "\x1b", {}}},
        {"Ins", {Qt::Key_Insert, {}, {}}},
        {"Down", {Qt::Key_Down, {}, {}}},
        {"Space", {Qt::Key_Space, " ", {}}},
        {"F11", {Qt::Key_F11, {}, {}}},
        {"KP+", {Qt::Key_Plus, "+", Qt::KeypadModifier}},
        {"KP1", {Qt::Key_End, {}, Qt::KeypadModifier}},
        {"KP2", {Qt::Key_Down, {}, Qt::KeypadModifier}},
    };
    std::vector<TKey> keys;
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const QChar c = typed[i];
        if (c == '<') {
            // For "<Esc>" at i = 0, end is 4 and mid(1, 3) gives "Esc". Setting i to end lets the
            // loop's ++i step past the ">".
            const qsizetype end = typed.indexOf('>', i);
            keys.push_back(named.at(typed.mid(i + 1, end - i - 1)));
            i = end;
        } else if (c.isDigit()) {
            // Qt's codes for 0 to 9 are consecutive, so adding the digit's value to Key_0 gives
            // its key.
            keys.push_back({Qt::Key_0 + c.digitValue(), QString(c), {}});
        } else if (c == '+') {
            keys.push_back({Qt::Key_Plus, "+", {}});
        } else if (c == '-') {
            keys.push_back({Qt::Key_Minus, "-", {}});
        } else {
            // Qt's letter codes equal the upper-case ASCII codes, so "a" sends Key_A with "a" as
            // its text.
            keys.push_back({Qt::Key_A + (c.toUpper().unicode() - 'A'), QString(c), {}});
        }
    }
    return keys;
}

// Each key is pressed and released through sendEvent, synchronously, on the given widget: either
// the stage or the number field.
void Type(QWidget* to, const QString& typed) {
    for (const TKey& key : Keys(typed)) {
        QKeyEvent press(QEvent::KeyPress, key.Code, key.Modifiers, key.Text);
        QApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, key.Code, key.Modifiers, key.Text);
        QApplication::sendEvent(to, &release);
    }
}

// Sends a single key event with no text. The autoRepeat flag lets a test imitate a held key.
void SendKey(QWidget* to, QEvent::Type type, int code, bool autoRepeat = false) {
    QKeyEvent event(type, code, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(to, &event);
}

// Before each test, writes two songs into the album, which the queue shows as numbers "0001" and
// "0002".
class KeyboardTest : public TStageFixture {
  protected:
    // The album: songs numbered 1 and 2.
    void SetUp() override {
        TStageFixture::SetUp();
        File("album/a-ciranda.kar", stagetest::KaraokeFile(Syllables(), true, 10000));
        File("album/b-marcha.kar", stagetest::KaraokeFile(Syllables(), true, 10000));
    }

    void MakeStage(const QStringList& songs = {}, bool tvMode = false) {
        // The mode is stored before the stage is built, so the new stage starts in it.
        TReg().WriteBool("TVMode", tvMode);
        TStageServices services = Services();
        // Records each question as "title|text" and answers with Answer, which a test may change
        // before the key that asks.
        services.AskYesNo = [this](const QString& title, const QString& text) {
            Questions.append(title + "|" + text);
            return Answer;
        };
        TStageFixture::MakeStage(songs, std::move(services));
        Panel = Stage->ControlPanel();
        // A failed assertion here returns from MakeStage only, not from the test that called it.
        ASSERT_TRUE(Panel->MusicListBox().Loaded());
    }

    // The queue keeps the numbers padded to four digits, for example "0001" when "1" was typed.
    QStringList QueueNumbers() const {
        QStringList numbers;
        for (const TMusicInfo& entry : Stage->Show().Queue())
            numbers.append(QString::fromStdString(entry.Number));
        return numbers;
    }
    size_t QueuePictures() const {
        size_t shown = 0;
        // Counts only the pictures that are present, so a test can check that each reservation
        // shows a CD picture.
        for (const auto& picture : Stage->QueueImages()) shown += picture ? 1 : 0;
        return shown;
    }
    QString StageMessage() const { return Stage->findChild<QLabel*>("TVLabel")->text(); }

    TScopedEnv NoServer{"PULSE_SERVER", "unix:/nonexistent/vocalio/native"};
    TFrmControlPanel* Panel = nullptr;
    QStringList Questions;
    bool Answer = false;
};

TEST_F(KeyboardTest, TheNumberFieldReservesWhatTheSingerTypes) {
    MakeStage();
    struct TCase {
        const char* Typed;
        const char* Field;    // the field's text while the entry goes on
        const char* Display;  // the panel's display at the end
        QStringList Queue;
    };
    // A letter is ignored, and the field keeps only five digits. Enter on a known number reserves
    // it and ends the entry, and the display echoes the number as typed, for example "0002". A
    // plain or keypad "+" reserves the number and keeps the entry open, so the final empty Enter
    // ends it.
    const TCase cases[] = {
        {"12a3", "123", "Reservando:123", {}},
        {"123456", "12345", "Reservando:12345", {}},
        {"<KP1><KP2>", "12", "Reservando:12", {}},
        {"1<Enter>", nullptr, "* 1 Reservada *", {"0001"}},
        {"0002<Enter>", nullptr, "* 0002 Reservada *", {"0002"}},
        {"99<Enter>", nullptr, "* 99 não existe! *", {}},
        {"<Enter>", nullptr, "Operacão terminada", {}},
        {"2<Esc>", nullptr, "*Reserva Cancelada*", {}},
        {"1+2<KP+><Enter>", nullptr, "Operacão terminada", {"0001", "0002"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Typed);
        // Each case starts with an empty queue and a closed entry: cases that leave the field in
        // use are closed with Esc.
        Stage->CancelarTodasClick();
        if (Panel->NumberEntryActive()) Type(&Panel->NumberEdit(), "<Esc>");
        Type(Stage.get(), "<Ins>");
        ASSERT_TRUE(Panel->NumberEntryActive());
        EXPECT_EQ(Panel->NumberEdit().text(), "");
        EXPECT_EQ(Panel->DisplayText(), "Reservando:");
        Type(&Panel->NumberEdit(), c.Typed);
        EXPECT_EQ(Panel->DisplayText(), c.Display);
        EXPECT_EQ(QueueNumbers(), c.Queue);
        EXPECT_EQ(QueuePictures(), c.Queue.size());
        if (c.Field) {
            EXPECT_EQ(Panel->NumberEdit().text(), c.Field);
            EXPECT_TRUE(Panel->NumberEntryActive());
        } else {
            EXPECT_FALSE(Panel->NumberEntryActive());
            EXPECT_EQ(Panel->NumberEdit().text(), "");
        }
    }
    // Nothing starts by itself: the play key starts the first reserved song.
    Stage->CancelarTodasClick();
    Type(Stage.get(), "<Ins>");
    Type(&Panel->NumberEdit(), "2<Enter>");
    // Reserving does not start a song; State goes from 0 to 2 only when Right is pressed.
    EXPECT_EQ(Stage->Song().State(), 0);
    SendKey(Stage.get(), QEvent::KeyPress, Qt::Key_Right);
    EXPECT_EQ(Stage->Song().State(), 2);
    EXPECT_EQ(Playing(), "b-marcha.kar");
}

TEST_F(KeyboardTest, TVModeReservesAndCancelsFromTheKeypad) {
    MakeStage({}, true);
    struct TCase {
        const char* Typed;
        const char* Message;
        QStringList Queue;
    };
    // The queue carries from case to case. Stage messages keep the last five digits, so "123456"
    // shows "23456". Reserving a number already queued adds it again, and "-" cancels only its
    // first entry.
    const TCase cases[] = {
        {"<KP+>123456", "Reservando:23456", {}},
        {"<KP+>123456<Enter>", "* 23456 não existe! *", {}},
        {"<KP+><Enter>", "Operacão terminada", {}},
        {"<KP+>1<Enter>", "* 1 Reservada *", {"0001"}},
        {"<KP+><KP2><Enter>", "* 2 Reservada *", {"0001", "0002"}},
        {"<KP+>1<Enter>", "* 1 Reservada *", {"0001", "0002", "0001"}},
        // A number reserved twice loses its first reservation only.
        {"-1<Enter>", "* 1 Cancelada *", {"0002", "0001"}},
        {"-9<Enter>", "* 9 não existe! *", {"0002", "0001"}},
        // While cancelling, the keypad's plus does not start a reservation.
        {"-<KP+>2", "Cancelando:", {"0002", "0001"}},
        {"<Enter>", "* 2 Cancelada *", {"0001"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Typed);
        Type(Stage.get(), c.Typed);
        EXPECT_EQ(StageMessage(), c.Message);
        EXPECT_EQ(QueueNumbers(), c.Queue);
    }
    // The entry lasts as long as its message.
    Type(Stage.get(), "<KP+>1");
    // Calls the message timer's handler directly, as if the message had run out; the entry ends
    // with it.
    Stage->TVLabelTimerTimer();
    EXPECT_FALSE(Panel->NumberEntryActive());
    EXPECT_EQ(Panel->TVEntry(), "");
    // Song 1 is still queued from the cases above, so Enter plays it and the queue is left empty.
    Type(Stage.get(), "2<Enter>");  // digits alone do nothing; Enter plays the next song
    EXPECT_EQ(QueueNumbers(), QStringList());
    EXPECT_EQ(Playing(), "a-ciranda.kar");
}

TEST_F(KeyboardTest, TVModeKeysShowTheirEffectOnTheStage) {
    // The false argument makes this song number 3 one in which the stage finds no melody track, as
    // the check of MelodyTrack below shows.
    File("album/c-piano.kar", stagetest::KaraokeFile(Syllables(), false, 10000));
    MakeStage({}, true);
    // Without a song, the melody and percussion keys change nothing.
    const size_t sent = Device->ShortMessages().size();
    Type(Stage.get(), "mp");
    EXPECT_EQ(Device->ShortMessages().size(), sent);

    // The keys act one after another: "a" raises the tempo and "aa" raises it two more steps, "s"
    // resets it and "d" lowers it. "z" raises the key, "cc" lowers it twice from +1, and "x"
    // resets it. The pitch keys leave the tempo at 99.
    const std::pair<const char*, const char*> messages[] = {
        {"a", "Tempo: 101%"}, {"aa", "Tempo: 103%"}, {"s", "Tempo: 100%"}, {"d", "Tempo: 99%"},
        {"z", "Tom: +1"},     {"cc", "Tom: -1"},     {"x", "Tom: 0"},
    };
    for (const auto& [typed, message] : messages) {
        SCOPED_TRACE(typed);
        Type(Stage.get(), typed);
        EXPECT_EQ(StageMessage(), message);
    }
    EXPECT_EQ(Stage->Song().Player().TempoPercent(), 99);

    SendKey(Stage.get(), QEvent::KeyPress, Qt::Key_PageUp);
    EXPECT_EQ(StageMessage(), "VOLUME MIDI");
    EXPECT_FALSE(Stage->findChild<QLabel*>("TVGauge")->isHidden());

    // A song without a melody: "M" has no channel to raise.
    Stage->Show().ReserveEntry(*Panel->MusicListBox().FindByNumber("3"));
    Type(Stage.get(), "<Enter>");
    ASSERT_EQ(Stage->Song().MelodyTrack, -1);
    const size_t before = Device->ShortMessages().size();
    Type(Stage.get(), "m");
    EXPECT_EQ(Device->ShortMessages().size(), before);

    QLabel* paused = Stage->findChild<QLabel*>("LabelPause");
    // Space pauses (State 1, pause label shown) and Space again resumes (State 2, label hidden).
    Type(Stage.get(), "<Space>");
    EXPECT_EQ(Stage->Song().State(), 1);
    EXPECT_FALSE(paused->isHidden());
    Type(Stage.get(), "<Space>");
    EXPECT_EQ(Stage->Song().State(), 2);
    EXPECT_TRUE(paused->isHidden());
}

TEST_F(KeyboardTest, NormalModeKeysWorkTheListAndTheTransport) {
    // The first syllable comes at 6000 ms, so at 500 ms the song is still in its introduction.
    MakeStage({Song("longa.kar", Syllables(6000), 12000)});
    ASSERT_EQ(Stage->Song().State(), 2);

    // Space during the introduction jumps to the first syllable.
    PlayTo(500);
    Type(Stage.get(), "<Space>");
    EXPECT_EQ(Stage->Song().State(), 2);
    EXPECT_EQ(Stage->Song().Player().Position(), Stage->Song().Lyric()->GetSillable(0).Tick);

    // Holding the play key fast-forwards until it is let go; X11 repeats a held key as release
    // and press pairs.
    SendKey(Stage.get(), QEvent::KeyPress, Qt::Key_Right);
    // The auto-repeated release must not end the fast-forward (State 3); only the final release
    // without the repeat flag returns to 2.
    SendKey(Stage.get(), QEvent::KeyRelease, Qt::Key_Right, true);
    SendKey(Stage.get(), QEvent::KeyPress, Qt::Key_Right, true);
    EXPECT_EQ(Stage->Song().State(), 3);
    SendKey(Stage.get(), QEvent::KeyRelease, Qt::Key_Right);
    EXPECT_EQ(Stage->Song().State(), 2);

    // Down unfolds the list; Space and Enter reserve its selected song; Esc folds it.
    Type(Stage.get(), "<Down>");
    EXPECT_TRUE(Panel->ListShown());
    EXPECT_EQ(Panel->height(), panel::FullHeight);
    // Space and Enter each reserve the selected first row, so song 1 is queued twice while the
    // song keeps playing.
    Type(Stage.get(), "<Space><Enter>");
    EXPECT_EQ(QueueNumbers(), QStringList({"0001", "0001"}));
    EXPECT_EQ(Stage->Song().State(), 2);
    // The first Esc only folds the list; the second, with the list folded, stops the song.
    Type(Stage.get(), "<Esc>");
    EXPECT_FALSE(Panel->ListShown());
    EXPECT_EQ(Panel->height(), panel::ShortHeight);
    EXPECT_EQ(Stage->Song().State(), 2);
    // With the list folded Esc stops the song.
    Type(Stage.get(), "<Esc>");
    EXPECT_EQ(Stage->Song().State(), 0);
}

TEST_F(KeyboardTest, F11AsksBeforeSwitchingTheDisplayMode) {
    const QString later =
        "\nA alteração será efetivada na próxima execução do programa.\n\nConfirma a mudança "
        "de modo?";
    MakeStage();
    // In normal mode F11 asks about full screen; the default No leaves TVMode off.
    Type(Stage.get(), "<F11>");
    ASSERT_EQ(Questions.size(), 1);
    EXPECT_TRUE(
        Questions[0].endsWith("|Você selecionou o modo de exibição em tela cheia." + later));
    EXPECT_FALSE(TReg().ReadBool("TVMode", false));

    // A new stage is built in TV mode; Questions keeps the first question, so the second one is at
    // index 1.
    MakeStage({}, true);
    Answer = true;
    Type(Stage.get(), "<F11>");
    ASSERT_EQ(Questions.size(), 2);
    EXPECT_EQ(Questions[1], "Mudança de modo|Você selecionou o modo de exibição normal." + later);
    EXPECT_FALSE(TReg().ReadBool("TVMode", true));
}

}  // namespace
