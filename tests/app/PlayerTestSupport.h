#pragma once
// Shared parts of the tests of the window that plays and deletes: silent
// recordings of any length, the null device's clock in the test's hand, and
// the user's clicks on the list and the slider.
//
// The clock of the null device stands still unless the test moves it; a
// device takes its start time at its first write, so time moved before that
// is not played: move it in steps while waiting (advanceUntil).

#include "WindowTestSupport.h"
#include "audio/chain/MMWavOut.h"
#include "audio/mpeg/MMAudio.h"
#include "platform/WaveOut.h"
#include "support/Riff.h"
#include "support/TempDir.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// The header of a silent wave file of `ms` milliseconds (8000 Hz, mono, 8
// bits: 8 bytes a millisecond) up to its data.
inline std::string RecordingHead(int64_t ms) {
    const uint32_t bytes = uint32_t(ms * 8);
    const std::string fmt = riff::PcmFmt(8000_hz, 1_ch, 8_bit);
    return riff::Riff(fmt + "data" + riff::U32(bytes), "WAVE", int64_t(4 + fmt.size() + 8 + bytes));
}

// A silent wave file of `ms` milliseconds, its data left sparse so that
// hours cost no disk space.
inline std::string Recording(const TempDir& t, std::string_view rel, int64_t ms) {
    const std::string head = RecordingHead(ms);
    const std::string path = t.file(rel, head);
    EXPECT_EQ(::truncate(path.c_str(), off_t(head.size() + ms * 8)), 0) << path;
    return path;
}

inline bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Replaces the clock of the null devices opened while it lives.
class NullClock {
public:
    NullClock() {
        platform::SetNullOutputClock(
            [now = now_] { return std::chrono::nanoseconds(now->load()); });
    }
    ~NullClock() { platform::SetNullOutputClock(nullptr); }
    NullClock(const NullClock&) = delete;
    NullClock& operator=(const NullClock&) = delete;

    void advance(std::chrono::milliseconds d) { *now_ += int64_t(d.count()) * 1'000'000; }

private:
    std::shared_ptr<std::atomic<int64_t>> now_ =
        std::make_shared<std::atomic<int64_t>>(1'000'000'000);
};

// A window over fixture folders whose null device plays by the test's clock.
class PlayerWindowTest : public WindowTest {
protected:
    NullClock clock;

    bool playing() const { return window->gen->State() & wosStarted; }
    bool paused() const { return window->gen->State() & wosPaused; }
    bool closed() const { return window->gen->State() == wosClosed; }

    // A left click on entry `row`, with Ctrl or Shift as given.
    void clickRow(int row, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(window->ListBox1->viewport(), Qt::LeftButton, mods,
                          window->ListBox1->visualRect(window->recordings().index(row)).center());
    }
    // Listening mode off: clicks on the list only select.
    void quiet() {
        QTest::mouseClick(window->mon, Qt::LeftButton);
        ASSERT_FALSE(window->mof->isHidden());
    }
    // A press and release of the left button where the slider's thumb
    // stands for `position`.
    void pressSlider(int position) {
        TMMSlider* s = window->trackbar1;
        const int keep = s->Position();
        s->SetPosition(position);
        const QPoint at(s->thumbRect().center().x(), s->height() / 2);
        s->SetPosition(keep);
        QTest::mouseClick(s, Qt::LeftButton, {}, at);
    }
    // The row of the entry with this exact path, or -1.
    int rowOf(const std::string& path) const {
        for (int i = 0; i < window->recordings().count(); ++i)
            if (window->recordings().exactPath(i) == path)
                return i;
        return -1;
    }
    // What mm1 and ss1 show.
    std::pair<int, int> shown() const { return {window->mm1->value(), window->ss1->value()}; }

    // Moves the clock on by `step` at a time, handling events, until `done`
    // holds; false when `limit` steps passed first (a guard, not a timing).
    template <class Pred>
    bool advanceUntil(Pred done, std::chrono::milliseconds step = std::chrono::milliseconds(100),
                      int limit = 20000) {
        for (int i = 0; !done(); ++i) {
            if (i == limit)
                return false;
            clock.advance(step);
            QTest::qWait(2);
        }
        return true;
    }
};
