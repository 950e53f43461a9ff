/*
 * Installs the program into a freedesktop desktop for the current user by reading and rewriting
 * text files under the XDG folders: the menu entry, a desktop copy, an icon, a MIME package and
 * mimeapps.list. TInstaller's toggles go through PlaceUserEntry, which writes the user's entry
 * visible or hidden or removes it, and through UpdateUserIcon, which keeps the icon only while
 * some user entry exists. Associations edit only the [Default Applications] group through
 * DefaultApplications and WithDefaultApplications, saving the replaced default in TReg first.
 * Every query rereads the files, so FProgramPath is the only state held. After each change,
 * RefreshCaches runs the desktop's cache tools when they are on $PATH.
 */
#include "common/Install.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include "common/Reg.h"
#include "common/Utils.h"

namespace {

// The order matters: FileTypeOf maps each association item to a fixed index in this table, and
// FirstRunInstall associates the types in this order.
const TFileType FileTypes[] = {
    {".st3", "application/x-st3", "Karaoke Music"},
    {".kar", "audio/x-kar", "Karaoke Music"},
    {".mid", "audio/midi", "MIDI Music"},
};

// Compared with the trimmed line, so a group header with spaces around it still matches.
const QString DefaultGroup = QStringLiteral("[Default Applications]");
// IsHiddenEntry matches this only as a whole line, with no spaces around it.
const QString NoDisplayLine = QStringLiteral("NoDisplay=true");

// The files the package installs, built into the program too.
QString BuiltInText(const QString& name) {
    QFile file(QStringLiteral(":/desktop/") + name);
    // A missing resource throws logic_error rather than EInstall, so the catch blocks for EInstall
    // in the queries do not swallow it.
    if (!file.open(QIODevice::ReadOnly)) throw std::logic_error("built-in desktop file missing");
    return QString::fromUtf8(file.readAll());
}

QString ReadTextFile(const QString& path) {
    QFile file(path);
    // A missing file reads as empty text, so having no mimeapps.list or no icon yet is the same as
    // having an empty one; only an existing file that cannot be opened throws.
    if (!file.exists()) return QString();
    if (!file.open(QIODevice::ReadOnly))
        throw EInstall(QStringLiteral("Não foi possível ler o arquivo %1").arg(path).toStdString());
    return QString::fromUtf8(file.readAll());
}

// Writes the whole file or nothing: a failure leaves the previous file as it was.
void WriteTextFile(const QString& path, const QString& text,
                   QFileDevice::Permissions permissions = {}) {
    // Builds the same exception for each of the three failure points below.
    const auto failed = [&] {
        return EInstall(
            QStringLiteral("Não foi possível gravar o arquivo %1").arg(path).toStdString());
    };
    // Parent folders are created first, because a fresh XDG tree may not have the mime/packages or
    // icons folders yet.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) throw failed();
    // QSaveFile writes to a temporary file and replaces the target only on commit, which is what
    // keeps the old file whole when something fails.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw failed();
    file.write(text.toUtf8());
    // An empty permission set keeps the default permissions; only the desktop copy passes one.
    if (permissions) file.setPermissions(permissions);
    if (!file.commit()) throw failed();
}

void RemoveFile(const QString& path) {
    // A file that is already absent is not an error, so the removal steps can run whether or not
    // the file was ever written.
    if (QFile::exists(path) && !QFile::remove(path))
        throw EInstall(
            QStringLiteral("Não foi possível apagar o arquivo %1").arg(path).toStdString());
}

bool IsGroupLine(const QString& trimmed) {
    return trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'));
}

// The key of a "key=value" line, trimmed; empty for any other line.
QString KeyOf(const QString& line) {
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // Example: "  audio/midi = a.desktop;" gives "audio/midi". A group or comment line without '='
    // gives an empty key, which never equals a MIME type or "Exec".
    return equals < 0 ? QString() : line.left(equals).trimmed();
}

QString ValueOf(const QString& line) {
    // Callers pass only lines whose KeyOf matched, so an '=' is present; everything after the
    // first '=' is the value.
    return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
}

QStringList DesktopIds(const QString& list) {
    // Example: "a.desktop;;b.desktop;" gives [a.desktop, b.desktop]; empty text gives an empty
    // list.
    return list.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

QString JoinDesktopIds(const QStringList& ids) {
    // The inverse of DesktopIds, with the trailing ';' that mimeapps.list uses: [a, b] gives
    // "a;b;". An empty list gives empty text, which WithDefaultApplications takes as removing the
    // line.
    return ids.isEmpty() ? QString() : ids.join(QLatin1Char(';')) + QLatin1Char(';');
}

QString SavedAssociationKey(const QString& extension) {
    // One settings key per extension, with its dot kept, for example "...\OldAssociations\.kar".
    return MainKeyPath + QStringLiteral("\\OldAssociations\\") + extension;
}

const TFileType* FileTypeOfExtension(const QString& extension) {
    for (const TFileType& type : FileTypes)
        if (type.Extension == extension) return &type;
    // Only the table's extensions are accepted. invalid_argument is not an EInstall, so it passes
    // through IsAssociated's catch.
    throw std::invalid_argument("unknown song file type");
}

QString CapitalExtension(const QString& extension) {
    // ".kar" becomes "KAR" for the messages.
    return extension.mid(1).toUpper();
}

// The Exec line of a desktop entry file; empty when there is none.
QString ExecOfEntry(const QString& entryText) {
    for (const QString& line : entryText.split(QLatin1Char('\n'))) {
        // Only the [Desktop Entry] group counts: the scan stops at any other group header, so an
        // Exec in an action group is never taken.
        if (IsGroupLine(line.trimmed()) && line.trimmed() != QLatin1String("[Desktop Entry]"))
            break;
        if (KeyOf(line) == QLatin1String("Exec")) return ValueOf(line);
    }
    return QString();
}

void RunIfPresent(const QString& tool, const QStringList& arguments) {
    // A tool that is not on $PATH is skipped without a word.
    const QString path = QStandardPaths::findExecutable(tool);
    if (path.isEmpty()) return;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(path, arguments);
    // The caches only speed up the desktop; a tool that fails or hangs changes nothing of ours.
    if (process.waitForStarted(5000) && !process.waitForFinished(20000)) process.kill();
    // Reaps a killed process, or returns at once when it has already finished, so the process has
    // ended before QProcess goes out of scope.
    process.waitForFinished(1000);
}

// A desktop entry string value with its escapes (\s, \n, \t, \r, \\) undone.
QString UnescapedValue(const QString& value) {
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A lone backslash at the end is kept as it is. An escaped character with no entry below
        // stands for itself: "\s" gives a space, "\\" gives "\" and "\q" gives "q".
        if (value[i] != u'\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        const QChar next = value[++i];
        text += next == u's'   ? QChar(u' ')
                : next == u'n' ? QChar(u'\n')
                : next == u't' ? QChar(u'\t')
                : next == u'r' ? QChar(u'\r')
                               : next;
    }
    return text;
}

bool IsHiddenEntry(const QString& entryText) {
    return entryText.split(QLatin1Char('\n')).contains(NoDisplayLine);
}

}  // namespace

const QString AppId = QStringLiteral(VOCALIO_APP_ID);
const QString DesktopId = AppId + QStringLiteral(".desktop");

const TFileType& FileTypeOf(TInstallItem item) {
    // StartMenu and DesktopIcon have no file type; IsChecked and Toggle call this only in their
    // default branch.
    switch (item) {
        case TInstallItem::AssociateST3:
            return FileTypes[0];
        case TInstallItem::AssociateKAR:
            return FileTypes[1];
        case TInstallItem::AssociateMID:
            return FileTypes[2];
        default:
            throw std::invalid_argument("not an association item");
    }
}

// ---- mimeapps.list ----

QString DefaultApplications(const QString& mimeAppsText, const QString& mimeType) {
    bool inDefaults = false;
    // The first matching line wins. A repeated [Default Applications] header turns the group back
    // on, so a key in a later copy of the group is found too.
    for (const QString& line : mimeAppsText.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (IsGroupLine(trimmed))
            inDefaults = trimmed == DefaultGroup;
        else if (inDefaults && KeyOf(line) == mimeType)
            return ValueOf(line);
    }
    return QString();
}

QString WithDefaultApplications(const QString& mimeAppsText, const QString& mimeType,
                                const QString& desktopIds) {
    // Dropping the empty piece after a final newline lets the join add exactly one newline back:
    // "a\n" splits into ["a", ""] and comes back as "a\n".
    QStringList lines = mimeAppsText.split(QLatin1Char('\n'));
    const bool endsWithNewline = mimeAppsText.endsWith(QLatin1Char('\n'));
    if (endsWithNewline) lines.removeLast();
    const QString newLine = mimeType + QLatin1Char('=') + desktopIds;
    bool inDefaults = false;
    qsizetype insertAt = -1;  // after the last line of the group that is not blank
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = lines[i].trimmed();
        if (IsGroupLine(trimmed)) {
            // Only the first [Default Applications] group is edited: the loop ends at the header
            // after it.
            if (inDefaults) break;
            inDefaults = trimmed == DefaultGroup;
            if (inDefaults) insertAt = i + 1;
            continue;
        }
        if (!inDefaults) continue;
        // Returns at the first match, with the line replaced in place or removed, every other line
        // untouched, and the text ending in one newline.
        if (KeyOf(lines[i]) == mimeType) {
            if (desktopIds.isEmpty())
                lines.removeAt(i);
            else
                lines[i] = newLine;
            return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        }
        // Blank lines at the group's end stay after the new line, so the blank line before the
        // next group is kept. Example: "[Default Applications]", "a=x;", "", "[Added
        // Associations]" gets the new line at index 2, just before the blank.
        if (!trimmed.isEmpty()) insertAt = i + 1;
    }
    if (!desktopIds.isEmpty()) {
        if (insertAt >= 0) {
            lines.insert(insertAt, newLine);
        } else {
            while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
            if (!lines.isEmpty()) lines.append(QString());
            lines.append(DefaultGroup);
            lines.append(newLine);
        }
    }
    if (lines.isEmpty()) return QString();
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// ---- messages ----

QString AssociatedMessage(const QString& extension) {
    return TranslateText(
               "O programa foi associado à extensão %1.\nTodos os arquivos .%1 serão abertos pelo "
               "Vocalio, como programa padrão para este tipo de arquivo.")
        .arg(extension);
}

QString DissociatedMessage(const QString& extension) {
    return TranslateText(
               "O programa foi desassociado da extensão %1.\nA associação original foi restaurada.")
        .arg(extension);
}

QString StartMenuCreatedMessage() {
    return TranslateText(
        "A entrada no menu INICIAR foi criada.\nA partir de agora você poderá abrir o Vocalio pelo "
        "menu INICIAR.");
}

QString StartMenuRemovedMessage() {
    return TranslateText("A entrada no menu INICIAR foi removida");
}

QString DesktopIconCreatedMessage() {
    return TranslateText(
        "O ícone na área de trabalho foi criado.\nA partir de agora você poderá abrir o Vocalio "
        "através de seu ícone.");
}

QString DesktopIconRemovedMessage() {
    return TranslateText("O ícone na área de trabalho foi removido.");
}

// ---- TInstaller ----

TInstaller::TInstaller(const QString& programPath)
    : FProgramPath(programPath.isEmpty() ? QCoreApplication::applicationFilePath()
                                         : QFileInfo(programPath).absoluteFilePath()) {}

QString TInstaller::StartMenuEntryPath() const {
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) +
           QLatin1Char('/') + DesktopId;
}

QString TInstaller::DesktopEntryPath() const {
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QLatin1Char('/') +
           DesktopId;
}

QString TInstaller::IconPath() const {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/icons/hicolor/scalable/apps/") + AppId + QStringLiteral(".svg");
}

QString TInstaller::MimePackagePath() const {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/mime/packages/") + AppId + QStringLiteral(".xml");
}

QString TInstaller::MimeAppsPath() const {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/mimeapps.list");
}

QString TInstaller::SystemEntryPath() const {
    // Each path found that is not the user's own entry counts as the system's, and the first one
    // is taken.
    const QString user = StartMenuEntryPath();
    for (const QString& path :
         QStandardPaths::locateAll(QStandardPaths::ApplicationsLocation, DesktopId))
        if (path != user) return path;
    return QString();
}

QString TInstaller::ExecLine(const QString& programPath) {
    // The whole path in double quotes, with ", `, $ and \ escaped; then the value's own escapes.
    QString quoted;
    for (const QChar c : programPath) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += QLatin1Char('\\');
        quoted += c;
    }
    // The second layer is the string escapes of the file format. Example: "/a$b" becomes "/a\$b"
    // in the loop above and "/a\\$b" here, so the value reads "/a\\$b" %F.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    quoted.replace(QLatin1String("\n"), QLatin1String("\\n"));
    quoted.replace(QLatin1String("\t"), QLatin1String("\\t"));
    quoted.replace(QLatin1String("\r"), QLatin1String("\\r"));
    // %F asks the desktop to pass every opened file as a separate argument.
    return QLatin1Char('"') + quoted + QStringLiteral("\" %F");
}

QString TInstaller::ProgramOfExec(const QString& exec) {
    // Undoes ExecLine's layers in reverse order: the string escapes first, then the quoting, then
    // the doubled '%'.
    const QString command = UnescapedValue(exec).trimmed();
    QString program;
    if (command.startsWith(QLatin1Char('"'))) {
        // Inside the quotes, a backslash takes the next character literally. The loop stops at the
        // first unescaped closing quote, or at the end when there is none.
        for (qsizetype i = 1; i < command.size() && command[i] != u'"'; ++i) {
            if (command[i] == u'\\' && i + 1 < command.size()) ++i;
            program += command[i];
        }
    } else {
        // An unquoted command's program is its first space-separated word: "vocalio %F" gives
        // "vocalio", which is then looked up in $PATH.
        program = command.section(QLatin1Char(' '), 0, 0);
    }
    program.replace(QLatin1String("%%"), QLatin1String("%"));
    // An absolute path is returned as it is, without checking that it exists.
    if (program.isEmpty() || program.startsWith(QLatin1Char('/'))) return program;
    return QStandardPaths::findExecutable(program);
}

QString TInstaller::DesktopEntryText(const QString& programPath, bool hidden) {
    // The user's entry names the program by its path, which the system's leaves to $PATH.
    QStringList lines = BuiltInText(DesktopId).split(QLatin1Char('\n'));
    // TryExec lines are dropped, and every Exec line, in any group, is rewritten to name
    // programPath.
    lines.removeIf([](const QString& line) { return KeyOf(line) == QLatin1String("TryExec"); });
    for (QString& line : lines)
        if (KeyOf(line) == QLatin1String("Exec")) line = "Exec=" + ExecLine(programPath);
    QString text = lines.join(QLatin1Char('\n'));
    // NoDisplay=true is appended after the last line; IsHiddenEntry later finds it as an exact
    // line.
    if (hidden) text += NoDisplayLine + QLatin1Char('\n');
    return text;
}

bool TInstaller::InstalledSystemWide() const {
    const QString entry = SystemEntryPath();
    if (entry.isEmpty()) return false;
    try {
        const QString program = ProgramOfExec(ExecOfEntry(ReadTextFile(entry)));
        const QString running = QFileInfo(FProgramPath).canonicalFilePath();
        // Both sides are canonical, so symlinks compare equal. A running path that cannot be
        // resolved gives empty text and counts as not installed.
        return !running.isEmpty() && QFileInfo(program).canonicalFilePath() == running;
    } catch (const EInstall&) {
        // A system entry that cannot be read counts as not installed instead of failing the query.
        return false;
    }
}

bool TInstaller::EntryStartsThisProgram() const {
    // Without a user entry, the system's entry decides which program the desktop ID starts.
    if (!QFile::exists(StartMenuEntryPath())) return InstalledSystemWide();
    try {
        const QString program = ProgramOfExec(ExecOfEntry(ReadTextFile(StartMenuEntryPath())));
        // The constructor made FProgramPath absolute, so both sides of the comparison are
        // absolute.
        return !program.isEmpty() && QFileInfo(program).absoluteFilePath() == FProgramPath;
    } catch (const EInstall&) {
        return false;
    }
}

bool TInstaller::IsChecked(TInstallItem item) const {
    switch (item) {
        case TInstallItem::StartMenu:
            return StartMenuShortcutExists();
        case TInstallItem::DesktopIcon:
            return DesktopShortcutExists();
        default:
            return IsAssociated(FileTypeOf(item).Extension);
    }
}

TInstallToggle TInstaller::Toggle(TInstallItem item) {
    // The new check mark is the opposite of the state read before the change. A throw from the
    // change step leaves the function without a result.
    TInstallToggle result;
    switch (item) {
        case TInstallItem::StartMenu:
            if (StartMenuShortcutExists()) {
                RemoveStartMenuShortcut();
                result = {false, StartMenuRemovedMessage()};
            } else {
                CreateStartMenuShortcut();
                result = {true, StartMenuCreatedMessage()};
            }
            break;
        case TInstallItem::DesktopIcon:
            if (DesktopShortcutExists()) {
                DeleteDesktopShortcut();
                result = {false, DesktopIconRemovedMessage()};
            } else {
                CreateDesktopShortcut();
                result = {true, DesktopIconCreatedMessage()};
            }
            break;
        default: {
            const QString extension = FileTypeOf(item).Extension;
            if (IsAssociated(extension)) {
                RestoreAssociation(extension);
                result = {false, DissociatedMessage(CapitalExtension(extension))};
            } else {
                Associate(extension);
                result = {true, AssociatedMessage(CapitalExtension(extension))};
            }
        }
    }
    return result;
}

QStringList TInstaller::FirstRunInstall() {
    QStringList failures;
    // Each step runs on its own, so a failed association does not stop the shortcuts. Any
    // std::exception, including logic_error and invalid_argument, becomes a message.
    const auto attempt = [&](auto&& step) {
        try {
            step();
        } catch (const std::exception& error) {
            failures << QString::fromStdString(error.what());
        }
    };
    for (const TFileType& type : FileTypes)
        attempt([&] {
            // Types that are already associated are left alone, so the first run does not rewrite
            // their lines or the saved previous defaults.
            if (!IsAssociated(type.Extension)) Associate(type.Extension);
        });
    attempt([&] {
        if (!StartMenuShortcutExists()) CreateStartMenuShortcut();
    });
    attempt([&] {
        if (!DesktopShortcutExists()) CreateDesktopShortcut();
    });
    return failures;
}

bool TInstaller::IsAssociated(const QString& extension) const {
    // An unknown extension throws here, outside the try.
    const TFileType& type = *FileTypeOfExtension(extension);
    try {
        const QStringList ids =
            DesktopIds(DefaultApplications(ReadTextFile(MimeAppsPath()), type.MimeType));
        // Only the first place in the list counts as ours: "ours;other;" is associated,
        // "other;ours;" is not.
        if (ids.isEmpty() || ids.front() != DesktopId) return false;
        // An entry that starts another copy of the program (this one was moved) is not ours.
        return EntryStartsThisProgram();
    } catch (const EInstall&) {
        return false;
    }
}

void TInstaller::Associate(const QString& extension) {
    const TFileType& type = *FileTypeOfExtension(extension);
    // The association names the desktop ID: its entry must start this program, out of the menu
    // when the user did not ask for it there.
    if (!InstalledSystemWide()) InstallMimePackage();
    // Keeps the entry's current menu state but marks it as needed, so an entry off the menu is
    // written hidden, with an Exec for this program.
    PlaceUserEntry(StartMenuShortcutExists(), true);

    // The text is read once and used both to find the previous default and to build the new file.
    const QString mimeApps = ReadTextFile(MimeAppsPath());
    QStringList previous = DesktopIds(DefaultApplications(mimeApps, type.MimeType));
    // Our own entry is never the "previous" default: saving it would lose the real one.
    previous.removeAll(DesktopId);
    // Only a non-empty previous default is saved; otherwise an older saved value stays.
    if (!previous.isEmpty()) {
        TReg saved(SavedAssociationKey(extension));
        saved.WriteString("InternalName", JoinDesktopIds(previous));
        saved.WriteString("ContentType", type.MimeType);
    }
    WriteTextFile(MimeAppsPath(),
                  WithDefaultApplications(mimeApps, type.MimeType, DesktopId + ';'));
    // true, because a MIME package may have been installed above.
    RefreshCaches(true);
}

void TInstaller::RestoreAssociation(const QString& extension) {
    const TFileType& type = *FileTypeOfExtension(extension);
    const TReg saved(SavedAssociationKey(extension));
    // A missing setting reads as the " " default, which trims to empty, the same as an empty saved
    // value.
    const QString previous = saved.ReadString("InternalName", " ").trimmed();
    const QString mimeApps = ReadTextFile(MimeAppsPath());
    QString restored;
    if (previous.isEmpty()) {
        // Nothing saved: take only our own name out of the line; other programs' stay.
        QStringList ids = DesktopIds(DefaultApplications(mimeApps, type.MimeType));
        ids.removeAll(DesktopId);
        restored = JoinDesktopIds(ids);
    } else {
        restored = previous;  // the saved copy stays, as the next association would save it anew
    }
    WriteTextFile(MimeAppsPath(), WithDefaultApplications(mimeApps, type.MimeType, restored));
    // A hidden entry kept only for the associations goes with the last of them.
    if (!StartMenuShortcutExists() && !AnyAssociation()) PlaceUserEntry(false, false);
    // false: the MIME package stays installed, so the MIME database needs no refresh.
    RefreshCaches(false);
}

bool TInstaller::AnyAssociation() const {
    for (const TFileType& type : FileTypes)
        if (IsAssociated(type.Extension)) return true;
    return false;
}

bool TInstaller::StartMenuShortcutExists() const {
    // With no user entry, the program is in the menu only through a system entry that starts it.
    // An empty or hidden user entry counts as off the menu.
    if (!QFile::exists(StartMenuEntryPath())) return InstalledSystemWide();
    try {
        const QString text = ReadTextFile(StartMenuEntryPath());
        return !text.isEmpty() && !IsHiddenEntry(text);
    } catch (const EInstall&) {
        return false;
    }
}

void TInstaller::CreateStartMenuShortcut() {
    PlaceUserEntry(true, true);
    RefreshCaches(false);
}

void TInstaller::RemoveStartMenuShortcut() {
    // Associated file types still name the entry: it stays, out of the menu.
    PlaceUserEntry(false, AnyAssociation());
    RefreshCaches(false);
}

bool TInstaller::DesktopShortcutExists() const {
    return QFileInfo(DesktopEntryPath()).isFile();
}

void TInstaller::CreateDesktopShortcut() {
    // Desktops start only entries that may be executed.
    WriteTextFile(DesktopEntryPath(), DesktopEntryText(FProgramPath, false),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                      QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                      QFileDevice::ExeOther);
    UpdateUserIcon();
}

void TInstaller::DeleteDesktopShortcut() {
    RemoveFile(DesktopEntryPath());
    UpdateUserIcon();
}

void TInstaller::PlaceUserEntry(bool inMenu, bool needed) {
    // Three outcomes. With a system entry, "in the menu" means no user copy and "off" means a
    // hidden copy. Without one, the entry is written when it is in the menu or needed (hidden when
    // only needed) and removed otherwise.
    if (InstalledSystemWide()) {
        // The system's entry is in the menu; the user's only hides it.
        if (inMenu)
            RemoveFile(StartMenuEntryPath());
        else
            WriteStartMenuEntry(true);
    } else if (inMenu || needed) {
        WriteStartMenuEntry(!inMenu);
    } else {
        RemoveFile(StartMenuEntryPath());
    }
    // The icon follows whichever entries are left.
    UpdateUserIcon();
}

void TInstaller::WriteStartMenuEntry(bool hidden) {
    WriteTextFile(StartMenuEntryPath(), DesktopEntryText(FProgramPath, hidden));
}

void TInstaller::UpdateUserIcon() {
    // Installed system-wide, the icon is the system's.
    if (InstalledSystemWide()) return;
    // The icon is kept while the user's entry, hidden or not, or the desktop copy exists, and is
    // removed when neither does. It is rewritten only when its content differs.
    if (QFile::exists(StartMenuEntryPath()) || DesktopShortcutExists()) {
        const QString icon = BuiltInText(AppId + QStringLiteral(".svg"));
        if (ReadTextFile(IconPath()) != icon) WriteTextFile(IconPath(), icon);
    } else {
        RemoveFile(IconPath());
    }
}

void TInstaller::InstallMimePackage() {
    const QString text = BuiltInText(AppId + QStringLiteral(".xml"));
    // Written only when the installed copy differs from the built-in one.
    if (ReadTextFile(MimePackagePath()) != text) WriteTextFile(MimePackagePath(), text);
}

void TInstaller::RefreshCaches(bool mimeTypes) const {
    if (mimeTypes)
        RunIfPresent("update-mime-database",
                     {QFileInfo(QFileInfo(MimePackagePath()).absolutePath()).absolutePath()});
    // The user's applications folder, where the menu entry lives.
    RunIfPresent("update-desktop-database", {QFileInfo(StartMenuEntryPath()).absolutePath()});
}
