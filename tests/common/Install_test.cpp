#include "common/Install.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <filesystem>
#include <fstream>

#include "common/Reg.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

QString Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A home of its own: XDG folders, settings and a program path with a blank in it.
class InstallTest : public ::testing::Test {
  protected:
    InstallTest()
        : Home("install-home"),
          HomeEnv("HOME", Home.Path().c_str()),
          DataEnv("XDG_DATA_HOME", (Home.Path() / "data").c_str()),
          ConfigEnv("XDG_CONFIG_HOME", (Home.Path() / "config").c_str()),
          ConfigDirsEnv("XDG_CONFIG_DIRS", (Home.Path() / "etc").c_str()),
          DataDirsEnv("XDG_DATA_DIRS", (Home.Path() / "share").c_str()),
          DesktopEnv("XDG_CURRENT_DESKTOP", nullptr),
          Program(QString::fromStdString((Home.Path() / "my programs" / "vocalio").string())) {
        TReg::SetSettingsFolder(QString::fromStdString((Home.Path() / "settings").string()));
        // The desktop's tools only answer with entries whose program is there.
        for (const QString& path : {Program, Program + "-moved"}) {
            Write(path.toStdString(), "#!/bin/sh\n");
            fs::permissions(path.toStdString(), fs::perms::owner_all);
        }
    }
    ~InstallTest() override { TReg::SetSettingsFolder(QString()); }

    fs::path MimeApps() const { return Home.Path() / "config" / "mimeapps.list"; }
    // Another program's entry, so that the desktop's tools can answer with it.
    void InstallOtherPlayer() const {
        Write(Home.Path() / "data" / "applications" / "other.desktop",
              "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %f\n");
    }
    static QString QueryDefault(const QString& mimeType) {
        QProcess process;
        process.start("xdg-mime", {"query", "default", mimeType});
        process.waitForFinished(20000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    TTempFolder Home;
    TScopedEnv HomeEnv, DataEnv, ConfigEnv, ConfigDirsEnv, DataDirsEnv, DesktopEnv;
    QString Program;
};

TEST_F(InstallTest, FirstRunInstallsEverythingAndTheDesktopAnswersWithOurEntry) {
    Write(MimeApps(),
          "# kept\n[Added Associations]\naudio/midi=other.desktop;\n\n[Default Applications]\n"
          "text/plain=editor.desktop;\n");
    TInstaller installer(Program);
    EXPECT_TRUE(installer.FirstRunInstall().isEmpty());

    const QString entry = Read(installer.StartMenuEntryPath());
    EXPECT_TRUE(entry.contains("\nExec=\"" + Program + "\" %F\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains("\nMimeType=application/x-st3;audio/x-kar;audio/midi;\n"));
    EXPECT_FALSE(entry.contains("NoDisplay"));
    QProcess validate;  // the desktop's own checker finds nothing to say about the entry
    validate.start("desktop-file-validate", {installer.StartMenuEntryPath()});
    ASSERT_TRUE(validate.waitForFinished(20000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    EXPECT_EQ(Read(installer.DesktopEntryPath()), entry);
    EXPECT_TRUE(QFileInfo(installer.DesktopEntryPath()).isExecutable());
    EXPECT_TRUE(
        Read(installer.MimePackagePath()).contains("<glob pattern=\"*.kar\" weight=\"60\""));
    EXPECT_TRUE(Read(installer.IconPath()).startsWith("<svg"));  // the entries' icon

    EXPECT_EQ(Read(installer.MimeAppsPath()),
              "# kept\n[Added Associations]\naudio/midi=other.desktop;\n\n[Default Applications]\n"
              "text/plain=editor.desktop;\napplication/x-st3=br.com.vocalio.Vocalio.desktop;\n"
              "audio/x-kar=br.com.vocalio.Vocalio.desktop;\naudio/"
              "midi=br.com.vocalio.Vocalio.desktop;\n");
    for (TInstallItem item :
         {TInstallItem::StartMenu, TInstallItem::DesktopIcon, TInstallItem::AssociateST3,
          TInstallItem::AssociateKAR, TInstallItem::AssociateMID})
        EXPECT_TRUE(installer.IsChecked(item)) << int(item);
    for (const char* type : {"application/x-st3", "audio/x-kar", "audio/midi"})
        EXPECT_EQ(QueryDefault(type), DesktopId) << type;

    // The caches were refreshed: the desktop's MIME database knows our ".kar" type.
    EXPECT_TRUE(
        QFile::exists(QString::fromStdString((Home.Path() / "data/mime/mime.cache").string())));
    // A second first run (the settings were lost) changes nothing.
    EXPECT_TRUE(installer.FirstRunInstall().isEmpty());
    EXPECT_EQ(Read(installer.MimeAppsPath()).count("br.com.vocalio.Vocalio.desktop"), 3);
}

TEST_F(InstallTest, AnotherPlayersDefaultIsSavedAndRestoredWithTheMessages) {
    InstallOtherPlayer();
    Write(MimeApps(), "[Default Applications]\naudio/x-kar=other.desktop;\n");
    TInstaller installer(Program);

    const TInstallToggle on = installer.Toggle(TInstallItem::AssociateKAR);
    EXPECT_TRUE(on.Checked);
    EXPECT_EQ(on.Message,
              "O programa foi associado à extensão KAR.\nTodos os arquivos .KAR serão abertos pelo "
              "Vocalio, como programa padrão para este tipo de arquivo.");
    EXPECT_EQ(QueryDefault("audio/x-kar"), DesktopId);
    EXPECT_EQ(TReg(MainKeyPath + "\\OldAssociations\\.kar").ReadString("InternalName", ""),
              "other.desktop;");
    // Only the association was asked for: the entry it needs is there, but not in the menu.
    EXPECT_TRUE(QFile::exists(installer.StartMenuEntryPath()));
    EXPECT_FALSE(installer.IsChecked(TInstallItem::StartMenu));

    // The program moved: the entry starts a program that is gone, so ".kar" is not ours any more.
    // Associating again must keep the other player as the one to restore, not our old entry.
    TInstaller moved(Program + "-moved");
    EXPECT_FALSE(moved.IsChecked(TInstallItem::AssociateKAR));
    EXPECT_TRUE(moved.Toggle(TInstallItem::AssociateKAR).Checked);
    EXPECT_EQ(TReg(MainKeyPath + "\\OldAssociations\\.kar").ReadString("InternalName", ""),
              "other.desktop;");

    const TInstallToggle off = moved.Toggle(TInstallItem::AssociateKAR);
    EXPECT_FALSE(off.Checked);
    EXPECT_EQ(
        off.Message,
        "O programa foi desassociado da extensão KAR.\nA associação original foi restaurada.");
    EXPECT_EQ(QueryDefault("audio/x-kar"), "other.desktop");
    EXPECT_EQ(Read(moved.MimeAppsPath()), "[Default Applications]\naudio/x-kar=other.desktop;\n");
    // The entry was there only for the association: it goes with it.
    EXPECT_FALSE(QFile::exists(moved.StartMenuEntryPath()));
}

TEST_F(InstallTest, RestoringWithoutASavedDefaultRemovesOnlyOurOwnName) {
    const std::string others =
        "[Default Applications]\ntext/plain=editor.desktop;\n\n[Added Associations]\n"
        "audio/midi=other.desktop;\n";
    Write(MimeApps(), others);
    TInstaller installer(Program);
    installer.Toggle(TInstallItem::AssociateMID);
    // A player installed later puts itself after us in the same line.
    const QString withLater =
        Read(installer.MimeAppsPath())
            .replace("audio/midi=br.com.vocalio.Vocalio.desktop;",
                     "audio/midi=br.com.vocalio.Vocalio.desktop;later.desktop;");
    Write(MimeApps(), withLater.toStdString());
    EXPECT_FALSE(installer.Toggle(TInstallItem::AssociateMID).Checked);
    EXPECT_EQ(Read(installer.MimeAppsPath()),
              "[Default Applications]\ntext/plain=editor.desktop;\naudio/midi=later.desktop;\n\n"
              "[Added Associations]\naudio/midi=other.desktop;\n");

    Write(MimeApps(), others);
    installer.Toggle(TInstallItem::AssociateMID);
    installer.Toggle(TInstallItem::AssociateMID);
    EXPECT_EQ(Read(installer.MimeAppsPath()).toStdString(), others);
}

TEST_F(InstallTest, MenuAndDesktopItemsSwitchOnAndOffWithTheirMessages) {
    TInstaller installer(Program);
    struct Case {
        TInstallItem Item;
        QString Created, Removed;
    };
    for (const Case& c :
         {Case{TInstallItem::StartMenu,
               "A entrada no menu INICIAR foi criada.\nA partir de agora você poderá abrir o "
               "Vocalio pelo menu INICIAR.",
               "A entrada no menu INICIAR foi removida"},
          Case{TInstallItem::DesktopIcon,
               "O ícone na área de trabalho foi criado.\nA partir de agora você poderá abrir o "
               "Vocalio através de seu ícone.",
               "O ícone na área de trabalho foi removido."}}) {
        const TInstallToggle on = installer.Toggle(c.Item);
        EXPECT_TRUE(on.Checked);
        EXPECT_EQ(on.Message, c.Created);
        EXPECT_TRUE(installer.IsChecked(c.Item));
        const TInstallToggle off = installer.Toggle(c.Item);
        EXPECT_FALSE(off.Checked);
        EXPECT_EQ(off.Message, c.Removed);
        EXPECT_FALSE(installer.IsChecked(c.Item));
    }
    EXPECT_FALSE(QFile::exists(installer.StartMenuEntryPath()));
    EXPECT_FALSE(QFile::exists(installer.DesktopEntryPath()));
    EXPECT_FALSE(QFile::exists(installer.IconPath()));

    // Out of the menu while a file type still names the entry: it stays, hidden.
    installer.Toggle(TInstallItem::StartMenu);
    installer.Toggle(TInstallItem::AssociateST3);
    installer.Toggle(TInstallItem::StartMenu);
    EXPECT_FALSE(installer.IsChecked(TInstallItem::StartMenu));
    EXPECT_TRUE(installer.IsChecked(TInstallItem::AssociateST3));
    EXPECT_TRUE(Read(installer.StartMenuEntryPath()).contains("\nNoDisplay=true\n"));
    EXPECT_EQ(QueryDefault("application/x-st3"), DesktopId);
}

// Installed by a package: the system's entry, whose Exec finds the program in $PATH, is the one in
// the menu, with the system's icon and MIME package. The user's entry only ever hides it.
TEST_F(InstallTest, InstalledSystemWideTheMenuNeverGetsASecondEntry) {
    Write(Home.Path() / "share" / "applications" / DesktopId.toStdString(),
          Read(":/desktop/" + DesktopId).toStdString());
    const TScopedEnv path("PATH",
                          ((Home.Path() / "my programs").string() + ":/usr/bin:/bin").c_str());
    TInstaller installer(Program);
    ASSERT_TRUE(installer.InstalledSystemWide());

    EXPECT_TRUE(installer.FirstRunInstall().isEmpty());
    for (TInstallItem item :
         {TInstallItem::StartMenu, TInstallItem::DesktopIcon, TInstallItem::AssociateST3,
          TInstallItem::AssociateKAR, TInstallItem::AssociateMID})
        EXPECT_TRUE(installer.IsChecked(item)) << int(item);
    EXPECT_FALSE(QFile::exists(installer.StartMenuEntryPath()));
    EXPECT_FALSE(QFile::exists(installer.MimePackagePath()));
    EXPECT_FALSE(QFile::exists(installer.IconPath()));
    EXPECT_TRUE(QFile::exists(installer.DesktopEntryPath()));
    EXPECT_EQ(QueryDefault("audio/x-kar"), DesktopId);

    // Off the menu: a hidden copy of the same desktop ID covers the system's entry, and the file
    // types still open with the program. Back in the menu: the copy goes.
    EXPECT_FALSE(installer.Toggle(TInstallItem::StartMenu).Checked);
    EXPECT_TRUE(Read(installer.StartMenuEntryPath()).contains("\nNoDisplay=true\n"));
    EXPECT_TRUE(installer.IsChecked(TInstallItem::AssociateKAR));
    EXPECT_EQ(QueryDefault("audio/x-kar"), DesktopId);
    EXPECT_TRUE(installer.Toggle(TInstallItem::StartMenu).Checked);
    EXPECT_FALSE(QFile::exists(installer.StartMenuEntryPath()));

    // Another copy of the program (a build folder's) is not the installed one.
    const TInstaller other(Program + "-moved");
    EXPECT_FALSE(other.InstalledSystemWide());
    EXPECT_FALSE(other.IsChecked(TInstallItem::AssociateKAR));
}

TEST_F(InstallTest, AFileThatCannotBeWrittenFailsTheItemButNotTheFirstRun) {
    // The configuration folder is a file: mimeapps.list cannot be written.
    Write(Home.Path() / "config", "not a folder");
    TInstaller installer(Program);
    const QStringList failures = installer.FirstRunInstall();
    EXPECT_EQ(failures.size(), 3);
    EXPECT_TRUE(failures.front().startsWith("Não foi possível gravar o arquivo "));
    EXPECT_TRUE(installer.IsChecked(TInstallItem::StartMenu));
    EXPECT_TRUE(installer.IsChecked(TInstallItem::DesktopIcon));
    EXPECT_FALSE(installer.IsChecked(TInstallItem::AssociateKAR));
    EXPECT_THROW(installer.Toggle(TInstallItem::AssociateKAR), EInstall);
}

TEST(MimeAppsList, EditsOneLineAndKeepsTheRest) {
    struct Case {
        const char* Before;
        const char* Ids;
        const char* After;
    };
    const Case cases[] = {
        {"", "br.com.vocalio.Vocalio.desktop;",
         "[Default Applications]\naudio/midi=br.com.vocalio.Vocalio.desktop;\n"},
        {"[Added Associations]\naudio/midi=a.desktop;", "br.com.vocalio.Vocalio.desktop;",
         "[Added Associations]\naudio/midi=a.desktop;\n\n[Default Applications]\n"
         "audio/midi=br.com.vocalio.Vocalio.desktop;\n"},
        {"[Default Applications]\n audio/midi = a.desktop;\nno equals sign\n[Other]\nx=y\n",
         "br.com.vocalio.Vocalio.desktop;",
         "[Default Applications]\naudio/midi=br.com.vocalio.Vocalio.desktop;\nno equals "
         "sign\n[Other]\nx=y\n"},
        {"[Default Applications]\naudio/midi=a.desktop;\n", "", "[Default Applications]\n"},
        {"[Other]\naudio/midi=a.desktop;\n", "", "[Other]\naudio/midi=a.desktop;\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithDefaultApplications(c.Before, "audio/midi", c.Ids), c.After) << c.Before;
        EXPECT_EQ(DefaultApplications(c.After, "audio/midi"), c.Ids) << c.After;
    }
}

TEST(DesktopEntry, ExecQuotesThePathAsTheFormatAsks) {
    EXPECT_EQ(TInstaller::ExecLine("/opt/vocalio/vocalio"), "\"/opt/vocalio/vocalio\" %F");
    EXPECT_EQ(TInstaller::ExecLine("/a b/100%/$x\"y\\z"),
              "\"/a b/100%%/\\\\$x\\\\\"y\\\\\\\\z\" %F");
    // And back: the program an entry starts.
    for (const char* program : {"/opt/vocalio/vocalio", "/a b/100%/$x\"y\\z"})
        EXPECT_EQ(TInstaller::ProgramOfExec(TInstaller::ExecLine(program)), program);
    EXPECT_EQ(TInstaller::ProgramOfExec("sh %F"), QStandardPaths::findExecutable("sh"));
}

}  // namespace
