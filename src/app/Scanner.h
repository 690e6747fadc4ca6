#pragma once
// The recording scanner: walks every drive item and lists each file named
// *.wav or *.mp3 in the recording list.
//
// Order: for each drive item in list order, all of the drive's WAV entries,
// then all of its MP3 entries. Within a walk, a folder's subfolders come
// first (depth first, in listing order), then the folder's own recordings.
// Names beginning with "." are never walked nor listed; a folder is walked
// when its attribute value is above 15 and below 23; the file pass looks at
// names only, so a folder named x.wav is listed. Links are never followed
// (the drive item's own path is followed as given) and a walk never leaves
// its drive's mount (a mount point below it, a bind mount included, is a
// drive of its own) nor starts an automount: where the system keeps an
// opening on its mount and no automounter map is mounted on the drive's
// mount, a folder is opened without a look first; elsewhere each one is
// looked at before it is opened. A drive item flagged as a floppy is skipped.
//
// Gauge: maximum (n - 1) x 20000 for n items; 2 units for every entry that a
// folder pass sees in each of the two walks of a drive (one traversal serves
// both walks, so it adds 4); at the end of a drive item the distance left
// divided by the number of items still to come.
//
// Each drive is walked on threads of its own. A walk that makes no progress
// for the stall time-out (10 s) is given up: its drive adds no further
// entries, and the walk is left to end on its own. When the observer asks the
// scan to stop, the walk is given up at once (no folder is opened after
// that) and the drives after it are not walked.
//
// Memory: a walk keeps, for each folder it has seen and not yet handed to
// the list, the folder's name and a link to its parent, never a path; the
// full path of a recording is built once, when it goes to the list. The walk
// state (folders waiting to be walked or handed on, and the listings being
// read) never takes more than the walk budget (32 MiB unless set); the
// subfolders that would go beyond it are not walked, as if they could not be
// listed. A recording costs the list its path and a fixed record; it is
// found, so that memory is what the list needs anyway. The walk holds at most
// a small number of open folders (a cache that gives back the least recently
// used; a folder whose descriptor went is opened again from its nearest open
// ancestor; descriptors given back wait in a small batch on each walk
// thread, which closes it together, or hands it when full to an idle walk
// thread, where at most two batches wait), so no tree can exhaust the
// descriptors of the program.
//
// Thread: scan() runs on the caller's thread and returns when the scan is
// over; the observer is called on that thread only. The lister must outlive
// every walk, also one that was given up (the system lister always does).

#include "Recordings.h"
#include "platform/Drives.h"
#include "platform/FolderListing.h"

#include <chrono>
#include <vector>

class ScanObserver {
public:
    virtual ~ScanObserver() = default;
    // The gauge's maximum or progress changed.
    virtual void gaugeChanged(int progress, int maximum) = 0;
    // Drive item `index` is done (also a skipped one).
    virtual void driveDone(int index) = 0;
    // Called about every 20 ms while a walk runs.
    virtual void idle() {}
    // Asked about every 20 ms while a walk runs: true ends the scan there.
    virtual bool stopRequested() { return false; }
};

class RecordingScanner {
public:
    explicit RecordingScanner(platform::FolderLister& lister = platform::SystemFolderLister());

    void setStallTimeout(std::chrono::milliseconds t) { stallTimeout_ = t; }
    std::chrono::milliseconds stallTimeout() const { return stallTimeout_; }

    // The most bytes a walk keeps for folders it has not handed on yet.
    static constexpr size_t kWalkBudget = size_t{32} << 20;
    void setWalkBudget(size_t bytes) { walkBudget_ = bytes; }
    // The most folders a walk keeps open for later openings; 0 (at start)
    // takes an eighth of what the program may open, from 16 to 256.
    void setOpenFolderLimit(size_t folders) { openLimit_ = folders; }

    // Empties `list` and fills it from the drive items.
    void scan(const std::vector<platform::DriveItem>& drives, Recordings& list,
              ScanObserver& observer);

private:
    platform::FolderLister& lister_;
    std::chrono::milliseconds stallTimeout_{10000};
    size_t walkBudget_ = kWalkBudget;
    size_t openLimit_ = 0;
};

// Whether a name matches *.ext (extension without letter case).
bool MatchesExtension(std::string_view name, std::string_view ext);
