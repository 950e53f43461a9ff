/*
 * Runs the real mixer-failure dialog built from MicrophoneServicesFromSettings, with a timer that
 * answers it as a user would, and keeps the settings in a temporary folder. It checks the title,
 * text and box the dialog shows. It also checks that ticking the box stores MicErrorDlg as false,
 * and that the next run then stays quiet unless showAll is set.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "scoring/MicSettings.h"

// The real microphone set-up dialog, answered by a timer as a user would, with "MicErrorDlg" in
// a temporary settings folder.

namespace {

// A single QApplication, needed because the dialog is a widget; argc and argv stay static for its
// whole lifetime.
QApplication& App() {
    static int argc = 1;
    static char name[] = "mixer_dialog_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

struct TSeen {
    QString Title;
    QString Text;
    QString CheckBoxName;
    QString CheckBoxText;
    bool Ticked = false;
    int Count = 0;
};

// Waits for the modal dialog, notes what it shows, ticks the box as told and presses OK.
void AnswerDialogs(TSeen& seen, bool tick) {
    // The timer belongs to the application, so it outlives this function. It polls every 10 ms
    // until a modal message box appears, answers it once and then deletes itself.
    auto* timer = new QTimer(&App());
    QObject::connect(timer, &QTimer::timeout, [&seen, tick, timer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No dialog yet, so the timer tries again on the next tick.
        if (!box) return;
        ++seen.Count;
        seen.Title = box->windowTitle();
        seen.Text = box->text();
        if (QCheckBox* check = box->checkBox()) {
            seen.CheckBoxName = check->objectName();
            seen.CheckBoxText = check->text();
            seen.Ticked = check->isChecked();
            check->setChecked(tick);
        }
        // Pressing OK ends the modal loop, so building the microphone can return.
        box->button(QMessageBox::Ok)->click();
        timer->deleteLater();
    });
    timer->start(10);
}

std::unique_ptr<TMicrophone> MicWithFailingMixer(bool showAll) {
    TMicrophoneServices services = MicrophoneServicesFromSettings(true, showAll);
    auto mixer = std::make_unique<TFakeRecordingMixer>();
    // Every default-source request fails with 6, so the dialog comes up while the microphone is
    // being built.
    mixer->DefaultResult = 6;
    services.Mixer = std::move(mixer);
    services.Capture = std::make_unique<TFakeCapture>();
    return std::make_unique<TMicrophone>(nullptr, 1024, 8000, 16, std::move(services));
}

}  // namespace

TEST(MixerDialog, AsksOnceAndRemembersDoNotShowAgain) {
    App();
    QTemporaryDir settings;
    ASSERT_TRUE(settings.isValid());
    // Settings are read and written in the temporary folder; the empty path at the end resets
    // this.
    TReg::SetSettingsFolder(settings.path());

    TSeen seen;
    AnswerDialogs(seen, true);
    auto mic = MicWithFailingMixer(false);
    ASSERT_EQ(seen.Count, 1);
    EXPECT_EQ(seen.Title, QStringLiteral("Configuração do microfone"));
    EXPECT_TRUE(seen.Text.startsWith(QStringLiteral("FALHA 6 NA OPERAÇÃO SelMic.1\n\n")));
    EXPECT_EQ(seen.CheckBoxName, QStringLiteral("CB1a"));
    EXPECT_EQ(seen.CheckBoxText, QStringLiteral("Não exibir mais este erro"));
    EXPECT_FALSE(seen.Ticked);
    EXPECT_FALSE(TReg().ReadBool(QStringLiteral("MicErrorDlg"), true));

    // The next run keeps quiet; with Shift held it asks again, the box shown ticked.
    mic = MicWithFailingMixer(false);
    EXPECT_EQ(seen.Count, 1);
    AnswerDialogs(seen, false);
    // With showAll the dialog comes back despite the stored false, shown ticked. Answering with
    // the box unticked stores true again.
    mic = MicWithFailingMixer(true);
    EXPECT_EQ(seen.Count, 2);
    EXPECT_TRUE(seen.Ticked);
    EXPECT_TRUE(TReg().ReadBool(QStringLiteral("MicErrorDlg"), false));
    mic.reset();
    TReg::SetSettingsFolder(QString());
}
