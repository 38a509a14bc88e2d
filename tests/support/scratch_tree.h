#pragma once
// A temporary folder of the test's own, written file by file, and removed with everything in it when
// the object goes: the trees that a checker or a configure step is run on.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

namespace test_support {

class ScratchTree {
public:
    // `prefix` starts the folder's name (under TMPDIR, or /tmp). root() is empty when it cannot be made.
    explicit ScratchTree(const std::string& prefix)
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()))
            root_ = pattern;
    }
    ~ScratchTree()
    {
        std::error_code ignored;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ignored);
    }
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Writes `text` to `file` (a path from the root), making its folders.
    void write(const std::string& file, const std::string& text) const
    {
        std::filesystem::create_directories((root_ / file).parent_path());
        std::ofstream(root_ / file, std::ios::binary) << text;
    }
    // Writes every (file, text) pair.
    void write(const std::vector<std::pair<std::string, std::string>>& files) const
    {
        for (const auto& [file, text] : files)
            write(file, text);
    }

private:
    std::filesystem::path root_;
};

} // namespace test_support
