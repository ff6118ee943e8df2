/*
 * Ties a uniquely named temporary folder to an object's lifetime.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>

namespace clash::test {

TempDir::TempDir()
{
    // mkdtemp replaces the X's in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "clash-test-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
}

TempDir::~TempDir()
{
    // Taking an error code keeps the destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& text) const
{
    const auto file = m_path / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return file;
}

} // namespace clash::test
