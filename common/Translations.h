#pragma once

#include <QCoreApplication>

// Loads Qt's own Brazilian Portuguese texts, so that the standard dialogs and their buttons speak
// the program's language ("Sim", "Não", "Cancelar"). Without the translation files installed the
// dialogs stay in English; that is not an error.
void InstallTranslations(QCoreApplication& app);
