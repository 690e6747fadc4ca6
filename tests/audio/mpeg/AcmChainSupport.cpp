/*
 * Makes wave file sources for the converter tests and swaps in a codec manager binding, restoring
 * the old one on destruction.
 */
#include "AcmChainSupport.h"

std::unique_ptr<TMMWaveFile> WaveFileOf(const std::string& path) {
    auto file = std::make_unique<TMMWaveFile>();
    file->Wave()->SetFileName(path);
    return file;
}

ScopedBinding::ScopedBinding(std::unique_ptr<TACMBinding> binding)
    : old_(ReplaceACMBinding(std::move(binding))) {}

ScopedBinding::~ScopedBinding() {
    ReplaceACMBinding(std::move(old_));
}
