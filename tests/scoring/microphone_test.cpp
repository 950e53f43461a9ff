/*
 * Tests the microphone against in-memory capture and mixer fakes. It covers the buffer format,
 * recording and analysing blocks, the sample listener, starting and stopping, the error message
 * for each failing capture call, and choosing the mixer's recording source with its dialog that
 * can be turned off. The fixture builds the microphone's services so that errors and dialogs land
 * in lists and the dialog setting lives in a field, and tests check those lists and the capture
 * fake's call log. The buffer queueing after Start and the analysis of a delivered block only
 * happen once the event loop is pumped, so tests call Pump before asserting on them.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "scoring/Mic.h"
#include "tests/support/VoiceWriter.h"

namespace {

// One application object for the whole process, made on the first call; argc and argv are static
// because Qt keeps referring to them while the application exists.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "microphone_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs pending events once; this is when queued work from Start and from a delivered block reaches
// the microphone.
void Pump() {
    App().processEvents();
}

// 1024 samples of a steady note as raw 16-bit PCM.
std::vector<uint8_t> NoteBlock(int32_t note) {
    // Generates one steady note with vibrato turned off.
    const std::vector<int16_t> tone = SynthesizeVoice({{0, 500, note}}, 500, {.VibratoCents = 0});
    std::vector<uint8_t> raw;
    // Skips the first 1000 samples and copies the next 1024, so the tone must be at least 2024
    // samples long.
    for (size_t i = 1000; i < 1000 + 1024; ++i) {
        // Little-endian order, low byte first: -2 (0xFFFE) becomes 0xFE then 0xFF.
        raw.push_back(static_cast<uint8_t>(static_cast<uint16_t>(tone[i]) & 0xFF));
        raw.push_back(static_cast<uint8_t>(static_cast<uint16_t>(tone[i]) >> 8));
    }
    return raw;
}

// The microphone owns its mixer; the test keeps the fake to look at it afterwards.
class TForwardingMixer final : public IRecordingMixer {
  public:
    // Passes every call on to the fake it refers to, so that fake must outlive this wrapper; the
    // fixture's Mixers vector makes sure it does.
    explicit TForwardingMixer(TFakeRecordingMixer& target) : Target(target) {}
    int DefaultSource(std::string& name) override { return Target.DefaultSource(name); }
    int Sources(std::vector<TRecordingSource>& sources) override { return Target.Sources(sources); }
    int SetDefaultSource(const std::string& name) override { return Target.SetDefaultSource(name); }

  private:
    TFakeRecordingMixer& Target;
};

// A microphone on the in-memory capture and mixer, with its messages and dialogs recorded.
class MicrophoneTest : public testing::Test {
  protected:
    // Points into the capture owned by the microphone built most recently, so it is only valid
    // while that microphone exists.
    TFakeCapture* Capture = nullptr;
    TFakeRecordingMixer* Mixer = nullptr;
    // Holds every fake mixer made so far. When a test writes mic = Make(...), the old microphone
    // is destroyed after the new one is built, and it still needs its own fake to put the previous
    // source back.
    std::vector<std::unique_ptr<TFakeRecordingMixer>> Mixers;
    QStringList Errors;
    QStringList Dialogs;
    std::vector<bool> DialogTicks;  // box state each dialog was shown with
    bool TickBox = false;           // what the user does in the dialog
    bool MicErrorDlg = true;        // the stored setting
    // These two and ShowAll are copied when the services are built, so a test must set them before
    // calling Make.
    bool AutoAdjustMixer = true;
    bool ShowAll = false;

    // Makes sure the application object exists before any microphone is created.
    void SetUp() override { App(); }

    // By default, a fresh capture and a mixer that lists a monitor and a microphone, with "mic"
    // already the default. Raw pointers to both fakes are kept before ownership moves into the
    // services.
    TMicrophoneServices Services(std::unique_ptr<TFakeCapture> capture = {},
                                 std::unique_ptr<TFakeRecordingMixer> mixer = {}) {
        if (!capture) capture = std::make_unique<TFakeCapture>();
        if (!mixer) {
            mixer = std::make_unique<TFakeRecordingMixer>();
            mixer->SourceList = {{"speakers.monitor", "Monitor", true, false},
                                 {"mic", "Microfone", false, true}};
            mixer->Default = "mic";
        }
        Capture = capture.get();
        Mixers.push_back(std::move(mixer));
        Mixer = Mixers.back().get();
        TMicrophoneServices s;
        s.Capture = std::move(capture);
        s.Mixer = std::make_unique<TForwardingMixer>(*Mixer);
        s.AutoAdjustMixer = AutoAdjustMixer;
        s.ShowAllOptionalDialogs = ShowAll;
        // These callbacks capture this, so a microphone must not outlive the fixture that built
        // it.
        s.ReadMicErrorDlg = [this] { return MicErrorDlg; };
        s.WriteMicErrorDlg = [this](bool on) { MicErrorDlg = on; };
        s.ShowError = [this](const QString& text) { Errors << text; };
        // DialogTicks records the box state the dialog was shown with; the return value, TickBox,
        // is the user's choice.
        s.ShowMixerDialog = [this](const QString& text, bool ticked) {
            Dialogs << text;
            DialogTicks.push_back(ticked);
            return TickBox;
        };
        return s;
    }

    std::unique_ptr<TMicrophone> Make(std::unique_ptr<TFakeCapture> capture = {},
                                      std::unique_ptr<TFakeRecordingMixer> mixer = {}) {
        // The arguments are a null parent, 1024 samples per buffer, 8000 Hz and 16 bits.
        return std::make_unique<TMicrophone>(nullptr, 1024, 8000, 16,
                                             Services(std::move(capture), std::move(mixer)));
    }

    // Counts how many times the named call appears in the capture fake's log.
    int CallCount(const std::string& name) const {
        return static_cast<int>(std::count(Capture->Calls.begin(), Capture->Calls.end(), name));
    }
};

}  // namespace

TEST_F(MicrophoneTest, TakesTheMainWindowsFormat) {
    auto mic = Make();
    EXPECT_EQ(mic->BufferSamples(), 1024);
    EXPECT_EQ(mic->SampleRate(), 8000);
    EXPECT_EQ(mic->BitsPerSample(), 16);
    // The zero level is the midpoint of an unsigned sample: 2^15 = 32768 for 16 bits, and 2^7 =
    // 128 for 8 bits as checked below.
    EXPECT_EQ(mic->ZeroLevel(), 32768);
    EXPECT_FALSE(mic->Active());
    EXPECT_TRUE(mic->AnalyserReady());
    mic->Start(true);
    // One buffer in bytes: 1024 samples × 2 bytes = 2048.
    EXPECT_EQ(mic->BufferBytes(), 2048);
    EXPECT_EQ(Capture->Format.SampleRate, 8000);
    EXPECT_EQ(Capture->Format.BitsPerSample, 16);
    // Asks for 5000 samples per buffer, which is more than the limit, so the size is clamped.
    auto eightBit = std::make_unique<TMicrophone>(nullptr, 5000, 8000, 8, Services());
    EXPECT_EQ(eightBit->ZeroLevel(), 128);
    EXPECT_EQ(eightBit->BufferSamples(), MaxBufferSamples);  // at most 4096
}

// Values from 0 to 127 are kept as they are; anything outside that range, such as 128, 200 or -3,
// is stored as 0.
TEST_F(MicrophoneTest, SetTargetNoteKeepsMidiNotesOnly) {
    auto mic = Make();
    for (const auto& [note, stored] :
         {std::pair{127, 127}, {0, 0}, {60, 60}, {128, 0}, {200, 0}, {-3, 0}}) {
        mic->SetTargetNote(note);
        EXPECT_EQ(mic->TargetNote(), stored) << note;
    }
}

TEST_F(MicrophoneTest, RecordsAndAnalysesEveryBlockWhileStarted) {
    auto mic = Make();
    mic->Start(true);
    EXPECT_TRUE(mic->Active());
    // So far only Probe, Open and Start have run; the prepare and add steps wait for the event
    // loop.
    EXPECT_EQ(Capture->Queued, nullptr);  // queued only when the open is confirmed
    Pump();
    EXPECT_EQ(Capture->Calls,
              (std::vector<std::string>{"Probe", "Open", "Start", "PrepareBuffer", "AddBuffer"}));
    EXPECT_EQ(Capture->PreparedBytes, 2048);

    // The target matches the delivered note, so the centre band should be more than ten times
    // stronger than either neighbouring band.
    mic->SetTargetNote(64);
    int analysed = 0;
    QObject::connect(mic.get(), &TMicrophone::BlockAnalysed, [&] { ++analysed; });
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Capture->Deliver(NoteBlock(64)));
        Pump();
    }
    EXPECT_EQ(analysed, 3);
    EXPECT_EQ(mic->BufferCount(), 3);
    EXPECT_GT(mic->CentrePower(), 10 * mic->LowPower());
    EXPECT_GT(mic->CentrePower(), 10 * mic->HighPower());
    EXPECT_NEAR(mic->PeakLevel(), 32768, 4000);
    EXPECT_TRUE(Errors.empty());

    // A buffer of zeros converts to -32768 throughout.
    ASSERT_TRUE(Capture->Deliver(std::vector<uint8_t>(2048, 0)));
    Pump();
    // Only the first 1024 entries, one buffer's worth, are compared.
    EXPECT_TRUE(std::all_of(mic->SampleBlock().begin(), mic->SampleBlock().begin() + 1024,
                            [](int32_t v) { return v == -32768; }));
}

// Keeps what it hears, as the live pitch does on the capture thread.
class TSampleRecorder final : public ISampleListener {
  public:
    // Appends each piece as it arrives; the timestamp argument is ignored.
    void SamplesHeard(const int16_t* samples, int32_t count, int64_t) override {
        Heard.insert(Heard.end(), samples, samples + count);
    }
    std::vector<int16_t> Heard;
};

// Five known values are encoded as the card would give them and padded to one block. For 8 bits
// each byte is (v >> 8) + 128, so -256 becomes 127 and 32512 becomes 255. The listener must get
// back the signed values it started from.
TEST_F(MicrophoneTest, ASampleListenerHearsTheSignedSamplesInPiecesWhileTheBlocksStayAsTheyAre) {
    for (const int32_t bits : {16, 8}) {
        SCOPED_TRACE(bits);
        auto mic = std::make_unique<TMicrophone>(nullptr, 1024, 8000, bits, Services());
        auto listener = std::make_shared<TSampleRecorder>();
        // Listening in pieces of 64 samples makes the capture read in pieces of that size; a
        // 1024-sample block arrives as 16 pieces.
        mic->SetSampleListener(listener, 64);
        mic->Start(true);
        Pump();
        EXPECT_EQ(Capture->Format.PieceSamples, 64);
        // -32768, -256, 0, 256, 32512, ... as the sound card gives them.
        const std::vector<int16_t> samples = {-32768, -256, 0, 256, 32512};
        std::vector<uint8_t> raw;
        for (const int16_t v : samples) {
            if (bits == 8) {
                raw.push_back(uint8_t((v >> 8) + 128));
            } else {
                raw.push_back(uint8_t(uint16_t(v) & 0xFF));
                raw.push_back(uint8_t(uint16_t(v) >> 8));
            }
        }
        // Pads to one block, 1024 bytes for 8 bits or 2048 for 16, using each encoding's silence:
        // 128 or 0.
        raw.resize(size_t(bits / 8) * 1024, bits == 8 ? 128 : 0);
        ASSERT_TRUE(Capture->Deliver(raw));
        Pump();
        ASSERT_EQ(listener->Heard.size(), 1024u);
        EXPECT_EQ(std::vector<int16_t>(listener->Heard.begin(), listener->Heard.begin() + 5),
                  samples);
        // The analysis keeps its own arithmetic: the first sample as an unsigned number less
        // the zero level.
        EXPECT_EQ(mic->SampleBlock()[0], bits == 8 ? -128 : 0);
        EXPECT_EQ(mic->BufferCount(), 1);

        // Without a listener the next recording reads whole blocks again, and nobody hears.
        mic->SetSampleListener(nullptr, 0);
        mic->Start(true);
        Pump();
        EXPECT_EQ(Capture->Format.PieceSamples, 0);
        ASSERT_TRUE(Capture->Deliver(raw));
        // The count has not grown, so the detached listener got nothing from this block.
        EXPECT_EQ(listener->Heard.size(), 1024u);
    }
}

// With Start(false) the returned buffer is not queued again, so a second delivery finds no buffer
// and Deliver returns false.
TEST_F(MicrophoneTest, WithoutReAddBufferOnlyOneBlockIsRecorded) {
    auto mic = Make();
    mic->Start(false);
    Pump();
    ASSERT_TRUE(Capture->Deliver(NoteBlock(60)));
    Pump();
    EXPECT_FALSE(Capture->Deliver(NoteBlock(60)));
    EXPECT_EQ(mic->BufferCount(), 1);
}

TEST_F(MicrophoneTest, StopAnalysesTheReturnedBlockAndStopOnIdleDoesNothing) {
    auto mic = Make();
    mic->Stop();
    // Stopping while idle touches the capture no further than the Probe made at construction.
    EXPECT_EQ(Capture->Calls, std::vector<std::string>{"Probe"});

    mic->Start(true);
    Pump();
    mic->Stop();
    EXPECT_FALSE(mic->Active());
    Pump();
    // Reset, stop and close, then the block handed back by the reset is analysed.
    EXPECT_EQ(CallCount("Reset") + CallCount("Stop") + CallCount("Close"), 3);
    EXPECT_EQ(mic->BufferCount(), 1);
    EXPECT_EQ(CallCount("UnprepareBuffer"), 1);
    EXPECT_TRUE(Errors.empty());
}

// The second Start stops first, and the block handed back then is analysed. That gives a count of
// 1, and the delivery that follows brings it to 2.
TEST_F(MicrophoneTest, StartingAgainWhileRecordingGoesOnCleanly) {
    auto mic = Make();
    mic->Start(true);
    Pump();
    mic->Start(true);  // stops first; the old block must not upset the new recording
    Pump();
    EXPECT_TRUE(mic->Active());
    EXPECT_TRUE(Errors.empty()) << Errors.join("\n").toStdString();
    ASSERT_TRUE(Capture->Deliver(NoteBlock(60)));
    Pump();
    EXPECT_EQ(mic->BufferCount(), 2);
}

TEST_F(MicrophoneTest, EachWaveInputFailureShowsItsOperation) {
    struct Case {
        const char* Operation;  // the capture call that fails
        const char* Code;       // what the message names
        bool StaysActive;
    };
    // Open and Start failures leave the microphone inactive, while PrepareBuffer and AddBuffer
    // failures leave it active. The three stop steps only fail once Stop is called.
    const Case cases[] = {{"Open", "WAVOPN.1", false},          {"Start", "WAVSTRT.1", false},
                          {"PrepareBuffer", "WAVPREP.1", true}, {"AddBuffer", "ADDBUF.1", true},
                          {"Reset", "WAVRST.1", false},         {"Stop", "WAVSTOP.1", false},
                          {"Close", "WAVCLOS.1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Operation);
        Errors.clear();
        auto capture = std::make_unique<TFakeCapture>();
        // The named capture call returns 6 in place of success.
        capture->Results[c.Operation] = 6;
        auto mic = Make(std::move(capture));
        mic->Start(true);
        Pump();
        const bool stopStep = std::string(c.Code).starts_with("WAVRST") ||
                              std::string(c.Code).starts_with("WAVSTOP") ||
                              std::string(c.Code).starts_with("WAVCLOS");
        if (stopStep) mic->Stop();
        EXPECT_EQ(mic->Active(), c.StaysActive);
        // Each failure gives exactly one message.
        ASSERT_EQ(Errors.size(), 1);
        EXPECT_EQ(Errors[0], WaveInMessage(6, c.Code));
        EXPECT_TRUE(
            Errors[0].startsWith(QStringLiteral("FALHA 6 NA OPERAÇÃO %1\r\rExistem problemas")
                                     .arg(QLatin1String(c.Code))));
        if (std::string(c.Operation) == "Start") {  // the device is closed again, unused
            EXPECT_EQ(CallCount("Close"), 1);
            EXPECT_EQ(CallCount("PrepareBuffer"), 0);
        }
        // Every step of a stop runs even after a failed one.
        if (stopStep) {
            EXPECT_EQ(CallCount("Reset") + CallCount("Stop") + CallCount("Close"), 3);
        }
    }
}

// A busy device gives the fixed busy message rather than a numbered failure. It appears straight
// from Start, with no event loop needed.
TEST_F(MicrophoneTest, ABusyDeviceGetsItsOwnMessage) {
    auto capture = std::make_unique<TFakeCapture>();
    capture->Results["Open"] = CaptureBusy;
    auto mic = Make(std::move(capture));
    mic->Start(true);
    EXPECT_FALSE(mic->Active());
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_EQ(Errors[0], QString::fromUtf8(DeviceBusyMessage));
    EXPECT_TRUE(Errors[0].startsWith(QStringLiteral("Já existe outro programa ocupando")));
}

// Probing happens while the microphone is being built, so the failure is reported before any
// Start.
TEST_F(MicrophoneTest, NoSourceAtAllIsReportedAtCreation) {
    auto capture = std::make_unique<TFakeCapture>();
    capture->Results["Probe"] = CaptureNoEntity;
    auto mic = Make(std::move(capture));
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_EQ(Errors[0], WaveInMessage(CaptureNoEntity, "GETCAPS.1"));
    EXPECT_TRUE(Mixer->SetCalls.empty());  // no mixer work without a capture device
}

// A requeue that fails after a delivered block stops recording with ADDBUF.2, which differs from
// ADDBUF.1 used at start, and that block is not counted. Once the fault is removed, a new Start
// records normally again.
TEST_F(MicrophoneTest, AFailedRequeueStopsRecordingButNotForGood) {
    auto mic = Make();
    mic->Start(true);
    Pump();
    Capture->Results["AddBuffer"] = 11;
    ASSERT_TRUE(Capture->Deliver(NoteBlock(60)));
    Pump();
    EXPECT_FALSE(mic->Active());
    ASSERT_GE(Errors.size(), 1);
    EXPECT_EQ(Errors[0], WaveInMessage(11, "ADDBUF.2"));
    EXPECT_EQ(mic->BufferCount(), 0);  // that block is not analysed

    Capture->Results.erase("AddBuffer");
    Errors.clear();
    mic->Start(true);
    Pump();
    ASSERT_TRUE(Capture->Deliver(NoteBlock(60)));
    Pump();
    EXPECT_EQ(mic->BufferCount(), 1);
    EXPECT_TRUE(Errors.empty());
}

// With the monitor as the default, building the microphone sets "mic" as the default. Destroying
// it restores the monitor, with exactly these two set calls and no dialog.
TEST_F(MicrophoneTest, MakesAMicrophoneTheRecordingSourceAndPutsThePreviousOneBack) {
    auto mixer = std::make_unique<TFakeRecordingMixer>();
    mixer->SourceList = {{"speakers.monitor", "Monitor", true, false},
                         {"line", "Entrada de linha", false, false},
                         {"mic", "Microfone", false, true}};
    mixer->Default = "speakers.monitor";
    auto mic = Make({}, std::move(mixer));
    EXPECT_EQ(Mixer->Default, "mic");
    mic.reset();
    EXPECT_EQ(Mixer->Default, "speakers.monitor");
    EXPECT_EQ(Mixer->SetCalls, (std::vector<std::string>{"mic", "speakers.monitor"}));
    EXPECT_TRUE(Dialogs.empty());
}

// With adjusting turned off, no mixer call is made at all, even though every call here would fail.
TEST_F(MicrophoneTest, LeavesTheMixerAloneWhenAsked) {
    AutoAdjustMixer = false;
    auto mixer = std::make_unique<TFakeRecordingMixer>();
    mixer->DefaultResult = 7;  // any call would fail and show the dialog
    mixer->SetResult = 7;
    auto mic = Make({}, std::move(mixer));
    mic.reset();
    EXPECT_TRUE(Dialogs.empty());
    EXPECT_TRUE(Mixer->SetCalls.empty());
}

// A failure while the microphone is being built shows the dialog with its box unticked. The
// setting stays true because the user leaves the box unticked.
TEST_F(MicrophoneTest, MixerFailuresShowTheDialogOncePerRunUnlessShiftWasHeld) {
    const auto failingMixer = [] {
        auto mixer = std::make_unique<TFakeRecordingMixer>();
        mixer->DefaultResult = 7;
        return mixer;
    };
    auto mic = Make({}, failingMixer());
    ASSERT_EQ(Dialogs.size(), 1);
    EXPECT_EQ(Dialogs[0], MixerMessage(7, "SelMic.1"));
    EXPECT_TRUE(Dialogs[0].startsWith(
        QStringLiteral("FALHA 7 NA OPERAÇÃO SelMic.1\r\rNão foi possível configurar")));
    EXPECT_TRUE(Dialogs[0].endsWith(QStringLiteral(
        "\r\rSe não desejar receber mais esta mensagem, marque a opção abaixo:\r\r")));
    EXPECT_FALSE(DialogTicks[0]);
    EXPECT_TRUE(MicErrorDlg);
    EXPECT_TRUE(mic->MicDialogShown());
    // A nonzero result counts as a failure and returns true, and 0 returns false. Once the dialog
    // has been shown in this run, further failures show nothing.
    EXPECT_TRUE(mic->CheckMixerResult(9, "SelMic.2"));  // a second failure: no dialog
    EXPECT_FALSE(mic->CheckMixerResult(0, "SelMic.2"));
    EXPECT_EQ(Dialogs.size(), 1);

    // Next run: the user ticks "Não exibir mais este erro"; it is stored...
    TickBox = true;
    mic = Make({}, failingMixer());
    EXPECT_EQ(Dialogs.size(), 2);
    EXPECT_FALSE(MicErrorDlg);
    // ...and the run after that stays quiet...
    mic = Make({}, failingMixer());
    EXPECT_EQ(Dialogs.size(), 2);

    // ...unless Shift was held at start-up: then every failure shows it, with the box ticked.
    ShowAll = true;
    // ShowAll overrides both the stored false and the once-per-run limit. The building failure and
    // the later check each show the dialog, for four in total, and the box is shown ticked because
    // the stored setting is false.
    mic = Make({}, failingMixer());
    mic->CheckMixerResult(9, "SelMic.2");
    ASSERT_EQ(Dialogs.size(), 4);
    EXPECT_TRUE(DialogTicks.back());
    TickBox = false;  // unticked: shown again from now on
    mic->CheckMixerResult(9, "SelMic.2");
    EXPECT_TRUE(MicErrorDlg);
}
