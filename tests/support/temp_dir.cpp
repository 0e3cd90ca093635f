/*
 * Creates a uniquely named directory with mkdtemp and deletes the whole tree on destruction.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <cerrno>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tarvik::test {

TempDir::TempDir(const std::string& name_hint) {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / (name_hint + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = name.data();
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tarvik::test
