#pragma once
// The corpus of real recordings from public test suites in tests/corpus:
// wav/ and mp3/, with a README that names the source and licence of every
// file. A test that needs it fails without it.

#include <string>
#include <string_view>

// The corpus folder. Throws std::runtime_error when it is not there.
const std::string& CorpusDir();

// A path under the corpus folder: CorpusPath("wav/mm_gsm610.wav").
std::string CorpusPath(std::string_view rel);
