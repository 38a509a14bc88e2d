#pragma once
// Small file helpers of the standalone tests. Test thread.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace standalone_test {

// The whole file as bytes; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace standalone_test
