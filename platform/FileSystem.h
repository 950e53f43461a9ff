// What the album asks of the file system: a safe whole-file write, and the kind of folder an
// album lies in.
#pragma once

#include <string>
#include <string_view>

// Writes the whole file. Where the folder allows it the content goes to a new file beside the
// real one (links followed), which then replaces it, so that a failure at any point leaves the
// previous file whole; the file keeps its permissions and owner. A file the folder does not let
// us replace, or one with other names (hard links), is written in place. False on any failure.
bool WriteFileSafely(const std::string& path, std::string_view bytes);

// True when the folder lies on a CD or DVD (ISO 9660 or UDF file system).
bool IsOpticalDiscFolder(const std::string& folder);
// True when the folder is the root of a file system (a whole drive), where a scan takes longer.
bool IsFileSystemRoot(const std::string& folder);
