#include "AcmChainSupport.h"

#include <cstdlib>
#include <cstring>

void PullSink::open() {
    Opened();
    Started();
}

void PullSink::close() {
    Stopped();
    Closed();
}

PullSink::Load PullSink::pull() {
    if (!header_ || header_->dwBufferLength < uint32_t(GetBufferSize()))
        header_ = AllocBufferHeader(uint32_t(GetBufferSize()));
    TMMBufferHeader* h = header_.get();
    h->dwBufferLength = uint32_t(GetBufferSize());
    h->dwBytesRecorded = 0;
    h->LoopEnabled = loopEnabled_;
    h->LoopCount = loopCount_;
    h->LoopsLeft = loopsLeft_;
    h->LoopWrapped = 0;
    bool more = false;
    BufferLoad(h, more);
    loopsLeft_ = h->LoopsLeft;
    Load load;
    load.bytes = h->dwBytesRecorded;
    load.more = more;
    load.wrapped = h->LoopWrapped != 0;
    if (int32_t(load.bytes) > 0)
        data.insert(data.end(), h->lpData, h->lpData + load.bytes);
    return load;
}

std::vector<PullSink::Load> PullSink::pullAll(size_t limit) {
    std::vector<Load> loads;
    while (loads.size() < limit) {
        loads.push_back(pull());
        if (!loads.back().more || int32_t(loads.back().bytes) <= 0)
            break;
    }
    return loads;
}

void PullSink::loop(int32_t count) {
    loopEnabled_ = -1;
    loopCount_ = count;
    loopsLeft_ = count;
}

std::unique_ptr<TMMWaveFile> WaveFileOf(const std::string& path) {
    auto file = std::make_unique<TMMWaveFile>();
    file->Wave()->SetFileName(path);
    return file;
}

std::vector<int16_t> Samples16(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

std::string CorpusWav() {
    const std::string dir = SONIVUE_CORPUS_DIR;
    return dir.empty() ? dir : dir + "/wav/";
}

ScopedWithhold::ScopedWithhold(const char* words) {
    if (const char* v = std::getenv("SONIVUE_ACM_WITHHOLD"))
        old_ = v;
    ::setenv("SONIVUE_ACM_WITHHOLD", words, 1);
}

ScopedWithhold::~ScopedWithhold() {
    if (old_)
        ::setenv("SONIVUE_ACM_WITHHOLD", old_->c_str(), 1);
    else
        ::unsetenv("SONIVUE_ACM_WITHHOLD");
}

ScopedBinding::ScopedBinding(std::unique_ptr<TACMBinding> binding)
    : old_(ReplaceACMBinding(std::move(binding))) {}

ScopedBinding::~ScopedBinding() {
    ReplaceACMBinding(std::move(old_));
}
