/*
 * The score window: it works out the score from the sung syllables, counts up to it on screen,
 * plays jingles, shows a remark and then closes. The constructor builds the labels, the details
 * button and two timers, starts the "Suspense" jingle and computes FScore when DifficultyFactor is
 * not 0. The first showEvent turns FScore into count-up steps, and NextStep runs them one timer
 * callback at a time. When the steps run out, Land shows the final number, its jingle and a
 * remark, and starts FTimer1 to close the window. done sets FClosed once, and every later callback
 * checks that flag.
 */
#include "scoring/Score.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>
#include <exception>

#include "common/Pictures.h"
#include "common/ScreenChoice.h"
#include "common/Utils.h"
#include "scoring/ImageButton.h"

namespace {

// Where things sit on the window at its normal size.
constexpr int ScoreTop = 0;
// Offset of the shadow label from the gold one, in normal-size pixels; ShowNumber passes it
// through Scaled.
constexpr int ShadowDx = 7, ShadowDy = 4;
constexpr int ScoreFontPixels = 92;
constexpr int MsgTop = 104, MsgWidth = 196, MsgHeight = 37, MsgFontPixels = 13;
constexpr int DetLeft = 124, DetTop = 151, DetWidth = 101, DetHeight = 20;
// Each random step waits 15 ms longer than the one before, starting at 135 ms; the tens steps then
// add 15 ms times their index.
constexpr int CountUpStart = 120, CountUpStep = 15, RandomNumbers = 7;

const QColor ScoreColour(0xFF, 0xC9, 0x4A);   // the gold of everything that shines
const QColor ShadowColour(0xB4, 0xBD, 0x04);  // a darker yellow under it
const QColor CaptionColour(0x10, 0x5F, 0x70);
const QString FontFamily = QStringLiteral("Liberation Sans");

// An inclusive score range and its remarks. Band takes Count from the array's own size, so the
// count always matches the list.
struct TRemarkBand {
    int Low, High;
    const char* const* Remarks;
    int Count;
};

const char* const Remarks1[] = {
    "Ih, esqueceu de cantar?",
    "Se dissesse que já vi piores, estaria mentindo...",
    "Tem certeza de que conhece esta música?",
    "Você fez algum exame de audição recentemente?",
    "Ridículo!",
    "Sem comentários...",
    "Hei! Sou computador, mas exijo respeito!",
    "É... nada é tão ruim que não possa piorar...",
};
const char* const Remarks11[] = {
    "Lamentável!",
    "Dirfarce e saia de fininho...",
    "Vou fingir que não escutei!",
    "Receba as vaias da platéia!",
    "Está ruim, heim?",
    "Não se desespere...",
    "Melhor que nada...",
    "Já vi piores... Em 1937 num festival em Ibitipoca...",
    "Que vexame!",
};
const char* const Remarks21[] = {
    "Você ainda tem muito o que melhorar!",
    "Tsc Tsc...",
    "Continue! Não desista!",
    "Ainda bem que você não vive de música...",
    "Se melhorar, meus circuitos agradecem",
    "Xi...",
};
const char* const Remarks31[] = {
    "Ih... Perdeu média!",
    "Está sentindo falta de seus crooners?",
    "Tente outra vez...",
    "Quem sabe melhora da próxima?",
    "Vá treinar debaixo do chuveiro!",
    "Já sei: a culpa é do programa, como sempre!",
};
const char* const Remarks41[] = {
    "Você pode fazer melhor, acredite!",
    "Procure caprichar mais da próxima vez!",
    "Não saiu de todo mal, mas vamos caprichar...",
    "Vai treinando... quem sabe você chega lá!",
    "Dessa vez passa, mas vê se melhora na próxima...",
};
const char* const Remarks51[] = {
    "Pelo menos pegou média...",
    "Hmmm... pelo menos passou da metade...",
    "Se melhorar... Vai ficar melhor ainda",
    "Continue se esforçando!",
    "Sei que você pode fazer melhor!",
};
const char* const Remarks61[] = {
    "Está bom, mas procure melhorar da próxima vez...",
    "Hmmm.. Até que não foi tão mau...",
    "Foi bem, mas pode melhorar!",
    "Razoável...",
    "Nada mal, para um humano",
};
const char* const Remarks71[] = {
    "Humm... nada mal hein?",
    "Muito Bom!",
    "Mandou bem!",
};
const char* const Remarks81[] = {
    "Parabéns!",
    "Continue assim!",
    "Puxa! Você já é quase profissional!",
    "Desta vez você caprichou",
    "Boa performance",
};
const char* const Remarks90[] = {
    "Ah... assim não vale, você já é profissional!",
    "Que SHOW hein? Parabéns!!!",
    "Puxa! Você é demais!",
    "Arrasou!!!",
    "Uau!",
    "Cantou e encantou!",
    "O palco e a fama te aguardam...",
    "Agora ninguém vai te aguentar...",
    "Foi demais! Parabéns!",
    "Ótima performance!",
};
const char* const Remarks100[] = {
    "Nota máxima!!! Receba os nossos cumprimentos.",
    "Simplesmente o máximo!!!",
    "Você é mesmo incrível!",
    "Já pode gravar um CD...",
    "Agora é só sair pro abraço!",
};
// Shown on its own for a score of 0.
const char* const NoScore = "Impossível pontuar (verifique o microfone)";

template <size_t N>
constexpr TRemarkBand Band(int low, int high, const char* const (&remarks)[N]) {
    return {low, high, remarks, static_cast<int>(N)};
}
// The bands cover 1..100 with no overlap. A score below 0 or above 100 matches none, and
// RemarksFor then returns an empty list.
const TRemarkBand RemarkBands[] = {
    Band(1, 10, Remarks1),   Band(11, 20, Remarks11),    Band(21, 30, Remarks21),
    Band(31, 40, Remarks31), Band(41, 50, Remarks41),    Band(51, 60, Remarks51),
    Band(61, 70, Remarks61), Band(71, 80, Remarks71),    Band(81, 89, Remarks81),
    Band(90, 99, Remarks90), Band(100, 100, Remarks100),
};

// The window's timers when nobody gives others: Qt's, precise to the millisecond so that the
// count-up keeps its rhythm.
class TQtScoreTimer final : public TScoreTimer {
  public:
    // The timer is single-shot; NextStep arms it again for each step.
    TQtScoreTimer() {
        FTimer.setSingleShot(true);
        FTimer.setTimerType(Qt::PreciseTimer);
        // The connection lives only as long as FTimer, which this object owns, so the lambda never
        // outlives `this`.
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (FHandler) FHandler();
        });
    }
    // Start replaces the handler, and QTimer::start restarts a timer that is already running.
    void Start(int ms, std::function<void()> onTimeout) override {
        FHandler = std::move(onTimeout);
        FTimer.start(ms);
    }
    void Stop() override { FTimer.stop(); }
    bool Active() const override { return FTimer.isActive(); }

  private:
    QTimer FTimer;
    std::function<void()> FHandler;
};

// The floor of 1 keeps sizes usable when they are 0 or negative, such as pixels - 4 in
// WithCaption.
QFont BoldFont(int pixels) {
    QFont font(FontFamily);
    font.setBold(true);
    font.setPixelSize(std::max(1, pixels));
    return font;
}

// The caption drawn onto a button face: the largest bold font whose height reaches the face's,
// less 4 pixels, centred.
QImage WithCaption(QImage face, const QString& caption, const QColor& colour, int dy) {
    // This finds the first size whose line height reaches the face's height. For example, if that
    // size is 18, the caption is drawn at 14.
    int pixels = 1;
    while (QFontMetrics(BoldFont(pixels)).height() < face.height()) ++pixels;
    const QFont font = BoldFont(pixels - 4);
    const QFontMetrics metrics(font);
    QPainter painter(&face);
    painter.setFont(font);
    painter.setPen(colour);
    // dy is 1 for the pressed face (BuildButtonFaces), so the caption seems to sink when the
    // button is pressed.
    const int x = (face.width() - metrics.horizontalAdvance(caption)) / 2 + 1;
    const int y = (face.height() - metrics.height()) / 2 + dy;
    // drawText takes a baseline, so the ascent is added to the top of the text box.
    painter.drawText(x, y + metrics.ascent(), caption);
    return face;
}

}  // namespace

// WaitMs is the delay after the previous step, not a time from the start. For a score of 73, the
// seven random steps wait 135, 150 … 225 ms. The tens steps then show 13, 23 … 73 after 240, 270,
// 315, 375, 450, 540 and 645 ms. Scores of 10 or more therefore end on the score itself, while
// scores of 1..9 end on a random number.
std::vector<TCountUpStep> CountUpSteps(int score, const std::function<int()>& random) {
    std::vector<TCountUpStep> steps;
    if (score <= 0) return steps;
    int wait = CountUpStart;
    for (int i = 0; i < RandomNumbers; ++i) {
        wait += CountUpStep;
        steps.push_back({wait, random()});
    }
    for (int i = 1; i <= score / 10; ++i) {
        wait += CountUpStep * i;
        steps.push_back({wait, score % 10 + 10 * i});
    }
    return steps;
}

// Example: (45 - 1) / 10 * 10 = 40 gives "Nota40", and 80 gives "Nota70". A score of 0 or below
// gives "Nota20".
QString PegaMidi(int score) {
    if (score <= 30) return QStringLiteral("Nota20");
    if (score >= 100) return QStringLiteral("Nota100");
    if (score >= 90) return QStringLiteral("Nota90");
    if (score >= 81) return QStringLiteral("Nota80");
    // 31..40 -> Nota30, ..., 71..80 -> Nota70
    return QStringLiteral("Nota%1").arg((score - 1) / 10 * 10);
}

// Every band that holds the score is added; because the bands do not overlap, that is at most one.
QStringList RemarksFor(int score) {
    if (score == 0) return {TranslateText(QString::fromUtf8(NoScore))};
    QStringList remarks;
    for (const TRemarkBand& band : RemarkBands) {
        if (score < band.Low || score > band.High) continue;
        for (int i = 0; i < band.Count; ++i)
            remarks << TranslateText(QString::fromUtf8(band.Remarks[i]));
    }
    return remarks;
}

// Jingle resources are matched by base name, ignoring case, so "nota20.mid" answers "Nota20". The
// first match that opens wins; if none does, the result is empty.
QByteArray TFrmScore::JingleBytes(const QString& name) {
    const QDir folder(QStringLiteral(":/jingles"));
    for (const QString& entry : folder.entryList(QDir::Files)) {
        if (QFileInfo(entry).completeBaseName().compare(name, Qt::CaseInsensitive) != 0) continue;
        QFile file(folder.filePath(entry));
        if (file.open(QIODevice::ReadOnly)) return file.readAll();
    }
    return {};
}

TFrmScore::TFrmScore(std::vector<TSillable>& syllables, const TScoreOptions& options,
                     QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      FSyllables(syllables),
      FOptions(options),
      FScale(options.TVMode ? 2 : 1),
      FJingle(QStringLiteral("Suspense")),
      FData(std::make_unique<TMidiData>()),
      FOutputs(std::make_unique<TTrackOutputs>()),
      FPlayer(std::make_unique<TMidiPlayer>()) {
    setObjectName(QStringLiteral("FrmScore"));
    setModal(true);
    // In TV mode the window is twice as large and ends below the (hidden) button's place.
    const QSize size(Scaled(Width), FOptions.TVMode ? Scaled(DetTop + DetHeight) : Height);
    setFixedSize(size);
    FPanel = LoadPicture(QStringLiteral("score-panel"), size);
    // Over the stage, where the guests look (the TV when the stage stands on one).
    CentreOnScreenOf(*this, parent);

    FLabelScoreBG = new QLabel(this);
    FLabelScoreFG = new QLabel(this);
    // The shadow label is created first, so it stacks below the gold label that shares its font
    // and text.
    for (auto [label, name, colour] : {std::tuple{FLabelScoreBG, "LabelScoreBG", ShadowColour},
                                       std::tuple{FLabelScoreFG, "LabelScoreFG", ScoreColour}}) {
        label->setObjectName(QString::fromLatin1(name));
        label->setFont(BoldFont(Scaled(ScoreFontPixels)));
        label->setAlignment(Qt::AlignCenter);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
        label->move(0, PanelY(ScoreTop));
    }
    FLabelMsg = new QLabel(this);
    FLabelMsg->setObjectName(QStringLiteral("LabelMsg"));
    FLabelMsg->setFont(BoldFont(Scaled(MsgFontPixels)));
    FLabelMsg->setAlignment(Qt::AlignCenter);
    FLabelMsg->setWordWrap(true);
    FLabelMsg->setFixedSize(Scaled(MsgWidth), Scaled(MsgHeight));
    QPalette msgPalette = FLabelMsg->palette();
    msgPalette.setColor(QPalette::WindowText, AccentColor);
    FLabelMsg->setPalette(msgPalette);
    FLabelMsg->hide();

    FDetBtn = new TImageButton(this);
    FDetBtn->setObjectName(QStringLiteral("DetBtn"));
    FDetBtn->setGeometry(Scaled(DetLeft), Scaled(DetTop), Scaled(DetWidth), Scaled(DetHeight));
    BuildButtonFaces();
    // Stopping FTimer1 first keeps the automatic close from firing while the details result is
    // returned.
    FDetBtn->OnClick = [this] {
        FTimer1->Stop();
        done(DetailsResult);
    };
    FDetBtn->hide();

    // A timer factory in the options (for example in tests) takes the place of the Qt timers.
    const TScoreTimerFactory makeTimer =
        FOptions.Timers ? FOptions.Timers : []() -> std::unique_ptr<TScoreTimer> {
        return std::make_unique<TQtScoreTimer>();
    };
    FStepTimer = makeTimer();
    FTimer1 = makeTimer();

    // The jingles play once, at normal priority, on the song's device.
    FOutputs->SetMidiData(FData.get());
    FPlayer->SetBoostPriority(false);
    FPlayer->SetStopAtEnd(true);
    // "Suspense" plays from construction, before the window is shown, until Land replaces it.
    PlayJingle(FJingle);

    // With a DifficultyFactor of 0, FScore keeps its initial value.
    if (FOptions.DifficultyFactor != 0)
        FScore = ComputeScore(FSyllables, FOptions.MinVolumeLevel, FOptions.DifficultyFactor);
}

// The outputs are detached from the player so that it holds no pointer to them once they are
// freed.
TFrmScore::~TFrmScore() {
    StopJingle();
    FPlayer->SetTrackOutputs(nullptr);
}

void TFrmScore::BuildButtonFaces() {
    const QSize size(FDetBtn->width(), FDetBtn->height());
    const QString caption = TranslateText(QStringLiteral("Detalhes..."));
    FDetBtn->SetFaces(WithCaption(LoadPicture(QStringLiteral("score-button-off"), size), caption,
                                  CaptionColour, 0),
                      WithCaption(LoadPicture(QStringLiteral("score-button-on"), size), caption,
                                  CaptionColour, 1));
}

// One remark from the score's band, chosen uniformly at random; empty when no band matches.
QString TFrmScore::PegaMensagem(int score) const {
    const QStringList remarks = RemarksFor(score);
    if (remarks.isEmpty()) return {};
    return remarks.at(static_cast<int>(QRandomGenerator::global()->bounded(remarks.size())));
}

// PlayJingle refuses to play after the window has closed. Otherwise it stops and clears the
// previous jingle before loading the next one, so a failed load leaves silence, not the old tune.
// It returns false for a missing or unreadable jingle.
bool TFrmScore::PlayJingle(const QString& name) {
    if (FClosed) return false;
    FPlayer->Stop();
    FPlayer->Rewind();
    FOutputs->SetActive(false);
    FPlayer->Resync();
    FData->Clear();
    const QByteArray bytes = JingleBytes(name);
    try {
        // The outputs were already switched off above, so an empty resource simply returns.
        if (bytes.isEmpty()) return false;
        TMemoryStream stream(std::string_view(bytes.constData(), size_t(bytes.size())));
        FData->LoadFromStream(stream, false);
        FOutputs->SetDefaultOutputPort(FOptions.MidiDevice);
        FOutputs->SetActive(true);
    } catch (const std::exception&) {
        // A jingle is decoration: without it the score is shown all the same.
        FOutputs->SetActive(false);
        FData->Clear();
        return false;
    }
    FPlayer->SetTrackOutputs(FOutputs.get());
    FPlayer->Resync();
    FPlayer->Rewind();
    FPlayer->SetPlay(true);
    return FPlayer->Play();
}

void TFrmScore::StopJingle() {
    FPlayer->Stop();
    FOutputs->SetActive(false);
    FPlayer->Resync();
}

// The window shape is reapplied on every show; the count-up starts only on the first.
void TFrmScore::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    setMask(PictureShape(FPanel));
    if (FStarted) return;
    // The count-up starts once, with the first show.
    FStarted = true;
    // The random numbers lie in 10..99, so they never show as "?".
    FSteps = CountUpSteps(FScore, [] { return int(QRandomGenerator::global()->bounded(10, 100)); });
    FNextStep = 0;
    NextStep();
}

// Each step arms the timer and returns; the step's callback calls NextStep again, so the stack
// never grows. Past the last step, Land runs at once, immediately for a score of 0.
void TFrmScore::NextStep() {
    if (FClosed) return;
    if (FNextStep >= FSteps.size()) {
        Land();
        return;
    }
    FStepTimer->Start(FSteps[FNextStep].WaitMs, [this] {
        if (FClosed) return;  // a step already due when the window closed
        ShowNumber(FSteps[FNextStep].Value);
        ++FNextStep;
        NextStep();
    });
}

// The final jingle is chosen by score. The window closes by itself after ScoreShownMs, and in TV
// mode the details button stays hidden.
void TFrmScore::Land() {
    FJingle = PegaMidi(FScore);
    PlayJingle(FJingle);
    ShowNumber(FScore);
    FLabelMsg->setText(PegaMensagem(FScore));
    FLabelMsg->move((width() - FLabelMsg->width()) / 2, PanelY(MsgTop));
    FLabelMsg->show();
    FTimer1->Start(ScoreShownMs, [this] { done(ClosedResult); });
    if (!FOptions.TVMode) FDetBtn->show();
}

// A value of 0 is shown as "?". Both labels are resized to the text, centred together, and the
// shadow is offset down and to the right.
void TFrmScore::ShowNumber(int value) {
    const QString text = value == 0 ? QStringLiteral("?") : QString::number(value);
    for (QLabel* label : {FLabelScoreBG, FLabelScoreFG}) {
        label->setText(text);
        label->adjustSize();
    }
    const int left = (width() - FLabelScoreFG->width()) / 2;
    FLabelScoreFG->move(left, PanelY(ScoreTop));
    FLabelScoreBG->move(left + Scaled(ShadowDx), PanelY(ScoreTop) + Scaled(ShadowDy));
}

// Black shows wherever the panel picture is transparent inside the mask.
void TFrmScore::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.drawImage(0, 0, FPanel);
}

// Esc closes the window with its own result, which done handles like any other close.
void TFrmScore::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        done(EscResult);
        return;
    }
    QDialog::keyPressEvent(event);
}

// done may be called more than once (the details button, Esc, FTimer1); the cleanup runs only the
// first time.
void TFrmScore::done(int result) {
    // Closing ends the count-up and silences the jingle; the player itself is freed with the
    // window, after the modal loop has returned.
    if (!FClosed) {
        FClosed = true;
        FStepTimer->Stop();
        FTimer1->Stop();
        StopJingle();
    }
    QDialog::done(result);
}
