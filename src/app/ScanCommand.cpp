/*
 * Runs a scan without a window and writes the resulting list to a stream. RunScanCommand() takes
 * its drives from the folders given, through FolderDrives(), or from ReadDrives() when there are
 * none. The scanner fills a Recordings list, and printing begins once scan() has returned.
 */
#include "ScanCommand.h"

#include "Scanner.h"

#include "platform/DateTimeText.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string CurrentDir() {
    std::string buf(4096, '\0');
    // The buffer doubles for as long as it is too short, so 4096 bytes is a start and not a limit.
    // Any other failure, such as a current folder that was deleted, gives the root.
    while (!::getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE)
            return "/";
        buf.resize(buf.size() * 2);
    }
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

// The absolute form of a folder given on the command line, with repeated,
// "." and trailing slashes dropped.
std::string AbsoluteFolder(const std::string& folder) {
    // In /home, "music//./a/" becomes "/home/music/a". A ".." stays as it is, since after a
    // symbolic link it need not lead back to the folder named before it. A path of slashes alone
    // yields no parts and ends as "/".
    std::string path = folder.size() && folder[0] == '/' ? folder : CurrentDir() + "/" + folder;
    std::string out;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/')
            ++i;
        size_t j = i;
        while (j < path.size() && path[j] != '/')
            ++j;
        const std::string_view part(path.data() + i, j - i);
        if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        i = j;
    }
    return out.empty() ? "/" : out;
}

class QuietObserver final : public ScanObserver {
public:
    void gaugeChanged(int, int) override {}
    void driveDone(int) override {}
    // While the walk goes on, the date and time texts load what they need
    // (the locale's date order, the time zone), which the output would
    // otherwise wait for after the walk.
    void idle() override {
        // idle() may come many times during a scan, but one formatted time is enough; its text is
        // thrown away.
        if (primed_)
            return;
        primed_ = true;
        char columns[platform::DateTimeText::kDateWidth + platform::DateTimeText::kTimeWidth];
        platform::DateTimeText::System().format(0, columns);
    }

private:
    bool primed_ = false;
};

} // namespace

std::vector<platform::DriveItem> FolderDrives(const std::vector<std::string>& folders,
                                              std::string& missing) {
    std::vector<platform::DriveItem> items;
    for (const std::string& f : folders) {
        struct stat st {};
        // stat() follows symbolic links, so a link to a folder passes. The first folder that fails
        // ends the whole call with no items.
        if (::stat(f.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            missing = f;
            return {};
        }
        platform::DriveItem item;
        item.mountPoint = AbsoluteFolder(f);
        items.push_back(std::move(item));
    }
    return items;
}

int RunScanCommand(const CliOptions& options, FILE* out, FILE* err) {
    std::vector<platform::DriveItem> drives;
    if (options.folders.empty()) {
        drives = platform::ReadDrives();
    } else {
        std::string missing;
        drives = FolderDrives(options.folders, missing);
        if (!missing.empty()) {
            std::fprintf(err, "sonivue: %s: no such folder\n", missing.c_str());
            return 2;
        }
    }

    Recordings list;
    // Set before the scan, so that entries are placed in order as they are added.
    list.setSorted(options.sorted);
    RecordingScanner scanner;
    QuietObserver observer;
    scanner.scan(drives, list, observer);

    // Static because the stream goes on using the buffer after this function returns. setvbuf()
    // has to come before any output to `out`.
    static char buffer[1 << 16];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    const char end = options.nulEnded ? '\0' : '\n';
    const platform::DateTimeText& format = platform::DateTimeText::System();
    std::string line;
    for (int i = 0; i < list.count(); ++i) {
        char columns[platform::DateTimeText::kDateWidth + platform::DateTimeText::kTimeWidth];
        format.format(list.lastWrite(i), columns);
        // The columns as the list shows them: their bytes taken as Latin-1, in UTF-8.
        line.clear();
        for (const char c : columns) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x80) {
                line += c;
            } else {
                // A byte from 0x80 up becomes two: 0xE9 gives 0xC3 from its top two bits and 0xA9
                // from its low six.
                line += static_cast<char>(0xC0 | (b >> 6));
                line += static_cast<char>(0x80 | (b & 0x3F));
            }
        }
        line += list.exactPath(i);
        line += end;
        std::fwrite(line.data(), 1, line.size(), out);
    }
    if (std::fflush(out) != 0)
        return 1;
    return 0;
}
