/*
 * Checks the DSP thread class and SynchronizeDSP(), which has a function run while the calling
 * thread waits. Without an event loop the function runs at once in the caller; with one it goes to
 * the main thread, through the loop or during that thread's own wait. Tests that need a Qt
 * application declare it before their threads, so the threads end first.
 */
#include "audio/chain/MMDSPObj.h"
#include "audio/wave/MMWave.h"
#include "support/Riff.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A DSP thread that runs a function.
class FnThread : public TMMDSPThread {
public:
    explicit FnThread(std::function<void(FnThread&)> body) : TMMDSPThread(nullptr), body_(body) {}
    // The wait belongs here, not in a base destructor: Execute() uses body_, which is gone once
    // this destructor has finished. It must also return for a thread that was never started and
    // for one deleting itself.
    ~FnThread() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(FnThread&)> body_;
};

// A Qt application for one test.
class App {
public:
    App() : app_(argc_, argv_) {}
    QCoreApplication& get() { return app_; }

private:
    // QCoreApplication goes on using argc and argv, so they live beside it. app_ stays last
    // because members are initialised in order of declaration.
    int argc_ = 1;
    char name_[8] = "tests";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_;
};

TEST(DSPThread, IsRegisteredForItsLifetimeAndFindsItself) {
    const int before = DSPThreadCount();
    TMMDSPThread* seenCurrent = nullptr;
    std::thread::id seenId;
    std::thread::id ranOn;
    {
        FnThread t([&](FnThread& self) {
            seenCurrent = TMMDSPThread::Current();
            seenId = self.ThreadID();
            ranOn = std::this_thread::get_id();
        });
        EXPECT_EQ(DSPThreadCount(), before + 1);
        EXPECT_FALSE(t.Finished()); // created suspended
        t.Start();
        t.WaitFor();
        EXPECT_TRUE(t.Finished());
        EXPECT_EQ(seenCurrent, &t);
        EXPECT_EQ(seenId, ranOn);
        EXPECT_NE(ranOn, std::this_thread::get_id());
    }
    EXPECT_EQ(DSPThreadCount(), before);
    EXPECT_EQ(TMMDSPThread::Current(), nullptr);
}

TEST(DSPThread, KeepsTheExceptionThatEndedIt) {
    FnThread t([](FnThread&) { throw std::runtime_error("device gone"); });
    t.Start();
    t.WaitFor();
    ASSERT_TRUE(t.FatalException());
    // The thread keeps the exception, so it can be thrown again here, in the thread that waited.
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::runtime_error);
}

TEST(DSPThread, FreeOnTerminateDeletesItselfInItsOwnThread) {
    const int before = DSPThreadCount();
    std::atomic<bool> ran{false};
    auto* t = new FnThread([&](FnThread&) { ran = true; });
    t->SetFreeOnTerminate(true);
    t->Start();
    // After Start() the object may vanish at any moment, so `t` isn't touched again; the registry
    // count tells when it has gone. The deadline turns a hang into a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (DSPThreadCount() != before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ran);
    EXPECT_EQ(DSPThreadCount(), before);
}

TEST(SynchronizeDSP, WithoutAnEventLoopRunsAtOnceInTheCallingThread) {
    std::thread::id dspId, ranInDsp, ranInPlain;
    FnThread t([&](FnThread&) {
        dspId = std::this_thread::get_id();
        SynchronizeDSP([&] { ranInDsp = std::this_thread::get_id(); });
    });
    t.Start();
    t.WaitFor();
    EXPECT_EQ(ranInDsp, dspId);

    std::thread plain([&] { SynchronizeDSP([&] { ranInPlain = std::this_thread::get_id(); }); });
    // Taken before join(), after which get_id() no longer names the thread.
    const std::thread::id plainId = plain.get_id();
    plain.join();
    EXPECT_EQ(ranInPlain, plainId);

    bool ranInMain = false;
    SynchronizeDSP([&] { ranInMain = IsMainThread(); });
    EXPECT_TRUE(ranInMain);
}

TEST(SynchronizeDSP, WithAnEventLoopRunsInTheMainThreadWhileTheCallerWaits) {
    App app;
    std::vector<std::string> order; // written by the handlers (main) and the thread in turn
    std::thread::id handlerRanOn;
    std::string caught;
    FnThread t([&](FnThread&) {
        SynchronizeDSP([&] {
            handlerRanOn = std::this_thread::get_id();
            order.push_back("handler");
        });
        // Comes second because SynchronizeDSP() returns only after the handler has finished;
        // `order` needs no lock for the same reason.
        order.push_back("after");
        try {
            SynchronizeDSP([] { throw std::runtime_error("from the handler"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        // Comes last, since it ends the loop that the earlier calls depend on.
        SynchronizeDSP([] { QCoreApplication::quit(); });
    });
    // Start once the loop runs.
    QMetaObject::invokeMethod(
        &app.get(), [&] { t.Start(); }, Qt::QueuedConnection);
    app.get().exec();
    t.WaitFor();
    EXPECT_EQ(handlerRanOn, std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<std::string>{"handler", "after"}));
    EXPECT_EQ(caught, "from the handler");
}

TEST(SynchronizeDSP, MainThreadWaitingForTheThreadRunsItsHandlers) {
    App app;
    std::thread::id handlerRanOn;
    FnThread caller(
        [&](FnThread&) { SynchronizeDSP([&] { handlerRanOn = std::this_thread::get_id(); }); });
    QCoreApplication::processEvents(); // the loop has run: hand-over is in force
    // The two threads now wait for each other; if WaitFor() didn't serve the handler, neither
    // would go on.
    caller.Start();
    caller.WaitFor(); // no event loop now: the wait itself runs the handler
    EXPECT_EQ(handlerRanOn, std::this_thread::get_id());
    EXPECT_FALSE(CheckSynchronize());
}

TEST(SynchronizeDSP, AWaveSourceOpenedInADSPThreadReportsInTheMainThread) {
    TempDir t;
    const std::string path = t.file("a.wav", riff::PcmWave(8000_hz, 1_ch, 8_bit, "01234567"));
    App app;
    TMMWaveFile source;
    source.Wave()->SetFileName(path);
    std::vector<std::string> events; // main thread
    source.OnOpen = [&](TMMPersistent*) {
        events.push_back(IsMainThread() ? "open in main" : "open elsewhere");
    };
    source.OnClose = [&](TMMPersistent*) {
        events.push_back(IsMainThread() ? "close in main" : "close elsewhere");
    };
    FnThread t2([&](FnThread&) {
        source.Opened();
        source.Closed();
        SynchronizeDSP([] { QCoreApplication::quit(); });
    });
    QMetaObject::invokeMethod(
        &app.get(), [&] { t2.Start(); }, Qt::QueuedConnection);
    app.get().exec();
    t2.WaitFor();
    EXPECT_EQ(events, (std::vector<std::string>{"open in main", "close in main"}));
}

TEST(DSPThreadRegistry, StaysConsistentUnderConcurrentUse) {
    const int before = DSPThreadCount();
    std::atomic<int> runs{0};
    std::vector<std::unique_ptr<FnThread>> workers;
    for (int i = 0; i < 4; ++i) {
        // No Qt application exists here, so handlers run in the workers at the same time, hence
        // the atomic counter: 4 workers * 200 rounds = 800.
        workers.push_back(std::make_unique<FnThread>([&](FnThread& self) {
            for (int k = 0; k < 200; ++k) {
                SynchronizeDSP([&] { ++runs; });
                EXPECT_EQ(TMMDSPThread::Current(), &self);
            }
        }));
    }
    for (auto& w : workers)
        w->Start();
    for (int i = 0; i < 100; ++i) {
        FnThread idle([](FnThread&) {});
        // Four workers, which stay registered until destroyed even when finished, plus `idle`,
        // which is never started.
        EXPECT_GE(DSPThreadCount(), before + 5);
    }
    // Destroying a worker waits for it, and its body doesn't look at Terminate(), so the rounds
    // are complete before the count is checked.
    workers.clear();
    EXPECT_EQ(runs, 800);
    EXPECT_EQ(DSPThreadCount(), before);
}

} // namespace
