#pragma once
// Test support for the converters: a sink that opens, starts and pulls a
// chain as the wave output does; wave files for the chain; the codec
// manager's test switch and binding set for one test.

#include "audio/chain/MMDSPObj.h"
#include "audio/mpeg/MMACM.h"
#include "audio/mpeg/MMACMCvt.h"
#include "audio/wave/MMWave.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The end of a test chain. Pull buffers of its working size, with the loop
// fields kept from buffer to buffer as the wave output keeps them.
class PullSink : public TMMCustomSoundComponent {
public:
    bool PublishesProperty(std::string_view p) const override { return p == "Input"; }

    struct Load {
        uint32_t bytes = 0;
        bool more = false;
        bool wrapped = false;
    };

    // Opens and starts the chain (the notifications cascade from its head).
    void open();
    // Stops and closes it.
    void close();
    // One buffer, appended to data.
    Load pull();
    // Buffers until the data ends (or `limit` buffers); the loads in order.
    std::vector<Load> pullAll(size_t limit = size_t(1) << 24);
    void loop(int32_t count);

    std::vector<uint8_t> data;

private:
    TMMBufferPtr header_;
    int32_t loopEnabled_ = 0, loopCount_ = 0, loopsLeft_ = 0;
};

// A wave file source reading `path`.
std::unique_ptr<TMMWaveFile> WaveFileOf(const std::string& path);

// 16-bit samples of little-endian bytes.
std::vector<int16_t> Samples16(const std::vector<uint8_t>& bytes);

// The corpus's wave folder with a final "/", or empty without a corpus.
std::string CorpusWav();

// The codec manager's switch that withholds drivers, for the life of the object.
class ScopedWithhold {
public:
    explicit ScopedWithhold(const char* words);
    ~ScopedWithhold();
    ScopedWithhold(const ScopedWithhold&) = delete;
    ScopedWithhold& operator=(const ScopedWithhold&) = delete;

private:
    std::optional<std::string> old_;
};

// Another binding of the codec manager for the life of the object.
class ScopedBinding {
public:
    explicit ScopedBinding(std::unique_ptr<TACMBinding> binding);
    ~ScopedBinding();
    ScopedBinding(const ScopedBinding&) = delete;
    ScopedBinding& operator=(const ScopedBinding&) = delete;

private:
    std::unique_ptr<TACMBinding> old_;
};
