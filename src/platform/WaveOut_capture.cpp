// The capture output: one device that takes every buffer at once and
// appends its bytes to a WAV file, so that a whole play can be compared with
// its source byte for byte.
//
// Each open makes the file anew, beside the target: a RIFF/WAVE header in
// the opened format with sizes of 0, then the data as it comes. finish()
// adds the pad byte of an odd data chunk, writes the RIFF and data sizes and
// renames the file over the target; a capture whose writes failed leaves the
// target as it was.
//
// The target is never the recording that plays. Whatever reads it (the
// RIFF file layer, the decoder library) holds it open while it plays, so the
// open looks through this process's open files (the system's own list of
// them, /proc/self/fd) for the target's device and inode: no reader has to
// report its files, and none is missed.

#include "platform/FileReplace.h"
#include "platform/WaveOutBackend.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::waveout {

namespace {

void Put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void Put32(std::string& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

bool WriteAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAt(int fd, off_t at, const std::string& bytes) {
    return ::pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
}

// "RIFF" size "WAVE" "fmt " 16 or 18 bytes of format, "data" size.
std::string WavHeader(const TWaveFormatEx& f) {
    std::string h = "RIFF";
    Put32(h, 0);
    h += "WAVEfmt ";
    const bool pcm = f.wFormatTag == WAVE_FORMAT_PCM;
    Put32(h, pcm ? 16 : 18);
    Put16(h, f.wFormatTag);
    Put16(h, f.nChannels);
    Put32(h, f.nSamplesPerSec);
    Put32(h, f.nSamplesPerSec * f.nBlockAlign);
    Put16(h, f.nBlockAlign);
    Put16(h, f.wBitsPerSample);
    if (!pcm)
        Put16(h, 0);
    h += "data";
    Put32(h, 0);
    return h;
}

// Whether this process holds open the file `target` describes.
bool HeldOpen(const struct stat& target) {
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return false;
    bool held = false;
    while (const dirent* e = ::readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        struct stat st {};
        if (*end != '\0' || end == e->d_name || fd == ::dirfd(fds) ||
            ::fstat(static_cast<int>(fd), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode) && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
            held = true;
            break;
        }
    }
    ::closedir(fds);
    return held;
}

class CaptureSink final : public Sink {
public:
    CaptureSink(std::unique_ptr<FileReplacement> file, const TWaveFormatEx& format)
        : file_(std::move(file)), fd_(file_->fd()), frameBytes_(format.nBlockAlign),
          headerBytes_(WavHeader(format).size()) {
        pending_.reserve(kChunk);
    }

    WaveResult write(const char* data, size_t len, size_t* taken) override {
        *taken = 0;
        // The RIFF size field must hold header, data and pad byte.
        if (data_ + len + headerBytes_ > 0xFFFFFFFEu)
            return failed();
        if (pending_.size() + len > kChunk && !flush())
            return failed();
        if (len >= kChunk) {
            if (!WriteAll(fd_, data, len))
                return failed();
        } else {
            pending_.append(data, len);
        }
        data_ += len;
        sinceReset_ += len;
        *taken = len;
        return WAVE_OK;
    }
    WaveResult pause() override { return WAVE_OK; }
    WaveResult resume() override { return WAVE_OK; }
    WaveResult reset() override {
        sinceReset_ = 0;
        return WAVE_OK;
    }
    uint64_t position() override { return sinceReset_ / frameBytes_; }
    WaveResult wait(int wakeFd, size_t, int dueMs) override {
        WaitForWake(wakeFd, dueMs);
        return WAVE_OK;
    }
    bool unpaced() const override { return true; }

    WaveResult finish() override {
        if (failed_)
            return WAVE_ERR_FILE; // the target stays as it was
        if (data_ % 2 == 1)
            pending_ += '\0';
        bool ok = flush();
        std::string riff, size;
        Put32(riff, static_cast<uint32_t>(headerBytes_ - 8 + data_ + data_ % 2));
        Put32(size, static_cast<uint32_t>(data_));
        ok =
            ok && WriteAt(fd_, 4, riff) && WriteAt(fd_, static_cast<off_t>(headerBytes_ - 4), size);
        // A test device: a crash leaves the old file or the new one, and the
        // data need not be on the disk before the close returns.
        ok = ok && file_->commit(false);
        return ok ? WAVE_OK : WAVE_ERR_FILE;
    }

private:
    static constexpr size_t kChunk = 64 * 1024;

    bool flush() {
        const bool ok = WriteAll(fd_, pending_.data(), pending_.size());
        pending_.clear();
        return ok;
    }
    WaveResult failed() {
        failed_ = true;
        return WAVE_ERR_FILE;
    }

    // The file beside the target; removed unless finish() renames it over
    // the target.
    const std::unique_ptr<FileReplacement> file_;
    const int fd_;        // file_'s
    bool failed_ = false; // a write failed: the capture is not whole
    std::string pending_; // data not yet written to the file
    const uint64_t frameBytes_;
    const uint64_t headerBytes_;
    uint64_t data_ = 0;       // bytes of the data chunk
    uint64_t sinceReset_ = 0; // bytes since the open or the last reset
};

class CaptureBackend final : public SingleDeviceBackend {
public:
    explicit CaptureBackend(const std::string& path)
        : SingleDeviceBackend({"Capture to " + path, path}) {}
    WaveResult open(const DeviceEntry& device, const TWaveFormatEx& format, const SinkOptions&,
                    std::unique_ptr<Sink>* sink) override {
        const std::string& target = device.address;
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return WAVE_ERR_FILE;
            if (HeldOpen(st))
                return WAVE_ERR_SAMEFILE;
        }
        auto file = std::make_unique<FileReplacement>(target, 0644);
        const std::string header = WavHeader(format);
        if (!file->made() || !WriteAll(file->fd(), header.data(), header.size()))
            return WAVE_ERR_FILE;
        *sink = std::make_unique<CaptureSink>(std::move(file), format);
        return WAVE_OK;
    }
};

} // namespace

std::unique_ptr<Backend> MakeCaptureBackend(const std::string& path) {
    return std::make_unique<CaptureBackend>(path);
}

} // namespace platform::waveout
