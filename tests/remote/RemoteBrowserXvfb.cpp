// A guest reserves from a phone, on the real program: the program runs under Xvfb with the
// phones' page switched on, in a network of its own (in-own-network.sh) where the machine's local
// address is 198.51.100.7. The QR code on the stage gives the address of remote.url; headless
// Chromium opens that address, searches, taps "Reservar", and the stage's queue row shows the
// song's CD while the page marks it as the guest's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <cstdlib>
#include <string>

#include "album/AlbumFile.h"
#include "common/Reg.h"
#include "tests/stage/StageSong.h"
#include "tests/support/MidiFileWriter.h"
#include "tests/support/PixelCount.h"
#include "tests/support/ProgramOnXvfb.h"

namespace {

struct TAlbumSongAt {
    const char* FileName;
    const char* Number;
};
const TAlbumSongAt AlbumSongs[] = {
    {"Asa_Branca.kar", "000001"}, {"Canção_da_Festa.kar", "000002"}, {"Garota.kar", "000003"}};

void WriteAlbum(const TProgramOnXvfb& program) {
    TAlbumFileData album;
    album.LastNumber = int32_t(std::size(AlbumSongs));
    album.Folder = AlbumFilePath(program.Album().string() + "/");
    const std::string song =
        stagetest::KaraokeFile({{500, "La ", 60, 400}, {1200, "la", 62, 400}}, true, 30000);
    for (const TAlbumSongAt& entry : AlbumSongs) {
        fixtures::WriteFile((program.Album() / entry.FileName).string(), song);
        album.Numbers.emplace_back(entry.FileName, entry.Number);
    }
    fixtures::WriteFile((program.Album() / AlbumFileName).string(), EncodeAlbumFile(album));
}

std::string OutputOf(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

std::string SourceFile(const char* path) {
    const char* folder = std::getenv("VOCALIO_SOURCE_DIR");
    return std::string(folder ? folder : ".") + "/" + path;
}

TEST(RemoteBrowser, AGuestsPhoneReservesASongThatTheStageQueues) {
    const char* lan = std::getenv("VOCALIO_TEST_LAN_ADDRESS");
    ASSERT_NE(lan, nullptr) << "run through tests/remote/in-own-network.sh";
    TProgramOnXvfb program("vocalio-remote");
    WriteAlbum(program);
    TReg().WriteBool("RemoteEnabled", true);
    ASSERT_TRUE(program.StartServers()) << program.PulseLog();
    QProcess vocalio;
    ASSERT_TRUE(program.Start(vocalio, {}));

    // The address file: the local network's address, the default port, a 4-digit code; the
    // owner's alone.
    const QString urlFile =
        QString::fromStdString((program.Folder() / "runtime/vocalio/remote.url").string());
    QFile file(urlFile);
    for (int i = 0; i < 300 && !file.exists(); ++i) QThread::msleep(100);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no remote.url";
    const std::string url = file.readAll().trimmed().toStdString();
    const std::string prefix = std::string("http://") + lan + ":8737/?code=";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    EXPECT_EQ(url.size(), prefix.size() + 4) << url;
    struct stat info {};
    ASSERT_EQ(::stat(urlFile.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The stage shows the QR code of that very address in its top right corner.
    const std::string shot = (program.Folder() / "stage.png").string();
    std::string decoded;
    for (int attempt = 0; attempt < 30 && decoded.find(url) == std::string::npos; ++attempt) {
        program.RunOn("import -window root -crop 400x500+624+0 '" + shot + "'");
        decoded = OutputOf("zbarimg --quiet --raw '" + shot + "' 2>/dev/null");
        QThread::msleep(300);
    }
    EXPECT_EQ(decoded, url + "\n") << "the QR code on the stage does not give the address";
    const QRect firstCD(66, 116, 45, 42);
    const QImage before = program.WaitForScreen(5, [](const QImage&) { return true; });
    EXPECT_LT(BrightPixels(before, firstCD), 20) << "a CD in the queue before any reservation";

    // The phone: search "festa", tap "Reservar" on "Canção da Festa".
    const std::string page = (program.Folder() / "phone.png").string();
    const std::string result =
        OutputOf("/usr/bin/python3 '" + SourceFile("tests/remote/reserve_in_browser.py") + "' '" +
                 url + "' festa 'Canção da Festa' '" + page + "' 2>&1");
    EXPECT_NE(result.find("\"status\": \"“Canção da Festa” reservada! Sua vez: 1º da fila.\""),
              std::string::npos)
        << result;
    EXPECT_NE(result.find("\"mine\": \"1º\\nCanção da Festa\\n0002\\nSua\""), std::string::npos)
        << result;

    // The program's queue holds it: its CD under the panel.
    const QImage after =
        program.WaitForScreen(20, [&](const QImage& s) { return BrightPixels(s, firstCD) > 200; });
    if (const char* keep = std::getenv("VOCALIO_KEEP_SCREENSHOTS")) {
        after.save(QString::fromLatin1(keep) + "/remote-stage.png");
        QFile::remove(QString::fromLatin1(keep) + "/remote-phone.png");
        QFile::copy(QString::fromStdString(page), QString::fromLatin1(keep) + "/remote-phone.png");
    }
    EXPECT_GT(BrightPixels(after, firstCD), 200) << "no CD picture under the panel";

    // The power button ends the program, and the address file goes with it.
    EXPECT_EQ(program.ClickAt(TProgramOnXvfb::ScreenWidth - 16, 13), 0);
    ASSERT_TRUE(vocalio.waitForFinished(30000));
    EXPECT_EQ(vocalio.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(urlFile));
}

}  // namespace
