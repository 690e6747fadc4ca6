// The manual page and --help must describe the same command line: each
// option of the usage text has an entry of its own under OPTIONS, the page
// names no option that the usage text lacks, and both name the program's
// own environment variables alike.

#include "app/Cli.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using Words = std::set<std::string>;

// Roff source as plain text: \- is a dash, font changes and quotes go, and
// each request line loses its request name.
std::string PlainRoff(const std::string& roff) {
    std::string out;
    std::istringstream in(roff);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".\\\"", 0) == 0)
            continue; // a comment
        if (!line.empty() && line[0] == '.') {
            const auto space = line.find(' ');
            line = space == std::string::npos ? "." + line.substr(1) : line.substr(space + 1);
        }
        line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
        line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
        line = std::regex_replace(line, std::regex("\""), "");
        out += line + "\n";
    }
    return out;
}

// The options (-x, --word) that a text names.
Words Options(const std::string& text) {
    Words words;
    const std::regex option(R"((^|[\s\[|(])(--?[A-Za-z0-9][A-Za-z0-9-]*))");
    for (std::sregex_iterator i(text.begin(), text.end(), option), end; i != end; ++i)
        words.insert((*i)[2]);
    return words;
}

// The program's own environment variables that a text names.
Words Variables(const std::string& text) {
    Words words;
    const std::regex variable(R"(SONIVUE_[A-Z0-9_]+)");
    for (std::sregex_iterator i(text.begin(), text.end(), variable), end; i != end; ++i)
        words.insert(i->str());
    return words;
}

// The part of a manual page under `.SH <name>`, up to the next heading.
std::string Section(const std::string& roff, const std::string& name) {
    const std::string heading = ".SH " + name + "\n";
    const auto begin = roff.find(heading);
    if (begin == std::string::npos)
        return {};
    const auto end = roff.find("\n.SH ", begin + heading.size());
    return roff.substr(begin + heading.size(), end == std::string::npos
                                                   ? std::string::npos
                                                   : end + 1 - begin - heading.size());
}

// The first option of each item (the line after .TP) of a section.
Words ItemOptions(const std::string& section) {
    Words words;
    std::istringstream in(section);
    bool item = false;
    for (std::string line; std::getline(in, line);) {
        if (item) {
            const std::string text = PlainRoff(line);
            std::smatch m;
            if (std::regex_search(text, m, std::regex(R"(^\s*(--?[A-Za-z0-9][A-Za-z0-9-]*))")))
                words.insert(m[1]);
        }
        item = line.rfind(".TP", 0) == 0;
    }
    return words;
}

std::string ManPage() {
    return ReadFileBytes(std::string(SONIVUE_SOURCE_DIR) + "/data/sonivue.1");
}

} // namespace

TEST(ManPage, ListsTheOptionsAndVariablesOfTheUsageText) {
    const std::string page = ManPage();
    ASSERT_FALSE(page.empty());
    const std::string usage = UsageText();
    const Words helpOptions = Options(usage);
    ASSERT_GE(helpOptions.size(), 9u); // the parse finds what the usage text offers

    const std::string options = Section(page, "OPTIONS");
    ASSERT_FALSE(options.empty());
    EXPECT_EQ(ItemOptions(options), helpOptions) << "an option without an entry of its own";
    EXPECT_EQ(Options(PlainRoff(Section(page, "SYNOPSIS"))), helpOptions);
    EXPECT_EQ(Options(PlainRoff(page)), helpOptions) << "the page names an option --help lacks";
    EXPECT_EQ(Variables(PlainRoff(Section(page, "ENVIRONMENT"))), Variables(usage));
}
