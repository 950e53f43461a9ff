/*
 * Checks that after InstallTranslations the standard Yes, No and Cancel buttons of a message box
 * carry Portuguese labels.
 */
#include "common/Translations.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

TEST(Translations, StandardButtonsSpeakPortuguese) {
    int argc = 1;
    char name[] = "translations_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    InstallTranslations(app);
    QMessageBox box(QMessageBox::Warning, "Vocalio", "?",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    const auto text = [&](QMessageBox::StandardButton which) {
        // remove('&') drops mnemonic markers, so a label written as "&Sim" compares as "Sim".
        return box.button(which)->text().remove('&');
    };
    EXPECT_EQ(text(QMessageBox::Yes), "Sim");
    EXPECT_EQ(text(QMessageBox::No), "Não");
    EXPECT_EQ(text(QMessageBox::Cancel), "Cancelar");
}

}  // namespace
