/*
 * Runs vocalio-info through popen, reading its standard output from the pipe and its standard
 * error from a file the shell writes. Returns both along with the exit status.
 */
#include "tests/support/ToolRun.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::filesystem::path VocalioInfoPath() {
    // Goes two levels up from the running test, then into bin: a test at build/tests/x finds
    // build/bin/vocalio-info.
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin" /
           "vocalio-info";
}

TToolRun RunVocalioInfo(const std::string& args, const std::filesystem::path& scratch,
                        const std::string& prefix) {
    const std::filesystem::path errors = scratch / "stderr.txt";
    std::string command = VocalioInfoPath().string() + " " + args + " 2>" + errors.string();
    if (!prefix.empty()) command = prefix + " " + command;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    TToolRun run;
    std::array<char, 4096> buffer;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        run.Out.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ostringstream text;
    // The file is read after pclose, once the program has ended and the file is complete.
    text << std::ifstream(errors).rdbuf();
    run.Err = text.str();
    return run;
}
