/*
 * Creates a uniquely named folder under the system temp directory on construction and deletes it
 * with everything inside on destruction. write places a file in it, creating any parent folders,
 * and read returns a file's whole contents. Copying is disabled so only one object ever removes
 * the folder.
 */
#pragma once
// A fresh temporary folder per test, removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarvolen::core::startup::testing {

class TestFolder {
  public:
    TestFolder() {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable buffer
        // ending in those six characters.
        std::string tmpl = (std::filesystem::temp_directory_path() / "tarvolen-startup-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TestFolder() {
        std::error_code ec;
        // Owner rights are added back first so remove_all can still enter and delete a folder
        // whose permissions were stripped; errors go to ec so the destructor never throws.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::filesystem::path write(const std::string& name, const std::string& content) const {
        const auto file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when its path is returned.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    std::filesystem::path path_;
};

}  // namespace tarvolen::core::startup::testing
