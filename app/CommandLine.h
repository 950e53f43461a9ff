#pragma once

// The program's command line: the songs to reserve, and the options a terminal user expects of
// any program (--help, --version), answered as the manual page vocalio(1) documents them.

#include <QStringList>

class QCoreApplication;

// Whether the command line asks for --help or --version. Those are answered on the terminal alone:
// the caller makes no display connection, window or sound stream for them.
bool AsksOnlyForTerminal(int argc, char* argv[]);

// Reads the application's arguments (Qt's own options already taken out). --help and --version
// print their answer and end the process with 0; an unknown option prints the error and ends it
// with 1. Returns the song paths, in order.
QStringList ProcessCommandLine(const QCoreApplication& app);
