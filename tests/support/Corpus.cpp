/*
 * Resolves paths in the folder compiled in as SONIVUE_CORPUS_DIR, checking on each call that its
 * wav and mp3 subfolders exist.
 */
#include "support/Corpus.h"

#include <filesystem>
#include <stdexcept>

const std::string& CorpusDir() {
    static const std::string dir = SONIVUE_CORPUS_DIR;
    if (!std::filesystem::is_directory(dir + "/wav") ||
        !std::filesystem::is_directory(dir + "/mp3"))
        throw std::runtime_error("the test corpus is missing: " + dir);
    return dir;
}

std::string CorpusPath(std::string_view rel) {
    return CorpusDir() + "/" + std::string(rel);
}
