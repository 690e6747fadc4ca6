#pragma once
// The recording tools a machine has (ffmpeg, sox, lame, mpg123), run by
// tests to make fixtures the way real recorders and encoders write them and
// to decode them for reference.

#include <initializer_list>
#include <string>
#include <string_view>

// True when every tool named is on the PATH.
bool HaveTools(std::initializer_list<const char*> names);

// `text` quoted for the shell.
std::string ShellQuoted(std::string_view text);

// Runs a shell command, its output discarded; true when it succeeds.
bool RunTool(const std::string& command);

// Runs a shell command and returns what it writes to standard output; empty
// when it fails.
std::string ToolOutput(const std::string& command);

// What ffmpeg decodes `path` to: 16-bit little-endian PCM, interleaved, at the
// file's own rate and channel count, or with `options` (for example
// "-ac 2") before the output. Empty when ffmpeg fails.
std::string FfmpegPcm(const std::string& path, const std::string& options = {});

// What mpg123 decodes `path` to without gapless trimming: every frame whole,
// 16-bit little-endian PCM. Empty when mpg123 fails.
std::string Mpg123Pcm(const std::string& path);

// Makes `path` with ffmpeg: a 440 Hz sine of `seconds` at `rate` Hz with
// `channels`, written with `codec` and the output `options` given. True
// when ffmpeg succeeds.
bool MakeTone(const std::string& path, int rate, int channels, const std::string& codec,
              double seconds, const std::string& options = {});
