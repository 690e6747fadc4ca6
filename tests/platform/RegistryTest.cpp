/*
 * Writes and reads registry values through a text store in a temporary folder and checks both the
 * values that come back and the exact text on disk. The fixture points XDG_CONFIG_HOME at its own
 * folder before a test body runs, and the library finds its store from there. Tests either let
 * WriteRegistryValue make the store or place a prepared one with writeStore, then read with a
 * default whose kind selects how the stored data is taken. The later tests cover failure and
 * sharing: damaged stores, special files, links at the lock's name and several processes writing
 * at once.
 */
#include "platform/Registry.h"
#include "support/BadInput.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Holds the path below the root only; the root is a separate argument and becomes the first part
// of the section name in the store.
const std::string kKey = "Software\\Talvex\\Sonivue";

// Points the store at a fixture folder for one test.
class Registry : public testing::Test {
protected:
    // Built from the fixture's own folder and not from RegistryFilePath, so it keeps pointing
    // there when a test changes the environment.
    std::string storePath() const { return config_ / "sonivue/registry.reg"; }
    std::string storeText() const { return ReadFileBytes(storePath()); }
    void writeStore(std::string_view text) const { config_.file("sonivue/registry.reg", text); }
    // Lists the names next to the store, which shows leftover temporary files and copies kept of
    // bad stores. It throws if the folder does not exist yet.
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(config_ / "sonivue"))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting lets the tests compare whole lists and index
        // into them.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must be declared before store_, whose initializer uses its path; members are set up in the
    // order of their declaration.
    TempDir config_;
    ScopedEnv store_{"XDG_CONFIG_HOME", config_.path().c_str()};
};

// Runs a callable and gives the text of the ERegistryException it throws, so a test can compare
// the whole message.
constexpr auto ErrorOf = &WhatThrown<ERegistryException>;

} // namespace

TEST_F(Registry, EveryKindIsStoredWithItsTypeAndReadBack) {
    struct Case {
        const char* name;
        RegValue written;
        const char* line; // as stored; nullptr when nothing is stored
        // The kind of the default decides how the stored data is read. Its value differs from the
        // expected one in every row but the last, so falling back to the default would be noticed.
        RegValue def;
        // Can differ in kind from what was written: small integers and RegNoValue come back as
        // 32-bit integers, and a float comes back as a double.
        RegValue read;
    };
    // Integers are stored as eight hex digits in two's complement, so -2 becomes fffffffe.
    // Eight-byte kinds are stored lowest byte first: 12345678 is 0xbc614e and becomes 4e,61,bc and
    // five zeros. A text with a line break cannot stand between quotes on one line, so it is
    // stored as hex(1) with its bytes and no closing zero.
    const Case cases[] = {
        {"int", std::int32_t{42}, "\"int\"=dword:0000002a", std::int32_t{0}, std::int32_t{42}},
        {"neg", std::int32_t{-1}, "\"neg\"=dword:ffffffff", std::int32_t{0}, std::int32_t{-1}},
        {"byte", std::uint8_t{200}, "\"byte\"=dword:000000c8", std::uint8_t{0}, std::int32_t{200}},
        {"short", std::int16_t{-2}, "\"short\"=dword:fffffffe", std::int16_t{0}, std::int32_t{-2}},
        {"none", RegNoValue{}, "\"none\"=dword:00000000", RegNoValue{}, std::int32_t{0}},
        {"yes", true, "\"yes\"=dword:00000001", false, true},
        {"no", false, "\"no\"=dword:00000000", true, false},
        {"double", 1.5, "\"double\"=hex:00,00,00,00,00,00,f8,3f", 0.0, 1.5},
        {"single", 0.25f, "\"single\"=hex:00,00,00,00,00,00,d0,3f", 0.0f, 0.25},
        {"money", RegCurrency{12345678}, "\"money\"=hex:4e,61,bc,00,00,00,00,00", RegCurrency{},
         RegCurrency{12345678}},
        {"when", RegDateTime{45000.75}, "\"when\"=hex:00,00,00,00,18,f9,e5,40", RegDateTime{},
         RegDateTime{45000.75}},
        {"language", std::string("English"), "\"language\"=\"English\"", std::string("x"),
         std::string("English")},
        {"greek", std::string("\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac"),
         "\"greek\"=\"\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac\"",
         std::string(),
         std::string("\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac")},
        {"quote", std::string("a\"b\\c"), "\"quote\"=\"a\\\"b\\\\c\"", std::string(),
         std::string("a\"b\\c")},
        {"empty", std::string(), "\"empty\"=\"\"", std::string("default"), std::string()},
        {"two lines", std::string("a\nb"), "\"two lines\"=hex(1):61,0a,62", std::string(),
         std::string("a\nb")},
        {"other", RegUnsupported{}, nullptr, RegUnsupported{}, RegUnsupported{}},
    };
    // Everything is written before anything is checked, so each write must also carry over the
    // values stored by those before it.
    for (const Case& c : cases)
        WriteRegistryValue(RegRoot::CurrentUser, kKey, c.name, c.written);
    const std::string text = storeText();
    // rfind with position 0 can match only at the very start, so this tests that the store begins
    // with the header and the section.
    EXPECT_EQ(text.rfind("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Talvex\\Sonivue]\n", 0), 0u)
        << text;
    for (const Case& c : cases) {
        // The line break added to the search text makes the stored line end where expected; a
        // longer value with the same beginning does not match.
        if (c.line)
            EXPECT_NE(text.find(std::string(c.line) + "\n"), std::string::npos) << c.line << "\n"
                                                                                << text;
        else
            EXPECT_EQ(text.find(c.name), std::string::npos) << text;
        EXPECT_EQ(ReadRegistryValue(RegRoot::CurrentUser, kKey, c.name, c.def), c.read) << c.name;
    }
    // One write never leaves a temporary file behind.
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"registry.lock", "registry.reg"}));
}

// The default's kind is a demand on the stored type, and a mismatch throws instead of giving the
// default. Sizes count too: a floating, date or currency value needs exactly eight bytes, so four
// and nine are refused, and an integer needs four.
TEST_F(Registry, StoredTypeMustFitTheDefaultsKind) {
    writeStore("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Talvex\\Sonivue]\n"
               "\"dword\"=dword:00000007\n"
               "\"text\"=\"seven\"\n"
               "\"expand\"=hex(2):25,48,4f,4d,45,25,00\n"
               "\"bin4\"=hex:01,02,03,04\n"
               "\"bin8\"=hex:00,00,00,00,00,00,f0,3f\n"
               "\"bin9\"=hex:00,00,00,00,00,00,f0,3f,00\n"
               "\"hexdword\"=hex(4):05,00,00,00\n"
               "\"short dword\"=hex(4):05,00\n"
               "\"qword\"=hex(b):01,00,00,00,00,00,00,00\n"
               "\"multi\"=hex(7):61,00,00\n");
    struct Case {
        const char* name;
        RegValue def;
        std::optional<RegValue> read; // nullopt: "Invalid data type"
    };
    const std::string s;
    // In "bin8" the bytes f0,3f at the high end make the double 1.0. The hex(4) bytes 05,00,00,00
    // are read lowest first and give 5. The zero that ends "expand" is not part of its text. A
    // default of RegUnsupported is given back as it is, whatever the store holds.
    const Case cases[] = {
        {"dword", std::int32_t{0}, std::int32_t{7}},
        {"dword", true, true},
        {"dword", s, std::nullopt},
        {"dword", 0.0, std::nullopt},
        {"text", s, std::string("seven")},
        {"text", std::int32_t{0}, std::nullopt},
        {"text", false, std::nullopt},
        {"text", RegUnsupported{}, RegUnsupported{}},
        {"expand", s, std::string("%HOME%")}, // read as it stands, not expanded
        {"bin4", 0.0, std::nullopt},
        {"bin4", std::int32_t{0}, std::nullopt},
        {"bin8", 0.0, 1.0},
        {"bin8", RegDateTime{}, RegDateTime{1.0}},
        {"bin8", s, std::nullopt},
        {"bin9", RegCurrency{}, std::nullopt},
        {"hexdword", std::int32_t{0}, std::int32_t{5}},
        {"short dword", std::int32_t{0}, std::nullopt},
        {"qword", std::int32_t{0}, std::nullopt},
        {"multi", s, std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.read) {
            EXPECT_EQ(ReadRegistryValue(RegRoot::CurrentUser, kKey, c.name, c.def), *c.read)
                << c.name;
        } else {
            // The message is compared in full, so it must name the value that was asked for.
            EXPECT_EQ(
                ErrorOf([&] { ReadRegistryValue(RegRoot::CurrentUser, kKey, c.name, c.def); }),
                "Invalid data type for '" + std::string(c.name) + "'")
                << c.name;
        }
    }
}

// Key paths and value names are matched without letter case, and a backslash at either end of a
// key path makes no difference. The current user's and the machine's values stay apart even under
// the same key and name.
TEST_F(Registry, KeysNamesAndRoots) {
    const RegValue def = std::string("default");
    EXPECT_EQ(ReadRegistryValue(RegRoot::CurrentUser, kKey, "language", def), def); // no store
    WriteRegistryValue(RegRoot::CurrentUser, kKey, "Language", std::string("English"));
    WriteRegistryValue(RegRoot::LocalMachine, kKey, "language", std::string("machine"));
    // 7 is no known root, and the write must neither fail nor get a section name of its own. The
    // stored text is checked for this further down.
    WriteRegistryValue(static_cast<RegRoot>(7), "Software\\Other", "n", std::int32_t{1});
    // Reaches the value written as "Language" above, through another spelling of both key and
    // name. It must replace that value, not add a second one.
    WriteRegistryValue(RegRoot::CurrentUser, "\\" + kKey + "\\", "LANGUAGE",
                       std::string("Deutsch"));
    // An empty name stands for the key's unnamed value, which the store writes as @ without
    // quotes.
    WriteRegistryValue(RegRoot::CurrentUser, kKey, "", std::string("unnamed"));

    struct Case {
        RegRoot root;
        std::string key;
        const char* name;
        RegValue read;
    };
    const Case cases[] = {
        {RegRoot::CurrentUser, kKey, "language", std::string("Deutsch")}, // replaced in place
        {RegRoot::CurrentUser, "software\\TALVEX\\sonivue", "lAnGuAgE", std::string("Deutsch")},
        {RegRoot::LocalMachine, kKey, "language", std::string("machine")},
        {RegRoot::CurrentUser, "Software\\Other", "n", std::string("default")}, // not text
        {RegRoot::CurrentUser, "Software\\Missing", "language", std::string("default")},
        {RegRoot::CurrentUser, kKey, "missing", std::string("default")},
        {RegRoot::CurrentUser, kKey, "", std::string("unnamed")},
    };
    for (const Case& c : cases) {
        // "n" holds an integer, so reading it with the text default would throw; this row uses an
        // integer default and leaves its read column unused.
        if (std::string(c.name) == "n")
            EXPECT_EQ(ReadRegistryValue(c.root, c.key, c.name, std::int32_t{0}),
                      RegValue(std::int32_t{1}));
        else
            EXPECT_EQ(ReadRegistryValue(c.root, c.key, c.name, def), c.read)
                << c.key << " " << c.name;
    }
    const std::string text = storeText();
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Other]\n\"n\"=dword:00000001\n"),
              std::string::npos)
        << text; // an unknown root is the current user's
    // The value is the new one but the name keeps the spelling of the first write.
    EXPECT_NE(text.find("\"Language\"=\"Deutsch\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("@=\"unnamed\"\n"), std::string::npos) << text;
}

// Each failure is followed by a look at the disk: an exception alone would not show that the old
// content survived.
TEST_F(Registry, FailedWritesLeaveTheStoreAsItWas) {
    WriteRegistryValue(RegRoot::CurrentUser, kKey, "language", std::string("English"));
    const std::string before = storeText();
    const std::string fail = "Failed to set data for '";
    // A line break in a name is refused, and the message carries the name unchanged, line break
    // included.
    EXPECT_EQ(ErrorOf([] { WriteRegistryValue(RegRoot::CurrentUser, kKey, "bad\nname", true); }),
              fail + "bad\nname'");
    // Here the key path is at fault, yet the message names the value, since that is the only name
    // it has room for.
    EXPECT_EQ(ErrorOf([] { WriteRegistryValue(RegRoot::CurrentUser, "Soft\x01ware", "n", true); }),
              fail + "n'");
    EXPECT_EQ(storeText(), before);

    // The store's place is taken by a folder: nothing is replaced.
    fs::remove(storePath());
    // The folder is given something inside it, so the check below also notices a write that clears
    // the folder away to make room.
    config_.folder("sonivue/registry.reg/inside");
    EXPECT_EQ(ErrorOf([] {
                  WriteRegistryValue(RegRoot::CurrentUser, kKey, "language", std::string("x"));
              }),
              fail + "language'");
    EXPECT_TRUE(fs::is_directory(config_ / "sonivue/registry.reg/inside"));
    // Reading is milder than writing: where a write throws, a read of the same place gives the
    // default.
    EXPECT_EQ(ReadRegistryValue(RegRoot::CurrentUser, kKey, "language", std::string("d")),
              RegValue(std::string("d")));

    // The store's folder cannot be made.
    TempDir other;
    // A plain file takes the name the store's folder needs, so the folder cannot be created.
    other.file("sonivue", "a file, not a folder");
    ::setenv("XDG_CONFIG_HOME", other.path().c_str(), 1);
    EXPECT_EQ(ErrorOf([] {
                  WriteRegistryValue(RegRoot::CurrentUser, kKey, "language", std::string("x"));
              }),
              fail + "language'");
    EXPECT_EQ(ReadFileBytes(other / "sonivue"), "a file, not a folder");
}

// One bad line makes the whole store count as unreadable, even when good values come before it. A
// read then gives the default, and the next write moves the old bytes to a separate file and
// starts a fresh store.
TEST_F(Registry, UnreadableStoreReadsAsNoValueAndIsKeptWhenReplaced) {
    const std::string valid = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Talvex\\Sonivue]\n"
                              "\"language\"=\"Francais\"\n";
    // The text at the front is valid and only blanks follow, so the size is what rules this store
    // out.
    std::string huge = valid;
    huge.resize(RegistryFileMax + 1, ' ');
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The cuts follow from the text. "REGEDIT4" and its line break are 9 characters, so substr(9)
    // drops just the header; 30 characters end inside the section name; five fewer at the end
    // leave "Franc without a closing quote. The binary case passes its length because a zero byte
    // in the middle would otherwise end the string.
    const Case cases[] = {
        {"garbage", "this is not a registry file\n"},
        {"no header", valid.substr(9)},
        {"cut in the header", "REGED"},
        {"cut in a section", valid.substr(0, 30)},
        {"cut in a text", valid.substr(0, valid.size() - 5)},
        {"binary", std::string("REGEDIT4\n\0\x01\x02\xff\xfe", 15)},
        {"not UTF-8", valid + "\"x\"=\"\xe9t\xe9\"\n"},
        {"value before a section", "REGEDIT4\n\"language\"=\"English\"\n"},
        {"bad dword", valid + "\"n\"=dword:123456789\n"},
        {"bad hex", valid + "\"b\"=hex:0g\n"},
        {"unknown escape", valid + "\"s\"=\"a\\tb\"\n"},
        {"continuation at the end", valid + "\"b\"=hex:01,\\\n"},
        {"huge", huge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the folder before each case, so the three names counted below belong to this
        // case alone.
        for (const auto& e : fs::directory_iterator(config_.path()))
            fs::remove_all(e.path());
        writeStore(c.bytes);
        // Many of the cases hold "Francais" in a well-formed line. Getting the empty default shows
        // that no value is rescued from a damaged store.
        EXPECT_EQ(ReadRegistryValue(RegRoot::CurrentUser, kKey, "language", std::string()),
                  RegValue(std::string()));
        WriteRegistryValue(RegRoot::CurrentUser, kKey, "language", std::string("English"));
        EXPECT_EQ(ReadRegistryValue(RegRoot::CurrentUser, kKey, "language", std::string()),
                  RegValue(std::string("English")));
        const auto names = folderNames();
        // Must stop the test on failure, as names[2] is used below. Sorted, the kept copy comes
        // last because its name is the store's name with more added.
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[0], "registry.lock");
        EXPECT_EQ(names[1], "registry.reg");
        EXPECT_EQ(names[2].rfind("registry.reg.bad-", 0), 0u) << names[2];
        // The comparison is made inside EXPECT_TRUE, so a mismatch does not print both texts,
        // which in the huge case run past RegistryFileMax bytes.
        EXPECT_TRUE(ReadFileBytes(config_ / ("sonivue/" + names[2])) == c.bytes);
    }
}

// A store that is no regular file (a FIFO without a writer, a link to
// /dev/zero, a folder, a socket) reads as holding no value without waiting on
// it; a write fails and leaves it in its place, as for any store that is
// there but cannot be kept.
TEST_F(Registry, StoreThatIsNoRegularFileReadsAsNoValueAndStays) {
    // The special files are made in a folder of their own, since config_ is emptied in every round
    // and would take the ones still to come with it.
    TempDir made;
    for (const badinput::SpecialFile& f : badinput::MakeSpecialFiles(made.path(), "reg")) {
        SCOPED_TRACE(f.what);
        for (const auto& e : fs::directory_iterator(config_.path()))
            fs::remove_all(e.path());
        config_.folder("sonivue");
        // rename moves the entry itself, so a link arrives as a link and is not followed.
        ASSERT_EQ(::rename(f.path.c_str(), storePath().c_str()), 0);
        // symlink_status looks at the link and not at its target. Comparing the type after the
        // write shows a link or FIFO that was swapped for a regular file.
        const auto type = fs::symlink_status(storePath()).type();
        EXPECT_EQ(ReadRegistryValue(RegRoot::CurrentUser, kKey, "language", std::string("none")),
                  RegValue(std::string("none")));
        EXPECT_EQ(ErrorOf([] {
                      WriteRegistryValue(RegRoot::CurrentUser, kKey, "language",
                                         std::string("English"));
                  }),
                  "Failed to set data for 'language'");
        EXPECT_EQ(fs::symlink_status(storePath()).type(), type);
    }
}

// Covers forms the library's own output does not show in these tests: a BOM, CRLF line ends,
// comments, a backslash closing the section name, blanks around '=', hex data continued on the
// next line, and a section that is opened twice.
TEST_F(Registry, ParsesWhatOtherWritersProduce) {
    writeStore("\xEF\xBB\xBFREGEDIT4\r\n\r\n"
               "; written by hand\r\n"
               "[HKEY_CURRENT_USER\\Software\\Talvex\\Sonivue\\]\r\n"
               "\"bin\" = hex:01,02,\\\r\n"
               "  03,04,05,06,07,08\r\n"
               "\"gone\"=\"soon\"\r\n"
               "\"gone\"=-\r\n"
               "\"empty\"=hex:\r\n"
               "[HKEY_CURRENT_USER\\Software\\Talvex\\Sonivue]\r\n"
               "\"language\"=\"Deutsch\"\r\n");
    EXPECT_EQ(ReadRegistryValue(RegRoot::CurrentUser, kKey, "language", std::string()),
              RegValue(std::string("Deutsch")));
    // The eight bytes come from two lines joined by the trailing backslash. Lowest byte first, 01
    // to 08 make 0x0807060504030201.
    EXPECT_EQ(ReadRegistryValue(RegRoot::CurrentUser, kKey, "bin", RegCurrency{}),
              RegValue(RegCurrency{0x0807060504030201}));
    // "gone"=- removes the value set one line earlier, so a read treats it as never stored.
    EXPECT_EQ(ReadRegistryValue(RegRoot::CurrentUser, kKey, "gone", std::string("deleted")),
              RegValue(std::string("deleted")));
    // A write keeps every value of a store it could read, and keeps no copy of it.
    WriteRegistryValue(RegRoot::CurrentUser, kKey, "new", std::int32_t{3});
    EXPECT_EQ(ReadRegistryValue(RegRoot::CurrentUser, kKey, "bin", RegCurrency{}),
              RegValue(RegCurrency{0x0807060504030201}));
    EXPECT_EQ(ReadRegistryValue(RegRoot::CurrentUser, kKey, "language", std::string()),
              RegValue(std::string("Deutsch")));
    // A third name here would mean that a readable store had been put aside as a bad one.
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"registry.lock", "registry.reg"}));
}

// A write rewrites the whole store in one form: every key once, in the order
// it first appeared, with its values in the order they were first stored
// (deleted ones gone; one stored again after its deletion comes last).
TEST_F(Registry, AWriteKeepsEveryKeyAndValueInTheirFirstOrder) {
    // Section A comes back later in small letters and is merged into the first. There "X" replaces
    // the value of "x" in its old place, "y"=- deletes "Y", and the later "y" counts as new and
    // lands behind "w". The hex(7) value has a type the readers refuse, yet it must survive the
    // rewrite.
    writeStore("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\A]\n\"x\"=\"1\"\n"
               "\"Y\"=dword:00000002\n\"z\"=hex:01,02\n"
               "[HKEY_CURRENT_USER\\Software\\B]\n@=\"unnamed\"\n"
               "\"q\\\"uote\"=\"back\\\\slash\"\n"
               "[hkey_current_user\\software\\a]\n\"X\"=\"again\"\n\"y\"=-\n"
               "\"w\"=hex(7):41,00,00\n\"y\"=\"back\"\n"
               "[HKEY_CURRENT_USER\\Software\\Empty]\n");
    WriteRegistryValue(RegRoot::CurrentUser, "Software\\B", "new", std::string("v"));
    // The whole text is compared, so order, spelling, blank lines and the empty last section are
    // all fixed. The first spelling of keys and names is the one kept.
    EXPECT_EQ(storeText(),
              "REGEDIT4\n"
              "\n[HKEY_CURRENT_USER\\Software\\A]\n"
              "\"x\"=\"again\"\n\"z\"=hex:01,02\n\"w\"=hex(7):41,00,00\n\"y\"=\"back\"\n"
              "\n[HKEY_CURRENT_USER\\Software\\B]\n"
              "@=\"unnamed\"\n\"q\\\"uote\"=\"back\\\\slash\"\n\"new\"=\"v\"\n"
              "\n[HKEY_CURRENT_USER\\Software\\Empty]\n");
}

// A link at the lock's name, dangling or not, fails the write like any
// other failure of the store: nothing is made or written where it points,
// and the store stays as it was.
TEST_F(Registry, ALinkInPlaceOfTheLockFailsTheWrite) {
    WriteRegistryValue(RegRoot::CurrentUser, kKey, "language", std::string("English"));
    const std::string before = storeText();
    TempDir elsewhere;
    elsewhere.file("kept", "as it was");
    // The first target does not exist, so opening through the link would create it; the second
    // exists, so opening through the link could change it.
    for (const std::string& target : {elsewhere / "made", elsewhere / "kept"}) {
        SCOPED_TRACE(target);
        // Clears the name for the new link: in the first round it removes the lock left by the
        // write above, in the second the link of the round before. Removing a link does not touch
        // its target.
        fs::remove(config_ / "sonivue/registry.lock");
        ASSERT_EQ(::symlink(target.c_str(), (config_ / "sonivue/registry.lock").c_str()), 0);
        EXPECT_EQ(ErrorOf([] {
                      WriteRegistryValue(RegRoot::CurrentUser, kKey, "language",
                                         std::string("Deutsch"));
                  }),
                  "Failed to set data for 'language'");
        EXPECT_EQ(storeText(), before);
    }
    EXPECT_FALSE(fs::exists(elsewhere / "made"));
    EXPECT_EQ(ReadFileBytes(elsewhere / "kept"), "as it was");
}

TEST_F(Registry, StoreFolderFollowsTheEnvironment) {
    // Sets HOME to the value it already has. The point is its end, which undoes the setenv calls
    // in the loop; XDG_CONFIG_HOME is covered by the fixture's store_.
    const ScopedEnv keepHome("HOME", std::getenv("HOME")); // given back at the end
    struct Case {
        const char* xdg; // nullptr: unset
        const char* home;
        std::string path;
    };
    // Only an absolute XDG_CONFIG_HOME counts. Empty, relative and unset all fall back to .config
    // under HOME.
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/sonivue/registry.reg"},
        {"", "/home/u", "/home/u/.config/sonivue/registry.reg"},
        {"relative/cfg", "/home/u", "/home/u/.config/sonivue/registry.reg"},
        {nullptr, "/home/u", "/home/u/.config/sonivue/registry.reg"},
    };
    for (const Case& c : cases) {
        if (c.xdg)
            ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("HOME", c.home, 1);
        EXPECT_EQ(RegistryFilePath(), c.path) << (c.xdg ? c.xdg : "(unset)");
    }
}

// Each write reads the whole store and replaces it, so two processes that overlapped without a
// common lock would drop each other's values. Four writers with 25 values each must leave all 100
// of them, plus the one stored before the fork.
TEST_F(Registry, WritersInSeveralProcessesLoseNothing) {
    constexpr int kWriters = 4;
    constexpr int kValues = 25;
    WriteRegistryValue(RegRoot::CurrentUser, kKey, "language", std::string("English"));
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must not return from this block: it would go on with the parent's test and run
        // the fixture's destructors on the shared folder. So exceptions are caught, turned into a
        // status, and _exit ends the process without any cleanup.
        if (pid == 0) {
            int status = 0;
            try {
                for (int i = 0; i < kValues; ++i)
                    WriteRegistryValue(RegRoot::CurrentUser, kKey,
                                       "w" + std::to_string(w) + "_" + std::to_string(i),
                                       std::int32_t{w * 1000 + i});
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // WIFEXITED comes first, because the exit status means something only if the child was not
        // ended by a signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // w * 1000 + i is different for each value, for example 2007 for w = 2 and i = 7, so a mix-up
    // between writers shows as well as a loss. A lost value reads as -1.
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kValues; ++i)
            EXPECT_EQ(ReadRegistryValue(RegRoot::CurrentUser, kKey,
                                        "w" + std::to_string(w) + "_" + std::to_string(i),
                                        std::int32_t{-1}),
                      RegValue(std::int32_t{w * 1000 + i}));
    EXPECT_EQ(ReadRegistryValue(RegRoot::CurrentUser, kKey, "language", std::string()),
              RegValue(std::string("English")));
    // Shows that no writer left a temporary file and that none took a half-written store for a
    // damaged one, which would have left a copy.
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"registry.lock", "registry.reg"}));
}
