#pragma once
// Profile files (INI files): read-only access with the profile service's rules.
//
// A profile is lines of section headers in square brackets and lines of the
// form key=value. Lines end with LF or CR LF. Section and key names match
// without regard to letter case (Latin and Greek letters); blanks (spaces and
// tabs) around a section name, a key and a value are dropped; a value wrapped
// in a pair of matching quotes (" or ') loses them; a value is read up to
// ProfileValueMax characters. Lines outside any section, lines without "=" and
// lines starting with ";" are no entries. When a key occurs more than once in
// a section (or a section more than once), the first occurrence holds.
//
// Encoding: the file's bytes are UTF-8 when they are valid UTF-8 (a leading
// byte-order mark is dropped), otherwise code page 1253 (Greek, the encoding of
// older language files). Everything given out is UTF-8.
//
// A missing, unreadable or oversized file (over ProfileFileMax bytes) reads as
// empty: every read gives its default.
//
// Thread: any. A ProfileFile is immutable once loaded.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {

inline constexpr std::size_t ProfileValueMax = 1023;            // characters
inline constexpr std::size_t ProfileFileMax = 16 * 1024 * 1024; // bytes

class ProfileFile {
public:
    ProfileFile() = default; // empty
    // Loads the file at `path` (UTF-8 path).
    explicit ProfileFile(const std::string& path);
    // A profile from the bytes of a file.
    static ProfileFile FromBytes(std::string_view bytes);

    // The value of `key` in `section`, or `def` when there is none. Blanks
    // around `key` do not count.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;

    bool empty() const { return values_.empty(); }

private:
    // folded section + '\n' + folded key -> value
    std::unordered_map<std::string, std::string> values_;
};

// A text file's bytes to UTF-8 by the rule above.
std::string DecodeProfileText(std::string_view bytes);

} // namespace platform
