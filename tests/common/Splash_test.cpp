/*
 * Checks the about window that ShowAbout opens. ShowAbout shows it modally and returns only once
 * it closes, so the test queues a zero-delay timer before the call. The timer fires inside the
 * modal loop, inspects the active modal TFrmSplash with its tab pages, labels and close button,
 * and then clicks that button to end the loop. After the call, the test requires that the callback
 * ran and that no TFrmSplash is left among the top-level widgets.
 */
#include "common/Splash.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

namespace {

class AboutWindowTest : public ::testing::Test {
  protected:
    // QApplication keeps the argc and argv it is given for its whole life, so they are static. The
    // application is created only when none exists yet and is never deleted, so later suites in
    // the same process share it.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "splash_test";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() == nullptr) App = new QApplication(argc, argv);
    }
    static inline QApplication* App = nullptr;

    // Gathers the text of every non-empty label anywhere under the page, so the checks match whole
    // label texts whatever the layout.
    static QStringList Texts(const QWidget* page) {
        QStringList texts;
        for (const QLabel* label : page->findChildren<QLabel*>())
            if (!label->text().isEmpty()) texts.append(label->text());
        return texts;
    }
};

TEST_F(AboutWindowTest, ShowsItsPagesModallyAndTheButtonClosesAndFreesIt) {
    bool inspected = false;
    QTimer::singleShot(0, [&] {
        auto* splash = dynamic_cast<TFrmSplash*>(QApplication::activeModalWidget());
        ASSERT_NE(splash, nullptr);
        inspected = true;
        EXPECT_EQ(splash->size(), QSize(445, 385));
        EXPECT_TRUE(splash->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(splash->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(splash->geometry().center(), QApplication::primaryScreen()->geometry().center());
        // In the 445 by 385 window, the corner pixels (0,0) and (444,384) fall outside the shape
        // mask and the middle point falls inside it.
        EXPECT_FALSE(splash->mask().contains(QPoint(0, 0)));
        EXPECT_FALSE(splash->mask().contains(QPoint(444, 384)));
        EXPECT_TRUE(splash->mask().contains(QPoint(222, 192)));

        const auto* pages = splash->findChild<QTabWidget*>();
        ASSERT_NE(pages, nullptr);
        EXPECT_EQ(pages->tabPosition(), QTabWidget::South);
        ASSERT_EQ(pages->count(), 2);
        EXPECT_EQ(pages->tabText(0), "Uso básico");
        EXPECT_EQ(pages->tabText(1), "Sobre o programa");
        const QStringList basicUse = Texts(pages->widget(0));
        for (const char* text :
             {"Fácil, extremamente fácil!", "Use esta tecla para exibir a lista de músicas",
              "Use esta tecla para reservar uma música",
              "Você também pode reservar músicas pelo número, usando a tecla [+]",
              "Clique no botão play da interface para tocar as músicas reservadas!"})
            EXPECT_TRUE(basicUse.contains(text)) << text;
        // Each key picture, with its hint, sits beside its sentence.
        const auto* down = pages->widget(0)->findChild<QLabel*>("about-key-down");
        const auto* right = pages->widget(0)->findChild<QLabel*>("about-key-right");
        ASSERT_TRUE(down && right);
        EXPECT_FALSE(down->pixmap().isNull());
        EXPECT_EQ(down->toolTip(), "Exibe a lista de músicas disponíveis");
        EXPECT_EQ(right->toolTip(),
                  "Toca a música selecionada na lista de músicas\r\n(mantendo esta tecla "
                  "pressionada você avança\r\nrapidamente a música)");
        const QStringList about = Texts(pages->widget(1));
        EXPECT_TRUE(about.contains("Vocalio"));
        EXPECT_TRUE(about.contains(QString("Versão ") + VOCALIO_TEST_VERSION))
            << about.join('|').toStdString();

        auto* close = splash->findChild<QPushButton*>("BitBtn1");
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->text(), "&Fechar");
        EXPECT_EQ(close->toolTip(), "Clique aqui para fechar esta tela");
        // sendEvent delivers the key at once, so the visibility check right after it sees the
        // key's outcome.
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QApplication::sendEvent(splash, &f1);
        EXPECT_TRUE(splash->isVisible());  // F1: no help, nothing happens
        close->click();
    });
    ShowAbout(nullptr);
    EXPECT_TRUE(inspected);
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(dynamic_cast<TFrmSplash*>(widget), nullptr);
}

}  // namespace
