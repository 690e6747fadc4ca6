/*
 * Builds shell command lines for the audio tools and runs them through RunCommand. Paths pass
 * through ShellQuoted, while `options` and `codec` are pasted in raw, so the shell splits them
 * into separate words.
 */
#include "support/Tools.h"

#include "support/Command.h"

bool HaveTools(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (!RunTool("command -v " + ShellQuoted(name)))
            return false;
    }
    return true;
}

std::string ShellQuoted(std::string_view text) {
    std::string q = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and reopens it: it's becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

bool RunTool(const std::string& command) {
    // The parentheses make the redirections cover the whole command, even a list or a pipeline.
    return RunCommand("(" + command + ") >/dev/null 2>&1").status == 0;
}

std::string ToolOutput(const std::string& command) {
    CommandResult r = RunCommand("(" + command + ") 2>/dev/null");
    // Output written before a failure is dropped.
    return r.status == 0 ? std::move(r.out) : std::string();
}

std::string FfmpegPcm(const std::string& path, const std::string& options) {
    return ToolOutput("ffmpeg -v error -nostdin -i " + ShellQuoted(path) + " " + options +
                      " -f s16le -acodec pcm_s16le -");
}

std::string Mpg123Pcm(const std::string& path) {
    return ToolOutput("mpg123 --no-gapless -q -s " + ShellQuoted(path));
}

bool MakeTone(const std::string& path, int rate, int channels, const std::string& codec,
              double seconds, const std::string& options) {
    return RunTool(
        "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
        ":duration=" + std::to_string(seconds) + " -ac " + std::to_string(channels) + " -c:a " +
        codec + " " + options + " " + ShellQuoted(path));
}
