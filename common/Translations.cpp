/*
 * Loads Qt's Brazilian Portuguese base translation from Qt's translation folder; the translator is
 * parented to app so it lives as long as the application, and on failure it is deleted instead.
 */
#include "common/Translations.h"

#include <QLibraryInfo>
#include <QTranslator>

void InstallTranslations(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_pt_BR"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(translator);
    else
        delete translator;
}
