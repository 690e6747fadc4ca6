#include "app/RecordingList.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> Paths(const RecordingList& l) {
    std::vector<std::string> out;
    for (int i = 0; i < l.count(); ++i)
        out.emplace_back(l.exactPath(i));
    return out;
}

const std::vector<RecordingEntry> kEntries = {
    {"/m/new.wav", 2000000000}, // newest
    {"/m/old.wav", 1000000000}, {"/m/b.wav", 1500000000},
    {"/m/A.wav", 1500000001}, // same even second as b.wav: text decides, case ignored
    {"/m/a.wav", 1500000000}, // equal to A.wav without case: byte order
};

} // namespace

TEST(RecordingList, ScanOrderKeepsTheOrderAdded) {
    RecordingList l;
    l.append(kEntries);
    EXPECT_EQ(Paths(l), (std::vector<std::string>{"/m/new.wav", "/m/old.wav", "/m/b.wav",
                                                  "/m/A.wav", "/m/a.wav"}));
}

TEST(RecordingList, SortedIsCalendarOrderWithTextTies) {
    const std::vector<std::string> calendar = {"/m/old.wav", "/m/A.wav", "/m/a.wav", "/m/b.wav",
                                               "/m/new.wav"};
    RecordingList l;
    l.append(kEntries);
    l.setSorted(true);
    EXPECT_EQ(Paths(l), calendar);

    // Entries added in sorted mode, in two batches, are placed in order.
    RecordingList s;
    s.setSorted(true);
    s.append(std::span(kEntries).subspan(0, 2));
    s.append(std::span(kEntries).subspan(2));
    EXPECT_EQ(Paths(s), calendar);
}

TEST(RecordingList, AssignCopiesTheOrderAndSortsInSortedMode) {
    RecordingList scan;
    scan.append(kEntries);
    RecordingList shown;
    shown.setSorted(true);
    shown.assign(scan);
    EXPECT_EQ(Paths(shown).front(), "/m/old.wav");
    RecordingList copy;
    copy.assign(scan);
    EXPECT_EQ(Paths(copy), Paths(scan));

    // A copy is not touched by a later clear or append of its source.
    scan.clear();
    scan.append(std::span(kEntries).subspan(0, 1));
    EXPECT_EQ(copy.count(), 5);
    EXPECT_EQ(Paths(copy)[1], "/m/old.wav");
}

TEST(RecordingList, PathTextIsCutAt255Characters) {
    RecordingList l;
    const std::string longPath = "/" + std::string(300, 'x') + ".wav";
    l.append(std::vector<RecordingEntry>{{longPath, 0}});
    EXPECT_EQ(l.pathText(0).size(), 255);
    EXPECT_EQ(l.exactPath(0), longPath);
    EXPECT_EQ(l.text(0).size(), 18 + static_cast<qsizetype>(longPath.size()));
}

// The few entries measured for the widest line hold the one drawn widest,
// also when many others have more bytes (Greek letters take two) or more
// characters (East Asian ones are drawn twice as wide), and follow the list
// through copies and a clear.
TEST(RecordingList, WidestCandidatesHoldTheEntryDrawnWidest) {
    auto repeat = [](const std::string& piece, int n) {
        std::string s = "/";
        for (int i = 0; i < n; ++i)
            s += piece;
        return s;
    };
    struct Case {
        const char* what;
        std::string others; // 40 of them, more than are kept
        std::string widest;
    } const cases[] = {
        {"longer among short ones", "/r/a.wav", repeat("x", 30)},
        {"more characters than the Greek ones of more bytes", repeat("α", 60),
         repeat("x", 80)}, // 121 bytes, 61 characters; 81 bytes
        {"wide characters fewer than the others", repeat("x", 70), repeat("語", 40)},
        {"others longer than the 255 characters drawn", repeat("x", 1000), repeat("語", 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RecordingEntry> entries(40, RecordingEntry{c.others, 1});
        entries.insert(entries.begin() + 17, RecordingEntry{c.widest, 1});
        RecordingList l;
        l.append(entries);
        const QString widest = QString::fromStdString(c.widest).left(RecordingList::kPathLimit);
        EXPECT_TRUE(l.widestPathTexts().contains(widest));
        EXPECT_LE(l.widestPathTexts().size(), 32);

        RecordingList copy;
        copy.setSorted(true);
        copy.assign(l);
        EXPECT_TRUE(copy.widestPathTexts().contains(widest));
        l.clear();
        EXPECT_TRUE(l.widestPathTexts().isEmpty());
    }
}
