/*
 * Creates a unique folder by letting mkdtemp rewrite the XXXXXX inside m_dir, and removes it in
 * the destructor.
 */
#include "tests/support/temp_db.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <stdlib.h>

TTempDir::TTempDir(const std::string& prefix)
    : m_dir((std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string())
{
    if (::mkdtemp(m_dir.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder " + m_dir + ": " + std::strerror(errno));
}

TTempDir::~TTempDir()
{
    // This overload reports a failed removal in `ec` instead of throwing from a destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

TTempDb::TTempDb(const std::string& name) : TTempDir("ger17900-db"), m_file(Path(name)) {}
