/*
 * Tests the settings store TReg against INI files in a temporary folder. Values written through
 * one TReg come back through later ones, text that is not an integer reads as the default, and
 * backslash-separated subkeys stay apart and are deleted as a whole tree. A folder that cannot be
 * written or a key that cannot be read raises ERegistry with an error number and the name
 * involved. LoadMainSettings is also checked: it stores the first-start defaults it needs and
 * takes over an older product's values once, after which the main key's own values win.
 */
#include "common/Reg.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Points the settings store at a fresh folder for each test.
class RegTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Folder.isValid());
        TReg::SetSettingsFolder(Folder.path());
    }
    // Points the store away from Folder, which QTemporaryDir removes when it is destroyed.
    void TearDown() override { TReg::SetSettingsFolder(Folder.path() + "/unused"); }

    // Layout of the store on disk: organisation folder, then application name with ".ini"; test
    // 605 relies on it.
    QString IniPath(const QString& organisation, const QString& application) const {
        return Folder.path() + "/" + organisation + "/" + application + ".ini";
    }

    QTemporaryDir Folder;
};

TEST_F(RegTest, ReadsGiveDefaultsAndWrittenValuesComeBack) {
    {
        const TReg reg;
        EXPECT_EQ(reg.ReadString("ImageDir", "x"), "x");
        EXPECT_EQ(reg.ReadInteger("OutputPortNo", -2), -2);
        EXPECT_TRUE(reg.ReadBool("First Time", true));
    }
    // 300 non-ASCII characters check that long text and UTF-8 come back unchanged.
    const QString longText(300, QChar(u'á'));
    {
        TReg reg;
        // A single space must stay a space and not read back as empty.
        reg.WriteString("BackgroundImageFile", " ");
        reg.WriteString("Long", longText);
        reg.WriteInteger("FontColor Normal Fill", 0x00FF00FF);
        reg.WriteInteger("Negative", -7);
        reg.WriteBool("TVMode", true);
        reg.WriteString("List", "a, b");
    }
    const TReg reg;
    EXPECT_EQ(reg.ReadString("BackgroundImageFile", "?"), " ");
    EXPECT_EQ(reg.ReadString("Long", ""), longText);
    EXPECT_EQ(reg.ReadInteger("FontColor Normal Fill", 0), 0x00FF00FF);
    EXPECT_EQ(reg.ReadInteger("Negative", 0), -7);
    EXPECT_TRUE(reg.ReadBool("TVMode", false));
    EXPECT_EQ(reg.ReadString("List", ""), "a, b");
    EXPECT_TRUE(QFile::exists(IniPath("Vocalio Ltda.", "Vocalio")));
}

TEST_F(RegTest, ValuesThatAreNotIntegersReadAsTheDefault) {
    TReg reg;
    reg.WriteString("MidiLatency", "quarenta");
    // 99999999999 does not fit a 32-bit integer, so it reads as the default, 5.
    reg.WriteString("Big", "99999999999");
    reg.WriteString("Flag", "true");
    EXPECT_EQ(reg.ReadInteger("MidiLatency", 0), 0);
    EXPECT_EQ(reg.ReadInteger("Big", 5), 5);
    EXPECT_TRUE(reg.ReadBool("Flag", false));
    // "quarenta" is not a boolean, so the false default comes back, while the text "true" above
    // reads as true.
    EXPECT_FALSE(reg.ReadBool("MidiLatency", false));
}

TEST_F(RegTest, SubkeysAreSeparateAndDeleteWholly) {
    {
        TReg sub(MainKeyPath + "\\OldAssociations");
        sub.WriteString(".kar", "other.desktop");
        TReg(MainKeyPath).WriteInteger("DifficultyLevel", 3);
    }
    // A value written in the subkey is not visible from its parent key.
    EXPECT_EQ(TReg(MainKeyPath).ReadString(".kar", "none"), "none");
    EXPECT_EQ(TReg(MainKeyPath + "\\OldAssociations").ReadString(".kar", ""), "other.desktop");
    TReg(MainKeyPath + "\\OldAssociations").DeleteKeyTree();
    EXPECT_FALSE(TReg(MainKeyPath + "\\OldAssociations").ValueExists(".kar"));
    EXPECT_EQ(TReg(MainKeyPath).ReadInteger("DifficultyLevel", 2), 3);
}

TEST_F(RegTest, UnwritableFolderRaisesTheWriteError) {
    // A plain file where the settings folder should be: nothing can be created below it.
    QFile blocker(Folder.path() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The settings folder is now a plain file, so nothing can be created below it.
    TReg::SetSettingsFolder(blocker.fileName());
    TReg reg;
    try {
        reg.WriteInteger("OutputPortNo", 1);
        FAIL() << "no error";
    } catch (const ERegistry& e) {
        EXPECT_STREQ(e.what(), "Error 13 writing registry value OutputPortNo");
    }
}

TEST_F(RegTest, FirstStartStoresTheDefaultsItNeeds) {
    const TMainSettings s = LoadMainSettings("/opt/vocalio");
    EXPECT_TRUE(s.FirstTime);
    EXPECT_EQ(s.AlbumDir, "/opt/vocalio/");
    EXPECT_EQ(s.OutputPortNo, -2);
    EXPECT_EQ(s.BackgroundImageFile, " ");
    EXPECT_EQ(s.DifficultyLevel, 2);
    EXPECT_EQ(s.MinVolumeLevel, 10000);
    EXPECT_TRUE(s.AutoAdjustMixer);
    EXPECT_FALSE(s.TVMode);
    const TReg reg;
    EXPECT_FALSE(reg.ReadBool("First Time", true));
    EXPECT_EQ(reg.ReadString("AlbumDir", ""), "/opt/vocalio/");
    // The output port is left unstored at first start; storing it is left to port recognition.
    EXPECT_FALSE(reg.ValueExists("OutputPortNo"));
    // "First Time" was stored as false by the first load, so a second load is not a first start,
    // whatever folder it is given.
    EXPECT_FALSE(LoadMainSettings("/elsewhere").FirstTime);
}

TEST_F(RegTest, OlderProductsSettingsAreTakenOverOnce) {
    {
        TReg old(OldKeyPath);
        old.WriteInteger("Output Port", 1);
        old.WriteString("Last Midi File Played", "C:\\Karaoke\\Songs\\peixe.kar");
    }
    const TMainSettings s = LoadMainSettings("/opt/vocalio");
    EXPECT_EQ(s.OutputPortNo, 1);
    // AlbumDir comes from the last file played, cut after its last backslash:
    // "C:\Karaoke\Songs\peixe.kar" gives "C:\Karaoke\Songs\".
    EXPECT_EQ(s.AlbumDir, "C:\\Karaoke\\Songs\\");
    const TReg reg;
    EXPECT_EQ(reg.ReadInteger("OutputPortNo", -2), 1);
    EXPECT_EQ(reg.ReadString("AlbumDir", ""), "C:\\Karaoke\\Songs\\");

    // Our own values win from then on.
    TReg(MainKeyPath).WriteInteger("OutputPortNo", 0);
    EXPECT_EQ(LoadMainSettings("/opt/vocalio").OutputPortNo, 0);
}

}  // namespace

namespace {

TEST_F(RegTest, UnreadableKeyRaisesTheOpenError) {
    // A folder where the settings file should be cannot be read as one.
    ASSERT_TRUE(QDir().mkpath(IniPath("Vocalio Ltda.", "Vocalio")));
    try {
        const TReg reg;
        FAIL() << "no error";
    } catch (const ERegistry& e) {
        EXPECT_STREQ(e.what(), "Error 13 opening registry key Software\\Vocalio Ltda.\\Vocalio");
    }
}

}  // namespace
