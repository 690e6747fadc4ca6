// The library's contract apart from the corpus: its exports, handles, error
// texts, callbacks, positions and the end of the data.

#include "support/MpegCorpus.h"
#include "support/Reference.h"
#include "support/TempDir.h"
#include "support/ZoriveApi.h"

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace {

// The names a shared library exports: defined, global or weak, visible.
std::set<std::string> ExportedNames(const std::string& path) {
    // The symbol table is read from the file's own bytes because dlsym can only confirm a name
    // that is asked for, not list the extra ones that slipped out.
    const std::string elf = ReadFileBytes(path);
    std::set<std::string> names;
    // A file too short for the ELF header, or without its magic, gives an empty set. That cannot
    // equal the list of 22 entry points, so the caller's comparison fails.
    if (elf.size() < sizeof(Elf64_Ehdr) || elf.compare(0, 4, ELFMAG) != 0)
        return names;
    Elf64_Ehdr eh;
    std::memcpy(&eh, elf.data(), sizeof eh);
    // Header i starts at e_shoff + i * e_shentsize, with the step taken from the file. Copying
    // with memcpy avoids reading a struct through a pointer into a string, which promises no
    // alignment for it.
    auto section = [&](size_t i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, elf.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = section(i);
        if (sh.sh_type != SHT_DYNSYM)
            continue;
        // For a dynamic symbol table, sh_link is the index of the section that holds its names.
        const Elf64_Shdr strings = section(sh.sh_link);
        for (size_t at = sh.sh_offset; at + sizeof(Elf64_Sym) <= sh.sh_offset + sh.sh_size;
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, elf.data() + at, sizeof sym);
            const int bind = ELF64_ST_BIND(sym.st_info);
            // SHN_UNDEF marks a symbol the library imports, so those are left out, as are local
            // and hidden ones. The name is an offset into the string section and ends at its NUL.
            if (sym.st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK) &&
                ELF64_ST_VISIBILITY(sym.st_other) == STV_DEFAULT)
                names.insert(elf.data() + strings.sh_offset + sym.st_name);
        }
    }
    return names;
}

TEST(Library, LoadsByNameAndExportsTheEntryPointsOnly) {
    Api(); // every name looked up through dlsym
    const std::vector<std::string>& names = EntryPointNames();
    // The count is checked on the vector because the set below would merge a name listed twice and
    // hide it.
    EXPECT_EQ(names.size(), 22u);
    EXPECT_EQ(ExportedNames(LibraryPath()), std::set<std::string>(names.begin(), names.end()));
}

TEST(Library, EveryErrorCodeHasItsOwnText) {
    std::set<std::string> texts;
    char text[256];
    // Codes run downwards from ZORIVE_OK, so the loop counts down and a new code has to extend the
    // range at ZORIVE_ERR_LAST.
    for (int32_t code = ZORIVE_OK; code >= ZORIVE_ERR_LAST; --code) {
        ASSERT_EQ(Api().GetErrorText(code, text, sizeof text), 0);
        EXPECT_GT(std::strlen(text), 0u) << code;
        texts.insert(text);
    }
    // Equal texts collapse in the set, so the size proves them distinct. If ZORIVE_ERR_LAST were
    // -3, the codes 0, -1, -2 and -3 would need 1 + 3 = 4 texts.
    EXPECT_EQ(texts.size(), size_t(1 - ZORIVE_ERR_LAST));
    // An unknown code is still described; a short buffer gets a cut text.
    ASSERT_EQ(Api().GetErrorText(-777, text, sizeof text), 0);
    EXPECT_NE(std::string(text).find("-777"), std::string::npos);
    // Five bytes leave room for four characters and the NUL, hence "File". A cut text still counts
    // as success.
    char small[5];
    ASSERT_EQ(Api().GetErrorText(ZORIVE_ERR_FILE_NOT_FOUND, small, sizeof small), 0);
    EXPECT_STREQ(small, "File");
    EXPECT_NE(Api().GetErrorText(ZORIVE_OK, nullptr, 256), 0);
    EXPECT_NE(Api().GetErrorText(ZORIVE_OK, text, 0), 0);
}

TEST(Library, HandlesThatAreNotLiveAreRefused) {
    // Starts at a value other than ZORIVE_OK, so the check after Init passes only if Init wrote
    // the status.
    int32_t status = 1;
    TMpegHandle h = Api().Init(&status, nullptr, nullptr);
    ASSERT_EQ(status, ZORIVE_OK);
    // Done sets the caller's variable to null, so a copy is needed to try the old, non-null value
    // of a handle that has been closed.
    TMpegHandle stale = h;
    Api().Done(&h);
    EXPECT_EQ(h, nullptr);
    Api().Done(&h); // once more: nothing happens
    Api().Done(nullptr);
    char buffer[256];
    TMpegInfo info{};
    int32_t mode = 0;
    for (TMpegHandle bad : {TMpegHandle(nullptr), stale}) {
        // The lambdas capture by reference and run within the same round of the loop, so each sees
        // the current bad handle. A new entry point that takes a handle and returns a status
        // belongs in this list.
        const std::vector<std::function<int32_t()>> calls = {
            [&] { return Api().SetDecodeCallback(bad, nullptr, nullptr); },
            [&] { return Api().Clear(bad); },
            [&] { return Api().SetTrailingHeader(bad, 0); },
            [&] { return Api().SetFileOffset(bad, 0); },
            [&] { return Api().SetExactPosition(bad, 1); },
            [&] { return Api().SetFileName(bad, ""); },
            [&] { return Api().GetFileName(bad, buffer, sizeof buffer); },
            [&] { return Api().GetFileInfo(bad, &info); },
            [&] { return Api().SetChannelMode(bad, cmLeft); },
            [&] { return Api().GetChannelMode(bad, &mode); },
            [&] { return Api().SetPosition(bad, 0); },
            [&] { return Api().GetPosition(bad); },
            [&] { return Api().OpenFile(bad); },
            [&] { return Api().CloseFile(bad); },
            [&] { return Api().ResetFile(bad); },
            [&] { return Api().ReadDataBytes(bad, buffer, sizeof buffer); },
            [&] { return Api().ScanFile(bad); },
        };
        // The index in the message is the place in the list above, counted from 0, as the lambdas
        // have no names to print.
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(calls[i](), ZORIVE_ERR_INVALID_HANDLE) << "call " << i;
        // Booleans of a handle that is not there: empty, and at its end, so
        // that no loop waits on it.
        EXPECT_EQ(Api().GetEmpty(bad), 1);
        EXPECT_EQ(Api().GetDone(bad), 1);
    }
}

TEST(Library, AnEmptyInstanceReportsNothingAndRefusesToRead) {
    Decoder d;
    EXPECT_EQ(Api().GetEmpty(d.h()), 1);
    TMpegInfo i;
    // Filled with a pattern so that the zeros checked below must have been written by GetFileInfo,
    // which clears the record even though it returns an error.
    std::memset(&i, 0x55, sizeof i);
    EXPECT_EQ(Api().GetFileInfo(d.h(), &i), ZORIVE_ERR_NO_STREAM);
    // Unary plus yields a temporary value, so the macro binds its reference to that and not to a
    // field inside the record.
    EXPECT_EQ(+i.version, v1);
    EXPECT_EQ(+i.layer, 0);
    EXPECT_EQ(+i.frames, 0);
    EXPECT_EQ(+i.frameTime, 0.0);
    // Starts as "x" so that the empty string below must come from the call.
    char name[8] = "x";
    EXPECT_EQ(Api().GetFileName(d.h(), name, sizeof name), ZORIVE_OK);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(Api().OpenFile(d.h()), ZORIVE_ERR_NO_STREAM);
    EXPECT_EQ(Api().SetPosition(d.h(), 0), ZORIVE_ERR_NO_STREAM);
    EXPECT_EQ(Api().ScanFile(d.h()), ZORIVE_ERR_NO_STREAM);
    EXPECT_EQ(Api().GetPosition(d.h()), 0);
    // A live instance without a stream is empty but not done, unlike a dead handle, which answers
    // 1 to both.
    EXPECT_EQ(Api().GetDone(d.h()), 0);
    EXPECT_EQ(Api().ReadDataBytes(d.h(), name, sizeof name), ZORIVE_ERR_FILE_NOT_OPEN);
    EXPECT_EQ(Api().CloseFile(d.h()), ZORIVE_OK);
    // Naming no file is a valid request even when nothing was open, and null is accepted like the
    // empty string.
    EXPECT_EQ(Api().SetFileName(d.h(), ""), ZORIVE_OK);
    EXPECT_EQ(Api().SetFileName(d.h(), nullptr), ZORIVE_OK);
    EXPECT_EQ(Api().SetTrailingHeader(d.h(), -1), ZORIVE_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Api().SetFileOffset(d.h(), -1), ZORIVE_ERR_INVALID_ARGUMENT);
}

// A file of the corpus for the tests that need a real stream.
class WithStream : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so each one gets its own reference decode of the
    // stereo file to compare frame counts and samples with.
    void SetUp() override {
        stereo_ = CorpusDir() + "/mp3/mm_sin1k0db.mp3"; // no info frame, joint stereo
        xing_ = CorpusDir() + "/mp3/mp3header_mp3-vbr-stereo-44100khz-128kbps.mp3";
        ref_ = DecodeWithLibmpg123(ReadFileBytes(stereo_));
    }
    // One decoded frame: 1152 sample frames of two channels with 16 bits each, 1152 * 4 = 4608
    // bytes.
    static constexpr int kFrameBytes = 1152 * 4;
    std::string stereo_, xing_;
    ReferenceDecode ref_;
};

// Collects what the change callback reports. The object is handed over as the user pointer, so it
// must outlive the decoder, and h must be set before the first call that can trigger a callback.
struct Changes {
    TMpegHandle h = nullptr;
    std::vector<int> values;
    std::vector<int> frames; // as read back inside the callback
    std::vector<std::thread::id> threads;

    // Static so that it can be passed as a plain function pointer; the object comes back through
    // user. It calls into the library again on purpose, to show that the new stream's record can
    // already be read at that moment.
    static void Record(int32_t value, void* user) {
        auto* c = static_cast<Changes*>(user);
        c->values.push_back(value);
        c->threads.push_back(std::this_thread::get_id());
        TMpegInfo i{};
        Api().GetFileInfo(c->h, &i);
        c->frames.push_back(+i.frames);
    }
    // Hands over the values since the last take and leaves the list empty, so each check sees only
    // its own calls. The lists of frames and threads keep growing.
    std::vector<int> take() {
        std::vector<int> v;
        v.swap(values);
        return v;
    }
};

TEST_F(WithStream, TheChangeCallbackComesOnTheCallingThreadWithTheNewStream) {
    Changes c;
    Decoder d(&Changes::Record, &c);
    // The handle exists only once the decoder is built, so it is filled in here, ahead of the
    // first SetFileName.
    c.h = d.h();
    TempDir t;
    const std::string text = t.file("notes.mp3", "not audio at all");

    ASSERT_EQ(Api().SetFileName(d.h(), stereo_.c_str()), ZORIVE_OK);
    EXPECT_EQ(c.take(), std::vector<int>{1});
    EXPECT_EQ(c.frames.back(), ref_.frames) << "the record is readable inside the callback";
    // Setting the same name again is reported as a new stream, not skipped as no change.
    ASSERT_EQ(Api().SetFileName(d.h(), stereo_.c_str()), ZORIVE_OK);
    EXPECT_EQ(c.take(), std::vector<int>{1});
    ASSERT_EQ(Api().ScanFile(d.h()), ZORIVE_OK);
    EXPECT_EQ(c.take(), std::vector<int>{1});
    EXPECT_NE(Api().SetFileName(d.h(), text.c_str()), ZORIVE_OK);
    EXPECT_EQ(c.take(), std::vector<int>{0}) << "the stream that was there is gone";
    EXPECT_NE(Api().SetFileName(d.h(), text.c_str()), ZORIVE_OK);
    EXPECT_TRUE(c.take().empty()) << "empty before and after: no change";
    ASSERT_EQ(Api().SetFileName(d.h(), stereo_.c_str()), ZORIVE_OK);
    ASSERT_EQ(Api().SetFileName(d.h(), ""), ZORIVE_OK);
    // Both calls are checked at once: 1 for the stream that arrived, 0 for the one that went.
    EXPECT_EQ(c.take(), (std::vector<int>{1, 0}));
    ASSERT_EQ(Api().SetFileName(d.h(), ""), ZORIVE_OK);
    ASSERT_EQ(Api().SetFileName(d.h(), stereo_.c_str()), ZORIVE_OK);
    ASSERT_EQ(Api().Clear(d.h()), ZORIVE_OK);
    // Three calls lie behind this single 1: the empty name on an empty instance reports nothing,
    // the file reports 1, and Clear stays silent although it drops the stream.
    EXPECT_EQ(c.take(), std::vector<int>{1}) << "Clear calls nothing back";
    EXPECT_EQ(Api().GetEmpty(d.h()), 1);
    // take never empties the list of threads, so this covers the callbacks of the whole test.
    for (const std::thread::id id : c.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(WithStream, CountingFramesReportsProgressAndReplacesTheHeadersCount) {
    std::vector<int> progress;
    // Without captures the lambda converts to a plain function pointer, so the vector has to
    // travel as the user pointer.
    auto record = [](int32_t value, void* user) {
        static_cast<std::vector<int>*>(user)->push_back(value);
    };
    Decoder d;
    ASSERT_EQ(Api().SetDecodeCallback(d.h(), record, &progress), ZORIVE_OK);

    // Counts from a header that agrees with the file: nothing to count.
    ASSERT_EQ(Api().SetFileName(d.h(), xing_.c_str()), ZORIVE_OK);
    EXPECT_TRUE(progress.empty());
    // A copy, because the scan below replaces the decoder's own record and the two frame counts
    // are compared afterwards.
    const TMpegInfo fromHeader = d.info();
    EXPECT_TRUE(fromHeader.flags & ZORIVE_INFO_FROM_HEADER);

    // Counted: progress from 0 up to 100, the same count, the flag gone.
    ASSERT_EQ(Api().ScanFile(d.h()), ZORIVE_OK);
    ASSERT_FALSE(progress.empty());
    // Sorted allows repeated values, so progress may stand still but must not fall back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(+d.info().frames, +fromHeader.frames);
    EXPECT_FALSE(d.info().flags & ZORIVE_INFO_FROM_HEADER);

    // Always counted when asked for exact positions.
    progress.clear();
    // 0x101 has the low byte 1 and switches exact positions on; 0x100 further down has the low
    // byte 0 and switches them off, although the whole number is not zero.
    ASSERT_EQ(Api().SetExactPosition(d.h(), 0x101), ZORIVE_OK); // the low byte counts
    ASSERT_EQ(Api().SetFileName(d.h(), xing_.c_str()), ZORIVE_OK);
    EXPECT_FALSE(progress.empty());
    EXPECT_FALSE(d.info().flags & ZORIVE_INFO_FROM_HEADER);
    ASSERT_EQ(Api().SetExactPosition(d.h(), 0x100), ZORIVE_OK);
    ASSERT_EQ(Api().SetFileName(d.h(), xing_.c_str()), ZORIVE_OK);
    EXPECT_TRUE(d.info().flags & ZORIVE_INFO_FROM_HEADER);
}

TEST_F(WithStream, PositionCountsFramesWhosePcmWasReadAndDoneComesWithTheLastByte) {
    Decoder d;
    ASSERT_EQ(Api().SetFileName(d.h(), stereo_.c_str()), ZORIVE_OK);
    const int frames = d.info().frames;
    ASSERT_EQ(Api().OpenFile(d.h()), ZORIVE_OK);
    std::string buffer(size_t(kFrameBytes) * 2, '\0');
    EXPECT_EQ(Api().ReadDataBytes(d.h(), buffer.data(), 0), 0);
    EXPECT_EQ(Api().ReadDataBytes(d.h(), buffer.data(), -1), ZORIVE_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Api().ReadDataBytes(d.h(), nullptr, 4), ZORIVE_ERR_INVALID_ARGUMENT);

    ASSERT_EQ(Api().ReadDataBytes(d.h(), buffer.data(), kFrameBytes), kFrameBytes);
    // A frame counts as soon as its first byte is read, so the position is the bytes read divided
    // by 4608 and rounded up: 4608 bytes give 1, 4609 give 2, and 9216 still give 2.
    EXPECT_EQ(Api().GetPosition(d.h()), 1);
    ASSERT_EQ(Api().ReadDataBytes(d.h(), buffer.data(), 1), 1);
    EXPECT_EQ(Api().GetPosition(d.h()), 2) << "frame 1 is being read";
    ASSERT_EQ(Api().ReadDataBytes(d.h(), buffer.data(), kFrameBytes - 1), kFrameBytes - 1);
    EXPECT_EQ(Api().GetPosition(d.h()), 2);
    EXPECT_EQ(Api().GetDone(d.h()), 0);
    EXPECT_EQ(Api().GetPosition(d.h()), 2) << "looking ahead for the end reads nothing";

    // The end: not before the last byte is read, and then at once.
    ASSERT_EQ(Api().SetPosition(d.h(), frames - 1), ZORIVE_OK);
    ASSERT_EQ(Api().ReadDataBytes(d.h(), buffer.data(), kFrameBytes - 2), kFrameBytes - 2);
    EXPECT_EQ(Api().GetDone(d.h()), 0);
    ASSERT_EQ(Api().ReadDataBytes(d.h(), buffer.data(), 100), 2);
    EXPECT_EQ(Api().GetDone(d.h()), 1);
    EXPECT_EQ(Api().GetPosition(d.h()), frames);
    // Reading at the end returns 0, which is not an error code, so a read loop can stop on it.
    EXPECT_EQ(Api().ReadDataBytes(d.h(), buffer.data(), 100), 0);

    // Seeking clears the end; the end itself is a position; beyond it is not.
    ASSERT_EQ(Api().SetPosition(d.h(), 3), ZORIVE_OK);
    EXPECT_EQ(Api().GetDone(d.h()), 0);
    ASSERT_EQ(Api().SetPosition(d.h(), frames), ZORIVE_OK);
    EXPECT_EQ(Api().ReadDataBytes(d.h(), buffer.data(), 100), 0);
    EXPECT_EQ(Api().GetDone(d.h()), 1);
    EXPECT_EQ(Api().SetPosition(d.h(), frames + 1), ZORIVE_ERR_POSITION);
    EXPECT_EQ(Api().SetPosition(d.h(), -1), ZORIVE_ERR_POSITION);

    // Closing keeps the position for the next opening; a new file starts at 0.
    ASSERT_EQ(Api().SetPosition(d.h(), 3), ZORIVE_OK);
    ASSERT_EQ(Api().CloseFile(d.h()), ZORIVE_OK);
    EXPECT_EQ(Api().ReadDataBytes(d.h(), buffer.data(), 100), ZORIVE_ERR_FILE_NOT_OPEN);
    EXPECT_EQ(Api().GetPosition(d.h()), 3);
    ASSERT_EQ(Api().OpenFile(d.h()), ZORIVE_OK);
    EXPECT_EQ(Api().GetPosition(d.h()), 3);
    // The name is the same as before, yet the kept position 3 is dropped: it survives closing and
    // opening, not a new SetFileName.
    ASSERT_EQ(Api().SetFileName(d.h(), stereo_.c_str()), ZORIVE_OK);
    EXPECT_EQ(Api().GetPosition(d.h()), 0);
    EXPECT_EQ(Api().ReadDataBytes(d.h(), buffer.data(), 100), ZORIVE_ERR_FILE_NOT_OPEN)
        << "setting a file name closes the file";
}

TEST_F(WithStream, AChannelModeSetWhileReadingAFrameAppliesToTheRestOfIt) {
    Decoder d;
    ASSERT_EQ(Api().SetFileName(d.h(), stereo_.c_str()), ZORIVE_OK);
    ASSERT_EQ(Api().OpenFile(d.h()), ZORIVE_OK);
    // Checks that the full count arrives and turns the bytes into 16-bit samples. In stereo they
    // alternate left and right, so sample frame n sits at 2n and 2n + 1 in the reference.
    auto read = [&](size_t n) {
        std::string s(n, '\0');
        EXPECT_EQ(Api().ReadDataBytes(d.h(), s.data(), int32_t(n)), int32_t(n));
        return Samples16(s);
    };
    // Each mode takes over at the first sample frame not wholly read.
    read(1001); // stereo: 250 sample frames and half of one
    ASSERT_EQ(Api().SetChannelMode(d.h(), cmRight), ZORIVE_OK);
    // 1001 bytes at 4 each are 250 whole sample frames and one byte of number 250, whose rest is
    // dropped, so the right channel starts at 251. At 2 bytes each, 101 bytes cover 251 to 300 and
    // begin 301, so the next mode starts at 302.
    const std::vector<int16_t> right = read(101); // 50 and half of one, from 251
    ASSERT_EQ(Api().SetChannelMode(d.h(), cmBoth), ZORIVE_OK);
    const std::vector<int16_t> both = read((1152 - 302 + 1152) * 4); // from 302 to frame 1's end
    for (size_t i = 0; i < right.size(); ++i)
        ASSERT_EQ(right[i], ref_.pcm[2 * (251 + i) + 1]) << i;
    for (size_t i = 0; i < both.size(); ++i)
        ASSERT_EQ(both[i], ref_.pcm[2 * 302 + i]) << i;

    // Less than a sample frame of the frame left: the new mode starts with the next frame.
    ASSERT_EQ(Api().ResetFile(d.h()), ZORIVE_OK);
    // 4605 bytes are 1151 sample frames and one byte of the last, so no whole one is left in this
    // frame for the left channel to start on. The comparison therefore begins at sample frame
    // 1152.
    read(kFrameBytes - 3);
    ASSERT_EQ(Api().SetChannelMode(d.h(), cmLeft), ZORIVE_OK);
    const std::vector<int16_t> left = read(1152 * 2);
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ(left[i], ref_.pcm[2 * (1152 + i)]) << i;
}

TEST_F(WithStream, FileNamesComeBackWholeOrNotAtAll) {
    TempDir t;
    const std::string longName = t.file(std::string(200, 'n') + ".mp3", ReadFileBytes(stereo_));
    Decoder d;
    ASSERT_EQ(Api().SetFileName(d.h(), longName.c_str()), ZORIVE_OK);
    // One byte more than the name, for the NUL: the smallest size that must succeed.
    std::string buffer(longName.size() + 1, 'x');
    ASSERT_EQ(Api().GetFileName(d.h(), buffer.data(), int32_t(buffer.size())), ZORIVE_OK);
    EXPECT_EQ(std::string(buffer.c_str()), longName);
    // One byte too few. Unlike an error text, a file name is not cut, since a shortened path would
    // name another file; the buffer is left as an empty string.
    EXPECT_EQ(Api().GetFileName(d.h(), buffer.data(), int32_t(longName.size())),
              ZORIVE_ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(buffer.c_str(), "");
    EXPECT_EQ(Api().GetFileName(d.h(), nullptr, 256), ZORIVE_ERR_INVALID_ARGUMENT);
}

} // namespace
