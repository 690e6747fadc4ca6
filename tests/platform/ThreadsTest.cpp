// Events, the lock, threads and the thread message queue.

#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// A wait that must end; the limit only guards against a hang.
constexpr auto kLong = std::chrono::milliseconds(20000);

// A wait that succeeds on an auto-reset event also clears it, so the second one fails. A
// manual-reset event lets every wait through until Reset is called.
TEST(Event, AutoResetReleasesOneWaitManualResetStaysSet) {
    Event autoEv(Event::Mode::AutoReset);
    EXPECT_FALSE(autoEv.Wait(0ms));
    autoEv.Set();
    autoEv.Set(); // a second Set before a wait is not counted twice
    EXPECT_TRUE(autoEv.IsSet());
    EXPECT_TRUE(autoEv.IsSet()); // looking takes nothing
    EXPECT_TRUE(autoEv.Wait(0ms));
    EXPECT_FALSE(autoEv.Wait(0ms));
    EXPECT_FALSE(autoEv.IsSet());

    // The second argument makes the event start out set.
    Event manual(Event::Mode::ManualReset, true);
    EXPECT_TRUE(manual.Wait(0ms));
    EXPECT_TRUE(manual.Wait(0ms));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0ms));
}

// The first half works whichever side is quicker: the manual event stays set, so a thread that
// reaches its wait after Set still gets through.
TEST(Event, SetWakesWaitersOnOtherThreads) {
    Event manual(Event::Mode::ManualReset);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (manual.Wait(kLong))
                ++released;
        });
    manual.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released, 4);

    // An auto-reset event hands each Set to exactly one of the waiters.
    Event autoEv(Event::Mode::AutoReset);
    // The way back to the main thread. Two Sets without a wait between them count as one, so the
    // next Set must not come before a waiter has taken the last; otherwise a waiter would be left
    // over.
    Event passed(Event::Mode::AutoReset);
    std::atomic<int> count{0};
    waiters.clear();
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            ASSERT_TRUE(autoEv.Wait(kLong));
            // Raised before passed is set, so the main thread sees count equal to i as soon as it
            // wakes.
            ++count;
            passed.Set();
        });
    for (int i = 1; i <= 3; ++i) {
        autoEv.Set();
        ASSERT_TRUE(passed.Wait(kLong));
        EXPECT_EQ(count, i);
    }
    for (auto& t : waiters)
        t.join();
}

// When several things are ready, the first event wins over the second, and both win over a
// message. Only the winner is consumed, and only if it is an auto-reset event.
TEST(WaitForEventsOrMessage, SaysWhatEndedTheWaitFirstEventFirst) {
    struct Case {
        bool first, second, message;
        Event::Mode mode;
        WaitResult result;
    };
    const auto A = Event::Mode::AutoReset, M = Event::Mode::ManualReset;
    const Case cases[] = {
        {false, false, false, A, WaitResult::Timeout}, {true, false, false, A, WaitResult::First},
        {false, true, false, A, WaitResult::Second},   {false, false, true, A, WaitResult::Message},
        {true, true, true, A, WaitResult::First},      {false, true, true, M, WaitResult::Second},
        {true, false, true, M, WaitResult::First},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.result));
        Event first(c.mode, c.first), second(c.mode, c.second);
        MessageQueue queue;
        if (c.message)
            queue.Post(7, 1, 2);
        EXPECT_EQ(WaitForEventsOrMessage(first, second, queue, 10ms), c.result);
        // The event that ended the wait is taken as its kind says; the other
        // event and the message stay.
        const bool autoReset = c.mode == A;
        // An event is still set unless it both ended the wait and resets itself. With everything
        // ready in auto mode, first is cleared while second and the message remain for the next
        // wait.
        EXPECT_EQ(first.IsSet(), c.first && !(autoReset && c.result == WaitResult::First));
        EXPECT_EQ(second.IsSet(), c.second && !(autoReset && c.result == WaitResult::Second));
        // The wait reports a message but does not take it; that is left to Peek or Get.
        EXPECT_EQ(queue.Size(), c.message ? 1u : 0u);
    }
}

TEST(WaitForEventsOrMessage, WakesForAnEventOrAMessageFromAnotherThread) {
    Event terminate(Event::Mode::AutoReset), flush(Event::Mode::ManualReset);
    MessageQueue queue;
    for (int what = 0; what < 3; ++what) {
        std::thread other([&] {
            std::this_thread::sleep_for(2ms); // usually after the wait has begun
            if (what == 0)
                queue.Post(1);
            else if (what == 1)
                flush.Set();
            else
                terminate.Set();
        });
        const WaitResult r = WaitForEventsOrMessage(terminate, flush, queue);
        // Joined before the next round, as the thread refers to what, which the loop changes.
        other.join();
        const WaitResult expected[] = {WaitResult::Message, WaitResult::Second, WaitResult::First};
        EXPECT_EQ(r, expected[what]);
        // flush stays set until it is reset, and a posted message stays queued. Either one left
        // over would end the next round's wait before the intended signal arrives.
        flush.Reset();
        ThreadMessage m;
        while (queue.Peek(&m)) {
        }
    }
}

TEST(MessageQueue, PostsFromManyThreadsAllArriveInEachSendersOrder) {
    // A receiver loop as the wave output thread runs it: take a message,
    // else wait for terminate, flush or a message.
    constexpr unsigned kSenders = 8, kEach = 2000;
    MessageQueue queue;
    Event terminate(Event::Mode::AutoReset), flush(Event::Mode::ManualReset);
    // Only the receiver touches this map while it runs. The main thread reads it after the join,
    // so it needs no lock.
    std::map<uintptr_t, std::vector<uintptr_t>> got;
    std::thread receiver([&] {
        for (;;) {
            ThreadMessage m;
            // The queue is tried first and the wait entered only when it is empty, so a run of
            // messages is handled without a wait for each.
            if (!queue.Peek(&m)) {
                if (WaitForEventsOrMessage(terminate, flush, queue) == WaitResult::First)
                    return;
                continue;
            }
            got[m.param1].push_back(m.param2);
        }
    });
    std::vector<std::thread> senders;
    for (unsigned s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (unsigned i = 0; i < kEach; ++i)
                queue.Post(957, s, i);
        });
    for (auto& t : senders)
        t.join();
    // An empty queue means the last message was taken, not that it is already in the map; the join
    // below covers that last step.
    while (queue.Size() > 0)
        std::this_thread::yield();
    terminate.Set();
    receiver.join();
    ASSERT_EQ(got.size(), kSenders);
    for (const auto& [sender, values] : got) {
        ASSERT_EQ(values.size(), kEach) << sender;
        // Each sender's numbers must run from 0 to 1999 without a gap. How the senders mix with
        // one another is left open.
        for (unsigned i = 0; i < kEach; ++i)
            ASSERT_EQ(values[i], i) << sender;
    }
}

TEST(MessageQueue, RemoveTakesOnlyThatKindAndKeepsTheOrder) {
    MessageQueue queue;
    // 0, 3, 6 and 9 get kind 957, which makes four to remove. The others get 100 + i and must keep
    // their order.
    for (uintptr_t i = 0; i < 10; ++i)
        queue.Post(i % 3 == 0 ? 957u : 100u + static_cast<unsigned>(i), i);
    EXPECT_EQ(queue.Remove(957), 4u);
    EXPECT_EQ(queue.Remove(957), 0u);
    std::vector<uintptr_t> left;
    ThreadMessage m;
    while (queue.Peek(&m)) {
        EXPECT_NE(m.message, 957u);
        left.push_back(m.param1);
    }
    EXPECT_EQ(left, (std::vector<uintptr_t>{1, 2, 4, 5, 7, 8}));
    EXPECT_FALSE(queue.Get(&m, 5ms));
}

TEST(MessageQueue, FlushHandshakeDropsPendingDoneMessages) {
    // The owner signals flush and waits until the thread has cleared it;
    // done messages posted before are gone, others are still handled.
    MessageQueue queue;
    Event terminate(Event::Mode::AutoReset), flush(Event::Mode::ManualReset);
    Event hold(Event::Mode::ManualReset);
    std::vector<unsigned> handled;
    std::thread worker([&] {
        // Holds the worker back until the five done messages, the other message and the flush are
        // all in place, so its first wait finds everything at once.
        hold.Wait(kLong); // the thread is busy while the messages pile up
        for (;;) {
            // The second event goes before a message, so the flush is handled ahead of the
            // messages that were queued earlier.
            switch (WaitForEventsOrMessage(terminate, flush, queue)) {
            case WaitResult::First:
                return;
            case WaitResult::Second:
                // Must come before Reset. The owner takes the cleared event as leave to post
                // again, and a done message posted after that would be removed along with the old
                // ones.
                queue.Remove(957);
                flush.Reset();
                break;
            default: {
                ThreadMessage m;
                if (queue.Peek(&m))
                    handled.push_back(m.message);
            }
            }
        }
    });
    for (int i = 0; i < 5; ++i)
        queue.Post(957);
    queue.Post(42);
    flush.Set();
    hold.Set();
    // Gives up after 20000 rounds of a millisecond, so a worker that never clears the event fails
    // the check below and does not stall the loop.
    for (int i = 0; i < 20000 && flush.IsSet(); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(flush.IsSet());
    queue.Post(957); // after the flush: handled again
    // terminate outranks messages in the worker's wait, so setting it before the queue is empty
    // could end the worker with the last message unhandled.
    while (queue.Size() > 0)
        std::this_thread::yield();
    terminate.Set();
    worker.join();
    EXPECT_EQ(handled, (std::vector<unsigned>{42, 957}));
}

TEST(CriticalSection, ExcludesOtherThreadsAndMayBeTakenAgain) {
    CriticalSection lock;
    // A plain variable on purpose of the check: only the lock keeps the 4 * 5000 additions from
    // overlapping, and a lost one shows in the total.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                std::lock_guard outer(lock);
                // Each Enter needs its own Leave; the inner Leave must not free the lock that
                // outer still holds.
                lock.Enter(); // the holder takes it again
                ++counter;
                lock.Leave();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 20000);
    ASSERT_TRUE(lock.TryEnter());
    // Has to be tried from another thread, since the holder itself would be let in again. It is
    // joined before Leave, or it might find the lock free.
    std::thread other([&] { EXPECT_FALSE(lock.TryEnter()); });
    other.join();
    lock.Leave();
}

TEST(Thread, RunsItsBodyAndTellsWhenItHasEnded) {
    Thread thread;
    EXPECT_FALSE(thread.Running());
    EXPECT_TRUE(thread.WaitFor(0ms)); // never started
    Event go(Event::Mode::ManualReset);
    std::atomic<bool> current{false};
    ASSERT_TRUE(thread.Start([&] {
        current = thread.IsCurrent();
        // Keeps the body running until the main thread has made its checks, so they do not depend
        // on timing.
        go.Wait(kLong);
    }));
    // The refused Start must leave the running body alone, which the checks after it confirm.
    EXPECT_FALSE(thread.Start([] {})); // one body at a time
    EXPECT_FALSE(thread.IsCurrent());
    EXPECT_FALSE(thread.WaitFor(5ms));
    EXPECT_TRUE(thread.Running());
    go.Set();
    EXPECT_TRUE(thread.WaitFor(kLong));
    EXPECT_FALSE(thread.Running());
    EXPECT_TRUE(current);
    thread.Join();

    // A detached thread goes on by itself.
    Event ended(Event::Mode::ManualReset);
    {
        // This object goes out of scope while its body may still be running. The body uses only go
        // and ended, which live in the test and not in this block.
        Thread detached;
        ASSERT_TRUE(detached.Start([&] {
            // go was set above and is a manual-reset event, so this wait ends at once.
            go.Wait(kLong);
            ended.Set();
        }));
        detached.Detach();
    }
    EXPECT_TRUE(ended.Wait(kLong));
}

TEST(Thread, PriorityCanBeSetBackToNormal) {
    // Runs on a thread of its own, so a changed priority ends with it and does not stay with the
    // thread that runs the tests.
    std::thread t([] {
        SetCurrentThreadPriority(ThreadPriority::AboveNormal); // may be refused
        EXPECT_TRUE(SetCurrentThreadPriority(ThreadPriority::Normal));
    });
    t.join();
}

} // namespace
