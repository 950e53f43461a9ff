// The program: the stage with the songs named on the command line reserved and the first one
// playing.
#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/CommandLine.h"
#include "app/FrstUnit.h"
#include "app/Main.h"
#include "app/Signals.h"
#include "common/Install.h"
#include "common/Translations.h"
#include "common/Utils.h"
#include "common/Wait.h"
#include "panel/PrintAlbum.h"

namespace {

// The stage and the control panel are separate windows placed by position, which only the X11
// platform plugin allows (under XWayland too).
void PreferX11() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("Vocalio"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vocalio Ltda."));
    if (AsksOnlyForTerminal(argc, argv)) {
        QCoreApplication terminal(argc, argv);
        InstallTranslations(terminal);
        ProcessCommandLine(terminal);  // answers and ends the process
    }
    PreferX11();
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("V O C A L I O"));
    QGuiApplication::setDesktopFileName(AppId);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/desktop/") + AppId + ".svg"));
    InstallTranslations(app);
    const QStringList songs = ProcessCommandLine(app);
    if (!RunInstanceGuard(songs)) return 0;
    srand(unsigned(QDateTime::currentMSecsSinceEpoch()));

    ShowWaitMessage(TranslateText(QStringLiteral("Inicializando...")));
    std::unique_ptr<TVocalioMain> stage;
    std::optional<TTerminationSignals> endOfSession;
    // The stage is made from the event loop, once the wait window is on the screen.
    AfterWaitMessageDrawn([&songs, &stage, &endOfSession] {
        stage = std::make_unique<TVocalioMain>(songs);
        if (stage->StartRefused()) {
            CloseWaitMessage();
            QCoreApplication::quit();
            return;
        }
        // A desktop that ends the session, or Ctrl+C in a terminal, closes the program as its
        // power button does; a question left open is answered "no" first.
        TVocalioMain* shown = stage.get();
        QObject::connect(&endOfSession.emplace(), &TTerminationSignals::Received, shown, [shown] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->isModal() && window->isVisible()) window->close();
            QMetaObject::invokeMethod(shown, &TVocalioMain::PowerBtnClick, Qt::QueuedConnection);
        });
        shown->show();
        CloseWaitMessage();
    });
    app.exec();
    // A song list being printed is finished, whatever closed the windows meanwhile.
    TAlbumPrint::WaitForPrint();
    return 0;
}
