#pragma once
// A folder lister that hands every call to the real file system's lister;
// a test overrides the operations it wants to change. opensOnMount is not
// handed on: a walk looks at each folder before it opens it, so a test sees
// the looks it fakes; a test of openOnMount overrides both.

#include "platform/FolderListing.h"

#include <atomic>
#include <cstdint>
#include <vector>

class ForwardingLister : public platform::FolderLister {
public:
    platform::FolderLister& real = platform::SystemFolderLister();

    int openFolder(int parent, const char* name) override { return real.openFolder(parent, name); }
    bool readEntries(int folder, std::vector<platform::FolderEntry>& out,
                     std::atomic<uint64_t>* progress, platform::EntryFilter* filter) override {
        return real.readEntries(folder, out, progress, filter);
    }
    bool entryInfo(int folder, const char* name, platform::EntryInfo& out) override {
        return real.entryInfo(folder, name, out);
    }
    bool folderInfo(int folder, platform::EntryInfo& out) override {
        return real.folderInfo(folder, out);
    }
    void closeFolder(int folder) override { real.closeFolder(folder); }
};
