// A small program for the tests that need the start-up pieces in processes of their own: it runs
// the single-instance guard and prints what happens ("running", "ready", "received TEXT",
// "ended"), or shows one of the small windows for a screenshot: "--wait TEXT" shows the wait
// window and prints "shown" (it runs until killed); "--about" shows the about window, prints
// "shown", and "closed" once it is closed. Environment:
//   PROBE_WAIT_MS   the guard's wait for the running instance (default 20000)
//   PROBE_READY_MS  delay before taking hand-offs, as a stage that is still loading (default 0)
//   PROBE_ANSWER    "yes" or "no": answers the time-out question, after printing it as
//                   "dialog TEXT" (line breaks as "|") and "buttons TEXT TEXT"
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#include "app/FrstUnit.h"
#include "common/Splash.h"
#include "common/Translations.h"
#include "common/Wait.h"

namespace {

void Say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void AnswerTheQuestion(QApplication& app, const QString& answer) {
    auto* timer = new QTimer(&app);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        timer->stop();
        Say(QStringLiteral("dialog ") + box->text().replace(QLatin1Char('\n'), QLatin1Char('|')));
        const auto caption = [box](QMessageBox::StandardButton which) {
            return box->button(which) ? box->button(which)->text().remove(QLatin1Char('&'))
                                      : QString();
        };
        Say(QStringLiteral("buttons %1 %2")
                .arg(caption(QMessageBox::Yes), caption(QMessageBox::No)));
        box->button(answer == QLatin1String("yes") ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    timer->start(20);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InstallTranslations(app);
    const QStringList arguments = app.arguments().mid(1);

    if (arguments.value(0) == QLatin1String("--wait")) {
        ShowWaitMessage(arguments.value(1));
        Say(QStringLiteral("shown"));
        return app.exec();
    }
    if (arguments.value(0) == QLatin1String("--about")) {
        QTimer::singleShot(0, &app, [] { Say(QStringLiteral("shown")); });
        ShowAbout(nullptr);
        Say(QStringLiteral("closed"));
        return 0;
    }

    if (qEnvironmentVariableIsSet("PROBE_ANSWER"))
        AnswerTheQuestion(app, qEnvironmentVariable("PROBE_ANSWER"));
    bool ok = false;
    int budget = qEnvironmentVariableIntValue("PROBE_WAIT_MS", &ok);
    if (!ok) budget = 20000;
    if (!RunInstanceGuard(arguments, budget)) {
        Say(QStringLiteral("ended"));
        return 0;
    }
    Say(QStringLiteral("running"));
    QTimer::singleShot(qEnvironmentVariableIntValue("PROBE_READY_MS"), &app, [&app] {
        AcceptHandOffs(&app, [](const QStringList& paths) {
            Say(QStringLiteral("received ") + HandOffText(paths));
        });
        Say(QStringLiteral("ready"));
    });
    return app.exec();
}
