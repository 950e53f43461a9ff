#include "scoring/Mic.h"

#include <QCheckBox>
#include <QMessageBox>
#include <algorithm>
#include <new>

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

QString MixerMessage(int result, const char* operation) {
    return QString::asprintf(MixerMessageFormat, result, operation);
}

QString WaveInMessage(int result, const char* operation) {
    return QString::asprintf(WaveInMessageFormat, result, operation);
}

namespace {

// The texts keep "\r" as their line break; Qt's labels break on "\n".
QString ForDisplay(QString text) {
    return text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

void ShowErrorBox(const QString& text) {
    QMessageBox::critical(nullptr, QStringLiteral("Vocalio"), ForDisplay(text), QMessageBox::Ok);
}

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
    : QObject(owner), Services(std::move(services)) {
    if (!Services.Capture) Services.Capture = CreateDefaultCapture();
    if (!Services.Mixer) Services.Mixer = std::make_unique<TPulseMixer>();
    if (!Services.ShowError) Services.ShowError = ShowErrorBox;
    if (!Services.ShowMixerDialog) Services.ShowMixerDialog = ShowMixerDialogBox;

    BufferSamplesValue = std::clamp(bufferSamples, 1, MaxBufferSamples);
    SampleRateValue = sampleRate > 0 ? sampleRate : 8000;
    Coefficients = BuildCoefficientTables(SampleRateValue, BufferSamplesValue);
    SetBitsPerSample(bitsPerSample);

    if (const int result = Services.Capture->Probe()) {
        ReportWaveIn(result, "GETCAPS.1");
        return;
    }
    if (Services.AutoAdjustMixer) {
        SelectMixerMicrophone(*Services.Mixer, SavedMixerState, [this](int result, const char* op) {
            return CheckMixerResult(result, op);
        });
    }
}

TMicrophone::~TMicrophone() {
    Destroying = true;
    Stop();
    Services.Capture.reset();  // before the buffer it may still point at
    // Only a selection we made is undone; selecting again on the way out would leave the
    // system changed behind us.
    if (Services.AutoAdjustMixer && SavedMixerState) {
        SelectMixerMicrophone(*Services.Mixer, SavedMixerState, [this](int result, const char* op) {
            return CheckMixerResult(result, op);
        });
    }
}

void TMicrophone::SetBitsPerSample(int32_t bits) {
    bits = bits == 8 ? 8 : 16;
    if (bits == BitsPerSampleValue) return;
    try {
        Buffer.assign(static_cast<size_t>(bits / 8) * BufferSamplesValue, 0);
    } catch (const std::bad_alloc&) {
        Services.ShowError(QString::fromUtf8(MemoryMessage));
    }
    BitsPerSampleValue = bits;
    ZeroLevelValue = ZeroLevelFor(bits);
}

void TMicrophone::SetTargetNote(int32_t note) {
    TargetNoteValue = note >= 0 && note < NoteCount ? note : 0;
}

void TMicrophone::ReportWaveIn(int result, const char* operation) {
    Services.ShowError(WaveInMessage(result, operation));
}

void TMicrophone::Start(bool reAddBuffer) {
    if (ActiveValue) Stop();
    BufferBytesValue = (BitsPerSampleValue / 8) * BufferSamplesValue;
    ReAddBufferValue = reAddBuffer;
    if (Buffer.size() < static_cast<size_t>(BufferBytesValue)) return;  // allocation failed
    ++Session;
    const TCaptureFormat format{SampleRateValue, BitsPerSampleValue};
    if (const int result = Services.Capture->Open(format, this)) {
        if (result == CaptureBusy)
            Services.ShowError(QString::fromUtf8(DeviceBusyMessage));
        else
            ReportWaveIn(result, "WAVOPN.1");
        return;
    }
    if (const int result = Services.Capture->Start()) {
        ReportWaveIn(result, "WAVSTRT.1");
        // Do not keep the device open for nothing, and let its pending open notice lapse.
        Services.Capture->Close();
        ++Session;
        return;
    }
    ActiveValue = true;
}

void TMicrophone::Stop() {
    if (!ActiveValue) return;
    ActiveValue = false;
    IAudioCapture& capture = *Services.Capture;
    if (const int result = capture.Reset()) ReportWaveIn(result, "WAVRST.1");
    if (const int result = capture.Stop()) ReportWaveIn(result, "WAVSTOP.1");
    if (const int result = capture.Close()) ReportWaveIn(result, "WAVCLOS.1");
}

void TMicrophone::CaptureOpened() {
    const uint64_t session = Session;
    QMetaObject::invokeMethod(
        this, [this, session] { OpenNotification(session); }, Qt::QueuedConnection);
}

void TMicrophone::BufferDone(uint8_t*, int32_t) {
    const uint64_t session = Session;
    QMetaObject::invokeMethod(
        this, [this, session] { DataNotification(session); }, Qt::QueuedConnection);
}

void TMicrophone::CaptureClosed() {
    const uint64_t session = Session;
    QMetaObject::invokeMethod(
        this, [this, session] { CloseNotification(session); }, Qt::QueuedConnection);
}

void TMicrophone::OpenNotification(uint64_t session) {
    if (session != Session || Destroying) return;
    if (const int result = Services.Capture->PrepareBuffer(Buffer.data(), BufferBytesValue)) {
        ReportWaveIn(result, "WAVPREP.1");
        return;
    }
    if (const int result = Services.Capture->AddBuffer(Buffer.data()))
        ReportWaveIn(result, "ADDBUF.1");
}

void TMicrophone::DataNotification(uint64_t session) {
    if (Destroying || !AnalyserReadyValue) return;
    AnalyserReadyValue = false;
    ConvertSamples(Buffer.data(), BufferSamplesValue, BitsPerSampleValue, ZeroLevelValue,
                   Samples.data());
    // A block from an earlier recording belongs to a closed stream: analyse it, queue nothing.
    if (ReAddBufferValue && session == Session) {
        const int result = Services.Capture->AddBuffer(Buffer.data());
        if (result && ActiveValue) {
            ReportWaveIn(result, "ADDBUF.2");
            Stop();
            // Ready again for the next recording, or the microphone would stay deaf for good.
            AnalyserReadyValue = true;
            return;
        }
    }
    ++Measure.BufferCount;
    AnalyseBlock(Samples.data(), BufferSamplesValue, ZeroLevelValue, TargetNoteValue, Coefficients,
                 Measure);
    AnalyserReadyValue = true;
    emit BlockAnalysed();
}

void TMicrophone::CloseNotification(uint64_t session) {
    if (session != Session) return;
    const int result = Services.Capture->UnprepareBuffer(Buffer.data());
    if (result && ActiveValue) ReportWaveIn(result, "UNPREP.1");
}

bool TMicrophone::ReadMicErrorDlg() const {
    return Services.ReadMicErrorDlg ? Services.ReadMicErrorDlg() : true;
}

bool TMicrophone::CheckMixerResult(int result, const char* operation) {
    if (result == 0) return false;
    const bool showDialog =
        Services.ShowAllOptionalDialogs || (ReadMicErrorDlg() && !MicDialogShownValue);
    if (!showDialog) return true;
    MicDialogShownValue = true;
    const bool dontShowAgain =
        Services.ShowMixerDialog(MixerMessage(result, operation), !ReadMicErrorDlg());
    if (Services.WriteMicErrorDlg) Services.WriteMicErrorDlg(!dontShowAgain);
    return true;
}
