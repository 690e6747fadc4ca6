/*
 * Turns the bytes of an INI file into a flat map and answers lookups from it. Loading decodes the
 * whole text to UTF-8 first, then parses it line by line. Parsing and ReadString both build their
 * keys with MapKey, so a change to its folding or trimming reaches both sides together.
 */
#include "Profile.h"

#include "SmallFile.h"
#include "TextCodec.h"

namespace platform {

namespace {

std::string MapKey(std::string_view section, std::string_view key) {
    std::string k = FoldCase(TrimBlanks(section));
    // Names from the file cannot contain a line feed, so "ab" + "c" and "a" + "bc" stay distinct
    // keys.
    k.push_back('\n');
    k += FoldCase(TrimBlanks(key));
    return k;
}

} // namespace

std::string DecodeProfileText(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    return IsValidUtf8(bytes) ? std::string(bytes) : Cp1253ToUtf8(bytes);
}

ProfileFile::ProfileFile(const std::string& path) {
    std::string bytes;
    if (ReadSmallFile(path, ProfileFileMax, bytes) == 0)
        *this = FromBytes(bytes);
}

ProfileFile ProfileFile::FromBytes(std::string_view bytes) {
    ProfileFile profile;
    const std::string text = DecodeProfileText(bytes);
    std::string_view rest = text;
    bool inSection = false;
    std::string section;
    while (!rest.empty()) {
        const auto eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
        line = TrimBlanks(line);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            // A header without "]" ends the current section, so the entries after it are skipped
            // and do not land in the previous one.
            inSection = close != std::string_view::npos;
            if (inSection)
                section = std::string(line.substr(1, close - 1));
            continue;
        }
        // The first "=" splits the line: "a=b=c" gives key "a" and value "b=c".
        const auto eq = line.find('=');
        if (!inSection || eq == std::string_view::npos)
            continue;
        std::string_view value = TrimBlanks(line.substr(eq + 1));
        // Blanks were trimmed before this, so those inside the quotes survive. A lone quote is
        // kept, as it has no partner.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        value = FirstCodePoints(value, ProfileValueMax);
        // try_emplace leaves an existing entry alone, which makes the first occurrence hold.
        profile.values_.try_emplace(MapKey(section, line.substr(0, eq)), value);
    }
    return profile;
}

std::string ProfileFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view def) const {
    const auto it = values_.find(MapKey(section, key));
    return it == values_.end() ? std::string(def) : it->second;
}

} // namespace platform
