#pragma once

#include <filesystem>
#include <string>

// Runs the vocalio-info program built beside the tests (build/bin) as a shell command and keeps
// what it printed and how it ended.
struct TToolRun {
    int Status = -1;  // exit status; -1 when it did not exit normally
    std::string Out;
    std::string Err;
};

std::filesystem::path VocalioInfoPath();

// `args` is appended to the command line as it stands (quote paths with spaces). `prefix` goes
// before the program (e.g. "env -u DISPLAY"). Standard error passes through a file in `scratch`.
TToolRun RunVocalioInfo(const std::string& args, const std::filesystem::path& scratch,
                        const std::string& prefix = "");
