#pragma once
// Test support for the converters: wave files for the chain and the codec
// manager's binding set for one test.

#include "audio/chain/MMDSPObj.h"
#include "audio/mpeg/MMACM.h"
#include "audio/mpeg/MMACMCvt.h"
#include "audio/wave/MMWave.h"
#include "support/Corpus.h"
#include "support/PullSink.h"
#include "support/Samples.h"
#include "support/ScopedEnv.h"

#include <memory>
#include <string>

// A wave file source reading `path`.
std::unique_ptr<TMMWaveFile> WaveFileOf(const std::string& path);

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
