#pragma once
// A fixture folder made for one test and removed with everything in it when
// the test ends. Removal never leaves the folder: links are removed, not
// followed, and it goes by descriptors with one folder open at a time, so it
// reaches folders at any depth.

#include <string>
#include <string_view>
#include <sys/stat.h>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + rel
    std::string operator/(std::string_view rel) const;

    // Makes the folders of `rel` (and `rel` itself); returns the full path.
    std::string folder(std::string_view rel) const;
    // Writes a file (making its folders); returns the full path.
    std::string file(std::string_view rel, std::string_view content = {}) const;
    // Sets a file's last-write time (seconds since the epoch).
    void setTime(std::string_view rel, long long seconds) const;
    // Makes `depth` folders named `part` one inside the other under `rel`
    // (made first; empty for the fixture folder itself) and writes `name` in
    // the deepest. Made through descriptors, so that the whole path may pass
    // the system's path limit. Returns the file's full path; `st`, when
    // given, receives what the system shows of the file.
    std::string deepFile(std::string_view rel, std::string_view part, int depth,
                         std::string_view name, std::string_view content = {},
                         struct stat* st = nullptr) const;

private:
    std::string path_;
};

// Whole content of a file, or empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
