// The program: the stage with the songs named on the command line reserved and the first one
// playing.
#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <cstdlib>

#include "app/FrstUnit.h"
#include "app/Install.h"
#include "app/Main.h"
#include "app/Translations.h"
#include "app/Utils.h"
#include "app/Wait.h"

namespace {

// The stage and the control panel are separate windows placed by position, which only the X11
// platform plugin allows (under XWayland too).
void PreferX11() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

}  // namespace

int main(int argc, char* argv[]) {
    PreferX11();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vocalio"));
    QApplication::setOrganizationName(QStringLiteral("Vocalio Ltda."));
    QApplication::setApplicationDisplayName(QStringLiteral("V O C A L I O"));
    QGuiApplication::setDesktopFileName(AppId);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/desktop/") + AppId + ".svg"));
    InstallTranslations(app);
    const QStringList songs = app.arguments().mid(1);
    if (!RunInstanceGuard(songs)) return 0;
    srand(unsigned(QDateTime::currentMSecsSinceEpoch()));

    ShowWaitMessage(TranslateText(QStringLiteral("Inicializando...")));
    TVocalioMain stage(songs);
    CloseWaitMessage();
    if (stage.StartRefused()) return 0;
    stage.show();
    app.exec();
    return 0;
}
