#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// One Vocalio per user. The first instance holds a lock file in the user's runtime folder for its
// whole life (the kernel lets go of it when the process ends, however it ends) and, once its stage
// is ready, listens on a local socket beside it. A later instance waits for that socket, hands its
// song paths over as one "path*path*" text (UTF-8, absolute paths) and ends.

// Runs before any window, once the application object exists. `arguments` are the command line's
// song paths, without the program's name. True: go on starting (this is the first instance, or
// the user chose to run anyway after the wait for the first one ran out). False: the songs were
// handed over (or the user gave up): the caller ends the process at once with status 0.
// `waitBudgetMs` is how long to wait for the first instance to become ready.
bool RunInstanceGuard(const QStringList& arguments, int waitBudgetMs = 20000);

// Starts taking hand-offs; called when the stage is first shown. onHandOff gets the paths of each
// hand-off (none: the program was started again without songs) on the GUI thread, once the
// socket's own signal is over, and the sender is answered (and may end) only after it returns.
// Only the instance that holds the lock listens; an instance started anyway beside a running one
// does not. The listener lives as long as `owner`.
void AcceptHandOffs(QObject* owner, std::function<void(const QStringList& paths)> onHandOff);

// The hand-off's text: each path followed by "*"; a "*" or a backslash within a path is written
// after a backslash.
QString HandOffText(const QStringList& paths);
QStringList HandOffPaths(const QString& text);
