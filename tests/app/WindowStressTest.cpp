// The window under a storm of user actions: play, seek with the slider,
// repeat on and off, stop, close and delete, in a seeded random order,
// against the paced null device whose refills run on the output's own
// thread. Nothing may deadlock (a watchdog thread aborts the run), crash or
// draw a sanitizer report, and no action may give a message it should not.
//
// SONIVUE_STRESS_SEED chooses another order; the seed is printed.

#include "PlayerTestSupport.h"
#include "lang/PreviewTexts.h"
#include "platform/FileDelete.h"
#include "support/Watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

using namespace std::chrono_literals;
using platform::MsgResult;

namespace {

enum class Action { Play, Seek, Repeat, Stop, Close, Delete };
constexpr Action kActions[] = {Action::Play,   Action::Stop,  Action::Seek,
                               Action::Repeat, Action::Close, Action::Delete};
const char* Name(Action a) {
    constexpr const char* kNames[] = {"play", "seek", "repeat", "stop", "close", "delete"};
    return kNames[int(a)];
}

class WindowStressTest : public PlayerWindowTest {
protected:
    TempDir t;
    // Short recordings, so that plays reach their ends and repeat; four
    // drives of three each.
    struct Fixture {
        std::string rel;
        int64_t ms;
    };
    std::vector<Fixture> fixtures;
    std::vector<std::string> drives;

    void SetUp() override {
        PlayerWindowTest::SetUp();
        for (int d = 1; d <= 4; ++d) {
            drives.push_back(t.folder("d" + std::to_string(d)));
            for (int f = 0; f < 3; ++f)
                fixtures.push_back({"d" + std::to_string(d) + "/r" + std::to_string(f) + ".wav",
                                    150 + 450 * (d + f)});
        }
        recreate();
    }

    // Makes again each recording that a deletion took.
    void recreate() {
        for (const Fixture& f : fixtures)
            if (!Exists(t / f.rel))
                Recording(t, f.rel, f.ms);
    }

    // Passes time on the device's clock and lets the window handle what the
    // output's thread posted; the display follows the position as a tick
    // of Timer1 does.
    void pass(std::mt19937& rng) {
        const int rounds = int(rng() % 3);
        for (int i = 0; i < rounds; ++i) {
            clock.advance(std::chrono::milliseconds(rng() % 300));
            QTest::qWait(1);
            window->refreshDisplay();
        }
    }

    // A drag on the slider: press at one place, move, release at another.
    void dragSlider(int from, int to) {
        TMMSlider* s = window->trackbar1;
        const int keep = s->Position();
        const auto at = [&](int position) {
            s->SetPosition(position);
            return QPoint(s->thumbRect().center().x(), s->height() / 2);
        };
        const QPoint a = at(from), b = at(to);
        s->SetPosition(keep);
        QTest::mousePress(s, Qt::LeftButton, {}, a);
        QTest::mouseMove(s, (a + b) / 2);
        QTest::mouseMove(s, b);
        QTest::mouseRelease(s, Qt::LeftButton, {}, b);
    }

    void reopen() {
        // The program's exit button closes the window; it is shown again, its
        // timer running, so that the storm goes on in the same window.
        QTest::mouseClick(window->SpeedButton2, Qt::LeftButton);
        ASSERT_FALSE(window->isVisible());
        EXPECT_TRUE(closed() || !playing());
        EXPECT_EQ(window->pplayer->Duration(), 0);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->Timer1->start();
    }

    void run(Action a, std::mt19937& rng) {
        Tpreview& w = *window;
        const int count = w.recordings().count();
        switch (a) {
        case Action::Play: {
            if (count == 0)
                return;
            const unsigned m = rng() % 5;
            const Qt::KeyboardModifiers mods = m == 3   ? Qt::ControlModifier
                                               : m == 4 ? Qt::ShiftModifier
                                                        : Qt::KeyboardModifiers{};
            const int row = int(rng() % unsigned(count));
            clickRow(row, mods);
            EXPECT_EQ(w.pplayer->FileName(), w.recordings().exactPath(row));
            EXPECT_TRUE(playing());
            EXPECT_EQ(takeBoxes(), std::vector<std::string>{});
            break;
        }
        case Action::Seek: {
            // Without a file the start at the end of the move fails and
            // reaches the error report; with one it plays from there.
            const bool loaded = w.pplayer->Duration() > 0;
            if (rng() % 2)
                pressSlider(int(rng() % 201));
            else
                dragSlider(int(rng() % 201), int(rng() % 201));
            if (loaded) {
                EXPECT_EQ(takeBoxes(), std::vector<std::string>{});
                EXPECT_FALSE(paused());
            } else {
                takeBoxes();
            }
            break;
        }
        case Action::Repeat: {
            const bool on = !w.cycle->isHidden();
            QTest::mouseClick(on ? w.cycle : w.line, Qt::LeftButton);
            EXPECT_EQ(w.gen->Looping(), !on);
            break;
        }
        case Action::Stop:
            QTest::mouseClick(w.SpeedButton3, Qt::LeftButton);
            EXPECT_FALSE(playing());
            break;
        case Action::Close:
            if (rng() % 8 == 0) {
                // The window goes while it may play, and a new one starts.
                window.reset();
                open(drives);
            } else {
                reopen();
            }
            break;
        case Action::Delete: {
            // A chosen file goes when it is still the one the list showed at
            // the click; one made again since, after an earlier delete, stays.
            const std::vector<std::string> chosen = w.ListBox2;
            std::vector<bool> there, listedOne;
            for (size_t i = 0; i < chosen.size(); ++i) {
                platform::FileIdentity now;
                there.push_back(platform::IdentityOf(chosen[i], now));
                listedOne.push_back(there.back() && platform::SameFile(now, w.ListBox2Seen.at(i)));
            }
            boxes.answers.push_back(MsgResult::Yes);
            QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);
            EXPECT_EQ(takeBoxes(), std::vector<std::string>{kMsgConfirmDelete.toStdString()});
            EXPECT_FALSE(playing());
            EXPECT_EQ(w.pplayer->Duration(), 0);
            for (size_t i = 0; i < chosen.size(); ++i) {
                EXPECT_EQ(Exists(chosen[i]), there[i] && !listedOne[i]) << chosen[i];
                deleted += listedOne[i];
            }
            recreate();
            break;
        }
        }
    }

    size_t deleted = 0;
};

} // namespace

TEST_F(WindowStressTest, RapidSequencesOfEveryActionNeitherHangNorFail) {
    // Each sequence takes some 60 ms with AddressSanitizer and 90 ms with
    // ThreadSanitizer, most of it the output's waits for the device to open
    // and close and the scan after each deletion. The watchdog fails the run
    // when no step has begun for 30 s.
    constexpr int kSequences = 1000;
    Watchdog watchdog(30s);
    unsigned seed = 20240611;
    if (const char* s = std::getenv("SONIVUE_STRESS_SEED"))
        seed = unsigned(std::strtoul(s, nullptr, 10));
    std::mt19937 rng(seed);
    open(drives);
    ASSERT_EQ(window->recordings().count(), int(fixtures.size()));

    const auto begun = std::chrono::steady_clock::now();
    int actions = 0;
    for (int n = 0; n < kSequences && !HasFailure(); ++n) {
        watchdog.sequence = n;
        // Each sequence: the six actions once, shuffled, with a few
        // more drawn at random, time passing between them.
        std::vector<Action> order(std::begin(kActions), std::end(kActions));
        for (unsigned extra = rng() % 3; extra > 0; --extra)
            order.push_back(kActions[rng() % std::size(kActions)]);
        std::shuffle(order.begin(), order.end(), rng);
        for (Action a : order) {
            watchdog.begin(Name(a));
            SCOPED_TRACE(testing::Message()
                         << "seed " << seed << ", sequence " << n << ", " << Name(a));
            run(a, rng);
            ++actions;
            watchdog.begin("time passing");
            pass(rng);
        }
    }
    watchdog.begin("end");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - begun)
                        .count();
    std::printf("seed %u: %d sequences, %d actions, %zu files deleted, %lld ms\n", seed, kSequences,
                actions, deleted, static_cast<long long>(ms));
}
