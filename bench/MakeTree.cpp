// Builds a test tree for the scan benchmark.
//
//   bench_mktree ROOT ENTRIES [RECORDINGS]
//       Nested folders holding WAV, MP3 and other files (all empty) and a
//       few symbolic links, ENTRIES in all. Without RECORDINGS about half the
//       files are recordings; with it, that many of them (spread evenly).
//   bench_mktree --chain ROOT DEPTH NAME_LENGTH
//       A chain of DEPTH folders, one inside the other, each named by
//       NAME_LENGTH letters, with one recording at the bottom. Made through
//       descriptors, so the whole path may be longer than the system's limit.
//
// Prints the number of entries made.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Chain(const char* root, long depth, long nameLength) {
    int fd = ::open(root, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        std::perror(root);
        return 1;
    }
    const std::string name(static_cast<size_t>(nameLength), 'd');
    for (long i = 0; i < depth; ++i) {
        if (::mkdirat(fd, name.c_str(), 0755) != 0) {
            std::perror("mkdirat");
            return 1;
        }
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        if (next < 0) {
            std::perror("openat");
            return 1;
        }
        fd = next;
    }
    const int f = ::openat(fd, "bottom.wav", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (f < 0) {
        std::perror("bottom.wav");
        return 1;
    }
    ::close(f);
    ::close(fd);
    std::printf("%ld\n", depth + 1);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--chain") == 0)
        return Chain(argv[2], std::atol(argv[3]), std::atol(argv[4]));
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: bench_mktree ROOT ENTRIES [RECORDINGS]\n"
                             "       bench_mktree --chain ROOT DEPTH NAME_LENGTH\n");
        return 2;
    }
    const std::string root = argv[1];
    const long total = std::atol(argv[2]);
    const long recordings = argc == 4 ? std::atol(argv[3]) : -1;
    long made = 0, files = 0, recorded = 0;
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };

    // Three levels of folders, 20 x 10 x N; files spread over the leaves and the middle.
    const char* kinds[] = {".wav", ".mp3", ".txt", ".WAV", ".jpg", ".Mp3", ".doc", ".dat"};
    const char* sounds[] = {".wav", ".mp3", ".WAV", ".Mp3"};
    const char* others[] = {".txt", ".jpg", ".doc", ".dat", ".png", ".pdf"};
    const long expectedFiles = total - total / 100; // about one folder every 101 entries
    for (int a = 0; made < total; ++a) {
        const std::string da = root + "/music" + std::to_string(a);
        ::mkdir(da.c_str(), 0755);
        ++made;
        for (int b = 0; b < 10 && made < total; ++b) {
            const std::string db = da + "/Album " + std::to_string(b);
            ::mkdir(db.c_str(), 0755);
            ++made;
            for (int c = 0; c < 100 && made < total; ++c) {
                const unsigned r = next();
                const char* kind = kinds[r % 8];
                if (recordings >= 0) {
                    // Recordings spread evenly over the files.
                    ++files;
                    const bool recording =
                        recorded < recordings && recorded * expectedFiles < recordings * files;
                    kind = recording ? sounds[r % 4] : others[r % 6];
                    if (recording)
                        ++recorded;
                }
                const std::string f = db + "/track" + std::to_string(c) + kind;
                const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0)
                    ::close(fd);
                ++made;
            }
            if (b == 0 && a % 50 == 0) {
                ::symlink("..", (db + "/up").c_str());
                ::symlink("track1.wav", (db + "/link.wav").c_str());
                made += 2;
            }
        }
    }
    std::printf("%ld\n", made);
    return 0;
}
