/*
 * Reads the command line in two ways. A plain scan of argv finds the help and version options
 * without any application object, and Qt's parser, run on the application, yields the song paths
 * in order.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstring>

#include "common/Utils.h"

bool AsksOnlyForTerminal(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // After "--" every argument is a song path, so a song named "-v" placed there asks for
        // nothing.
        if (std::strcmp(argument, "--") == 0) break;  // song paths from here on
        // Only exact matches count: "--versions" or "-hv" is not taken as a request here and is
        // left to Qt's parser.
        for (const char* option : {"-h", "-?", "--help", "--help-all", "-v", "--version"})
            if (std::strcmp(argument, option) == 0) return true;
    }
    return false;
}

QStringList ProcessCommandLine(const QCoreApplication& app) {
    QCoreApplication::setApplicationVersion(QStringLiteral(VOCALIO_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        TranslateText("Karaokê: toca as músicas com a letra em tempo no palco e dá nota para "
                      "quem canta."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        TranslateText("músicas"),
        TranslateText("Arquivos .kar, .mid ou .st3, reservados nessa ordem; o primeiro começa a "
                      "tocar. Com o Vocalio já aberto, as músicas vão para a fila dele."),
        TranslateText("[músicas...]"));
    parser.process(app);
    return parser.positionalArguments();
}
