/*
 * Builds the control panel's popup options menu and draws every options menu with one shared proxy
 * style over Fusion, with black-on-accent items, picture check marks and a drawn submenu arrow.
 * The constructor fills Services with the stage's dialogs and the library's helpers, then
 * CreateItems lays out the items. Each time the menu opens, aboutToShow refits the font to the
 * stage's screen and rebuilds the stage-screen and remote items. The panel calls the Prepare steps
 * and SelectStoredDifficulty after creation. Printing runs on a worker thread, with the stage's
 * input off until its result callback runs.
 */
#include "panel/OptionsMenu.h"

#include <QActionGroup>
#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <QUrl>
#include <algorithm>
#include <exception>

#include "album/AlbumList.h"
#include "common/Background.h"
#include "common/Pictures.h"
#include "common/Reg.h"
#include "common/Utils.h"
#include "common/Wait.h"
#include "karaoke/MidiKar.h"
#include "panel/CtrlPnl.h"
#include "panel/StageView.h"
#include "remote/PhoneRemote.h"
#include "scoring/Mic.h"
#include "show/ShowController.h"

namespace {

// Text colour of disabled items; it replaces the selected and unselected text colours.
const QColor DisabledColor(192, 192, 192);
// Background of a checked radio item; this item always gets accent-coloured text, selected or not.
const QColor CheckedRadioColor(0, 0, 255);
constexpr int NormalFontPoints = 9;
// On a TV the menu is read from the sofa, three metres away: its letters are a twentieth of the
// screen's height, never smaller than TV mode's messages on the stage.
constexpr int TVModeMinFontPixels = 40;
// The TV font is the screen height divided by this, with the minimum above as a floor. For
// example, a 1080-pixel stage gives 54 px, and a 720-pixel stage gives 36, which is raised to 40.
constexpr int TVModeScreenShare = 20;
// Floor for SubmenuArrowWidth. A 15-pixel font height gives 15*2/3 = 10, which is raised to 12.
constexpr int MinSubmenuArrowWidth = 12;
// A submenu's frame may lie on its menu's by this many pixels without hiding anything.
constexpr int SubmenuFrameOverlap = 4;

// Name becomes the action's object name, Caption is translated when added, and Tag is kept as the
// action's data. It becomes the scoring factor as tag/10, so Fácil's 12 gives 1.2. A tag equal to
// NoScoringTag gives zero instead.
struct TDifficultyItem {
    const char* Name;
    const char* Caption;
    int Tag;
};
// Entries are addressed by position: the stored DifficultyLevel is an index into this table, so
// reordering it changes what saved levels mean.
const TDifficultyItem DifficultyItems[TOptionsMenu::DifficultyItemCount] = {
    {"MuitoFacil", "Muito fácil", 3},
    {"Facil", "Fácil", 12},
    {"Normal", "Normal", 20},
    {"Dificil", "Difícil", 28},
    {"MuitoDificil", "Muito difícil", 36},
    {"SemPontuacao", "Sem pontuação", 9999},
};

struct TInstallMenuItem {
    const char* Name;
    const char* Caption;
    TInstallItem Item;
};
// The first ShortcutItemCount entries appear above a separator in the install submenu, and the
// association entries appear below it.
const TInstallMenuItem InstallItems[] = {
    {"ExibirOProgramaNoMenuINICIAR", "Exibir o programa no menu INICIAR", TInstallItem::StartMenu},
    {"ExibirIconeNaAreaDeTrabalho", "Exibir ícone na área de trabalho", TInstallItem::DesktopIcon},
    {"AssociarOVocalioAExtensaoST3", "Associar o Vocalio à extensão ST3",
     TInstallItem::AssociateST3},
    {"AssociarOVocalioAExtensaoKAR", "Associar o Vocalio à extensão KAR",
     TInstallItem::AssociateKAR},
    {"AssociarOVocalioAExtensaoMID", "Associar o Vocalio à extensão MID",
     TInstallItem::AssociateMID},
};
constexpr int ShortcutItemCount = 2;  // the menu entry and the desktop icon, before the separator

// These messages are kept untranslated and go through TranslateText where they are used.
const char* const NoMidiText = "Este equipamento não está habilitado a executar arquivos MIDI";
const char* const FolderDialogCaption = "Selecione a pasta que contém as imagens de fundo (*.JPG)";
// %1 takes the port and %2 takes the error text from the remote's Start.
const char* const RemotePortFailedText =
    "Não foi possível receber as reservas pelo celular na porta %1:\r\r%2\r\rOutro programa pode "
    "estar usando essa porta; a porta é o valor RemotePort das configurações do Vocalio.";

// The caption without the shortcut part Qt appends after a tab.
QString CaptionOf(const QStyleOptionMenuItem& item) {
    // For example, "Sair\tF1" gives "Sair". A caption without a tab comes back whole.
    return item.text.section(QLatin1Char('\t'), 0, 0);
}

// Bold in both modes. TV mode sizes the font in pixels from the screen, while normal mode uses a
// fixed point size.
QFont MenuFont(bool tvMode, int screenHeight) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setBold(true);
    if (tvMode)
        font.setPixelSize(std::max(TVModeMinFontPixels, screenHeight / TVModeScreenShare));
    else
        font.setPointSize(NormalFontPoints);
    return font;
}

// Room for the submenu arrow, which grows with the letters.
int SubmenuArrowWidth(const QFontMetrics& metrics) {
    return std::max(MinSubmenuArrowWidth, metrics.height() * 2 / 3);
}

// One style for every options menu of the program; the application owns it, so it outlives every
// menu that draws with it.
TOptionsMenuStyle* SharedMenuStyle() {
    // Created on the first call only, so the application must already exist then to take
    // ownership.
    static TOptionsMenuStyle* style = [] {
        auto* created = new TOptionsMenuStyle();
        created->setParent(QCoreApplication::instance());
        return created;
    }();
    return style;
}

}  // namespace

// ---- TOptionsMenuStyle ----

TOptionsMenuStyle::TOptionsMenuStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

// The three pictures are cached in the style's mutable fields. They are reloaded only when the
// font height changes, so menus whose fonts differ in height reload them in turn. A non-checkable
// item gets a null image of width zero, which puts its text 2 px from the left edge.
QImage TOptionsMenuStyle::CheckPicture(const QStyleOptionMenuItem& item) const {
    if (item.checkType == QStyleOptionMenuItem::NotCheckable) return {};
    const int side = QFontMetrics(item.font).height();
    if (side != FPictureSide) {
        FPictureSide = side;
        const QSize size(side, side);
        FCheckArea = LoadPicture(QStringLiteral("CheckArea"), size);
        FCheckBoxChecked = LoadPicture(QStringLiteral("CheckBoxChecked"), size);
        FRadioItemChecked = LoadPicture(QStringLiteral("RadioItemChecked"), size);
    }
    if (!item.checked) return FCheckArea;
    return item.checkType == QStyleOptionMenuItem::Exclusive ? FRadioItemChecked : FCheckBoxChecked;
}

// Only menu items are painted here; every other element, and any option that is not a menu item,
// goes to the Fusion style.
void TOptionsMenuStyle::drawControl(ControlElement element, const QStyleOption* option,
                                    QPainter* painter, const QWidget* widget) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || item == nullptr) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const QRect r = item->rect;
    painter->save();
    // A separator is 8 px tall (from sizeFromContents). Its line lies at top+3, which is 8/2-1,
    // and the line is 2 px thick and inset 2 px at each end.
    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        painter->fillRect(r, AccentColor);
        painter->setPen(QPen(Qt::black, 2));
        const int y = r.top() + r.height() / 2 - 1;
        painter->drawLine(r.left() + 2, y, r.right() - 2, y);
        painter->restore();
        return;
    }
    const bool selected = item->state.testFlag(State_Selected);
    const bool enabled = item->state.testFlag(State_Enabled);
    QColor background = selected ? QColor(Qt::black) : AccentColor;
    QColor text = !enabled ? DisabledColor : selected ? AccentColor : QColor(Qt::black);
    const QImage check = CheckPicture(*item);
    // A checked radio item keeps its blue background with accent text even while selected, so the
    // choice in use always stands out.
    if (item->checked && item->checkType == QStyleOptionMenuItem::Exclusive) {
        background = CheckedRadioColor;
        text = AccentColor;
    }
    painter->fillRect(r, background);
    painter->setFont(item->font);
    painter->setPen(text);
    // The text starts just past the check picture, which is as wide as the font is high.
    const int textLeft = r.left() + check.width() + 2;
    painter->drawText(QRect(textLeft, r.top() + 2, r.right() - textLeft, r.height() - 2),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, CaptionOf(*item));
    // The picture is drawn after the text, so it covers the text if the two meet.
    if (!check.isNull()) painter->drawImage(QPoint(r.left(), r.top() + 2), check);
    // The arrow is a right-pointing triangle 2h tall (h = a third of the font height), drawn in
    // the text colour inside the width that sizeFromContents reserves for it.
    if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
        const QFontMetrics metrics(item->font);
        const int h = metrics.height() / 3;
        const int x = r.right() - SubmenuArrowWidth(metrics) + 3;
        const int y = r.top() + r.height() / 2;
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(text);
        painter->setPen(Qt::NoPen);
        painter->drawPolygon(QPolygon({QPoint(x, y - h), QPoint(x + h, y), QPoint(x, y + h)}));
    }
    painter->restore();
}

// The panel is filled with the accent colour, and the frame is a 1 px black rectangle that matches
// PM_MenuPanelWidth. The rectangle is shrunk by one pixel so its right and bottom edges fall
// inside the rect.
void TOptionsMenuStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                      QPainter* painter, const QWidget* widget) const {
    switch (element) {
        case PE_PanelMenu:
            painter->fillRect(option->rect, AccentColor);
            return;
        case PE_FrameMenu:
            painter->save();
            painter->setPen(Qt::black);
            painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
            painter->restore();
            return;
        default:
            QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

// Width is the caption's advance plus 16, plus font height + 2 for the check picture, plus the
// arrow width for submenus. Height is font height + 4. For example, a 60 px checkable caption with
// a 15 px font gives 93 by 19.
QSize TOptionsMenuStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                          const QSize& size, const QWidget* widget) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (type != CT_MenuItem || item == nullptr)
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    const QFontMetrics metrics(item->font);
    if (item->menuItemType == QStyleOptionMenuItem::Separator) return {size.width(), 8};
    int width = metrics.horizontalAdvance(CaptionOf(*item)) + 16;
    if (item->checkType != QStyleOptionMenuItem::NotCheckable) width += metrics.height() + 2;
    if (item->menuItemType == QStyleOptionMenuItem::SubMenu) width += SubmenuArrowWidth(metrics);
    return {width, metrics.height() + 4};
}

// With no margins, items reach the 1 px frame on every side.
int TOptionsMenuStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                   const QWidget* widget) const {
    switch (metric) {
        case PM_MenuPanelWidth:
            return 1;
        case PM_MenuHMargin:
        case PM_MenuVMargin:
            return 0;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

// ---- TOptionsMenu ----

TOptionsMenu::TOptionsMenu(TShowController& show, IStageView& stage, TFrmControlPanel& panel)
    : QMenu(&panel),
      FShow(show),
      FStage(stage),
      FPanel(panel),
      FOutputPortNo(stage.OutputPortNo()) {
    setObjectName(QStringLiteral("PopupMenu1"));
    SetDefaultServices();
    CreateItems();
}

TOptionsMenu::~TOptionsMenu() = default;

// Handlers reach dialogs, messages, key state, file opening and printing only through Services,
// which are filled here with the stage's functions and the library's.
void TOptionsMenu::SetDefaultServices() {
    Services.ChooseFolder = [this](const QString& caption, const QString& folder) {
        return FStage.ChooseFolder(caption, folder);
    };
    Services.ShowMessage = [this](const QString& text) { FStage.ShowMessage(text); };
    Services.AskYesNo = [this](const QString& title, const QString& text) {
        return FStage.AskYesNo(title, text, false);
    };
    Services.HeldModifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
    Services.OpenFile = [](const QString& path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    Services.PrintToPrinter = &TAlbumPrint::PrintToDefaultPrinter;
}

// The object name lets Item() find the action later; the caption is translated here.
QAction* TOptionsMenu::AddItem(QMenu* menu, const char* name, const QString& caption) {
    QAction* item = menu->addAction(TranslateText(caption));
    item->setObjectName(QString::fromLatin1(name));
    return item;
}

// The menu is named with a "Menu" suffix and its action with the plain name, so Item(name) returns
// the action. The event filter lets KeepItemInSight move the submenu when it shows.
QMenu* TOptionsMenu::AddSubmenu(const char* name, const QString& caption) {
    QMenu* submenu = addMenu(TranslateText(caption));
    submenu->setObjectName(QString::fromLatin1(name) + QStringLiteral("Menu"));
    submenu->menuAction()->setObjectName(QString::fromLatin1(name));
    submenu->setStyle(FStyle);
    submenu->setFont(font());
    submenu->installEventFilter(this);
    return submenu;
}

bool TOptionsMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show)
        if (auto* submenu = qobject_cast<QMenu*>(watched)) KeepItemInSight(submenu);
    return QMenu::eventFilter(watched, event);
}

void TOptionsMenu::KeepItemInSight(QMenu* submenu) {
    const QRect menu = geometry();
    QRect placed = submenu->geometry();
    // Beside the menu, its frame at most on the menu's own.
    const int overlap =
        std::min(placed.right(), menu.right()) - std::max(placed.left(), menu.left());
    if (overlap < SubmenuFrameOverlap) return;
    // The action's rect is in menu coordinates and becomes global through the menu's top-left.
    const QRect item = actionGeometry(submenu->menuAction()).translated(menu.topLeft());
    const QRect screen = submenu->screen()->availableGeometry();
    if (item.bottom() + placed.height() <= screen.bottom())
        placed.moveTop(item.bottom() + 1);
    else if (item.top() - placed.height() >= screen.top())
        placed.moveBottom(item.top() - 1);
    else
        return;
    submenu->move(placed.topLeft());
}

// Items appear in the order they are added here. The three aboutToShow handlers run on each
// opening in the order they are connected.
void TOptionsMenu::CreateItems() {
    FStyle = SharedMenuStyle();
    setStyle(FStyle);
    FitLetteringToStage();
    // The stage may have gone to another screen (a TV) since: the letters follow it.
    connect(this, &QMenu::aboutToShow, this, [this] { FitLetteringToStage(); });

    connect(
        AddItem(this, "SelectImageFolderMenuItem", QStringLiteral("Escolher pasta de imagens...")),
        &QAction::triggered, this, [this] { SelectImageFolderMenuItemClick(); });
    QAction* selectImage = AddItem(this, "SelectBackgroundImageMenuItem",
                                   QStringLiteral("Trocar a imagem de fundo..."));
    selectImage->setVisible(false);
    connect(selectImage, &QAction::triggered, this,
            [this] { SelectBackgroundImageMenuItemClick(); });

    FStageScreenMenu = AddSubmenu("TelaDoPalcoMenuItem", QStringLiteral("Tela do palco"));
    FStageScreenGroup = new QActionGroup(this);
    FStageScreenGroup->setExclusive(true);
    connect(FStageScreenGroup, &QActionGroup::triggered, this,
            [this](QAction* item) { StageScreenClick(item); });
    connect(this, &QMenu::aboutToShow, this, [this] { RefreshStageScreenItems(); });
    RefreshStageScreenItems();

    FDifficultyMenu = AddSubmenu("NivelDeDificuldadeMenuItem",
                                 QStringLiteral("Nível de dificuldade da pontuação "));
    FDifficultyGroup = new QActionGroup(this);
    FDifficultyGroup->setExclusive(true);
    for (const TDifficultyItem& entry : DifficultyItems) {
        QAction* item = AddItem(FDifficultyMenu, entry.Name, QString::fromUtf8(entry.Caption));
        item->setCheckable(true);
        item->setData(entry.Tag);
        FDifficultyGroup->addAction(item);
        FDifficultyItems.push_back(item);
    }
    // setChecked emits no triggered signal, so the factor and the stored level stay untouched
    // until SelectStoredDifficulty or a click.
    FDifficultyItems[NormalDifficulty]->setChecked(true);
    connect(FDifficultyGroup, &QActionGroup::triggered, this,
            [this](QAction* item) { NivelDeDificuldadeMenuItemClick(item); });

    FPitchGuideItem = AddItem(this, "GuiaDeAfinacao", QStringLiteral("Guia de afinação"));
    FPitchGuideItem->setCheckable(true);
    FPitchGuideItem->setData(1);
    // Any stored value other than 0 checks the item.
    FPitchGuideItem->setChecked(TReg().ReadInteger(QStringLiteral("PitchGuide"), 0) != 0);
    connect(FPitchGuideItem, &QAction::triggered, this,
            [this](bool checked) { GuiaDeAfinacaoClick(checked); });

    FMidiOutputMenu = AddSubmenu("MidiOutputMenuItem", QStringLiteral("Selecionar a saída de som"));
    FMidiOutputGroup = new QActionGroup(this);
    FMidiOutputGroup->setExclusive(true);
    connect(FMidiOutputGroup, &QActionGroup::triggered, this,
            [this](QAction* item) { MidiPortClick(item); });

    FRemoteItem = AddItem(this, "ReservasPeloCelular", QStringLiteral("Reservas pelo celular"));
    FRemoteItem->setCheckable(true);
    FRemoteItem->setData(1);
    connect(FRemoteItem, &QAction::triggered, this, [this] { RemoteMenuItemClick(); });
    FNewCodeItem = AddItem(this, "NovoCodigo", QStringLiteral("Novo código"));
    connect(FNewCodeItem, &QAction::triggered, this, [this] { NovoCodigoClick(); });
    connect(this, &QMenu::aboutToShow, this, [this] { RefreshRemoteItems(); });
    // The first call sets the items before the first opening; at that point the stage may have no
    // remote yet.
    RefreshRemoteItems();

    addSeparator();
    connect(AddItem(this, "QuickStartMenuItem", QStringLiteral("Como usar o programa...")),
            &QAction::triggered, this, [this] { QuickStartMenuItemClick(); });
    // The full manual is not written yet: the item stays out of sight and does nothing.
    QAction* help = AddItem(this, "AjudaMenuItem", QStringLiteral("Manual completo..."));
    help->setShortcut(QKeySequence(Qt::Key_F1));
    help->setVisible(false);
    connect(AddItem(this, "SobreOPrograma", QStringLiteral("Sobre o programa...")),
            &QAction::triggered, this, [this] { SobreOProgramaClick(); });

    addSeparator();
    FInstallMenu = AddSubmenu("OpcoesDeInstalacao", QStringLiteral("Opções de Instalação"));
    for (int i = 0; i < int(std::size(InstallItems)); ++i) {
        // The separator goes in before the item at index ShortcutItemCount.
        if (i == ShortcutItemCount) FInstallMenu->addSeparator();
        const TInstallMenuItem& entry = InstallItems[i];
        QAction* item = AddItem(FInstallMenu, entry.Name, QString::fromUtf8(entry.Caption));
        item->setCheckable(true);
        item->setData(1);
        FInstallItems.emplace_back(entry.Item, item);
        // Each item captures its own TInstallItem by value.
        connect(item, &QAction::triggered, this,
                [this, which = entry.Item] { InstalacaoNoWindowsClick(which); });
    }

    addSeparator();
    connect(AddItem(this, "Sair1", QStringLiteral("Sair")), &QAction::triggered, this,
            [this] { Sair1Click(); });
}

// Returns early when the font is unchanged. findChildren searches recursively, so every submenu
// gets the new font too.
void TOptionsMenu::FitLetteringToStage() {
    const QFont lettering = MenuFont(FStage.TVMode(), FStage.StageGeometry().height());
    if (lettering == font()) return;
    setFont(lettering);
    for (QMenu* submenu : findChildren<QMenu*>()) submenu->setFont(lettering);
}

// Highlights the first visible, enabled, non-separator item so arrow keys and Enter work at once.
// If there is none, nothing is highlighted.
void TOptionsMenu::PopupFromKeys(const QPoint& at) {
    popup(at);
    for (QAction* item : actions())
        if (item->isVisible() && item->isEnabled() && !item->isSeparator()) {
            setActiveAction(item);
            return;
        }
}

// The search is recursive, so submenu items are found as well. It returns null when no object has
// that name.
QAction* TOptionsMenu::Item(const QString& name) const {
    return findChild<QAction*>(name);
}

// Only std::exception is caught, and its what() text is shown as UTF-8. Any other exception
// propagates.
void TOptionsMenu::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        Services.ShowMessage(QString::fromUtf8(error.what()));
    }
}

// ---- Creation steps ----

int TOptionsMenu::PrepareMidiOutput() {
    // With no devices the message is shown and the show's output is left alone. Otherwise the show
    // switches to FOutputPortNo.
    const int devices = RecognizeMidiPorts();
    if (devices == 0)
        Services.ShowMessage(TranslateText(NoMidiText));
    else
        FShow.ChangeOutput(FOutputPortNo);
    return devices;
}

// Each item's data is its index into FPortItems, which MidiPortClick uses. The submenu is hidden
// when the list is empty. The returned count is ports.DeviceCount, not the number of items.
int TOptionsMenu::RecognizeMidiPorts() {
    const TMidiPortMenu ports = ::RecognizeMidiPorts(FOutputPortNo);
    FPortItems = ports.Items;
    for (int i = 0; i < int(FPortItems.size()); ++i) {
        QAction* item = FMidiOutputMenu->addAction(FPortItems[i].Caption);
        item->setObjectName(FPortItems[i].Name);
        item->setCheckable(true);
        item->setData(i);
        item->setChecked(i == ports.CheckedIndex);
        FMidiOutputGroup->addAction(item);
    }
    FMidiOutputMenu->menuAction()->setVisible(!FPortItems.empty());
    return ports.DeviceCount;
}

void TOptionsMenu::PrepareInstallItems(bool firstTime) {
    // The first start stays quiet: what cannot be written is simply left off.
    if (firstTime) FInstaller.FirstRunInstall();
    RefreshInstallChecks();
}

void TOptionsMenu::RefreshInstallChecks() {
    for (const auto& [which, item] : FInstallItems) item->setChecked(FInstaller.IsChecked(which));
}

void TOptionsMenu::SelectStoredDifficulty(int32_t level) {
    // The unsigned cast catches negative and too-large levels in one comparison: -1 becomes
    // 4294967295, which is at least the item count, so Normal is used. trigger() runs the group's
    // handler, which sets the factor and stores the level.
    if (uint32_t(level) >= uint32_t(DifficultyItemCount)) level = NormalDifficulty;
    FDifficultyItems[level]->trigger();
}

// ---- Handlers ----

void TOptionsMenu::NivelDeDificuldadeMenuItemClick(QAction* item) {
    // The action is looked up in FDifficultyItems; one from outside the list changes nothing.
    item->setChecked(true);
    const auto index = std::find(FDifficultyItems.begin(), FDifficultyItems.end(), item);
    if (index == FDifficultyItems.end()) return;
    FDifficultyLevel = int32_t(index - FDifficultyItems.begin());
    const int tag = item->data().toInt();
    FDifficultyFactor = tag == NoScoringTag ? 0.0 : tag / 10.0;
    // Without scoring no voice is analysed.
    if (FDifficultyFactor == 0 && FStage.Microphone() && FStage.Microphone()->Active())
        FStage.Microphone()->Stop();
    Guarded([this] { TReg().WriteInteger(QStringLiteral("DifficultyLevel"), FDifficultyLevel); });
}

void TOptionsMenu::SelectImageFolderMenuItemClick() {
    TSlideShow& show = FStage.SlideShow();
    const QString folder =
        Services.ChooseFolder(TranslateText(FolderDialogCaption), show.ImageDir());
    if (folder.isEmpty()) return;
    Guarded([&] {
        // A folder that ChooseImageDir refuses leaves the slideshow as it was and shows the
        // no-JPEG message.
        if (!show.ChooseImageDir(folder)) Services.ShowMessage(NoJpegPicturesText());
    });
}

void TOptionsMenu::SelectBackgroundImageMenuItemClick() {
    FStage.SelectImage();
}

void TOptionsMenu::QuickStartMenuItemClick() {
    ShowAbout(nullptr, TAboutPage::QuickStart);
}

void TOptionsMenu::SobreOProgramaClick() {
    ShowAbout(nullptr, TAboutPage::About);
}

void TOptionsMenu::InstalacaoNoWindowsClick(TInstallItem which) {
    Guarded([&] {
        // The toggle's message is shown whether it succeeded or not. A thrown error shows its text
        // instead.
        const TInstallToggle toggle = FInstaller.Toggle(which);
        Services.ShowMessage(toggle.Message);
    });
    // The marks say what is on the disk, whatever happened.
    RefreshInstallChecks();
}

void TOptionsMenu::MidiPortClick(QAction* item) {
    const int index = item->data().toInt();
    // Actions whose data is not a valid index are ignored.
    if (index < 0 || index >= int(FPortItems.size())) return;
    Guarded([&] {
        ::MidiPortClick(FPortItems[index], FOutputPortNo,
                        [this](int32_t port) { FShow.ChangeOutput(port); });
    });
    // The check mark stays with the output in use (the old one when the new one did not open).
    for (QAction* output : FMidiOutputMenu->actions()) {
        const int at = output->data().toInt();
        // Checking the action whose port matches the output now in use unchecks the others through
        // the exclusive group.
        if (at >= 0 && at < int(FPortItems.size()) && FPortItems[at].Port == FOutputPortNo)
            output->setChecked(true);
    }
}

void TOptionsMenu::RefreshStageScreenItems() {
    // Deleting an action removes it from both the group and the submenu, so the list is rebuilt
    // from the stage's screens on each opening. The submenu is shown only when there are two or
    // more screens.
    for (QAction* item : FStageScreenGroup->actions()) delete item;
    const QStringList captions = FStage.StageScreenCaptions();
    const int current = FStage.StageScreenIndex();
    for (int i = 0; i < captions.size(); ++i) {
        QAction* item = FStageScreenMenu->addAction(captions[i]);
        item->setObjectName(QStringLiteral("StageScreen%1").arg(i));
        item->setCheckable(true);
        item->setData(i);
        item->setChecked(i == current);
        FStageScreenGroup->addAction(item);
    }
    FStageScreenMenu->menuAction()->setVisible(captions.size() > 1);
}

void TOptionsMenu::StageScreenClick(QAction* item) {
    // The items are made anew each time the menu opens, not under their own signal.
    FStage.ChooseStageScreen(item->data().toInt());
}

void TOptionsMenu::PrepareRemote() {
    // The remote starts only if the stage has one and the stored RemoteEnabled flag is true.
    if (FStage.PhoneRemote() && TReg().ReadBool(QStringLiteral("RemoteEnabled"), false))
        StartRemote();
    RefreshRemoteItems();
}

bool TOptionsMenu::StartRemote() {
    int port = TReg().ReadInteger(QStringLiteral("RemotePort"), TPhoneRemote::DefaultPort);
    // An out-of-range stored port, such as 70000, falls back to the default.
    if (port < 0 || port > 65535) port = TPhoneRemote::DefaultPort;  // 0: any free port
    QString error;
    // On failure Start fills error, and the message names both the port and that error.
    if (FStage.PhoneRemote()->Start(quint16(port), error)) return true;
    Services.ShowMessage(TranslateText(RemotePortFailedText).arg(port).arg(error));
    return false;
}

void TOptionsMenu::RemoteMenuItemClick() {
    TPhoneRemote* remote = FStage.PhoneRemote();
    if (!remote) return;
    if (remote->Running())
        remote->Stop();
    else
        StartRemote();
    // What is stored is whether the remote actually runs, so a failed start stores false.
    Guarded([&] { TReg().WriteBool(QStringLiteral("RemoteEnabled"), remote->Running()); });
    RefreshRemoteItems();
}

void TOptionsMenu::NovoCodigoClick() {
    if (TPhoneRemote* remote = FStage.PhoneRemote()) remote->NewCode();
}

void TOptionsMenu::RefreshRemoteItems() {
    // The stage makes its remote after the panel: until then the items wait.
    const bool running = FStage.PhoneRemote() && FStage.PhoneRemote()->Running();
    FRemoteItem->setChecked(running);
    // A new code can be asked for only while the remote runs.
    FNewCodeItem->setEnabled(running);
}

void TOptionsMenu::GuiaDeAfinacaoClick(bool checked) {
    // The guide changes on the stage first; only then is the setting written, and a failed write
    // is reported.
    FStage.SetPitchGuideEnabled(checked);
    Guarded([checked] { TReg().WriteInteger(QStringLiteral("PitchGuide"), checked ? 1 : 0); });
}

void TOptionsMenu::Sair1Click() {
    // Leaving goes through the panel's power button handling.
    FPanel.PowerBtnClicked();
}

// The list is printed from a copy, on a thread of its own, under the wait window; the windows
// take no input meanwhile, but may close (the print then ends on its own).
void TOptionsMenu::PrintBtnClick() {
    const TAlbum& album = FPanel.MusicListBox().Album();
    // Returns without effect when no album is loaded or while another print runs.
    if (!album.Loaded() || TAlbumPrint::Printing()) return;
    // The snapshot is stamped with the click time, taken before the question is asked.
    const QDateTime when = QDateTime::currentDateTime();
    if (!Services.AskYesNo(PrintQuestionTitle(), PrintQuestionText())) return;
    // Holding Alt, Shift or Control while answering sends the list to a text file instead of the
    // printer.
    const bool toFile = (Services.HeldModifiers() &
                         (Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier)) != 0;
    if (!TAlbumPrint::Start()) return;
    // The job captures a copy of the album and the printer function, not the menu, so it reads
    // nothing shared while it runs on its thread.
    std::function<TPrintResult()> print = [snapshot = SnapshotOf(album, when), toFile,
                                           printer = Services.PrintToPrinter] {
        return toFile ? TAlbumPrint::PrintToTextFile(snapshot) : printer(snapshot);
    };
    // The wait window shows only when the output is a file.
    const bool waitWindow = toFile || TAlbumPrint::DefaultPrinterIsFile();
    if (waitWindow) ShowWaitMessage(PrintingToFileText());
    FStage.SetInputEnabled(false);
    // The result callback always turns input back on. On failure it shows the error; otherwise it
    // opens the output file when there is one.
    TAlbumPrint::RunInBackground(std::move(print), this,
                                 [this, waitWindow](const TPrintResult& result) {
                                     if (waitWindow) CloseWaitMessage();
                                     FStage.SetInputEnabled(true);
                                     if (!result.Ok) {
                                         Services.ShowMessage(result.Error);
                                         return;
                                     }
                                     if (!result.OutputFile.isEmpty())
                                         Services.OpenFile(result.OutputFile);
                                 });
}
