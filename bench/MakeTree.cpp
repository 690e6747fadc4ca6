// Builds a test tree for the scan benchmark: nested folders holding WAV, MP3
// and other files (all empty) and a few symbolic links.
//
//   bench_mktree ROOT ENTRIES

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_mktree ROOT ENTRIES\n");
        return 2;
    }
    const std::string root = argv[1];
    const long total = std::atol(argv[2]);
    long made = 0;
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };

    // Three levels of folders, 20 x 10 x N; files spread over the leaves and the middle.
    const char* kinds[] = {".wav", ".mp3", ".txt", ".WAV", ".jpg", ".Mp3", ".doc", ".dat"};
    for (int a = 0; made < total; ++a) {
        const std::string da = root + "/music" + std::to_string(a);
        ::mkdir(da.c_str(), 0755);
        ++made;
        for (int b = 0; b < 10 && made < total; ++b) {
            const std::string db = da + "/Album " + std::to_string(b);
            ::mkdir(db.c_str(), 0755);
            ++made;
            for (int c = 0; c < 100 && made < total; ++c) {
                const std::string f = db + "/track" + std::to_string(c) + kinds[next() % 8];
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
