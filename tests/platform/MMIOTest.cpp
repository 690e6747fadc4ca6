/*
 * Tests MMIOFile, a buffered reader of RIFF-style chunk files, on small files whose bytes are
 * built in the test. Open takes a path and gives either a reader or null with an error code; read
 * and seek then move one position, which descend and ascend share. Descend reads a chunk header at
 * that position and fills an MMChunkInfo, and ascend uses the same record to go past the chunk's
 * data. Much of the checking is about position(): calls that fail must leave it where it was.
 */
#include "platform/MMIO.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// Lowest byte first, as RIFF stores sizes: 30 becomes 1E 00 00 00. The braces make a string of
// exactly four characters, so zero bytes stay in it.
std::string U32(uint32_t v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

std::unique_ptr<MMIOFile> OpenBytes(const TempDir& t, const std::string& bytes,
                                    uint32_t flags = MMIO_OPEN_READ | MMIO_OPEN_ALLOCBUF) {
    return MMIOFile::Open(t.file("f.bin", bytes), flags);
}

TEST(MMIO, OpensOnlyRegularFilesAndNeverBlocks) {
    TempDir t;
    const std::string file = t.file("a.wav", "RIFF");
    ::mkfifo((t / "fifo.wav").c_str(), 0644); // no writer: a blocking open would hang
    ::symlink("/dev/zero", (t / "zero.wav").c_str());
    ::symlink(file.c_str(), (t / "link.wav").c_str());
    t.folder("dir.wav");

    struct Case {
        std::string name;
        bool opens;
        bool exists;
    };
    // MMIOExists asks for less than Open does: the pipe and the link to a device exist but do not
    // open. A folder counts as neither.
    const Case cases[] = {
        {file, true, true},
        {t / "link.wav", true, true},
        {t / "fifo.wav", false, true},
        {t / "zero.wav", false, true},
        {t / "dir.wav", false, false},
        {t / "none.wav", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        int error = -1;
        auto f = MMIOFile::Open(c.name, MMIO_OPEN_READ, &error);
        EXPECT_EQ(f != nullptr, c.opens) << c.name;
        EXPECT_EQ(error == MMIO_OK, c.opens) << c.name;
        EXPECT_EQ(MMIOExists(c.name), c.exists) << c.name;
    }
}

TEST(MMIO, ReadsThroughTheBufferAndStraightIntoLargeReads) {
    TempDir t;
    std::string bytes(20000, '\0');
    // The pattern repeats only after 256 bytes, as 7 is odd, so data shifted by fewer bytes than
    // that would not compare equal.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    auto f = OpenBytes(t, bytes);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->info().bufferSize, MMIO_DEFAULT_BUFFER);

    // Small reads across buffer edges, a large read, a read past the end.
    std::string got;
    char piece[1000];
    // The reads add up to the file exactly: 9 * 1000 + 10000 + 1000 = 20000. The one after them
    // finds the end and returns 0, which is not an error; -1 is kept for a bad size.
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(f->read(piece, 1000), 1000);
        got.append(piece, 1000);
    }
    std::string big(10000, '\0');
    ASSERT_EQ(f->read(big.data(), 10000), 10000);
    got += big;
    EXPECT_EQ(f->read(piece, 1000), 1000);
    got.append(piece, 1000);
    EXPECT_EQ(f->read(piece, 1000), 0);
    EXPECT_EQ(got, bytes);

    // Seeking back serves the same bytes again, buffered or not.
    for (int32_t size : {0, 16, 8192}) {
        // The buffer is changed in the middle of use, with 0 for none. The four bytes read, 8190
        // to 8193, lie across offset 8192, which is a multiple of both 16 and 8192.
        ASSERT_EQ(f->setBuffer(size), MMIO_OK);
        ASSERT_EQ(f->seek(8190, MMIOSeekOrigin::Begin), 8190);
        char two[4];
        ASSERT_EQ(f->read(two, 4), 4);
        EXPECT_EQ(std::string(two, 4), bytes.substr(8190, 4)) << size;
        EXPECT_EQ(f->position(), 8194);
    }
    EXPECT_EQ(f->setBuffer(-1), MMIO_ERR_BADPARAM);
    EXPECT_EQ(f->read(piece, -1), -1);
}

TEST(MMIO, SeekStaysInsideTheFile) {
    TempDir t;
    auto f = OpenBytes(t, std::string(100, 'x'));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->seek(0, MMIOSeekOrigin::End), 100);
    EXPECT_EQ(f->seek(10, MMIOSeekOrigin::Begin), 10);
    EXPECT_EQ(f->seek(5, MMIOSeekOrigin::Current), 15);
    // 15 - 16 is before the start, and the next two seeks aim at 101 in a file of 100 bytes. All
    // three fail and leave the position at 15. The end itself, 100, is a valid position.
    EXPECT_EQ(f->seek(-16, MMIOSeekOrigin::Current), -1);
    EXPECT_EQ(f->seek(1, MMIOSeekOrigin::End), -1);
    EXPECT_EQ(f->seek(101, MMIOSeekOrigin::Begin), -1);
    EXPECT_EQ(f->position(), 15);
    EXPECT_EQ(f->seek(-100, MMIOSeekOrigin::End), 0);
}

TEST(MMIO, DescendReadsHeadersInsideTheParentOnly) {
    TempDir t;
    // RIFF(size 30) WAVE | "abcd" 3 bytes + pad | LIST(size 4) INFO | "tail" header cut off
    const std::string bytes = "RIFF" + U32(30) + "WAVE" + "abcd" + U32(3) + "xyz" + '\0' + "LIST" +
                              U32(4) + "INFO" + "ta";
    auto f = OpenBytes(t, bytes);
    ASSERT_TRUE(f);
    MMChunkInfo riff;
    ASSERT_EQ(f->descend(riff, nullptr), MMIO_OK);
    EXPECT_EQ(riff.ckid, FOURCC_RIFF);
    EXPECT_EQ(riff.cksize, 30u);
    EXPECT_EQ(riff.fccType, MakeFOURCC('W', 'A', 'V', 'E'));
    // The data begins right after the 8-byte header, so the form type counts as part of it: the
    // type fills 8 to 11, the position is 12, and the chunk ends at 8 + 30 = 38.
    EXPECT_EQ(riff.dwDataOffset, 8u);
    EXPECT_EQ(f->position(), 12);

    MMChunkInfo ck;
    ASSERT_EQ(f->descend(ck, &riff), MMIO_OK);
    EXPECT_EQ(ck.ckid, StringToFOURCC("abcd"));
    EXPECT_EQ(ck.cksize, 3u);
    EXPECT_EQ(ck.fccType, 0u);
    EXPECT_EQ(ck.dwDataOffset, 20u);
    ASSERT_EQ(f->ascend(ck), MMIO_OK);
    // The data ends at 20 + 3 = 23, and the odd size adds one byte.
    EXPECT_EQ(f->position(), 24); // past the pad byte

    ASSERT_EQ(f->descend(ck, &riff), MMIO_OK);
    EXPECT_EQ(ck.ckid, FOURCC_LIST);
    EXPECT_EQ(ck.fccType, StringToFOURCC("INFO"));
    EXPECT_EQ(f->position(), 36);
    ASSERT_EQ(f->ascend(ck), MMIO_OK);
    // The LIST data starts at 32 and is 4 bytes long, all of them the type. Descend had already
    // read past it, so ascend has nowhere further to go.
    EXPECT_EQ(f->position(), 36);

    // The next header lies outside the parent (and the file): not found, and
    // the position stays.
    EXPECT_EQ(f->descend(ck, &riff), MMIO_ERR_CHUNKNOTFOUND);
    EXPECT_EQ(f->position(), 36);
    EXPECT_EQ(f->descend(ck, nullptr), MMIO_ERR_CHUNKNOTFOUND);
    EXPECT_EQ(f->position(), 36);
}

TEST(MMIO, DescendAndAscendFailWithoutMoving) {
    TempDir t;
    struct Case {
        const char* what;
        std::string bytes;
        int64_t parentEnd; // -1: no parent
        int descend;
        int ascend; // when descend succeeds
    };
    // A header takes 8 bytes, and a LIST takes 4 more for its type, so "INFO" ends at 12 and does
    // not fit a parent that ends at 10. The pad byte must really be there: size 3 needs 8 + 3 + 1
    // = 12 bytes, and without the pad the file has 11.
    const Case cases[] = {
        {"header cut by the end of the file", "abcd" + std::string("\x10\x00", 2), -1,
         MMIO_ERR_CHUNKNOTFOUND, 0},
        {"list type cut by the end of the file", "LIST" + U32(4) + "IN", -1, MMIO_ERR_CHUNKNOTFOUND,
         0},
        {"list type outside the parent", "LIST" + U32(4) + "INFO", 10, MMIO_ERR_CHUNKNOTFOUND, 0},
        {"header outside the parent", "abcd" + U32(0), 6, MMIO_ERR_CHUNKNOTFOUND, 0},
        {"data beyond the file: found, but no ascend", "abcd" + U32(100) + "xy", -1, MMIO_OK,
         MMIO_ERR_CANNOTSEEK},
        {"odd size without its pad byte at the end", "abcd" + U32(3) + "xyz", -1, MMIO_OK,
         MMIO_ERR_CANNOTSEEK},
        {"odd size with its pad byte", "abcd" + U32(3) + "xyz" + '\0', -1, MMIO_OK, MMIO_OK},
    };
    for (const Case& c : cases) {
        auto f = OpenBytes(t, c.bytes);
        ASSERT_TRUE(f) << c.what;
        MMChunkInfo parent;
        parent.dwDataOffset = 0;
        // With the data offset at 0, the size is also the parent's end. For -1 the value is not
        // used, as descend then gets a null parent.
        parent.cksize = uint32_t(c.parentEnd);
        MMChunkInfo ck;
        EXPECT_EQ(f->descend(ck, c.parentEnd >= 0 ? &parent : nullptr), c.descend) << c.what;
        if (c.descend != MMIO_OK) {
            EXPECT_EQ(f->position(), 0) << c.what;
            continue;
        }
        const int64_t at = f->position();
        EXPECT_EQ(f->ascend(ck), c.ascend) << c.what;
        if (c.ascend != MMIO_OK)
            EXPECT_EQ(f->position(), at) << c.what;
        else
            EXPECT_EQ(f->position(), int64_t(c.bytes.size())) << c.what;
    }
}

TEST(MMIO, FourCharacterCodes) {
    // The first character is the lowest byte: 'f' is 0x66, and the space is the 0x20 at the top.
    // Short text is filled up with spaces, and longer text is cut after four characters.
    EXPECT_EQ(StringToFOURCC("fmt "), 0x20746D66u);
    EXPECT_EQ(StringToFOURCC("fmt"), 0x20746D66u);
    EXPECT_EQ(StringToFOURCC("INFOX"), MakeFOURCC('I', 'N', 'F', 'O'));
    EXPECT_EQ(FOURCCToString(FOURCC_RIFF), "RIFF");
}

} // namespace
