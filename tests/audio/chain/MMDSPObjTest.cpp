/*
 * Builds short chains of DSP components and checks how links, wave formats, buffer sizes, notices
 * and buffers travel through them. The parts wrap the real classes and log a notice before the
 * base behaviour runs, so a log reads as the order in which a cascade reached them. Formats flow
 * from Input side to Output side, while a sink's notices reach the parts above it. Tests with a
 * log clear it after the set-up, so that just the step under test is compared.
 */
#include "audio/chain/MMDSPObj.h"
#include "support/Pcm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// Writes every notice it receives to a shared log as "Name.notice".
template <class Base>
class Logging : public Base {
public:
    // A null `log` turns logging off. The flags let a test build a part that lacks an Input or an
    // Output.
    Logging(const std::string& name, Log* log, bool publishesInput = true,
            bool publishesOutput = true)
        : log_(log), publishesInput_(publishesInput), publishesOutput_(publishesOutput) {
        this->Name = name;
    }

    // The answer matters when this part is the partner in a link: `c.SetInput(&noOutput)` is
    // refused because noOutput answers false for "Output".
    bool PublishesProperty(std::string_view p) const override {
        return (p == "Input" && publishesInput_) || (p == "Output" && publishesOutput_);
    }
    void Opened() override {
        note("open", [this] { Base::Opened(); });
    }
    void Closed() override {
        note("close", [this] { Base::Closed(); });
    }
    void Started() override {
        note("start", [this] { Base::Started(); });
    }
    void Paused() override {
        note("pause", [this] { Base::Paused(); });
    }
    void Restarted() override {
        note("restart", [this] { Base::Restarted(); });
    }
    void Stopped() override {
        note("stop", [this] { Base::Stopped(); });
    }
    void Reset() override {
        note("reset", [this] { Base::Reset(); });
    }

    // Called at every notice before the base behaviour runs.
    std::function<void(const std::string&)> onNotice;

private:
    // The log line and the callback come before the base call, because that call passes the notice
    // on and changes the state. So a sink is logged ahead of the parts it notifies, and a callback
    // sees the values from before this part's own change.
    template <class F>
    void note(const std::string& what, F base) {
        if (log_)
            log_->push_back(this->Name + "." + what);
        if (onNotice)
            onNotice(what);
        base();
    }

    // Not owned. The tests declare the log ahead of the parts, so it outlives them.
    Log* log_;
    bool publishesInput_;
    bool publishesOutput_;
};

using Part = Logging<TMMDSPComponent>;
using Sink = Logging<TMMCustomSoundComponent>;

// Two null pointers count as different, so a check can't pass because both formats are absent.
bool SameFormat(const TWaveFormatEx* a, const TWaveFormatEx* b) {
    return a && b && std::memcmp(a, b, sizeof(TWaveFormatEx)) == 0;
}

// ---- linking ------------------------------------------------------------------

TEST(ChainLinks, LinkingEitherSideLeavesBothPointingAtEachOther) {
    Part a("A", nullptr), b("B", nullptr);
    a.SetOutput(&b);
    EXPECT_EQ(a.GetOutput(), &b);
    EXPECT_EQ(b.GetInput(), &a);
    EXPECT_EQ(b.InputLinkName(), "Output");
    EXPECT_EQ(a.OutputLinkName(), "Input");

    Part c("C", nullptr), d("D", nullptr);
    d.SetInput(&c);
    EXPECT_EQ(c.GetOutput(), &d);
    EXPECT_EQ(d.GetInput(), &c);
}

// A side holds one partner at a time, so a new link has to undo the old one at both ends;
// otherwise the former partner would still point at a component that no longer points back.
TEST(ChainLinks, NewLinkTakesTheOldPartnerAway) {
    const TWaveFormatEx f = Pcm(44100_hz, 2_ch, 16_bit);
    // B's Input := A while A feeds C: C loses its Input and keeps its format.
    {
        Part a("A", nullptr), b("B", nullptr), c("C", nullptr);
        a.SetWaveFormat(&f);
        a.SetOutput(&c);
        b.SetInput(&a);
        EXPECT_EQ(a.GetOutput(), &b);
        EXPECT_EQ(b.GetInput(), &a);
        EXPECT_EQ(c.GetInput(), nullptr);
        EXPECT_TRUE(SameFormat(c.GetWaveFormat(), &f));
        EXPECT_TRUE(SameFormat(b.GetWaveFormat(), &f));
    }
    // A's Output := B while Z feeds B: Z loses its Output.
    {
        Part z("Z", nullptr), a("A", nullptr), b("B", nullptr);
        z.SetOutput(&b);
        a.SetOutput(&b);
        EXPECT_EQ(z.GetOutput(), nullptr);
        EXPECT_EQ(b.GetInput(), &a);
    }
}

// The cases share the chain A -> B -> C, which has to look the same after each of them. The empty
// log shows that a refusal comes before the stop that a real unlink sends.
TEST(ChainLinks, RefusedLinksChangeNothing) {
    Log log;
    Part a("A", &log), b("B", &log), c("C", &log);
    Part noOutput("N", &log, true, false), noInput("M", &log, false, true);
    a.SetOutput(&b);
    b.SetOutput(&c);
    log.clear();

    struct Case {
        const char* what;
        std::function<void()> link;
    };
    // In the last case the link exists already, so the call must not unlink and link again, which
    // would stop B.
    const Case cases[] = {
        {"input to itself", [&] { b.SetInput(&b); }},
        {"output to itself", [&] { b.SetOutput(&b); }},
        {"input from downstream (cycle)", [&] { a.SetInput(&c); }},
        {"output to upstream (cycle)", [&] { c.SetOutput(&a); }},
        {"input from a class without Output", [&] { c.SetInput(&noOutput); }},
        {"output to a class without Input", [&] { c.SetOutput(&noInput); }},
        {"the same input again", [&] { b.SetInput(&a); }},
    };
    for (const Case& k : cases) {
        k.link();
        EXPECT_EQ(a.GetInput(), nullptr) << k.what;
        EXPECT_EQ(a.GetOutput(), &b) << k.what;
        EXPECT_EQ(b.GetOutput(), &c) << k.what;
        EXPECT_EQ(c.GetInput(), &b) << k.what;
        EXPECT_EQ(c.GetOutput(), nullptr) << k.what;
        EXPECT_TRUE(log.empty()) << k.what << ": nothing may be stopped";
    }
}

TEST(ChainLinks, AllowFlagsLetUnpublishedSidesLink) {
    Part source("S", nullptr, true, false), owner("O", nullptr, false, true);
    // The check looks at the partner, not at the caller: O publishes no Input itself, yet this
    // fails only because S offers no Output.
    owner.SetInput(&source);
    EXPECT_EQ(owner.GetInput(), nullptr);
    source.SetAllowOutput(true);
    owner.SetInput(&source);
    EXPECT_EQ(owner.GetInput(), &source);

    Part conv("C", nullptr);
    conv.SetOutput(&owner);
    EXPECT_EQ(conv.GetOutput(), nullptr);
    owner.SetAllowInput(true); // only for the assignment
    conv.SetOutput(&owner);
    // The flag counts when a link is made; taking it back leaves the link in place.
    owner.SetAllowInput(false);
    EXPECT_EQ(conv.GetOutput(), &owner);
    EXPECT_EQ(owner.GetInput(), &conv);
}

TEST(ChainLinks, UnlinkingStopsAndClearsTheFormatDownstream) {
    const TWaveFormatEx f = Pcm(11025_hz, 1_ch, 8_bit);
    Log log;
    Part a("A", &log), b("B", &log), c("C", &log);
    a.SetWaveFormat(&f);
    a.SetOutput(&b);
    b.SetOutput(&c);
    ASSERT_TRUE(SameFormat(c.GetWaveFormat(), &f));
    log.clear();
    // B is stopped although it was never started. C loses its format too, but gets no stop.
    b.SetInput(nullptr);
    EXPECT_EQ(a.GetOutput(), nullptr);
    EXPECT_EQ(b.GetWaveFormat(), nullptr);
    EXPECT_EQ(c.GetWaveFormat(), nullptr);
    EXPECT_EQ(log, (Log{"B.stop"}));
}

TEST(ChainLinks, DestroyingALinkedComponentLeavesNoLinkToIt) {
    const TWaveFormatEx f = Pcm(8000_hz, 1_ch, 16_bit);
    // The Input goes: the component has no Input and no format, nor has the
    // rest of the chain.
    {
        Part b("B", nullptr), c("C", nullptr);
        {
            Part a("A", nullptr);
            a.SetWaveFormat(&f);
            a.SetOutput(&b);
            b.SetOutput(&c);
            ASSERT_TRUE(SameFormat(c.GetWaveFormat(), &f));
        }
        EXPECT_EQ(b.GetInput(), nullptr);
        EXPECT_EQ(b.GetWaveFormat(), nullptr);
        EXPECT_EQ(c.GetWaveFormat(), nullptr);
    }
    // Links that the other side made although this class publishes no
    // matching property: destroying either end still clears them.
    {
        Part owner("O", nullptr, false, true);
        {
            Part conv("C", nullptr);
            owner.SetAllowInput(true);
            conv.SetOutput(&owner);
            // With the flag off and no Input published, O no longer says that it can have an
            // Input, so the clean-up has to follow the link itself.
            owner.SetAllowInput(false);
            ASSERT_EQ(owner.GetInput(), &conv);
        }
        EXPECT_EQ(owner.GetInput(), nullptr);
    }
    {
        Part conv("C", nullptr);
        {
            Part owner("O", nullptr, false, true);
            owner.SetAllowInput(true);
            conv.SetOutput(&owner);
        }
        EXPECT_EQ(conv.GetOutput(), nullptr);
    }
}

TEST(ChainRegistry, KeepsCreationOrderAndForgetsDestroyed) {
    // The registry is shared by the whole process, so positions are counted from `before`.
    // Destroying B moves C from before + 2 down to before + 1.
    const int before = DSPComponentCount();
    auto a = std::make_unique<Part>("A", nullptr);
    auto b = std::make_unique<Part>("B", nullptr);
    auto c = std::make_unique<Part>("C", nullptr);
    ASSERT_EQ(DSPComponentCount(), before + 3);
    EXPECT_EQ(DSPComponent(before), a.get());
    EXPECT_EQ(DSPComponent(before + 2), c.get());
    b.reset();
    EXPECT_EQ(DSPComponentCount(), before + 2);
    EXPECT_EQ(DSPComponent(before + 1), c.get());
    EXPECT_THROW(DSPComponent(before + 2), std::out_of_range);
    EXPECT_THROW(DSPComponent(-1), std::out_of_range);
}

// ---- formats ------------------------------------------------------------------

TEST(ChainFormat, EveryComponentKeepsItsOwnCopy) {
    Part a("A", nullptr), b("B", nullptr), c("C", nullptr);
    a.SetOutput(&b);
    b.SetOutput(&c);
    EXPECT_EQ(c.GetWaveFormat(), nullptr);

    // A PCM record whose extra size field is not 0: the copies are 18 bytes
    // with extra size 0, each its own.
    auto f = std::make_unique<TWaveFormatEx>(Pcm(48000_hz, 2_ch, 16_bit));
    f->cbSize = 22;
    a.SetWaveFormat(f.get());
    f.reset(); // the giver may free its record at once
    ASSERT_NE(c.GetWaveFormat(), nullptr);
    EXPECT_NE(c.GetWaveFormat(), b.GetWaveFormat());
    EXPECT_NE(b.GetWaveFormat(), a.GetWaveFormat());
    EXPECT_EQ(c.GetWaveFormat()->nSamplesPerSec, 48000u);
    EXPECT_EQ(c.GetWaveFormat()->cbSize, 0);

    const TWaveFormatEx g = Pcm(8000_hz, 1_ch, 8_bit);
    a.SetWaveFormat(&g);
    EXPECT_TRUE(SameFormat(c.GetWaveFormat(), &g));
    a.SetWaveFormat(nullptr);
    EXPECT_EQ(c.GetWaveFormat(), nullptr);
}

TEST(ChainFormat, LinkingHandsTheFormatDown) {
    const TWaveFormatEx f = Pcm(22050_hz, 1_ch, 16_bit);
    Part a("A", nullptr), b("B", nullptr), c("C", nullptr);
    a.SetWaveFormat(&f);
    b.SetOutput(&c); // B has no format yet: C gets none
    EXPECT_EQ(c.GetWaveFormat(), nullptr);
    // One call carries the format two steps: B takes it from A and passes it to C.
    b.SetInput(&a);
    EXPECT_TRUE(SameFormat(c.GetWaveFormat(), &f));
}

TEST(ChainFormat, AFormatChangeStopsAStartedComponent) {
    const TWaveFormatEx f = Pcm(44100_hz, 2_ch, 16_bit);
    Log log;
    Part a("A", &log);
    a.Opened();
    a.Started();
    ASSERT_TRUE(a.IsStarted());
    log.clear();
    a.SetWaveFormat(&f);
    EXPECT_FALSE(a.IsStarted());
    EXPECT_EQ(log, (Log{"A.stop"}));
    log.clear();
    // The argument points at the part's own copy, so the setter must not release that copy before
    // reading it.
    a.SetWaveFormat(a.GetWaveFormat()); // its own record: no change
    EXPECT_TRUE(log.empty());
}

TEST(ChainFormat, LoadingHoldsTheHandOnBackUntilLoaded) {
    const TWaveFormatEx f = Pcm(44100_hz, 2_ch, 16_bit);
    Part a("A", nullptr), b("B", nullptr);
    // Between BeginLoading() and Loaded() a link takes effect at once, but no format crosses it.
    // The result is checked after both parts are loaded, so the test doesn't fix which call hands
    // it over.
    a.BeginLoading();
    b.BeginLoading();
    a.SetWaveFormat(&f);
    a.SetOutput(&b);
    EXPECT_EQ(b.GetInput(), &a);
    EXPECT_EQ(b.GetWaveFormat(), nullptr);
    b.Loaded();
    a.Loaded();
    EXPECT_TRUE(SameFormat(b.GetWaveFormat(), &f));
}

// ---- buffer size ----------------------------------------------------------------

TEST(ChainBufferSize, OpeningFixesWholeBlocksOfTheFormat) {
    struct Case {
        int block; // 0: no format
        int requested;
        int working;
    };
    // While open, the size is the largest whole number of blocks within the request, but at least
    // one block: 2050 with blocks of 4 gives 512 * 4 = 2048, 4096 with blocks of 6 gives 682 * 6 =
    // 4092, and 3 with blocks of 4 gives 4. Without a format there is nothing to round to.
    const Case cases[] = {
        {4, 2050, 2048}, {4608, 2048, 4608}, {4, 2048, 2048}, {1, 2049, 2049},
        {0, 2050, 2050}, {6, 4096, 4092},    {4, 3, 4},
    };
    for (const Case& c : cases) {
        Part p("P", nullptr);
        if (c.block) {
            TWaveFormatEx f{};
            // In PCM the block size follows from channels and bits; with ADPCM a case can name its
            // own, such as 4608.
            f.wFormatTag = WAVE_FORMAT_ADPCM;
            f.nChannels = 1;
            f.nSamplesPerSec = 8000;
            f.nAvgBytesPerSec = 4000;
            f.nBlockAlign = uint16_t(c.block);
            p.SetWaveFormat(&f);
        }
        p.SetBufferSize(c.requested);
        EXPECT_EQ(p.GetBufferSize(), c.requested);
        p.Opened();
        EXPECT_EQ(p.GetBufferSize(), c.working) << c.block << "/" << c.requested;
        p.Closed();
        EXPECT_EQ(p.GetBufferSize(), c.requested);
    }
}

TEST(ChainBufferSize, ANewSizeStopsAStartedComponent) {
    Log log;
    Part p("P", &log);
    p.Opened();
    p.Started();
    log.clear();
    p.SetBufferSize(2048); // unchanged
    EXPECT_TRUE(log.empty());
    p.SetBufferSize(4096);
    EXPECT_EQ(log, (Log{"P.stop"}));
    EXPECT_FALSE(p.IsStarted());
}

// A start without an open is ignored and raises no error, which is why other tests call Opened()
// first.
TEST(ChainState, StartNeedsOpen) {
    Part p("P", nullptr);
    p.Started();
    EXPECT_FALSE(p.IsStarted());
    p.Opened();
    p.Started();
    EXPECT_TRUE(p.IsOpen());
    EXPECT_TRUE(p.IsStarted());
    p.Stopped();
    p.Closed();
    EXPECT_FALSE(p.IsOpen());
}

// ---- the notification cascade ---------------------------------------------------

TEST(ChainCascade, SourceHearsFirstAndTakesTheSinksBufferSize) {
    Log log;
    Part source("A", &log);
    Sink sink("S", &log);
    source.SetOutput(&sink);
    sink.SetBufferSize(8192);
    // These start with the values the test must not find, so a callback that never runs makes it
    // fail.
    bool sinkOpenWhenSourceOpened = true, sinkOpenWhenSourceClosed = false;
    int32_t sizeSeen = 0;
    // Runs before A's own Opened() or Closed(). The sink counts as open only after A has been
    // told, and stays open until A has been told of the close. The sink's size must have reached A
    // by then too, since opening fixes the working size.
    source.onNotice = [&](const std::string& what) {
        if (what == "open") {
            sinkOpenWhenSourceOpened = sink.IsOpen();
            sizeSeen = source.GetBufferSize();
        }
        if (what == "close")
            sinkOpenWhenSourceClosed = sink.IsOpen();
    };
    log.clear();

    sink.Opened();
    sink.Started();
    sink.Paused();
    sink.Restarted();
    sink.Reset();
    sink.Stopped();
    sink.Closed();
    EXPECT_EQ(log,
              (Log{"S.open", "A.open", "S.start", "A.start", "S.pause", "A.pause", "S.restart",
                   "A.restart", "S.reset", "A.reset", "S.stop", "A.stop", "S.close", "A.close"}));
    EXPECT_EQ(sizeSeen, 8192);
    EXPECT_FALSE(sinkOpenWhenSourceOpened);
    EXPECT_TRUE(sinkOpenWhenSourceClosed);
    EXPECT_FALSE(sink.UpstreamSound());
}

// The cases run in order on one chain, so each builds on the state left by those before it. S1's
// open and start go to the parts above it from the head down, then to those below; on stop and
// close S2 comes ahead of the rest. S2's own calls reach nobody else: F2 gets its notices from
// S1's cascade.
TEST(ChainCascade, EachSinkDrivesItsOwnSection) {
    // H -> F1 -> S1 -> F2 -> S2
    Log log;
    Part h("H", &log), f1("F1", &log), f2("F2", &log);
    Sink s1("S1", &log), s2("S2", &log);
    h.SetOutput(&f1);
    f1.SetOutput(&s1);
    s1.SetOutput(&f2);
    f2.SetOutput(&s2);
    log.clear();

    struct Case {
        const char* what;
        std::function<void()> send;
        Log expected;
    };
    const Case cases[] = {
        // The sink's own log line comes before its cascade; what the others
        // log shows the order in which the cascade reaches them.
        {"S1 opens", [&] { s1.Opened(); }, {"S1.open", "H.open", "F1.open", "F2.open", "S2.open"}},
        {"S2 opens", [&] { s2.Opened(); }, {"S2.open"}},
        {"S1 starts",
         [&] { s1.Started(); },
         {"S1.start", "H.start", "F1.start", "F2.start", "S2.start"}},
        {"S1 stops", [&] { s1.Stopped(); }, {"S1.stop", "S2.stop", "H.stop", "F1.stop", "F2.stop"}},
        {"S2 closes", [&] { s2.Closed(); }, {"S2.close"}},
        {"S1 closes",
         [&] { s1.Closed(); },
         {"S1.close", "S2.close", "H.close", "F1.close", "F2.close"}},
    };
    for (const Case& c : cases) {
        log.clear();
        c.send();
        EXPECT_EQ(log, c.expected) << c.what;
    }
    s1.Opened();
    s2.Opened();
    EXPECT_FALSE(s1.UpstreamSound());
    EXPECT_TRUE(s2.UpstreamSound());
}

// ---- buffers ------------------------------------------------------------------------

// A source that writes its name's first letter into every byte.
class FillingSource : public Part {
public:
    using Part::Part;
    // Answers without calling the base, so the request ends here and OnBufferLoad isn't raised for
    // this part.
    void BufferLoad(PWaveHdr h, bool& more) override {
        std::memset(h->lpData, Name[0], h->dwBufferLength);
        h->dwBytesRecorded = h->dwBufferLength;
        more = true;
    }
};

TEST(ChainBuffers, LoadsGoUpAndReadyBuffersGoDown) {
    FillingSource head("H", nullptr);
    Part filter("F", nullptr);
    Sink sink("S", nullptr);
    head.SetOutput(&filter);
    filter.SetOutput(&sink);
    Log events;
    // The list type is spelled out because the three pointers differ in type, so none could be
    // deduced.
    for (TMMDSPComponent* c : std::initializer_list<TMMDSPComponent*>{&head, &filter, &sink}) {
        c->OnBufferLoad = [&events](TMMDSPComponent* sender, PWaveHdr, bool&) {
            events.push_back("load " + sender->Name);
        };
        c->OnBufferReady = [&events](TMMDSPComponent* sender, PWaveHdr) {
            events.push_back("ready " + sender->Name);
        };
    }
    TMMBufferPtr buffer = AllocBufferHeader(64);
    bool more = false;
    // The request climbs from the sink through the filter to the head, which fills the buffer;
    // `more` comes back by reference.
    sink.BufferLoad(buffer.get(), more);
    EXPECT_TRUE(more);
    EXPECT_EQ(buffer->dwBytesRecorded, 64u);
    EXPECT_EQ(buffer->lpData[63], 'H');
    head.BufferReady(buffer.get());
    EXPECT_EQ(events, (Log{"load S", "load F", "ready H", "ready F", "ready S"}));
}

TEST(ChainBuffers, HeaderAndDataAreOneZeroFilledBlock) {
    TMMBufferPtr buffer = AllocBufferHeader(1000);
    TMMBufferHeader* h = buffer.get();
    EXPECT_EQ(static_cast<void*>(static_cast<TWaveHdr*>(h)), static_cast<void*>(h));
    EXPECT_EQ(h->dwBufferLength, 1000u);
    char* const block = reinterpret_cast<char*>(h);
    // The data starts at the first aligned position after the header. With an alignment of 16 the
    // gap is 0 to 15 bytes, hence the exclusive upper bound.
    EXPECT_GE(h->lpData, block + sizeof(TMMBufferHeader));
    EXPECT_LT(h->lpData, block + sizeof(TMMBufferHeader) + alignof(std::max_align_t));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h->lpData) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(h->NextHeader, nullptr);
    // An OR is zero only when all its operands are, so one check covers the four fields.
    EXPECT_EQ(h->LoopEnabled | h->LoopCount | h->LoopsLeft | h->LoopWrapped, 0);
    EXPECT_EQ(h->dwBytesRecorded | h->dwFlags | h->dwLoops, 0u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(h->lpData[i], 0);
    // The chain reaches its fields through a plain wave header pointer.
    PWaveHdr plain = h;
    // The conversion works because this header came from AllocBufferHeader(); a bare TWaveHdr has
    // no LoopWrapped behind it.
    MMBufferHeader(plain)->LoopWrapped = -1;
    EXPECT_EQ(h->LoopWrapped, -1);
}

} // namespace
