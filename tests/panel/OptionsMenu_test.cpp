/*
 * Tests the options menu by building a stage through TStageFixture on two recording MIDI devices,
 * a synthesizer and a hardware port, then triggering menu items by object name and checking what
 * follows: registry values, stage and song state, MIDI short messages, widget visibility and the
 * messages shown. The menu's dialogs never open. MakeStage replaces each chooser, question and
 * file opener with a lambda that records its arguments and returns a value the test sets
 * beforehand. Menu() and Item() reach the menu through the stage's control panel, so MakeStage
 * must run before either is used. Tests that build several stages reset Stage between builds.
 * PrintTest adds an album folder of two karaoke files.
 */
#include "panel/OptionsMenu.h"

#include <gtest/gtest.h>

#include <future>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPrinter>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "album/AlbumList.h"
#include "app/PitchGuide.h"
#include "common/Background.h"
#include "midi/cmpMidiOutput.h"
#include "panel/CtrlPnl.h"
#include "platform/MidiDeviceRecording.h"
#include "remote/PhoneRemote.h"
#include "show/ShowController.h"
#include "tests/support/RawHttp.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StageFixture.h"

namespace {

using stagetest::TSyllableAt;

// Writes a picture filled with one colour. QImage::save chooses the format from the file's suffix,
// so the same helper makes JPEG and BMP files. A failed save is only a non-fatal expectation. The
// path is returned so a test can assign it to ChosenPicture in the same statement.
QString SavePicture(const QString& path, const QColor& color, const QSize& size = {200, 150}) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(color);
    EXPECT_TRUE(picture.save(path)) << path.toStdString();
    return path;
}

// Near enough for a JPEG of one colour.
bool Near(const QColor& a, const QColor& b) {
    // Each channel may be off by at most 15, which covers JPEG rounding. For example, a stored red
    // of 255 read back as 243 is near (difference 12), but 239 is not (difference 16).
    return std::abs(a.red() - b.red()) < 16 && std::abs(a.green() - b.green()) < 16 &&
           std::abs(a.blue() - b.blue()) < 16;
}

// The stage with its control panel and options menu, on two recording MIDI devices (a synthesizer
// and a hardware port), with the menu's dialogs answered by the test.
class OptionsMenuTest : public TStageFixture {
  protected:
    // The order of the devices matters: Recorders[0] is the synthesizer and Recorders[1] the port.
    // The Synth and Port fields and the submenu items Porta_Midi_0 and Porta_Midi_1 rely on that
    // order.
    OptionsMenuTest()
        : TStageFixture({RecordingMidiDevice::Create("Sintetizador", MOD_SYNTH),
                         RecordingMidiDevice::Create("Porta USB", MOD_MIDIPORT)}) {}

    // The picture chooser goes into the services passed to the base MakeStage because the stage
    // takes it while being built. The other four services are set on the menu afterwards, since
    // Menu() needs the stage to exist. Every lambda captures this and reads the fields when it is
    // called, so a test can change ChosenFolder, Answer or Held between triggers without building
    // the stage again.
    void MakeStage(const QStringList& songs = {}) {
        TStageServices services = Services();
        services.ChoosePictureFile = [this](const QString& title, const QString& filter,
                                            const QString& folder) {
            // Records title, filter and folder in that order; the tests read them as [0], [1] and
            // [2].
            PictureDialogs.append(QStringList{title, filter, folder});
            return ChosenPicture;
        };
        TStageFixture::MakeStage(songs, std::move(services));
        Menu().Services.ChooseFolder = [this](const QString& caption, const QString& folder) {
            FolderDialogs.append(QStringList{caption, folder});
            return ChosenFolder;
        };
        Menu().Services.AskYesNo = [this](const QString& title, const QString& text) {
            Questions.append(QStringList{title, text});
            return Answer;
        };
        Menu().Services.HeldModifiers = [this] { return Held; };
        Menu().Services.OpenFile = [this](const QString& path) { Opened.append(path); };
    }

    // Valid only while the stage has a control panel. After the program quits, ControlPanel() is
    // empty (see the print test), so this must not be called then.
    TOptionsMenu& Menu() { return Stage->ControlPanel()->OptionsMenu(); }
    QAction* Item(const char* name) {
        // Items are found by object name, not caption. An unknown name fails the test non-fatally
        // and returns null.
        QAction* item = Menu().Item(QString::fromLatin1(name));
        EXPECT_NE(item, nullptr) << name;
        return item;
    }

    // Steps of the lyric timer up to ms.
    void PlayThrough(uint32_t from, uint32_t to, const std::function<void()>& eachStep = {}) {
        // Steps in 55 ms increments from `from` while the value does not pass `to`. For example,
        // PlayThrough(55, 1400) plays 55, 110, … up to 1375, which is 25 steps. The next value,
        // 1430, is past the end, so 1400 itself is never played. The callback runs after each
        // step, once that step has been played.
        for (uint32_t ms = from; ms <= to; ms += 55) {
            PlayTo(ms);
            if (eachStep) eachStep();
        }
    }
    QColor StageCentre() {
        const QImage& stage = Stage->StageBitmap();
        // Samples the middle column a quarter of the way down. That point is well above the lyric
        // lines, which the remote test places in the lowest quarter, so the background colour is
        // read and not text.
        return stage.pixelColor(stage.width() / 2, stage.height() / 4);
    }

    // These default member initializers run after the base constructor, so Recorders is already
    // filled when they copy the two shared pointers.
    const std::shared_ptr<RecordingMidiDevice> Synth = Recorders[0], Port = Recorders[1];
    QList<QStringList> PictureDialogs, FolderDialogs, Questions;
    QString ChosenPicture, ChosenFolder;
    // Answer starts as true and Held as no modifiers. Tests that care set both before triggering
    // an item.
    bool Answer = true;
    Qt::KeyboardModifiers Held;
    QStringList Opened;
};

// Three syllables at 1000, 1300 and 1600 ms with notes 60, 62 and 64. The output tests look for
// these notes as note-on messages.
const std::vector<TSyllableAt> ShortSong = {
    {1000, "/Ci", 60, 200}, {1300, "ran", 62, 200}, {1600, "da", 64, 200}};

// Every menu's items in order: name, caption, visible, kind ("" plain, "radio", "check", "sub"),
// "-" for a separator.
struct TItemRow {
    const char* Name;
    const char* Caption;
    bool Visible;
    const char* Kind;
};

// Checks one menu row by row. A "-" row checks only that the action is a separator. For other rows
// the kind is matched three ways: it has a submenu exactly when the kind is "sub", it is checkable
// exactly for "radio" or "check", and it sits in an exclusive action group exactly for "radio". A
// "check" item in a non-exclusive group therefore passes, and a radio item must be both checkable
// and exclusive.
void ExpectItems(const QMenu* menu, const std::vector<TItemRow>& rows) {
    const QList<QAction*> actions = menu->actions();
    // A count mismatch ends only this helper, since ASSERT in a void function returns from it. The
    // calling test carries on.
    ASSERT_EQ(actions.size(), qsizetype(rows.size())) << menu->objectName().toStdString();
    for (size_t i = 0; i < rows.size(); ++i) {
        const TItemRow& row = rows[i];
        const QAction* item = actions[qsizetype(i)];
        if (std::string(row.Name) == "-") {
            EXPECT_TRUE(item->isSeparator()) << i;
            continue;
        }
        EXPECT_EQ(item->objectName(), row.Name);
        EXPECT_EQ(item->text(), QString::fromUtf8(row.Caption)) << row.Name;
        EXPECT_EQ(item->isVisible(), row.Visible) << row.Name;
        const std::string kind = row.Kind;
        EXPECT_EQ(item->menu() != nullptr, kind == "sub") << row.Name;
        EXPECT_EQ(item->isCheckable(), kind == "radio" || kind == "check") << row.Name;
        const bool exclusive = item->actionGroup() && item->actionGroup()->isExclusive();
        EXPECT_EQ(exclusive, kind == "radio") << row.Name;
    }
}

// With the default fixture there is a single screen, the manual and the background picture item
// are hidden, and no message is shown while the menu is built.
TEST_F(OptionsMenuTest, ItemsInOrderWithTheirCaptionsChecksAndRadioGroups) {
    MakeStage();
    ExpectItems(
        &Menu(),
        {
            {"SelectImageFolderMenuItem", "Escolher pasta de imagens...", true, ""},
            {"SelectBackgroundImageMenuItem", "Trocar a imagem de fundo...", false, ""},
            {"TelaDoPalcoMenuItem", "Tela do palco", false, "sub"},  // with one screen
            {"NivelDeDificuldadeMenuItem", "Nível de dificuldade da pontuação ", true, "sub"},
            {"GuiaDeAfinacao", "Guia de afinação", true, "check"},
            {"MidiOutputMenuItem", "Selecionar a saída de som", true, "sub"},
            {"ReservasPeloCelular", "Reservas pelo celular", true, "check"},
            {"NovoCodigo", "Novo código", true, ""},
            {"-", "", true, ""},
            {"QuickStartMenuItem", "Como usar o programa...", true, ""},
            {"AjudaMenuItem", "Manual completo...", false, ""},
            {"SobreOPrograma", "Sobre o programa...", true, ""},
            {"-", "", true, ""},
            {"OpcoesDeInstalacao", "Opções de Instalação", true, "sub"},
            {"-", "", true, ""},
            {"Sair1", "Sair", true, ""},
        });
    // The shortcut is checked even though the item is hidden.
    EXPECT_EQ(Item("AjudaMenuItem")->shortcut(), QKeySequence(Qt::Key_F1));
    ExpectItems(Menu().DifficultyMenu(), {
                                             {"MuitoFacil", "Muito fácil", true, "radio"},
                                             {"Facil", "Fácil", true, "radio"},
                                             {"Normal", "Normal", true, "radio"},
                                             {"Dificil", "Difícil", true, "radio"},
                                             {"MuitoDificil", "Muito difícil", true, "radio"},
                                             {"SemPontuacao", "Sem pontuação", true, "radio"},
                                         });
    ExpectItems(
        Menu().InstallMenu(),
        {
            {"ExibirOProgramaNoMenuINICIAR", "Exibir o programa no menu INICIAR", true, "check"},
            {"ExibirIconeNaAreaDeTrabalho", "Exibir ícone na área de trabalho", true, "check"},
            {"-", "", true, ""},
            {"AssociarOVocalioAExtensaoST3", "Associar o Vocalio à extensão ST3", true, "check"},
            {"AssociarOVocalioAExtensaoKAR", "Associar o Vocalio à extensão KAR", true, "check"},
            {"AssociarOVocalioAExtensaoMID", "Associar o Vocalio à extensão MID", true, "check"},
        });
    // Not the first run: nothing was installed, so nothing is checked.
    for (const QAction* item : Menu().InstallMenu()->actions()) EXPECT_FALSE(item->isChecked());
    EXPECT_TRUE(Messages.isEmpty());
}

// "Reservas pelo celular" switches the phones' page on and off, remembers it, and the stage's
// corner shows the room code only while it is on; "Novo código" gives another code.
TEST_F(OptionsMenuTest, ReservasPeloCelularListensOnlyWhileOnAndRemembersIt) {
    // The runtime directory is redirected into the test folder. This lets the test check, once the
    // remote is off, that the remote.url file it writes there has gone.
    const TScopedEnv runtime("XDG_RUNTIME_DIR",
                             Folder.filePath("runtime").toLocal8Bit().constData());
    QDir().mkpath(Folder.filePath("runtime"));
    // Because the port is 0, the real port must be read from remote.Port() after the remote
    // starts.
    TReg().WriteInteger("RemotePort", 0);  // a free port
    MakeStage();
    TPhoneRemote& remote = *Stage->PhoneRemote();
    const QWidget* badge = Stage->findChild<QWidget*>("RoomBadge");
    ASSERT_NE(badge, nullptr);
    EXPECT_FALSE(remote.Running()) << "off by default";
    EXPECT_TRUE(badge->isHidden());
    // "Novo código" is disabled while the remote is off.
    EXPECT_FALSE(Item("NovoCodigo")->isEnabled());

    Item("ReservasPeloCelular")->trigger();
    ASSERT_TRUE(remote.Running()) << Messages.join('\n').toStdString();
    const int port = remote.Port();
    EXPECT_TRUE(Item("ReservasPeloCelular")->isChecked());
    EXPECT_EQ(TReg().ReadInteger("RemoteEnabled", 0), 1);
    EXPECT_FALSE(badge->isHidden());
    // In the top right corner, above the lyric lines (the lowest quarter of the stage).
    EXPECT_GT(badge->x(), Stage->width() / 2);
    // The badge's bottom must stay 40 pixels clear of the lyric quarter. For example, on a
    // 600-pixel-high stage it must end above 410.
    EXPECT_LT(badge->geometry().bottom(), Stage->height() * 3 / 4 - 40);
    // A raw GET on the port answering 200 shows that the phones' page really listens. Checking the
    // flag alone would not show that.
    EXPECT_EQ(rawhttp::Status(rawhttp::Exchange(port, rawhttp::Get("/"))), 200);
    const QString code = remote.Code();
    Item("NovoCodigo")->trigger();
    EXPECT_NE(remote.Code(), code);

    Item("ReservasPeloCelular")->trigger();
    EXPECT_FALSE(remote.Running());
    EXPECT_EQ(TReg().ReadInteger("RemoteEnabled", 1), 0);
    EXPECT_TRUE(badge->isHidden());
    // A failed connect (-1) after switching off shows the socket was closed, not just the flag
    // cleared.
    EXPECT_EQ(rawhttp::Connect(port), -1) << "something still listens";
    EXPECT_FALSE(QFile::exists(Folder.filePath("runtime/vocalio/remote.url")));
}

// "Guia de afinação" puts the pitch guide's band over the playing song and listens to the
// microphone in short pieces only while it is on, and remembers the choice.
TEST_F(OptionsMenuTest, GuiaDeAfinacaoShowsTheBandOnlyWhileOnAndRemembersIt) {
    MakeStage({Song("ciranda.kar", ShortSong, 3000)});
    Stage->show();
    PlayTo(1100);
    const QWidget* band = Stage->findChild<QWidget*>("PitchGuide");
    ASSERT_NE(band, nullptr);
    EXPECT_FALSE(Item("GuiaDeAfinacao")->isChecked()) << "off by default";
    ASSERT_NE(Capture->Queued, nullptr) << "the microphone records";
    // The capture format is read before the guide is switched on, so the switch is seen to change
    // how the microphone's blocks arrive.
    EXPECT_EQ(Capture->Format.PieceSamples, 0) << "whole blocks while the guide is off";

    Item("GuiaDeAfinacao")->trigger();
    EXPECT_TRUE(Item("GuiaDeAfinacao")->isChecked());
    EXPECT_EQ(TReg().ReadInteger("PitchGuide", 0), 1);
    PlayTo(1200);
    // Drives one frame of the guide by hand so the band is laid out before its visibility and
    // geometry are checked.
    Stage->PitchGuide().Frame();
    EXPECT_FALSE(band->isHidden());
    EXPECT_TRUE(Stage->rect().contains(band->geometry()));

    Item("GuiaDeAfinacao")->trigger();
    EXPECT_EQ(TReg().ReadInteger("PitchGuide", 1), 0);
    EXPECT_TRUE(band->isHidden());
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('\n').toStdString();
}

TEST_F(OptionsMenuTest, OutputSubmenuNamesTheDevicesThenTheMapperAndSwitchesMidSong) {
    // -2 stands for a first start. After the mapper opens, -1 is stored (see below).
    TReg().WriteInteger("OutputPortNo", -2);  // first start
    MakeStage({Song("ciranda.kar", ShortSong, 3000)});
    ExpectItems(Menu().MidiOutputMenu(),
                {
                    {"Porta_Midi_0", "Sintetizador (synthesizer)", true, "radio"},
                    {"Porta_Midi_1", "Porta USB (MIDI hardware port)", true, "radio"},
                    {"MIDI_MAPPER", "MIDI Mapper", true, "radio"},
                });
    EXPECT_TRUE(Item("MIDI_MAPPER")->isChecked());
    EXPECT_EQ(TReg().ReadInteger("OutputPortNo", 99), -1);  // the mapper opened: stored

    // The mapper is the synthesizer. The first note sounds there, then the music moves on.
    const uint32_t firstNote = 0x90 | 60 << 8 | 100 << 16;
    const uint32_t secondNote = 0x90 | 62 << 8 | 100 << 16;
    PlayTo(1100);
    const auto has = [](const std::vector<uint32_t>& messages, uint32_t message) {
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    };
    EXPECT_TRUE(has(Synth->ShortMessages(), firstNote));
    // Clearing the synthesizer's record means the later check for the second note there only sees
    // messages sent after the switch.
    Synth->Clear();
    Item("Porta_Midi_1")->trigger();
    EXPECT_TRUE(Item("Porta_Midi_1")->isChecked());
    EXPECT_FALSE(Item("MIDI_MAPPER")->isChecked());
    EXPECT_EQ(Menu().OutputPortNo(), 1);
    EXPECT_EQ(TReg().ReadInteger("OutputPortNo", 99), 1);
    // The song keeps the same state it had before the switch.
    EXPECT_EQ(Stage->Song().State(), 2);
    PlayTo(1400);
    // On from the same place: the second note on the new device, the first not again.
    EXPECT_TRUE(has(Port->ShortMessages(), secondNote));
    EXPECT_FALSE(has(Port->ShortMessages(), firstNote));
    EXPECT_FALSE(has(Synth->ShortMessages(), secondNote));
}

// A new output mid-song is no stop and no start: the song goes on from where it is on the new
// device with the tempo, key and channel volume the host had set, the lyric where it was, no
// score window and no jump to the next reservation; the old device is let go.
TEST_F(OptionsMenuTest, AnOutputChosenMidSongCarriesTheSongOnAsItWas) {
    MakeStage({Song("ciranda.kar", ShortSong, 3000), Song("marcha.kar", ShortSong, 3000)});
    PlayTo(0);
    PlayTo(1100);  // the first syllable is sung
    TFrmControlPanel& panel = *Stage->ControlPanel();
    TShowController& show = Stage->Show();
    // Tempo, key and channel volume are all changed from the host before the switch, so the checks
    // afterwards show they were carried over and not reset.
    show.SetTempo(120);
    show.SetKeyShift(2);
    panel.ChannelSliderMoved(1, panelmath::KnobTopForChannelVolume(64), false);
    const int volume = TMidiOutputPort::VolumeLimit(1);
    // Requiring the limit to be below 127 makes the control-change message checked later prove the
    // host's value, not the top of the range.
    ASSERT_LT(volume, 127);
    ASSERT_EQ(Stage->Song().Lyric()->Index, 1);
    // Clearing the port's record makes the next comparison see only what the switch itself sent.
    Port->Clear();

    Item("Porta_Midi_1")->trigger();
    EXPECT_EQ(Stage->Song().State(), 2);
    EXPECT_EQ(Playing(), "ciranda.kar");
    EXPECT_EQ(show.Queue().size(), 1u);
    EXPECT_FALSE(show.ScorePending());
    EXPECT_EQ(show.Tempo(), 120);
    EXPECT_EQ(show.KeyShift(), 2);
    EXPECT_EQ(panel.findChild<QLabel*>("TempoLbl")->text(), "120");
    EXPECT_EQ(panel.findChild<QLabel*>("KeyLbl")->text(), "+2");
    EXPECT_EQ(TMidiOutputPort::VolumeLimit(1), volume);
    EXPECT_EQ(Stage->Song().Lyric()->Index, 1);
    // The old device has no open connection left after the switch.
    EXPECT_EQ(Synth->OpenConnections(), 0);
    // The new device hears the channel at the volume the host set, before any note.
    EXPECT_EQ(Port->ShortMessages(),
              std::vector<uint32_t>({0xB1u | 7 << 8 | uint32_t(volume) << 16}));

    PlayTo(1400);
    // The second syllable's note, a whole tone up, on the new device; the lyric goes on.
    const std::vector<uint32_t> sent = Port->ShortMessages();
    // With the key shifted by 2, the second syllable's note 62 is sent as 64, and 62 itself must
    // not appear. At 1400 ms the third syllable (1600 ms) has not started, so 64 can only come
    // from the shifted second note.
    EXPECT_NE(std::find(sent.begin(), sent.end(), 0x90u | 64 << 8 | 100 << 16), sent.end());
    EXPECT_EQ(std::find(sent.begin(), sent.end(), 0x90u | 62 << 8 | 100 << 16), sent.end());
    EXPECT_EQ(Stage->Song().Lyric()->Index, 2);
    EXPECT_EQ(Stage->Song().State(), 2);
}

TEST_F(OptionsMenuTest, WithoutAnyOutputTheSubmenuIsHiddenAndThePanelSaysSo) {
    // An empty device list replaces the fixture's two recorders for the stage built in this test.
    ScopedMidiDevices none{std::vector<std::shared_ptr<MidiOutDevice>>{}};
    MakeStage();
    EXPECT_FALSE(Item("MidiOutputMenuItem")->isVisible());
    EXPECT_TRUE(Menu().MidiOutputMenu()->actions().isEmpty());
    EXPECT_EQ(Messages,
              QStringList{"Este equipamento não está habilitado a executar arquivos MIDI"});
}

TEST_F(OptionsMenuTest, DifficultyGivesTheScoringItsFactorAndIsStored) {
    struct Case {
        const char* Item;
        double Factor;
        int Level;
    };
    // Each item's scoring factor and stored level. SemPontuacao has factor 0, which is the one
    // case where scoring is off.
    const Case cases[] = {{"MuitoFacil", 0.3, 0}, {"Facil", 1.2, 1},        {"Normal", 2.0, 2},
                          {"Dificil", 2.8, 3},    {"MuitoDificil", 3.6, 4}, {"SemPontuacao", 0, 5}};
    MakeStage();
    for (const Case& c : cases) {
        Item(c.Item)->trigger();
        EXPECT_DOUBLE_EQ(Menu().DifficultyFactor(), c.Factor) << c.Item;
        EXPECT_EQ(Menu().DifficultyLevel(), c.Level);
        EXPECT_EQ(TReg().ReadInteger("DifficultyLevel", -1), c.Level) << c.Item;
        EXPECT_EQ(Stage->ControlPanel()->ScoringOn(), c.Factor != 0) << c.Item;
        // Comparing addresses checks that only the item just triggered is checked, so the six
        // items act as one radio group.
        for (const Case& other : cases)
            EXPECT_EQ(Item(other.Item)->isChecked(), &other == &c) << c.Item << " " << other.Item;
    }
}

TEST_F(OptionsMenuTest, TheStoredDifficultyIsChosenAtStartAndAnUnknownOneIsNormal) {
    // Levels outside 0 to 5, such as 9 and -1, fall back to Normal.
    const std::pair<int, const char*> cases[] = {
        {4, "MuitoDificil"}, {9, "Normal"}, {-1, "Normal"}, {5, "SemPontuacao"}};
    for (const auto& [stored, item] : cases) {
        TReg().WriteInteger("DifficultyLevel", stored);
        MakeStage();
        EXPECT_TRUE(Item(item)->isChecked()) << stored;
        // Dropping the stage makes the next MakeStage read the registry again.
        Stage.reset();
    }
}

TEST_F(OptionsMenuTest, NoScoringStopsTheMicrophoneAtOnceAndKeepsItOffForTheNextSong) {
    const QString song = Song("ciranda.kar", ShortSong, 3000);
    MakeStage({song});
    ASSERT_NE(Stage->Microphone(), nullptr);
    EXPECT_TRUE(Stage->Microphone()->Active());
    // The microphone stops at once, not only at the next song.
    Item("SemPontuacao")->trigger();
    EXPECT_FALSE(Stage->Microphone()->Active());
    EXPECT_DOUBLE_EQ(Menu().DifficultyFactor(), 0);

    // A pause and a resume, and the next song, leave it off.
    Stage->Song().Pause();
    // A pause and resume within the same song must not restart the microphone while scoring is
    // off. After choosing Facil, the same resume does restart it.
    Stage->ControlPanel()->ResumeSong();
    EXPECT_FALSE(Stage->Microphone()->Active());
    Item("Facil")->trigger();
    Stage->Song().Pause();
    Stage->ControlPanel()->ResumeSong();
    EXPECT_TRUE(Stage->Microphone()->Active());
}

TEST_F(OptionsMenuTest, PictureFolderIsTakenOnlyWhenItHoldsJpegPictures) {
    // The JPG has an upper-case extension, so the folder check must accept it. The empty folder
    // holds no picture.
    QDir(Folder.path()).mkpath("empty");
    QDir(Folder.path()).mkpath("photos");
    SavePicture(Folder.filePath("photos/Praia.JPG"), Qt::red);
    MakeStage();
    struct Case {
        QString Chosen;  // empty: cancelled
        QStringList Messages;
        QString Stored;
    };
    const QString photos = Folder.filePath("photos") + "/";
    // The cases run in order on one stage. A cancelled choice (empty) stores nothing and says
    // nothing. The last case shows that a folder without pictures keeps the folder stored by the
    // case before it. The stored value ends with "/".
    const Case cases[] = {
        {Folder.filePath("empty"), {"Não existem imagens JPG na pasta escolhida"}, ""},
        {"", {}, ""},
        {Folder.filePath("photos"), {}, photos},
        {Folder.filePath("empty"), {"Não existem imagens JPG na pasta escolhida"}, photos},
    };
    for (const Case& c : cases) {
        Messages.clear();
        FolderDialogs.clear();
        ChosenFolder = c.Chosen;
        Item("SelectImageFolderMenuItem")->trigger();
        ASSERT_EQ(FolderDialogs.size(), 1);
        EXPECT_EQ(FolderDialogs[0][0], "Selecione a pasta que contém as imagens de fundo (*.JPG)");
        EXPECT_EQ(Messages, c.Messages) << c.Chosen.toStdString();
        EXPECT_EQ(TReg().ReadString("ImageDir", ""), c.Stored) << c.Chosen.toStdString();
        EXPECT_EQ(Stage->SlideShow().ImageDir(), c.Stored);
    }
    // The dialog opens in the folder chosen before.
    EXPECT_EQ(FolderDialogs[0][1], photos);
}

// A song with two long gaps: the light turns to wait at its start and in each gap.
const std::vector<TSyllableAt> GappedSong = {{2000, "/Ci", 60, 200},   {2300, "ran", 62, 200},
                                             {6000, "/da", 64, 200},   {6300, "ci", 65, 200},
                                             {10000, "/ran", 67, 200}, {10300, "da", 69, 200}};

TEST_F(OptionsMenuTest, SlideShowChangesTheStagePictureEachTimeTheLightTurnsToWait) {
    QDir(Folder.path()).mkpath("photos");
    SavePicture(Folder.filePath("photos/a.jpg"), Qt::red);
    // One lower-case and one upper-case name, red then blue. The show steps through them in that
    // order and wraps back to the first.
    SavePicture(Folder.filePath("photos/B.JPG"), Qt::blue);
    TReg().WriteString("ImageDir", Folder.filePath("photos") + "/");
    MakeStage({Song("ciranda.kar", GappedSong, 12000)});
    // The song's start is its first wait: the first picture.
    EXPECT_TRUE(Near(StageCentre(), Qt::red));
    EXPECT_TRUE(Stage->LyricTimerEnabled());
    QList<QColor> shown;
    // Only changes into csWait are counted, by comparing each step's cue state with the one before
    // it. The wait at the song's start happens before the loop, so the two counted changes are the
    // two gaps, at about 2.5 to 6 s and 6.5 to 10 s.
    uint8_t cue = Stage->Loop().CueState;
    PlayThrough(55, 10200, [&] {
        if (Stage->Loop().CueState == csWait && cue != csWait) shown.append(StageCentre());
        cue = Stage->Loop().CueState;
        // The lyric timer is held only while a picture is drawn.
        EXPECT_TRUE(Stage->LyricTimerEnabled());
    });
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(Near(shown[0], Qt::blue));
    EXPECT_TRUE(Near(shown[1], Qt::red));  // after the last picture, the first again
    // The line being sung is on the new picture: highlighted syllables are drawn.
    EXPECT_GT(Stage->Song().Lyric()->Index, 0);
}

TEST_F(OptionsMenuTest, ANewFixedPictureKeepsTheSongWhereItWas) {
    QDir(Folder.path()).mkpath("photos");
    SavePicture(Folder.filePath("photos/a.jpg"), Qt::red);
    SavePicture(Folder.filePath("photos/b.jpg"), Qt::blue);
    TReg().WriteString("ImageDir", Folder.filePath("photos") + "/");
    MakeStage({Song("ciranda.kar", ShortSong, 3000)});
    PlayThrough(55, 1400);
    // The syllable pending when the picture changes must still be pending afterwards, so the new
    // picture interrupts neither the measurement nor the lyric.
    const int pending = Stage->Loop().PendingSyllable;
    const int index = Stage->Song().Lyric()->Index;
    ASSERT_GT(pending, 0);

    // A BMP chosen by hand, in a colour the slide show does not use, so the centre colour tells
    // the two sources apart.
    ChosenPicture = SavePicture(Folder.filePath("verde.bmp"), Qt::green);
    Item("SelectBackgroundImageMenuItem")->trigger();
    ASSERT_EQ(PictureDialogs.size(), 1);
    EXPECT_EQ(PictureDialogs[0][0], "Escolha a imagem de fundo");
    EXPECT_EQ(PictureDialogs[0][1],
              "Arquivos de imagem (*.bmp *.jpg);;Todos os tipos de arquivo (*)");
    EXPECT_TRUE(Near(StageCentre(), Qt::green));  // not the slide show's next picture
    EXPECT_EQ(TReg().ReadString("BackgroundImageFile", ""), ChosenPicture);
    EXPECT_EQ(Stage->Song().State(), 2);
    EXPECT_EQ(Stage->Loop().PendingSyllable, pending);  // its measurement goes on
    EXPECT_EQ(Stage->Song().Lyric()->Index, index);
    EXPECT_TRUE(Stage->LyricTimerEnabled());
    EXPECT_TRUE(Stage->Microphone()->Active());

    // A picture that cannot be read: the standard message, and nothing changes.
    ChosenPicture = Folder.filePath("broken.bmp");
    // A file with the .bmp name holding text that QImage cannot read.
    QFile broken(ChosenPicture);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("BM not a picture");
    broken.close();
    Item("SelectBackgroundImageMenuItem")->trigger();
    ASSERT_EQ(PictureDialogs.size(), 2);
    // The third dialog argument is the folder of the last picture taken, verde.bmp's folder, with
    // a trailing "/".
    EXPECT_EQ(PictureDialogs[1][2], Folder.path() + "/");  // where the last picture came from
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_TRUE(Messages[0].contains(ChosenPicture));
    EXPECT_TRUE(Near(StageCentre(), Qt::green));
    // The stored file is still the last good picture.
    EXPECT_EQ(TReg().ReadString("BackgroundImageFile", ""), Folder.filePath("verde.bmp"));
    EXPECT_EQ(Stage->Song().State(), 2);
}

TEST_F(OptionsMenuTest, FirstRunInstallsQuietlyAndEachItemSwitchesWithItsMessage) {
    // With "First Time" set, building the stage installs everything without a message, so every
    // non-separator install item starts checked.
    TReg().WriteBool("First Time", true);
    MakeStage();
    for (const QAction* item : Menu().InstallMenu()->actions()) {
        if (!item->isSeparator()) {
            EXPECT_TRUE(item->isChecked()) << item->objectName().toStdString();
        }
    }
    EXPECT_TRUE(Messages.isEmpty());
    EXPECT_TRUE(QFile::exists(Folder.filePath("data/applications/" + DesktopId)));

    struct Case {
        const char* Item;
        bool Checked;
        const char* Message;
    };
    // Each trigger toggles the item, and the cases run in order. The icon is removed and then
    // created again, the menu entry is removed, and the KAR association is removed and then
    // restored. Each step shows exactly one message.
    const Case cases[] = {
        {"ExibirIconeNaAreaDeTrabalho", false, "O ícone na área de trabalho foi removido."},
        {"ExibirIconeNaAreaDeTrabalho", true,
         "O ícone na área de trabalho foi criado.\nA partir de agora você poderá abrir o Vocalio "
         "através de seu ícone."},
        {"ExibirOProgramaNoMenuINICIAR", false, "A entrada no menu INICIAR foi removida"},
        {"AssociarOVocalioAExtensaoKAR", false,
         "O programa foi desassociado da extensão KAR.\nA associação original foi restaurada."},
        {"AssociarOVocalioAExtensaoKAR", true,
         "O programa foi associado à extensão KAR.\nTodos os arquivos .KAR serão abertos pelo "
         "Vocalio, como programa padrão para este tipo de arquivo."},
    };
    for (const Case& c : cases) {
        Messages.clear();
        Item(c.Item)->trigger();
        EXPECT_EQ(Item(c.Item)->isChecked(), c.Checked) << c.Item;
        EXPECT_EQ(Messages, QStringList{QString::fromUtf8(c.Message)}) << c.Item;
    }
}

TEST_F(OptionsMenuTest, AboutItemsOpenTheAboutWindowOnTheirPage) {
    MakeStage();
    for (const auto& [item, page] : {std::pair{"QuickStartMenuItem", 0}, {"SobreOPrograma", 1}}) {
        int shown = -1;
        // A zero-delay timer queues this lambda, so it runs inside the modal loop that trigger()
        // starts. It reads the tab page shown and accepts the dialog, which lets trigger() return.
        // If no modal window is found, the ASSERT leaves only the lambda, and `shown` staying -1
        // fails the check below.
        QTimer::singleShot(0, [&] {
            auto* splash = dynamic_cast<TFrmSplash*>(QApplication::activeModalWidget());
            ASSERT_NE(splash, nullptr);
            shown = splash->findChild<QTabWidget*>()->currentIndex();
            splash->accept();
        });
        Item(item)->trigger();
        EXPECT_EQ(shown, page) << item;
    }
}

class PrintTest : public OptionsMenuTest {
  protected:
    // Two karaoke files, one of them in a subfolder, so the album list holds two songs. The
    // printer lambda in the next test expects exactly that.
    void SetUp() override {
        OptionsMenuTest::SetUp();
        const QString album = Folder.filePath("album");
        QDir(album).mkpath("Roda");
        fixtures::WriteFile((album + "/Ciranda.kar").toStdString(),
                            stagetest::KaraokeFile(ShortSong, true, 3000));
        fixtures::WriteFile((album + "/Roda/Marcha_Soldado.kar").toStdString(),
                            stagetest::KaraokeFile(ShortSong, true, 3000));
    }
};

TEST_F(PrintTest, TheQuestionDecidesAndAModifierKeyPrintsToTheTextFileItOpens) {
    MakeStage();
    ASSERT_TRUE(Stage->ControlPanel()->MusicListBox().Loaded());
    int printed = 0;
    Menu().Services.PrintToPrinter = [&](const TPrintSnapshot& snapshot) {
        ++printed;
        EXPECT_EQ(snapshot.Songs.size(), 2u);
        return TPrintResult{true, false, {}, {}};
    };
    struct Case {
        bool Answer;
        Qt::KeyboardModifiers Held;
        int Printed;
        bool TextFile;
    };
    // Answering no prints nothing, whatever the keys. Answering yes with no modifier goes to the
    // printer. Answering yes with Ctrl, Alt or Shift held writes the album's text file and opens
    // it, without calling the printer.
    const Case cases[] = {{false, Qt::ControlModifier, 0, false},
                          {true, Qt::NoModifier, 1, false},
                          {true, Qt::ControlModifier, 0, true},
                          {true, Qt::AltModifier, 0, true},
                          {true, Qt::ShiftModifier, 0, true}};
    for (const Case& c : cases) {
        // Removing the text file first makes its existence reflect only the current case.
        QFile::remove(AlbumTextFilePath());
        printed = 0;
        Questions.clear();
        Opened.clear();
        Answer = c.Answer;
        Held = c.Held;
        Stage->ControlPanel()->OptionsMenu().PrintBtnClick();
        // The print runs on its own thread. WaitForPrint waits for it to finish, and
        // sendPostedEvents then delivers the result posted back to this thread, which is where the
        // file gets opened and recorded in Opened.
        TAlbumPrint::WaitForPrint();
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(Questions.size(), 1);
        EXPECT_EQ(Questions[0][0], "Impressão da lista de músicas");
        EXPECT_EQ(Questions[0][1],
                  "Deseja imprimir a lista de músicas?\n\nDica: mantenha a tecla [Alt] "
                  "pressionada ao confirmar, para imprimir para arquivo");
        EXPECT_EQ(printed, c.Printed);
        EXPECT_EQ(QFile::exists(AlbumTextFilePath()), c.TextFile);
        EXPECT_EQ(Opened, c.TextFile ? QStringList{AlbumTextFilePath()} : QStringList{});
    }
    EXPECT_TRUE(AlbumTextFilePath().startsWith(Folder.filePath("data")));
    EXPECT_TRUE(Messages.isEmpty());
}

// The list prints on a thread of its own: meanwhile the windows take no input, a second print
// is not even asked for, and closing ends the show at once (the print ends on its own, and the
// program waits for it); a print that fails says why.
TEST_F(PrintTest, WhilePrintingASecondPrintIsIgnoredClosingIsCleanAndAFailureIsReported) {
    MakeStage({Song("ciranda.kar", ShortSong, 3000)});
    std::promise<void> release;
    // The shared future, captured by value, keeps the print thread blocked until release is set.
    // This leaves time to check the disabled windows and the ignored second click.
    std::shared_future<void> released = release.get_future().share();
    Menu().Services.PrintToPrinter =
        [released, path = Folder.filePath("album.pdf")](const TPrintSnapshot& snapshot) {
            released.wait();
            // Prints the real snapshot into a PDF file, so the opened path checked below is that
            // file.
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(path);
            return TAlbumPrint::PrintToPrinter(snapshot, printer);
        };
    Menu().PrintBtnClick();
    ASSERT_TRUE(TAlbumPrint::Printing());
    EXPECT_FALSE(Stage->isEnabled());
    EXPECT_FALSE(Stage->ControlPanel()->isEnabled());
    Menu().PrintBtnClick();
    // The second click is dropped before the question, so only the first click's question is
    // recorded.
    EXPECT_EQ(Questions.size(), 1);  // the second click was ignored, not asked
    release.set_value();
    TAlbumPrint::WaitForPrint();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(TAlbumPrint::Printing());
    EXPECT_TRUE(Stage->isEnabled());
    EXPECT_EQ(Opened, QStringList{Folder.filePath("album.pdf")});  // a PDF opens for the user
    Opened.clear();

    // Closed while printing: the show ends at once; the print's end finds no window.
    std::promise<void> again;
    std::shared_future<void> goOn = again.get_future().share();
    Menu().Services.PrintToPrinter = [goOn](const TPrintSnapshot&) {
        goOn.wait();
        return TPrintResult{true, false, {}, {}};
    };
    Menu().PrintBtnClick();
    // Quitting while the print thread is still blocked ends the song (state 0) and removes the
    // control panel right away, without waiting for the print.
    Item("Sair1")->trigger();
    EXPECT_EQ(Stage->Song().State(), 0);
    EXPECT_FALSE(Stage->ControlPanel());
    again.set_value();
    TAlbumPrint::WaitForPrint();
    // Deferred deletes are flushed before the print's result is delivered, so the result arrives
    // after the windows are gone and opens nothing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(Opened.isEmpty());
    // A fresh stage for the failure case, since the previous one has quit.
    MakeStage({Song("ciranda.kar", ShortSong, 3000)});

    // A failing result carries its own message, which is shown unchanged and opens nothing.
    Menu().Services.PrintToPrinter = [](const TPrintSnapshot&) {
        return TPrintResult{
            false, false, {}, "Não foi possível imprimir a lista de músicas.\nsem papel"};
    };
    Menu().PrintBtnClick();
    TAlbumPrint::WaitForPrint();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Messages, QStringList{"Não foi possível imprimir a lista de músicas.\nsem papel"});
    EXPECT_TRUE(Opened.isEmpty());
}

TEST_F(OptionsMenuTest, DrawnInThePanelColoursWithTheChosenRadioItemOnBlue) {
    MakeStage();
    QMenu* menu = Menu().DifficultyMenu();
    // The submenu is popped up and the events processed so that grab() and actionGeometry()
    // reflect a laid-out menu. It is hidden again right after.
    menu->popup(QPoint(0, 0));
    QApplication::processEvents();
    const QImage picture = menu->grab().toImage();
    menu->hide();
    const QRect normal = menu->actionGeometry(Item("Normal"));
    const QRect easy = menu->actionGeometry(Item("Facil"));
    // Away from the text: the right end of each row.
    const auto colourAt = [&](const QRect& row) {
        // Three pixels in from each row's right end lies past the caption, so the row's background
        // is read and not letter pixels.
        return picture.pixelColor(row.right() - 3, row.center().y());
    };
    EXPECT_EQ(colourAt(normal), QColor(0, 0, 255));
    EXPECT_EQ(colourAt(easy), QColor(175, 223, 224));
    // The check pictures: a box beside each item, left of its caption.
    EXPECT_NE(picture.pixelColor(easy.left() + easy.height() / 2, easy.center().y()),
              QColor(175, 223, 224));
}

TEST_F(OptionsMenuTest, InTVModeTheMenuIsLetteredLargerForTheRoom) {
    // Indexed by the bool: [0] is the normal mode and [1] TV mode.
    int heights[2] = {};
    for (const bool tvMode : {false, true}) {
        TReg().WriteBool("TVMode", tvMode);
        MakeStage();
        // On the TV the letters are read from the sofa: as large as TV mode's messages.
        if (tvMode)
            EXPECT_GE(Menu().font().pixelSize(),
                      Stage->findChild<QLabel*>("TVLabel")->font().pixelSize());
        else
            EXPECT_EQ(Menu().font().pointSize(), 9);
        // The submenus share the menu's font.
        EXPECT_EQ(Menu().DifficultyMenu()->font(), Menu().font());
        Menu().popup(QPoint(0, 0));
        heights[tvMode] = Menu().actionGeometry(Item("SobreOPrograma")).height();
        Menu().hide();
        Stage.reset();
    }
    // The TV row must be at least two and a half times as tall. For example, 20 px normally means
    // at least 50 px in TV mode (20 * 5 / 2).
    EXPECT_GE(heights[1], heights[0] * 5 / 2);
}

TEST_F(OptionsMenuTest, InTVModeASubmenuWithNoRoomBesideTheMenuLeavesItsItemInSight) {
    TReg().WriteBool("TVMode", true);
    MakeStage();
    Menu().popup(QPoint(20, 90));
    QAction* difficulty = Item("NivelDeDificuldadeMenuItem");
    // Selecting the difficulty item and sending Right opens its submenu the way the keyboard does.
    // The test then waits until the submenu is visible.
    Menu().setActiveAction(difficulty);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(&Menu(), &right);
    QMenu* submenu = Menu().DifficultyMenu();
    ASSERT_TRUE(WaitFor([submenu] { return submenu->isVisible(); }));
    // The large letters leave no room beside the menu on this screen.
    const QRect screen = submenu->screen()->availableGeometry();
    // Asserting that the two widths do not fit side by side makes sure the placement below is the
    // no-room case.
    ASSERT_GT(Menu().width() + submenu->width(), screen.width() - 20);
    // The item's rectangle is moved into global coordinates so it can be compared with the
    // submenu's geometry.
    const QRect item = Menu().actionGeometry(difficulty).translated(Menu().pos());
    EXPECT_FALSE(submenu->geometry().intersects(item));
    EXPECT_TRUE(screen.contains(submenu->geometry()));
    Menu().hide();
}

}  // namespace
