#include "PlayCommand.h"

#include "PlayerPair.h"
#include "platform/MessageBox.h"
#include "platform/WaveOut.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <sys/eventfd.h>
#include <sys/stat.h>

#include <unistd.h>

namespace {

constexpr int kUnchangedVolume = TMMCustomAudioFile::kUnchangedVolume;
constexpr int kMaxVolume = TMMCustomAudioFile::kMaxVolume;

std::atomic<bool> gInterrupted{false};
std::atomic<int> gInterruptFd{-1}; // written by the handler; wakes the event loop

extern "C" void OnInterrupt(int) {
    gInterrupted = true;
    if (const int fd = gInterruptFd.load(); fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    }
}

// The texts of the audio components end their prefixes with "\n\r"; on a
// terminal a line end is enough.
std::string Printable(std::string text) {
    for (size_t at; (at = text.find("\n\r")) != std::string::npos;)
        text.replace(at, 2, "\n");
    return text;
}

// The application's error report: a line on standard error, and the play
// has failed.
class PlayReport final : public platform::MessageBoxes {
public:
    PlayReport(FILE* err, std::string file) : err_(err), file_(std::move(file)) {
        platform::SetMessageBoxes(this);
    }
    ~PlayReport() override { platform::SetMessageBoxes(nullptr); }

    platform::MsgResult show(const std::string&, const std::string& text, platform::MsgIcon icon,
                             platform::MsgButtons buttons) override {
        if (icon == platform::MsgIcon::Error)
            failed = true;
        print(text);
        return buttons == platform::MsgButtons::YesNo ? platform::MsgResult::No
                                                      : platform::MsgResult::Ok;
    }
    void print(const std::string& text) {
        std::lock_guard lock(m_);
        std::fprintf(err_, "sonivue: %s: %s\n", file_.c_str(), Printable(text).c_str());
    }

    std::atomic<bool> failed{false};

private:
    FILE* const err_;
    const std::string file_;
    std::mutex m_;
};

std::string MinutesAndSeconds(int64_t ms) {
    const int64_t s = (std::max<int64_t>(ms, 0) + 999) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
    return text;
}

} // namespace

int RunPlayCommand(const CliOptions& options, int& argc, char** argv, FILE* err) {
    const int startMs = options.startMs.value_or(0);
    const int volume = options.volume.value_or(kUnchangedVolume);
    if (startMs < 0) {
        std::fprintf(err, "sonivue: --start takes 0 or more milliseconds\n");
        return 2;
    }
    if (volume < 0 || volume > kMaxVolume) {
        std::fprintf(err, "sonivue: --volume takes 0 to %d\n", kMaxVolume);
        return 2;
    }
    if (const std::string setup = platform::WaveOutSetupError(); !setup.empty()) {
        std::fprintf(err, "sonivue: %s\n", setup.c_str());
        return 1;
    }

    QCoreApplication app(argc, argv);
    PlayReport report(err, options.file);

    // The window's two components: the audio file source in front of the
    // wave output, set up as the window sets them up.
    std::unique_ptr<TMMAudioFile> player;
    try {
        player = std::make_unique<TMMAudioFile>();
    } catch (const std::exception& e) {
        // The decoder library is missing: its error box has said so.
        if (!report.failed)
            report.print(e.what());
        return 1;
    }
    TMMWaveOut out;
    LinkPlayerPair(*player, out);

    try {
        player->SetFileName(options.file);
    } catch (const std::exception& e) {
        report.print(e.what());
        return 1;
    }
    const int64_t length = player->Duration(); // ms
    if (length < 1) {
        // A missing file leaves no file behind, silently; say why.
        struct stat st;
        const bool missing = ::stat(options.file.c_str(), &st) != 0;
        report.print(missing ? std::strerror(errno) : kNotAValidAudioFile);
        return 1;
    }
    if (startMs > 0 && startMs >= length) {
        report.print("--start " + std::to_string(startMs) + " is not before the end (" +
                     std::to_string(length) + " ms)");
        return 1;
    }
    player->SetVolume(volume);
    if (startMs > 0)
        player->SetPosition(startMs);

    if (options.loop > 0) {
        out.SetLooping(true);
        out.SetLoopCount(uint16_t(options.loop));
    }
    std::atomic<int> errors{0};
    out.OnError = [&](TMMPersistent*) { ++errors; };
    const auto quit = [&app](TMMPersistent*) {
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    };
    out.OnStop = quit;
    out.OnClose = quit;

    try {
        out.Start();
    } catch (const std::exception& e) {
        report.print(e.what());
        return 1;
    }

    // An interrupt wakes the event loop through an eventfd; the remaining
    // time is shown five times a second, on a terminal only, so that a play
    // to a pipe or a file wakes nobody on the main thread.
    const bool showTime = ::isatty(::fileno(err)) == 1;
    const int interruptFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    gInterruptFd = interruptFd;
    auto* previousInt = std::signal(SIGINT, OnInterrupt);
    auto* previousTerm = std::signal(SIGTERM, OnInterrupt);
    std::unique_ptr<QSocketNotifier> interrupt;
    if (interruptFd >= 0) {
        interrupt = std::make_unique<QSocketNotifier>(interruptFd, QSocketNotifier::Read);
        QObject::connect(interrupt.get(), &QSocketNotifier::activated,
                         [] { QCoreApplication::quit(); });
    }
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (gInterrupted) { // no eventfd to wake the loop
            QCoreApplication::quit();
            return;
        }
        if (!showTime)
            return;
        // The rest of this pass, and the passes still to come, as far as
        // the data has been handed to the device.
        const int64_t passes = options.loop > 0 ? std::max(out.LoopsLeft(), 0) : 0;
        const int64_t left = (length - player->Position()) + passes * length;
        std::fprintf(err, "\r%s remaining ", MinutesAndSeconds(left).c_str());
        std::fflush(err);
    });
    if (showTime || interruptFd < 0)
        tick.start(200);
    app.exec();
    tick.stop();
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    gInterruptFd = -1;
    interrupt.reset();
    if (interruptFd >= 0)
        ::close(interruptFd);
    if (showTime)
        std::fprintf(err, "\r%*s\r", 24, "");

    out.Close();
    if (gInterrupted)
        return 130;
    if (report.failed)
        return 1;
    if (errors > 0) {
        // An error that no report carried (the device could not be closed cleanly).
        report.print(out.LastError());
        return 1;
    }
    return 0;
}
