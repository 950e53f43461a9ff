/*
 * Maps a backslash key path onto an INI QSettings file: the two parts after "Software" name the
 * organisation and application, and any further parts become a group. Each write is synced at once
 * through Flush, which turns a failed status into ERegistry, while reads fall back to defaults.
 * SettingsFolderOverride is process-wide state set by SetSettingsFolder and applied at every TReg
 * construction. LoadMainSettings merges the main and older keys and writes back through
 * SaveSettings, recording a failure in SettingsError instead of throwing.
 */
#include "common/Reg.h"

#include <QStringList>
#include <cerrno>

#include "common/Utils.h"

namespace {

// Empty means Qt's current user path is used as it stands.
QString SettingsFolderOverride;

int SystemErrorCode(QSettings::Status status) {
    // QSettings reports only an access or a format error, so they are mapped to errno numbers for
    // the message, e.g. an unreadable file gives EACCES.
    return status == QSettings::FormatError ? EINVAL : EACCES;
}

std::string FormatError(const char* pattern, int code, const QString& subject) {
    return QString::fromUtf8(pattern).arg(code).arg(subject).toStdString();
}

}  // namespace

TReg::TReg(const QString& keyPath) : FKeyPath(keyPath) {
    // "Software\Organisation\Application\Group\..." -> organisation, application, group.
    QStringList parts = keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (!parts.isEmpty() &&
        parts.front().compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0)
        parts.pop_front();
    // "Software\X" leaves one part and is refused with EINVAL; "Software\A\B\C\D" gives file A/B
    // with group "C/D".
    if (parts.size() < 2)
        throw ERegistry(FormatError("Error %1 opening registry key %2", EINVAL, keyPath));
    const QString organisation = parts.takeFirst();
    const QString application = parts.takeFirst();
    // setPath affects every later QSettings of this format and scope, so the override is applied
    // again on each construction.
    if (!SettingsFolderOverride.isEmpty())
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, SettingsFolderOverride);
    FSettings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            organisation, application);
    // Values come only from this application's file, not from an organisation-wide or system file.
    FSettings->setFallbacksEnabled(false);
    if (FSettings->status() != QSettings::NoError)
        throw ERegistry(FormatError("Error %1 opening registry key %2",
                                    SystemErrorCode(FSettings->status()), keyPath));
    // The group stays open for the object's life, so every name read or written is relative to it.
    if (!parts.isEmpty()) FSettings->beginGroup(parts.join(QLatin1Char('/')));
}

TReg::~TReg() = default;

void TReg::SetSettingsFolder(const QString& folder) {
    SettingsFolderOverride = folder;
    if (folder.isEmpty()) {
        // Qt has no "reset": point it back at the XDG configuration folder.
        const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           xdg.isEmpty() ? QString::fromLocal8Bit(qgetenv("HOME")) + "/.config"
                                         : QString::fromLocal8Bit(xdg));
    }
}

QString TReg::ReadString(const QString& name, const QString& defaultValue) const {
    const QVariant value = FSettings->value(name);
    if (!value.isValid()) return defaultValue;
    // An unquoted text with commas reads back as a list in INI files; give it back as written.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1String(", "));
    return value.toString();
}

void TReg::WriteString(const QString& name, const QString& text) {
    FSettings->setValue(name, text);
    Flush(name);
}

int32_t TReg::ReadInteger(const QString& name, int32_t defaultValue) const {
    const QVariant value = FSettings->value(name);
    if (!value.isValid() || value.typeId() == QMetaType::QStringList) return defaultValue;
    bool ok = false;
    // Trailing text or overflow fails the parse: "12abc" and "3000000000" both give the default.
    const int32_t number = value.toString().trimmed().toInt(&ok);
    return ok ? number : defaultValue;
}

void TReg::WriteInteger(const QString& name, int32_t value) {
    FSettings->setValue(name, value);
    Flush(name);
}

bool TReg::ReadBool(const QString& name, bool defaultValue) const {
    // Written as 0/1; "true"/"false" from a hand-edited file are honoured too.
    const QString text = ReadString(name, QString()).trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    // Any other text goes through ReadInteger: "2" gives true, "yes" gives the default.
    return ReadInteger(name, defaultValue ? 1 : 0) != 0;
}

void TReg::WriteBool(const QString& name, bool flag) {
    WriteInteger(name, flag ? 1 : 0);
}

bool TReg::ValueExists(const QString& name) const {
    return FSettings->contains(name);
}

void TReg::DeleteKeyTree() {
    // An empty name removes everything in the open group, or the whole file when no group is open.
    FSettings->remove(QString());
    Flush(FKeyPath);
}

void TReg::Flush(const QString& valueName) {
    // The status is only known after sync writes the pending change; valueName only names the
    // failure in the message.
    FSettings->sync();
    if (FSettings->status() != QSettings::NoError)
        throw ERegistry(FormatError("Error %1 writing registry value %2",
                                    SystemErrorCode(FSettings->status()), valueName));
}

QString FolderOfPath(const QString& path) {
    // Either separator counts: "C:\a/b.mid" gives "C:\a/", "b.mid" gives an empty text.
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? QString() : path.left(cut + 1);
}

bool SaveSettings(const std::function<void()>& write,
                  const std::function<void(const QString&)>& showMessage) {
    try {
        write();
        return true;
    } catch (const ERegistry& error) {
        if (showMessage) showMessage(SettingsNotSavedText(QString::fromUtf8(error.what())));
        return false;
    }
}

QString SettingsNotSavedText(const QString& reason) {
    return TranslateText(
               "Não foi possível gravar as configurações do Vocalio: a pasta de configurações "
               "não aceita gravação (%1).\r\rA alteração vale até o programa ser fechado.")
        .arg(reason);
}

TMainSettings LoadMainSettings(const QString& programFolder) {
    TMainSettings s;
    {
        const TReg reg;
        s.ImageDir = reg.ReadString("ImageDir", QString());
        s.FirstTime = reg.ReadBool("First Time", true);
        s.BackgroundImageFile = reg.ReadString("BackgroundImageFile", QStringLiteral(" "));
        s.AlbumDir = reg.ReadString("AlbumDir", QString());
        s.OutputPortNo = reg.ReadInteger("OutputPortNo", -2);
        s.DifficultyLevel = reg.ReadInteger("DifficultyLevel", 2);
        s.MinVolumeLevel = reg.ReadInteger("MinVolumeLevel", 10000);
        s.AutoAdjustMixer = reg.ReadBool("AutoAdjustMixer", true);
        s.TVMode = reg.ReadBool("TVMode", false);
        s.PitchGuide = reg.ReadInteger("PitchGuide", 0) != 0;
    }
    // The older key is read only for values the main key lacks.
    if (s.OutputPortNo == -2 || s.AlbumDir.isEmpty()) {
        const TReg old(OldKeyPath);
        if (s.OutputPortNo == -2) s.OutputPortNo = old.ReadInteger("Output Port", -2);
        if (s.AlbumDir.isEmpty())
            s.AlbumDir = FolderOfPath(old.ReadString("Last Midi File Played", QString()));
    }
    if (s.AlbumDir.isEmpty()) {
        s.AlbumDir = WithSlash(programFolder.isEmpty() ? DefaultAlbumFolder() : programFolder);
    }
    // Only values still absent from the store are written, so a stored choice is never
    // overwritten; a failure lands in SettingsError instead of throwing.
    SaveSettings(
        [&s] {
            TReg reg;
            if (s.FirstTime) reg.WriteBool("First Time", false);
            // A port taken over from the older key, e.g. 3, is stored; -2 stays unstored, leaving
            // the first-start rule of RecognizeMidiPorts to decide.
            if (s.OutputPortNo != -2 && reg.ReadInteger("OutputPortNo", -2) == -2)
                reg.WriteInteger("OutputPortNo", s.OutputPortNo);
            if (reg.ReadString("AlbumDir", QString()).isEmpty())
                reg.WriteString("AlbumDir", s.AlbumDir);
        },
        [&s](const QString& text) { s.SettingsError = text; });
    return s;
}
