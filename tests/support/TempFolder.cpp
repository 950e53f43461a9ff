/*
 * Makes a uniquely named folder with mkdtemp and, when the object goes, removes it with all it
 * holds, ignoring errors there.
 */
#include "tests/support/TempFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

TTempFolder::TTempFolder(const std::string& prefix, const std::filesystem::path& parent) {
    // mkdtemp fills in the six X's in place, so the pattern must be a writable string; afterwards
    // it holds the folder's path.
    std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " +
                                 std::strerror(errno));
    Folder = pattern;
}

TTempFolder::~TTempFolder() {
    std::error_code ignored;  // a destructor must not throw; a leftover folder is harmless
    std::filesystem::remove_all(Folder, ignored);
}
