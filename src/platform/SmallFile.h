#pragma once
// Reading a whole small file (a settings or language file) at once.
//
// Thread: any; no state.

#include <cstddef>
#include <string>

namespace platform {

// Reads the regular file at `path` into `bytes` and returns 0, or returns the
// errno of the failure with `bytes` empty: ENOENT for no file, EISDIR for
// something that is not a regular file, EFBIG for a file over `maxBytes`.
// Never waits on what is not a regular file (a FIFO without a writer).
int ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& bytes);

} // namespace platform
