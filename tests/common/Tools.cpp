/*
 * Runs shell commands for the tests and hands back their success or their standard output, with
 * stderr dropped. The audio decoders go through ToolOutput, where an empty string stands for a
 * failed command as well as for one that printed nothing.
 */
#include "common/Tools.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

bool HaveTools(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (!RunTool("command -v " + ShellQuoted(name)))
            return false;
    }
    return true;
}

// Closes the quotes, adds an escaped quote and reopens them, because single quotes allow no escape
// inside: it's becomes 'it'\''s'.
std::string ShellQuoted(std::string_view text) {
    std::string q = "'";
    for (const char c : text) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

bool RunTool(const std::string& command) {
    const std::string line = "(" + command + ") >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

std::string ToolOutput(const std::string& command) {
    struct Closer {
        void operator()(FILE* f) const { pclose(f); }
    };
    const std::string line = "(" + command + ") 2>/dev/null";
    std::unique_ptr<FILE, Closer> pipe(popen(line.c_str(), "r"));
    if (!pipe)
        return {};
    std::string out;
    char buffer[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.append(buffer, n);
    // Released first, so that Closer does not close the pipe a second time. Output read before a
    // failing exit is dropped.
    if (pclose(pipe.release()) != 0)
        return {};
    return out;
}

std::string FfmpegPcm(const std::string& path, const std::string& options) {
    return ToolOutput("ffmpeg -v error -nostdin -i " + ShellQuoted(path) + " " + options +
                      " -f s16le -acodec pcm_s16le -");
}

std::string Mpg123Pcm(const std::string& path) {
    return ToolOutput("mpg123 --no-gapless -q -s " + ShellQuoted(path));
}
