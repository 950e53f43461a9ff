#pragma once

// The real stage off screen for the widget tests, in a home of its own (TStageHome) in a
// temporary folder, with recording MIDI devices, a song clock and timer the test moves, and a
// microphone that records nothing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

#include "album/AlbumList.h"
#include "app/Main.h"
#include "karaoke/MidiKar.h"
#include "panel/CtrlPnl.h"
#include "platform/AudioCapture.h"
#include "platform/MidiDeviceRecording.h"
#include "platform/PulseMixer.h"
#include "tests/stage/StageSong.h"
#include "tests/support/QtApp.h"
#include "tests/support/StageHome.h"

class TStageFixture : public testing::Test {
  protected:
    using TRecorders = std::vector<std::shared_ptr<RecordingMidiDevice>>;

    // Without recorders the stage plays on the system's own devices (the synthesizer).
    explicit TStageFixture(TRecorders recorders = {RecordingMidiDevice::Create()})
        : Recorders(std::move(recorders)) {
        if (Recorders.empty()) return;
        Device = Recorders.front();
        Devices.emplace(
            std::vector<std::shared_ptr<MidiOutDevice>>(Recorders.begin(), Recorders.end()));
    }

    void SetUp() override {
        EnsureQApplication();
        ASSERT_TRUE(Folder.isValid());
        Home.emplace(Folder.path());
    }
    void TearDown() override {
        Stage.reset();
        Home.reset();
    }

    // A KAR file in the test's folder.
    QString Song(const QString& name, const std::vector<stagetest::TSyllableAt>& syllables,
                 uint32_t endMs) {
        return File(name, stagetest::KaraokeFile(syllables, true, endMs));
    }
    QString File(const QString& name, const std::string& bytes) {
        const QString path = Folder.filePath(name);
        fixtures::WriteFile(path.toStdString(), bytes);
        return path;
    }

    // What every stage here starts with: the song's clock and timer in the test's hands, a
    // microphone that records nothing (kept in Capture), messages kept in Messages, no drawer
    // animation. A test adds its own services before MakeStage.
    TStageServices Services() {
        TStageServices services;
        services.SongClock = &Clock;
        services.MakeSongTimer = [this] {
            auto timer = std::make_unique<ManualPeriodicTimer>();
            Timer = timer.get();
            return timer;
        };
        auto capture = std::make_unique<TFakeCapture>();
        Capture = capture.get();
        services.Microphone.Capture = std::move(capture);
        services.Microphone.Mixer = std::make_unique<TFakeRecordingMixer>();
        services.ShowMessage = [this](const QString& text) { Messages.append(text); };
        services.DrawerAnimation = false;
        return services;
    }
    void MakeStage(const QStringList& songs, TStageServices services) {
        Stage = std::make_unique<TVocalioMain>(songs, std::move(services));
        WaitForAlbum();
    }
    // The album is built on a worker thread: done once its result is taken.
    void WaitForAlbum() {
        TFrmControlPanel* panel = Stage->ControlPanel();
        ASSERT_TRUE(!panel ||
                    WaitFor([panel] { return !panel->MusicListBox().Building(); }, 20000));
    }

    // The song's position moves to ms since the clock's start, then one step of the lyric loop.
    void PlayTo(uint32_t ms) {
        Clock.Set(ms);
        Timer->Fire();
        Stage->LyricTimerTimer();
    }

    // The file name of the song on the stage.
    QString Playing() const {
        return QFileInfo(QString::fromStdString(Stage->Song().SongFile)).fileName();
    }

    QTemporaryDir Folder;
    std::optional<TStageHome> Home;
    TRecorders Recorders;
    std::shared_ptr<RecordingMidiDevice> Device;  // the first recorder
    std::optional<ScopedMidiDevices> Devices;
    ManualClock Clock;
    ManualPeriodicTimer* Timer = nullptr;
    TFakeCapture* Capture = nullptr;
    QStringList Messages;
    std::unique_ptr<TVocalioMain> Stage;
};
