/*
 * Feeds small profile texts, as bytes or as files on disk, to ProfileFile and compares what
 * ReadString gives back with the expected text, then checks the two text codec functions on their
 * own. The profile tests pass a default that differs from the stored value wherever a miss must be
 * told from a hit. The codec tests compare Cp1253ToUtf8 with the C library's converter, byte by
 * byte, and IsValidUtf8 with a table of good and broken sequences. The tests share no state, so
 * they can run in any order.
 */
#include "platform/Profile.h"
#include "platform/TextCodec.h"
#include "support/BadInput.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <iconv.h>

using namespace platform;

namespace {

// A reference decoder: the C library's own code page 1253 tables.
std::string Iconv1253(std::string_view bytes, bool& defined) {
    // iconv_open takes the target encoding first and the source second.
    iconv_t cd = ::iconv_open("UTF-8", "CP1253");
    // On this path defined keeps the value the caller gave it. The caller starts it at false, so
    // an empty result with false also stands for a missing converter.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    // No character takes more than four bytes in UTF-8, so the output cannot run out of room and a
    // failure can only come from the input.
    std::string in(bytes), out(bytes.size() * 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    // iconv moves the pointers and counts down il and ol as it goes; it returns -1 when it meets a
    // byte it cannot convert.
    defined = ::iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
    ::iconv_close(cd);
    // What is left in ol is unused room. For one byte that becomes a two-byte letter, out starts
    // at 4, ol ends at 2 and the result is cut to 2.
    out.resize(out.size() - ol);
    return out;
}

} // namespace

// One text holds a sample of each parsing rule: blanks around keys, values and section names are
// dropped, the first '=' splits the line, and one matching pair of quotes is removed. The first of
// two equal keys wins, and a section that appears twice is searched in both places, so "late" is
// found while "dup" stays "first".
TEST(Profile, ReadsByTheProfileRules) {
    const ProfileFile ini =
        ProfileFile::FromBytes("orphan=outside any section\r\n"
                               "[Translations]\r\n"
                               "  preview.soon.hint  =  List in folder order  \r\n"
                               "no equals sign here\n"
                               "; comment=not a key\n"
                               "dup=first\n"
                               "dup=second\n"
                               "quoted=\"  kept blanks \"\n"
                               "single='x'\n"
                               "unpaired=\"x\n"
                               "empty=\n"
                               "\t[ messages ]\t\n"
                               "key with = sign=value\n"
                               "[Translations]\n"
                               "dup=in the second section\n"
                               "late=found\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    // A key with nothing after '=' is present and reads as an empty text, while a key that is
    // absent gives "<default>". The two must not be confused.
    const Case cases[] = {
        {"Translations", "preview.soon.hint", "List in folder order"},
        {"TRANSLATIONS", "PREVIEW.SOON.HINT", "List in folder order"},
        {"Translations", "  preview.soon.hint ", "List in folder order"},
        {"Translations", "orphan", "<default>"},
        {"Translations", "no equals sign here", "<default>"},
        {"Translations", "; comment", "<default>"},
        {"Translations", "dup", "first"},
        {"Translations", "quoted", "  kept blanks "},
        {"Translations", "single", "x"},
        {"Translations", "unpaired", "\"x"},
        {"Translations", "empty", ""},
        {"Messages", "key with", "sign=value"},
        {"Translations", "late", "found"},
        {"Missing", "dup", "<default>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected)
            << "[" << c.section << "] " << c.key;
}

// The limit counts characters, not bytes: 1100 two-byte letters are 2200 bytes, and 2 * 1023 =
// 2046 of them must come back. A cut at 1023 bytes would split a letter in half.
TEST(Profile, ValueIsCutAt1023Characters) {
    std::string greek; // two bytes a letter in UTF-8
    for (int i = 0; i < 1100; ++i)
        greek += "\xce\xb1";
    const ProfileFile ini =
        ProfileFile::FromBytes("[s]\nlong=" + greek + "\nascii=" + std::string(5000, 'x') + "\n");
    EXPECT_EQ(ini.ReadString("s", "long", ""), greek.substr(0, 2 * 1023));
    EXPECT_EQ(ini.ReadString("s", "ascii", ""), std::string(1023, 'x'));
}

TEST(Profile, MissingUnreadableOrOversizedFileReadsAsEmpty) {
    TempDir t;
    t.file("ok.lng", "[s]\nk=v\n");
    t.folder("folder.lng");
    std::string huge = "[s]\nk=v\n";
    // The file is one byte over the limit and still begins with a valid key, so reading just its
    // first part would give "v" and fail the test.
    huge.resize(ProfileFileMax + 1, ' ');
    t.file("huge.lng", huge);
    EXPECT_EQ(ProfileFile(t / "ok.lng").ReadString("s", "k", "d"), "v");
    // The empty name is passed as an empty path. Joined to the folder it would test the folder
    // itself instead.
    for (const char* name : {"missing.lng", "folder.lng", "huge.lng", ""})
        EXPECT_EQ(ProfileFile(name[0] ? t / name : std::string()).ReadString("s", "k", "d"), "d")
            << name;
    // Nothing waits on a FIFO without a writer, nor reads /dev/zero.
    TempDir special;
    for (const badinput::SpecialFile& f : badinput::MakeSpecialFiles(special.path(), "lng"))
        EXPECT_EQ(ProfileFile(f.path).ReadString("s", "k", "d"), "d") << f.what;
}

// FromBytes is told nothing about the encoding and must work it out from the bytes. The third
// form, UTF-8 without a BOM, has to give the same result as the other two.
TEST(Profile, Cp1253AndUtf8WithBomReadTheSame) {
    // The same file in the two encodings: Greek keys and values.
    const std::string utf8 = "[Messages]\n"
                             "\xce\x95\xce\xaf\xcf\x83\xce\xb1\xce\xb9 " // Είσαι
                             "\xcf\x83\xce\xaf\xce\xb3\xce\xbf\xcf\x85\xcf\x81\xce\xbf" // σίγουρο
                             "\xcf\x82;=Are you sure?\n"                                // ς;
                             "\xce\xa4\xce\xad\xce\xbb\xce\xbf\xcf\x82 " // Τέλος
                             "\xce\x88\xcf\x81\xce\xb5\xcf\x85\xce\xbd\xce\xb1\xcf\x82!" // Έρευνας!
                             "=\xce\x86\xce\xbb\xce\xbb\xce\xbf\n"; // =Άλλο
    const std::string cp1253 =
        "[Messages]\n"
        "\xc5\xdf\xf3\xe1\xe9 \xf3\xdf\xe3\xef\xf5\xf1\xef\xf2;=Are you sure?\n"
        "\xd4\xdd\xeb\xef\xf2 \xb8\xf1\xe5\xf5\xed\xe1\xf2!=\xa2\xeb\xeb\xef\n";
    const ProfileFile fromBom = ProfileFile::FromBytes("\xEF\xBB\xBF" + utf8);
    const ProfileFile fromCp = ProfileFile::FromBytes(cp1253);
    const ProfileFile plain = ProfileFile::FromBytes(utf8);
    const std::string keys[] = {"\xce\x95\xce\xaf\xcf\x83\xce\xb1\xce\xb9 \xcf\x83\xce\xaf\xce\xb3"
                                "\xce\xbf\xcf\x85\xcf\x81\xce\xbf\xcf\x82;",
                                "\xce\xa4\xce\xad\xce\xbb\xce\xbf\xcf\x82 \xce\x88\xcf\x81\xce\xb5"
                                "\xcf\x85\xce\xbd\xce\xb1\xcf\x82!"};
    for (const std::string& key : keys) {
        const std::string value = fromBom.ReadString("Messages", key, "<missing>");
        // Without this check three equal misses would count as agreement.
        EXPECT_NE(value, "<missing>") << key;
        EXPECT_EQ(fromCp.ReadString("Messages", key, "<missing>"), value) << key;
        EXPECT_EQ(plain.ReadString("Messages", key, "<missing>"), value) << key;
    }
    // The loop only compares the forms with one another; this pins one value to its exact UTF-8
    // bytes.
    EXPECT_EQ(fromCp.ReadString("Messages", keys[1], ""), "\xce\x86\xce\xbb\xce\xbb\xce\xbf");
}

// The stored names are in capitals and the lookups in small letters. The key ends in capital sigma
// but is looked up with the final form of the small letter, so a plain lower-casing of the stored
// key, which gives the other small sigma, would not be enough.
TEST(Profile, GreekAndLatinKeysMatchWithoutLetterCase) {
    const ProfileFile ini = ProfileFile::FromBytes(
        "[\xce\x9c\xce\x97\xce\x9d\xce\xa5\xce\x9c\xce\x91\xce\xa4\xce\x91]\n" // ΜΗΝΥΜΑΤΑ
        "\xce\xa4\xce\x88\xce\x9b\xce\x9f\xce\xa3!=end\n"                      // ΤΈΛΟΣ!
        "\xc3\x89T\xc3\x89=summer\n");                                         // ÉTÉ
    EXPECT_EQ(ini.ReadString("\xce\xbc\xce\xb7\xce\xbd\xcf\x85\xce\xbc\xce\xb1\xcf\x84\xce\xb1",
                             "\xcf\x84\xce\xad\xce\xbb\xce\xbf\xcf\x82!", ""), // τέλος!
              "end");
    EXPECT_EQ(ini.ReadString("\xce\x9c\xce\x97\xce\x9d\xce\xa5\xce\x9c\xce\x91\xce\xa4\xce\x91",
                             "\xc3\xa9t\xc3\xa9", ""),
              "summer");
    // Accents are letters of their own, not case.
    EXPECT_EQ(ini.ReadString("\xce\x9c\xce\x97\xce\x9d\xce\xa5\xce\x9c\xce\x91\xce\xa4\xce\x91",
                             "\xcf\x84\xce\xb5\xce\xbb\xce\xbf\xcf\x82!", "none"), // τελος!
              "none");
}

TEST(TextCodec, Cp1253MatchesTheSystemTables) {
    bool any = false;
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        bool defined = false;
        const std::string expected = Iconv1253(byte, defined);
        // Both conditions are needed: an empty text alone could be a conversion that worked, and a
        // failure alone could still have produced output.
        if (expected.empty() && !defined)
            continue; // no iconv, or the byte is undefined there too
        any = true;
        EXPECT_EQ(Cp1253ToUtf8(byte), defined ? expected : "\xef\xbf\xbd") << "byte " << b;
    }
    if (!any)
        GTEST_SKIP() << "no CP1253 converter in the C library";
    // The loop skips the bytes that iconv rejects, so their result is fixed here: each becomes a
    // U+FFFD of its own, four bytes in and four replacement characters out.
    EXPECT_EQ(Cp1253ToUtf8("\x81\xaa\xd2\xff"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(TextCodec, Utf8Validation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The broken sequences each break a different rule. C0 AF would be '/' in two bytes instead of
    // one, ED A0 80 would be U+D800, and F4 90 80 80 would be U+110000, one past the last code
    // point. In D4 DD the first byte asks for a continuation byte, which DD is not; this is what
    // tells Greek code page text from UTF-8.
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xce\x95\xce\xbb", true},
        {"\xf0\x9f\x8e\xb5", true},      // U+1F3B5
        {"\xce", false},                 // cut short
        {"\xc0\xaf", false},             // overlong
        {"\xed\xa0\x80", false},         // surrogate
        {"\xf4\x90\x80\x80", false},     // above U+10FFFF
        {"\xd4\xdd\xeb\xef\xf2", false}, // code page 1253
        {"\xff", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}
