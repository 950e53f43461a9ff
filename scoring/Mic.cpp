/*
 * Wraps audio capture for pitch scoring. The constructor fills in any missing service with a
 * default, builds the coefficient tables and the buffer, probes the device and may switch the
 * mixer to the microphone; Start then opens and starts capture on a single buffer. The capture's
 * notices are posted, with the current session number, to this object's event loop. There stale
 * notices are dropped, the buffer is prepared and queued, and each full block is converted,
 * requeued and analysed into FMeasure before BlockAnalysed is emitted. SamplesRead hands signed
 * samples to an optional listener.
 */
#include "scoring/Mic.h"

#include <QCheckBox>
#include <QMessageBox>
#include <algorithm>
#include <new>

#include "common/Utils.h"

const char* const MixerMessageFormat =
    "FALHA %d NA OPERAÇÃO %s\r\rNão foi possível configurar automaticamente o microfone de seu "
    "computador.\r\r==> Faça a verificação manual da habilitação do microfone para gravação, no "
    "mixer do sistema\r\rO manual do Vocalio (tecla F1) explica como escolher o microfone nas "
    "configurações de som do sistema, e a página de perguntas frequentes do site da Vocalio "
    "Ltda. responde às dúvidas mais comuns sobre o microfone.\r\rSe não desejar receber mais "
    "esta mensagem, marque a opção abaixo:\r\r";

const char* const WaveInMessageFormat =
    "FALHA %d NA OPERAÇÃO %s\r\rExistem problemas na configuração do dispositivo de entrada de "
    "onda (Wave In) de seu computador. Não será possível analisar o som pelo microfone.\r\r==> "
    "Verifique se os drivers da placa de som estão corretamente instalados e configurados e se "
    "não existe outro programa utilizando o mesmo dispositivo (Wave).";

const char* const DeviceBusyMessage =
    "Já existe outro programa ocupando o dispositivo WAVE de seu computador, impossibilitando o "
    "Vocalio de utilizar este dispositivo para analisar a voz do cantor. Não será possível "
    "analisar o som pelo microfone.";

const char* const MemoryMessage =
    "O programa não conseguiu alocar espaço na memória de seu computador. Isso pode fazê-lo não "
    "funcionar adequadamente. \r\rRecomendamos que reinicie o Windows.";

const char* const MixerDialogCaption = "Configuração do microfone";
const char* const MixerDialogCheckBoxCaption = "Não exibir mais este erro";

// The operation is one of the short codes passed by the calls below, such as "GETCAPS.1", so each
// report names the step that failed.
QString MixerMessage(int result, const char* operation) {
    return QString::asprintf(MixerMessageFormat, result, operation);
}

QString WaveInMessage(int result, const char* operation) {
    return QString::asprintf(WaveInMessageFormat, result, operation);
}

namespace {

void ShowErrorBox(const QString& text) {
    QMessageBox::critical(nullptr, QStringLiteral("Vocalio"), ForDisplay(text), QMessageBox::Ok);
}

// Returns the check box's state after the modal box closes; the box starts checked when the caller
// says the message is already suppressed.
bool ShowMixerDialogBox(const QString& text, bool dontShowAgain) {
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(MixerDialogCaption), ForDisplay(text),
                    QMessageBox::Ok);
    auto* checkBox = new QCheckBox(QString::fromUtf8(MixerDialogCheckBoxCaption));
    checkBox->setObjectName(QStringLiteral("CB1a"));
    checkBox->setMinimumWidth(200);
    checkBox->setChecked(dontShowAgain);
    box.setCheckBox(checkBox);  // the box owns it
    box.exec();
    return checkBox->isChecked();
}

}  // namespace

TMicrophone::TMicrophone(QObject* owner, int32_t bufferSamples, int32_t sampleRate,
                         int32_t bitsPerSample, TMicrophoneServices services)
    : QObject(owner), FServices(std::move(services)) {
    if (!FServices.Capture) FServices.Capture = CreateDefaultCapture();
    if (!FServices.Mixer) FServices.Mixer = std::make_unique<TPulseMixer>();
    if (!FServices.ShowError) FServices.ShowError = ShowErrorBox;
    if (!FServices.ShowMixerDialog) FServices.ShowMixerDialog = ShowMixerDialogBox;

    // The buffer size is held to 1..MaxBufferSamples and a rate of zero or less becomes 8000. The
    // tables are built from these clamped values.
    FBufferSamples = std::clamp(bufferSamples, 1, MaxBufferSamples);
    FSampleRate = sampleRate > 0 ? sampleRate : 8000;
    FCoefficients = BuildCoefficientTables(FSampleRate, FBufferSamples);
    SetBitsPerSample(bitsPerSample);

    if (const int result = FServices.Capture->Probe()) {
        ReportWaveIn(result, "GETCAPS.1");
        return;
    }
    if (FServices.AutoAdjustMixer) {
        // The callback reports a mixer failure and returns true for it, while 0 passes as false.
        // FSavedMixerState is shared with the destructor.
        SelectMixerMicrophone(
            *FServices.Mixer, FSavedMixerState,
            [this](int result, const char* op) { return CheckMixerResult(result, op); });
    }
}

TMicrophone::~TMicrophone() {
    // This is set before Stop, so open and data notices that are still queued do nothing when they
    // arrive.
    FDestroying = true;
    Stop();
    FServices.Capture.reset();  // before the buffer it may still point at
    // Only a selection we made is undone; selecting again on the way out would leave the
    // system changed behind us.
    if (FServices.AutoAdjustMixer && FSavedMixerState) {
        SelectMixerMicrophone(
            *FServices.Mixer, FSavedMixerState,
            [this](int result, const char* op) { return CheckMixerResult(result, op); });
    }
}

void TMicrophone::SetBitsPerSample(int32_t bits) {
    // Any value other than 8 is taken as 16, and an unchanged depth keeps the current buffer.
    bits = bits == 8 ? 8 : 16;
    if (bits == FBitsPerSample) return;
    try {
        // At 16 bits, 1024 samples need 2048 bytes. If the allocation fails, the error is shown
        // and Start later finds the buffer too small.
        FBuffer.assign(static_cast<size_t>(bits / 8) * FBufferSamples, 0);
    } catch (const std::bad_alloc&) {
        FServices.ShowError(QString::fromUtf8(MemoryMessage));
    }
    FBitsPerSample = bits;
    FZeroLevel = ZeroLevelFor(bits);
}

int32_t TMicrophone::CaptureLatencyMs() const {
    return FServices.Capture ? FServices.Capture->LatencyMs() : 0;
}

void TMicrophone::SetSampleListener(std::shared_ptr<ISampleListener> listener,
                                    int32_t pieceSamples) {
    std::lock_guard guard(FListenerLock);
    FSampleListener = std::move(listener);
    FPieceSamples = pieceSamples > 0 ? std::min(pieceSamples, FBufferSamples) : 0;
}

void TMicrophone::SetTargetNote(int32_t note) {
    FTargetNote = note >= 0 && note < NoteCount ? note : 0;
}

void TMicrophone::ReportWaveIn(int result, const char* operation) {
    FServices.ShowError(WaveInMessage(result, operation));
}

void TMicrophone::Start(bool reAddBuffer) {
    if (FActive) Stop();
    FBufferBytes = (FBitsPerSample / 8) * FBufferSamples;
    FReAddBuffer = reAddBuffer;
    if (FBuffer.size() < static_cast<size_t>(FBufferBytes)) return;  // allocation failed
    // Each start gets a new session number, so notices still queued from an earlier open are
    // recognised as stale.
    ++FSession;
    TCaptureFormat format{FSampleRate, FBitsPerSample};
    {
        std::lock_guard guard(FListenerLock);
        if (FSampleListener) format.PieceSamples = FPieceSamples;
    }
    if (const int result = FServices.Capture->Open(format, this)) {
        if (result == CaptureBusy)
            FServices.ShowError(QString::fromUtf8(DeviceBusyMessage));
        else
            ReportWaveIn(result, "WAVOPN.1");
        return;
    }
    if (const int result = FServices.Capture->Start()) {
        ReportWaveIn(result, "WAVSTRT.1");
        // Do not keep the device open for nothing, and let its pending open notice lapse.
        FServices.Capture->Close();
        ++FSession;
        return;
    }
    FActive = true;
}

void TMicrophone::Stop() {
    if (!FActive) return;
    FActive = false;
    IAudioCapture& capture = *FServices.Capture;
    // Reset, stop and close each run even when an earlier step failed, and each failure is
    // reported on its own.
    if (const int result = capture.Reset()) ReportWaveIn(result, "WAVRST.1");
    if (const int result = capture.Stop()) ReportWaveIn(result, "WAVSTOP.1");
    if (const int result = capture.Close()) ReportWaveIn(result, "WAVCLOS.1");
}

void TMicrophone::CaptureOpened() {
    // The session is read when the notice comes in, not when the queued call runs, so a Start in
    // between makes the notice stale.
    const uint64_t session = FSession;
    QMetaObject::invokeMethod(
        this, [this, session] { OpenNotification(session); }, Qt::QueuedConnection);
}

// The buffer arguments are not used; the data is read from FBuffer when the queued call runs.
void TMicrophone::BufferDone(uint8_t*, int32_t) {
    const uint64_t session = FSession;
    QMetaObject::invokeMethod(
        this, [this, session] { DataNotification(session); }, Qt::QueuedConnection);
}

void TMicrophone::SamplesRead(const uint8_t* data, int32_t bytes) {
    std::shared_ptr<ISampleListener> listener;
    {
        std::lock_guard guard(FListenerLock);
        listener = FSampleListener;
    }
    if (!listener) return;
    // This is the time of the newest captured sound: the pitch clock now, less the capture
    // latency, so 40 ms of latency moves it back by 40000 µs.
    const int64_t lastSungUs = PitchClockUs() - int64_t(CaptureLatencyMs()) * 1000;
    // The signed samples themselves (not the analysis' arithmetic of ConvertSamples).
    if (FBitsPerSample == 8) {
        FHeard.resize(size_t(bytes));
        // Unsigned 8-bit becomes signed 16-bit: 200 becomes 72 × 256 = 18432, and 128 becomes 0.
        for (int32_t i = 0; i < bytes; ++i) FHeard[size_t(i)] = int16_t((data[i] - 128) * 256);
    } else {
        FHeard.resize(size_t(bytes / 2));
        for (size_t i = 0; i < FHeard.size(); ++i)
            FHeard[i] = int16_t(uint16_t(data[2 * i] | (data[2 * i + 1] << 8)));
    }
    listener->SamplesHeard(FHeard.data(), int32_t(FHeard.size()), lastSungUs);
}

void TMicrophone::CaptureClosed() {
    const uint64_t session = FSession;
    QMetaObject::invokeMethod(
        this, [this, session] { CloseNotification(session); }, Qt::QueuedConnection);
}

void TMicrophone::OpenNotification(uint64_t session) {
    if (session != FSession || FDestroying) return;
    // Preparing must succeed before the buffer is queued; if it fails, the error is reported and
    // nothing is queued.
    if (const int result = FServices.Capture->PrepareBuffer(FBuffer.data(), FBufferBytes)) {
        ReportWaveIn(result, "WAVPREP.1");
        return;
    }
    if (const int result = FServices.Capture->AddBuffer(FBuffer.data()))
        ReportWaveIn(result, "ADDBUF.1");
}

void TMicrophone::DataNotification(uint64_t session) {
    // FAnalyserReady is cleared while a block is handled. A notice delivered meanwhile, for
    // example while an error box runs its own event loop, is dropped.
    if (FDestroying || !FAnalyserReady) return;
    FAnalyserReady = false;
    ConvertSamples(FBuffer.data(), FBufferSamples, FBitsPerSample, FZeroLevel, FSamples.data());
    // A block from an earlier recording belongs to a closed stream: analyse it, queue nothing.
    if (FReAddBuffer && session == FSession) {
        const int result = FServices.Capture->AddBuffer(FBuffer.data());
        // A requeue failure is reported only while capture is still active, and it stops the
        // recording.
        if (result && FActive) {
            ReportWaveIn(result, "ADDBUF.2");
            Stop();
            // Ready again for the next recording, or the microphone would stay deaf for good.
            FAnalyserReady = true;
            return;
        }
    }
    // This counts every block that arrives, including those AnalyseBlock leaves out as silence, so
    // BufferCount is nonzero once any block has come in since the last reset.
    ++FMeasure.BufferCount;
    AnalyseBlock(FSamples.data(), FBufferSamples, FZeroLevel, FTargetNote, FCoefficients, FMeasure);
    FAnalyserReady = true;
    emit BlockAnalysed();
}

void TMicrophone::CloseNotification(uint64_t session) {
    // Only the current session's close unprepares the buffer, and a failure is reported only while
    // capture is active.
    if (session != FSession) return;
    const int result = FServices.Capture->UnprepareBuffer(FBuffer.data());
    if (result && FActive) ReportWaveIn(result, "UNPREP.1");
}

bool TMicrophone::ReadMicErrorDlg() const {
    return FServices.ReadMicErrorDlg ? FServices.ReadMicErrorDlg() : true;
}

bool TMicrophone::CheckMixerResult(int result, const char* operation) {
    if (result == 0) return false;
    // The dialog shows when all optional dialogs are forced, or when the setting allows it and
    // this object has not shown it yet.
    const bool showDialog =
        FServices.ShowAllOptionalDialogs || (ReadMicErrorDlg() && !FMicDialogShown);
    if (!showDialog) return true;
    FMicDialogShown = true;
    const bool dontShowAgain =
        FServices.ShowMixerDialog(MixerMessage(result, operation), !ReadMicErrorDlg());
    if (FServices.WriteMicErrorDlg) FServices.WriteMicErrorDlg(!dontShowAgain);
    return true;
}
