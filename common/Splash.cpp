/*
 * Builds the borderless, always-on-top about dialog: a background picture, a shadowed title, a
 * two-page tab widget and a close button, shown modally by ShowAbout. The constructor loads the
 * panel picture into FPicture and places every child widget at a fixed pixel position over it. It
 * then centres the window on the primary screen. MakeBasicUsePage and MakeAboutPage build the tab
 * pages from the AddText and AddKey helpers. showEvent cuts the window to the picture's shape, so
 * FPicture must already be loaded. ShowPage maps the enum onto a tab index, so it depends on the
 * order in which the constructor adds the tabs.
 */
#include "common/Splash.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

#include "common/Pictures.h"
#include "common/Utils.h"

namespace {

// Used both as the window's fixed size and as the size the background picture is loaded at, so the
// picture covers the window exactly and its corner pixel decides the mask.
constexpr QSize SplashSize(445, 385);
constexpr QSize KeySize(44, 44);

// Applies to the whole dialog. Labels named "Heading" or "ProgramName" get the gold colour through
// the QLabel# selectors, so renaming them changes their colour. Tabs are rounded only at the
// bottom because they sit below the pane.
const QString Style = QStringLiteral(
    "QLabel { color: #AFDFE0; }"
    "QLabel#Heading, QLabel#ProgramName { color: #FFC94A; }"
    "QTabWidget::pane { border: 1px solid #AFDFE0; border-radius: 10px; background: #101840; }"
    "QTabWidget::tab-bar { left: 12px; }"
    "QTabBar::tab { color: #AFDFE0; background: #0B1030; border: 1px solid #AFDFE0;"
    " border-top: none; border-bottom-left-radius: 8px; border-bottom-right-radius: 8px;"
    " padding: 4px 14px; margin-right: 4px; }"
    "QTabBar::tab:selected { color: #0B1030; background: #AFDFE0; }"
    "QPushButton { color: #E6FAFA; background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
    " stop:0 #2A3D78, stop:1 #1B2A5A); border: 2px solid #AFDFE0; border-radius: 10px;"
    " font-weight: bold; }"
    "QPushButton:pressed { background: #0B1030; border-color: #FFC94A; }"
    "QToolTip { color: #0B1030; background: #E6FAFA; border: 1px solid #AFDFE0; }");

// Sizes are set in pixels rather than points, so the text keeps the same size inside the fixed
// layout rectangles whatever the screen's resolution.
QFont SansFont(int pixelSize, bool bold = false) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// The label is parented to page, so Qt frees it together with the page. Word wrap breaks text
// wider than place into lines within that width. The default name leaves the object name empty.
QLabel* AddText(QWidget* page, const QString& text, const QRect& place, const QFont& font,
                const char* name = "") {
    auto* label = new QLabel(TranslateText(text), page);
    label->setObjectName(name);
    label->setGeometry(place);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

// The label's geometry and the picture's load size are both KeySize, so the pixmap fills the label
// exactly. The explanation of the key lives only in its tooltip.
QLabel* AddKey(QWidget* page, const QString& picture, const QPoint& place, const QString& hint) {
    auto* key = new QLabel(page);
    key->setObjectName(picture);
    key->setPixmap(QPixmap::fromImage(LoadPicture(picture, KeySize)));
    key->setGeometry(QRect(place, KeySize));
    key->setToolTip(TranslateText(hint));
    return key;
}

}  // namespace

// FPicture is filled in the initialiser list, before the body, because the background label needs
// it here and showEvent later derives the window mask from it.
TFrmSplash::TFrmSplash(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      FPicture(LoadPicture(QStringLiteral("about-panel"), SplashSize)) {
    setObjectName(QStringLiteral("FrmSplash"));
    setWindowTitle(QStringLiteral("Vocalio"));
    setFixedSize(SplashSize);
    setStyleSheet(Style);

    // Created first and spanning the whole dialog, so every widget created after it is drawn over
    // the picture.
    auto* splashPanel = new QLabel(this);
    splashPanel->setObjectName(QStringLiteral("SplashPanel"));
    splashPanel->setGeometry(rect());
    splashPanel->setPixmap(QPixmap::fromImage(FPicture));

    // The shadow is created before the title and sits 2 pixels right and down of it (72,12 against
    // 70,10), so the title covers it except for a dark edge. Each label's own style sheet
    // overrides the dialog-wide QLabel colour.
    auto* titleShadow = AddText(this, QStringLiteral("Vocalio"), QRect(72, 12, 240, 36),
                                SansFont(28, true), "LabelTitleBG");
    titleShadow->setStyleSheet(QStringLiteral("color: #06091C;"));
    auto* title = AddText(this, QStringLiteral("Vocalio"), QRect(70, 10, 240, 36),
                          SansFont(28, true), "LabelTitle");
    title->setStyleSheet(QStringLiteral("color: #E6FAFA;"));

    // Kept in FPages because ShowPage has to select a tab after construction.
    auto* pages = FPages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("PageControl1"));
    pages->setTabPosition(QTabWidget::South);
    pages->setGeometry(16, 72, 413, 258);
    pages->setFont(SansFont(13));
    // The basic-use page becomes index 0 and the about page index 1; ShowPage relies on exactly
    // this order.
    pages->addTab(MakeBasicUsePage(), TranslateText(QStringLiteral("Uso básico")));
    pages->addTab(MakeAboutPage(), TranslateText(QStringLiteral("Sobre o programa")));

    auto* closeButton = new QPushButton(TranslateText(QStringLiteral("&Fechar")), this);
    closeButton->setObjectName(QStringLiteral("BitBtn1"));
    closeButton->setToolTip(TranslateText(QStringLiteral("Clique aqui para fechar esta tela")));
    closeButton->setGeometry(333, 341, 96, 30);
    closeButton->setFont(SansFont(13, true));
    closeButton->setCursor(Qt::PointingHandCursor);
    // accept ends the exec() call in ShowAbout.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

    // primaryScreen can be null when there is no screen, and then the window keeps its default
    // position. On a 1920x1080 screen the centres are (959,539) and (222,192), so the window moves
    // to (737,347).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

// The page is created without a parent; addTab in the constructor reparents it to the tab widget,
// which then owns it.
QWidget* TFrmSplash::MakeBasicUsePage() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("TabSheet1"));
    AddText(page, QStringLiteral("Fácil, extremamente fácil!"), QRect(16, 10, 380, 26),
            SansFont(20, true), "Heading");
    AddKey(page, QStringLiteral("about-key-down"), QPoint(18, 46),
           QStringLiteral("Exibe a lista de músicas disponíveis"));
    // Vertical centring lines the single line of text up with the 44-pixel key beside it, since
    // both start at y 46 and are 44 pixels tall.
    AddText(page, QStringLiteral("Use esta tecla para exibir a lista de músicas"),
            QRect(76, 46, 310, 44), SansFont(14))
        ->setAlignment(Qt::AlignVCenter);
    AddKey(page, QStringLiteral("about-key-right"), QPoint(18, 98),
           QStringLiteral("Toca a música selecionada na lista de músicas\r\n(mantendo esta tecla "
                          "pressionada você avança\r\nrapidamente a música)"));
    AddText(page, QStringLiteral("Use esta tecla para reservar uma música"), QRect(76, 98, 310, 44),
            SansFont(14))
        ->setAlignment(Qt::AlignVCenter);
    AddText(page,
            QStringLiteral("Você também pode reservar músicas pelo número, usando a tecla [+]"),
            QRect(18, 152, 370, 36), SansFont(14));
    AddText(page,
            QStringLiteral("Clique no botão play da interface para tocar as músicas reservadas!"),
            QRect(18, 192, 370, 36), SansFont(14, true));
    return page;
}

QWidget* TFrmSplash::MakeAboutPage() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("TabSheet2"));
    AddText(page, QStringLiteral("Vocalio"), QRect(18, 14, 370, 30), SansFont(24, true),
            "ProgramName");
    // VOCALIO_VERSION has to expand to a string literal, because it is pasted inside
    // QStringLiteral; its text replaces %1.
    AddText(page, QStringLiteral("Versão %1").arg(QStringLiteral(VOCALIO_VERSION)),
            QRect(18, 48, 370, 22), SansFont(14), "Version");
    AddText(page,
            QStringLiteral("Karaokê com a letra na tela, a fila de músicas reservadas e uma nota "
                           "para quem canta."),
            QRect(18, 86, 370, 44), SansFont(14));
    AddText(page, QStringLiteral("Vocalio Ltda."), QRect(18, 150, 370, 22), SansFont(14, true));
    return page;
}

void TFrmSplash::showEvent(QShowEvent* event) {
    // The mask is rebuilt from the picture on every show. Pixels of the top-left corner's colour
    // fall outside the window, so they are neither drawn nor clickable.
    setMask(PictureShape(FPicture));
    QDialog::showEvent(event);
}

void TFrmSplash::ShowPage(TAboutPage page) {
    // QuickStart selects tab 0; any other value selects the about tab.
    FPages->setCurrentIndex(page == TAboutPage::QuickStart ? 0 : 1);
}

// The dialog lives on the stack. exec() runs a nested event loop until the dialog is accepted or
// closed, and the dialog and its children are destroyed when this function returns.
void ShowAbout(QWidget* parent, TAboutPage page) {
    TFrmSplash splash(parent);
    splash.ShowPage(page);
    splash.exec();
}
