#pragma once
// Deleting one file, as the user's delete command does it.
//
// Only the directory entry named is removed (unlink): a folder is never
// removed, even an empty one, nothing is ever removed recursively, and a
// symbolic link goes without what it points to. A read-only file (a regular
// file without its owner's write permission) is kept, whoever asks: it is
// marked to be kept, also for a user whom the system would let remove it.
//
// Thread: any; no state.

#include <string>

namespace platform {

// Removes the file at `path` (the exact bytes of the name) and returns 0, or
// returns the errno of the refusal with nothing changed: ENOENT for nothing
// there, EISDIR for a folder, EROFS for a read-only file, or the errno of the
// system's unlink (EACCES, EPERM, EBUSY, ...).
int DeleteFile(const std::string& path);

} // namespace platform
