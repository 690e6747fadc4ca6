#include "PlayCommand.h"

#include "audio/chain/MMWavOut.h"
#include "audio/mpeg/MMACMCvt.h"
#include "audio/wave/MMWave.h"
#include "platform/MessageBox.h"
#include "platform/WaveOut.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

#include <unistd.h>

namespace {

constexpr int kUnchangedVolume = 16384;
constexpr int kMaxVolume = 32768;

std::atomic<bool> gInterrupted{false};

extern "C" void OnInterrupt(int) {
    gInterrupted = true;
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

// Scales 8- and 16-bit PCM samples by Volume / 16384, clipped.
void ApplyVolume(const TWaveFormatEx& format, int volume, PWaveHdr header) {
    const uint32_t length = header->dwBufferLength;
    if (format.wBitsPerSample == 8) {
        auto* s = reinterpret_cast<uint8_t*>(header->lpData);
        for (uint32_t i = 0; i < length; ++i) {
            const int v = ((int(s[i]) - 128) * volume) / kUnchangedVolume;
            s[i] = uint8_t(std::clamp(v, -128, 127) + 128);
        }
    } else {
        for (uint32_t i = 0; i + 1 < length; i += 2) {
            int16_t sample;
            std::memcpy(&sample, header->lpData + i, 2);
            const int v = (int(sample) * volume) / kUnchangedVolume;
            sample = int16_t(std::clamp(v, -32768, 32767));
            std::memcpy(header->lpData + i, &sample, 2);
        }
    }
}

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

    TMMWaveFile source;
    TMMWave& wave = *source.Wave();
    wave.SetTimeFormat(tfMillisecond);
    try {
        wave.SetFileName(options.file);
    } catch (const std::exception& e) {
        report.print(e.what());
        return 1;
    }
    const int64_t length = wave.Length(); // ms
    if (startMs > 0) {
        if (startMs >= length) {
            report.print("--start " + std::to_string(startMs) + " is not before the end (" +
                         std::to_string(length) + " ms)");
            return 1;
        }
        wave.SetPosition(startMs); // taken when the chain opens
    }

    TMMWaveOut out;
    out.SetNumBuffers(20);
    out.SetCallBackMode(cmThread);
    out.SetTimeFormat(tfMillisecond);
    out.SetShowHourGlass(false);
    if (options.loop > 0) {
        out.SetLooping(true);
        out.SetLoopCount(uint16_t(options.loop));
    }
    std::atomic<int> errors{0};
    std::atomic<int> passesDone{0};
    out.OnError = [&](TMMPersistent*) { ++errors; };
    out.OnLooping = [&](TMMPersistent*) { ++passesDone; };
    const auto quit = [&app](TMMPersistent*) {
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    };
    out.OnStop = quit;
    out.OnClose = quit;
    // Compressed and deep wave data reach the output as PCM.
    const auto converter = BuildWaveChain(source, out);
    if (volume != kUnchangedVolume) {
        const TWaveFormatEx* format = out.GetWaveFormat();
        if (format && format->wFormatTag == WAVE_FORMAT_PCM &&
            (format->wBitsPerSample == 8 || format->wBitsPerSample == 16)) {
            const TWaveFormatEx pcm = *format;
            out.OnBufferFilled = [pcm, volume](TMMDSPComponent*, PWaveHdr header) {
                ApplyVolume(pcm, volume, header);
            };
        } else {
            report.print("--volume applies to 8- and 16-bit PCM only; playing unchanged");
        }
    }

    try {
        out.Start();
    } catch (const std::exception& e) {
        report.print(e.what());
        return 1;
    }

    const bool showTime = ::isatty(::fileno(err)) == 1;
    auto* previousInt = std::signal(SIGINT, OnInterrupt);
    auto* previousTerm = std::signal(SIGTERM, OnInterrupt);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (gInterrupted) {
            QCoreApplication::quit();
            return;
        }
        if (!showTime)
            return;
        // The rest of this pass, and the passes still to come.
        const int pass = passesDone;
        const int64_t into = out.Position() + (pass == 0 ? startMs : 0);
        const int64_t left = (length - into) + int64_t(options.loop - pass) * length;
        std::fprintf(err, "\r%s remaining ", MinutesAndSeconds(left).c_str());
        std::fflush(err);
    });
    tick.start(200);
    app.exec();
    tick.stop();
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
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
