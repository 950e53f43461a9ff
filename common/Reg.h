#pragma once

#include <QSettings>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

// The settings store. Every setting lives in an INI file of the user's settings folder, named
// after a "Software\Organisation\Application[\Group...]" key path; one short-lived TReg per read
// or write. Reads never fail (they give the default); a key that cannot be opened or a value that
// cannot be written raises ERegistry.

inline const QString MainKeyPath = QStringLiteral("Software\\Vocalio Ltda.\\Vocalio");
// The earlier product whose output port and last song folder are taken over once.
inline const QString OldKeyPath = QStringLiteral("Software\\Arvexa\\Melodar");

class ERegistry : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TReg {
  public:
    // Opens (and, on the first write, creates) the key. Raises "Error %d opening registry key %s"
    // when the stored settings cannot be read.
    explicit TReg(const QString& keyPath = MainKeyPath);
    ~TReg();
    TReg(const TReg&) = delete;
    TReg& operator=(const TReg&) = delete;

    QString ReadString(const QString& name, const QString& defaultValue) const;
    void WriteString(const QString& name, const QString& text);
    // A value that is not a 32-bit integer (a longer text, say) reads as the default.
    int32_t ReadInteger(const QString& name, int32_t defaultValue) const;
    void WriteInteger(const QString& name, int32_t value);
    bool ReadBool(const QString& name, bool defaultValue) const;
    void WriteBool(const QString& name, bool flag);
    bool ValueExists(const QString& name) const;
    // Removes this key's values and subkeys.
    void DeleteKeyTree();

    // Where the settings files live; tests point this at a temporary folder. Empty = the
    // platform's user configuration folder.
    static void SetSettingsFolder(const QString& folder);

  private:
    void Flush(const QString& valueName);

    QString FKeyPath;
    std::unique_ptr<QSettings> FSettings;
};

// Runs a write of the settings. A failure (a settings folder that cannot be written, a full disk)
// is told through ShowMessage (SettingsNotSavedText) and the program goes on; true when written.
bool SaveSettings(const std::function<void()>& write,
                  const std::function<void(const QString&)>& showMessage);
// The message of a failed write: what the user is told, with the system's reason.
QString SettingsNotSavedText(const QString& reason);

// What the stage reads once at creation.
struct TMainSettings {
    QString ImageDir;
    bool FirstTime = true;
    QString BackgroundImageFile = QStringLiteral(" ");
    QString AlbumDir;  // ends with "/"
    int32_t OutputPortNo = -2;
    int32_t DifficultyLevel = 2;
    int32_t MinVolumeLevel = 10000;
    bool AutoAdjustMixer = true;
    bool TVMode = false;
    bool PitchGuide = false;  // the live pitch guide above the lyrics
    // Why the settings read at start could not be written back (empty when they were).
    QString SettingsError;
};

// Reads the main settings, clears the first-run flag, takes the output port and album folder over
// from the older product when ours has none, falls back to programFolder for the album and stores
// what it found. programFolder empty = DefaultAlbumFolder() (Utils.h).
TMainSettings LoadMainSettings(const QString& programFolder = QString());

// Folder part of a path with its trailing separator ("/" or "\"); empty when there is none.
QString FolderOfPath(const QString& path);
