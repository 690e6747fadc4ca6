#pragma once
// Deleting one file, as the user's delete command does it: exactly the file
// that a listing saw, or nothing.
//
// A file to delete is named by its path and by its identity as the listing
// saw it (device, inode and last-write time). The path is walked folder by
// folder from the folder it was found under (its drive's root), each folder
// opened without following a symbolic link, so a folder on the way that has
// been replaced by a link leads nowhere; the walk reaches paths of any
// length. The last name is removed only while it is still the entry that
// was seen: a file renamed onto the path, a new file written there after a
// delete (even one that got the freed inode number), a link or a folder in
// its place all stay.
//
// Only the directory entry is removed: a folder is never removed, even an
// empty one, nothing is ever removed recursively, and a symbolic link that
// was itself the entry seen goes without what it points to. A read-only
// file (a regular file without its owner's write permission) is kept,
// whoever asks: it is marked to be kept, also for a user whom the system
// would let remove it.
//
// What no check can close: another user who may write the file's own folder
// can swap the name in the moment between the last look and the removal.
//
// Thread: any; no state.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// What a listing saw of a file. Last-write times compare at the two-second
// precision of the recording list, so either the exact seconds or the
// list's even seconds may be given.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t lastWrite = 0; // seconds since the epoch, UTC
};

// Whether two looks saw the same file.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// Whether the folder `root` is a leading part of `path`, as whole names.
bool LeadsPath(std::string_view root, std::string_view path);

// The identity of what `path` names now, without following a final link.
// False when nothing is there.
bool IdentityOf(const std::string& path, FileIdentity& out);

// Removes the file at `path` (the exact bytes of the name) when it is still
// `seen`, and returns 0; or returns the errno of the refusal with nothing
// changed: ENOENT for nothing there, EISDIR for a folder, ESTALE for an
// entry that is not the one seen, ELOOP or ENOTDIR for a folder on the way
// that is a link or no folder, EROFS for a read-only file, or the errno of
// the system's refusal (EACCES, EPERM, EBUSY, ...).
//
// `root` is the folder the path was found under, a leading part of `path`
// (whole names); it is opened as a walk of the drive opens it, without
// following its last name. With an empty `root` (or one that does not lead
// `path`) the walk starts at "/", or at the current folder for a relative
// path, and follows no link at all.
int DeleteFile(std::string_view root, const std::string& path, const FileIdentity& seen);

// Whether the walk of DeleteFile finds at `path` the very entry `seen`, and
// no folder: what DeleteFile removes, unless the file is read-only or the
// system refuses. Nothing is changed.
bool StillThere(std::string_view root, const std::string& path, const FileIdentity& seen);

} // namespace platform
