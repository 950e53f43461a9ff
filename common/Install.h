#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

// Puts the program into the desktop, the freedesktop way, for the current user only (never root):
//
// - the menu entry: "<AppId>.desktop" in $XDG_DATA_HOME/applications. It is also the desktop ID
//   that the file associations name, so an entry that the user took off the menu stays in place,
//   hidden (NoDisplay=true), while a file type is still associated with it;
// - an executable copy of the entry in the desktop folder;
// - the program's icon in $XDG_DATA_HOME/icons, for those two;
// - the song types: a MIME package in $XDG_DATA_HOME/mime/packages that defines ".st3" and a
//   ".kar" type of its own (the shared database files ".kar" under audio/midi together with
//   ".mid"; a higher glob weight sets it apart), and ".mid" as audio/midi;
// - the default application of each type in $XDG_CONFIG_HOME/mimeapps.list. The user's previous
//   default is kept in the settings under "OldAssociations\<extension>" and put back when the
//   association is switched off; lines of other programs are never touched.
//
// Installed system-wide (a package), the system's entry of the same desktop ID starts this
// program and is already in the menu, with the icon and the MIME package beside it. The user's
// entry then only overrides it: taking the program off the menu writes a hidden copy, putting it
// back removes that copy, and the associations name the system's entry. So the menu never shows
// the program twice.
//
// The desktop's caches (update-mime-database, update-desktop-database) are refreshed when those
// tools are installed.

// A file that cannot be written; the text says which, in Portuguese, for the user.
class EInstall : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The program's identity on the desktop ("br.com.vocalio.Vocalio"): the name of its icon, of its
// MIME package and of its software-centre data.
extern const QString AppId;
// The desktop ID everywhere: file name of the menu entry (the system's and the user's) and of the
// desktop copy, and the application named in mimeapps.list.
extern const QString DesktopId;

// The items of the installation submenu.
enum class TInstallItem { StartMenu, DesktopIcon, AssociateST3, AssociateKAR, AssociateMID };

struct TFileType {
    QString Extension;  // with its dot, lower case: ".kar"
    QString MimeType;
    QString Description;
};
// The song types the program opens: ".st3", ".kar", ".mid".
const TFileType& FileTypeOf(TInstallItem item);

// What a click on an installation item did: the item's new check mark and the message for the
// user (shown only when this is not the first run).
struct TInstallToggle {
    bool Checked = false;
    QString Message;
};

class TInstaller {
  public:
    // programPath: the program the entries start; empty = the running program.
    explicit TInstaller(const QString& programPath = QString());

    // Whether the item's check mark is on: the association is ours, the entry is in the menu,
    // the icon is on the desktop.
    bool IsChecked(TInstallItem item) const;
    // Switches the item on or off (InstalacaoNoWindowsClick). Throws EInstall when a file
    // cannot be written.
    TInstallToggle Toggle(TInstallItem item);

    // The first start: switches on silently whatever is off. A file that cannot be written is
    // skipped: start-up goes on. Returns the messages of what failed (for no one to read but a
    // test; the program keeps quiet on its first start).
    QStringList FirstRunInstall();

    // The pieces, for the menu's check marks and for tests.
    bool IsAssociated(const QString& extension) const;
    void Associate(const QString& extension);
    // Puts the saved default back, or removes our own line when none was saved.
    void RestoreAssociation(const QString& extension);
    bool StartMenuShortcutExists() const;
    void CreateStartMenuShortcut();
    void RemoveStartMenuShortcut();
    bool DesktopShortcutExists() const;
    void CreateDesktopShortcut();
    void DeleteDesktopShortcut();

    // Whether the system's entry of the desktop ID (in $XDG_DATA_DIRS) starts this program.
    bool InstalledSystemWide() const;

    // Where things go (the XDG folders of this moment).
    QString StartMenuEntryPath() const;
    QString DesktopEntryPath() const;
    QString IconPath() const;
    QString MimePackagePath() const;
    QString MimeAppsPath() const;
    const QString& ProgramPath() const { return FProgramPath; }

    // The menu entry's text for the program at programPath: the system's entry with that program
    // in Exec; hidden adds NoDisplay=true.
    static QString DesktopEntryText(const QString& programPath, bool hidden);
    // The desktop entry's Exec value: the program quoted as the entry format asks, then %F.
    static QString ExecLine(const QString& programPath);
    // The program an Exec value starts, unquoted; a bare name is looked up in $PATH. Empty when
    // there is none.
    static QString ProgramOfExec(const QString& exec);

  private:
    // The user's entry: in the menu, kept hidden for the file types (needed), or gone.
    void PlaceUserEntry(bool inMenu, bool needed);
    bool EntryStartsThisProgram() const;
    QString SystemEntryPath() const;
    void WriteStartMenuEntry(bool hidden);
    void UpdateUserIcon();
    bool AnyAssociation() const;
    void InstallMimePackage();
    void RefreshCaches(bool mimeTypes) const;

    QString FProgramPath;
};

// The messages of the installation submenu; extension is "ST3", "KAR" or "MID".
QString AssociatedMessage(const QString& extension);
QString DissociatedMessage(const QString& extension);
QString StartMenuCreatedMessage();
QString StartMenuRemovedMessage();
QString DesktopIconCreatedMessage();
QString DesktopIconRemovedMessage();

// The default application of a MIME type in a mimeapps.list text ("" when none), and the text with
// it changed: desktopIds empty removes the line. Every other line stays as it was.
QString DefaultApplications(const QString& mimeAppsText, const QString& mimeType);
QString WithDefaultApplications(const QString& mimeAppsText, const QString& mimeType,
                                const QString& desktopIds);
