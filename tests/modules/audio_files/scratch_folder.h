#pragma once
// A temporary folder of the test's own that stands in as the user's data folder (XDG_DATA_HOME)
// while the object lives; removed with everything in it afterwards.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace audio_file_test {

class ScratchFolder {
public:
    ScratchFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tw-audio-files-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            saved_ = old;
        ::setenv("XDG_DATA_HOME", path_.c_str(), 1);
    }
    ~ScratchFolder()
    {
        if (saved_)
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string recordings() const { return path_ + "/Quillory/Tinewood/Recordings"; }
    std::string samples() const { return path_ + "/Quillory/Tinewood/Samples"; }

private:
    std::string path_;
    std::optional<std::string> saved_;
};

} // namespace audio_file_test
