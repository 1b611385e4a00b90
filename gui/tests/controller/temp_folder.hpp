// A private folder for one test, removed with everything in it at the end, and the folder the
// browsing tests list: folders and files, a link to a folder, a dot file, a name that is not
// valid UTF-8, names differing only in case, a name with an accented initial and a pipe.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace noctavel_gui::test {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "noctavel-browse-XXXXXX").native();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view relative) const { return m_path / relative; }

    std::filesystem::path folder(std::string_view relative) const {
        std::filesystem::create_directories(*this / relative);
        return *this / relative;
    }
    std::filesystem::path file(std::string_view relative, std::size_t size = 0) const {
        std::ofstream(*this / relative, std::ios::binary) << std::string(size, 'x');
        return *this / relative;
    }
    std::filesystem::path link(std::string_view relative, std::string_view target) const {
        std::filesystem::create_symlink(std::string(target), *this / relative);
        return *this / relative;
    }
    std::filesystem::path pipe(std::string_view relative) const {
        if (::mkfifo((*this / relative).c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        return *this / relative;
    }

private:
    std::filesystem::path m_path;
};

// The folder that the browsing tests list.
struct BrowsingFolder : TempFolder {
    BrowsingFolder() {
        folder("docs/photos");
        file("docs/rapport.pdf", 1536);
        file("docs/notes.txt", 3);
        folder("alpha");
        folder("Beta");
        file("b.txt", 1536);
        file("A.txt", 1);
        file("a.txt", 2);
        file("éclair.txt", 1024);
        file("zèbre.md", 0);
        file("README", 1023);
        file(".cache", 10);
        file("bad\xff.bin", 5);
        link("lien", "alpha");
        pipe("tube");
    }
};

}  // namespace noctavel_gui::test
