// vocalio-info: inspects songs (and, through further modes, albums and karaoke data) from the
// command line, for people, scripts and tests. Needs no display and no sound.

#include <iostream>
#include <string>
#include <vector>

#include "tools/vocalio-info/InfoMode.h"

namespace {

void PrintUsage(std::ostream& out) {
    out << "usage: vocalio-info [MODE] ARGS...\n"
           "  vocalio-info --help | --version\n";
    for (const TInfoMode& mode : InfoModes())
        out << "  vocalio-info " << mode.Usage << "\n      " << mode.Description << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        PrintUsage(std::cerr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        PrintUsage(std::cout);
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "vocalio-info " VOCALIO_VERSION "\n";
        return 0;
    }
    const bool optionGiven = args[0].starts_with("--");
    const std::string option = optionGiven ? args[0] : std::string();
    for (const TInfoMode& mode : InfoModes()) {
        if (mode.Option == option)
            return mode.Run(
                std::vector<std::string>(args.begin() + (optionGiven ? 1 : 0), args.end()));
    }
    std::cerr << "vocalio-info: unknown option " << option << '\n';
    PrintUsage(std::cerr);
    return 2;
}
