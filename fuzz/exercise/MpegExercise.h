#pragma once
// Plays a file as MPEG audio in every way the program does: the probe that
// decides whether it is MPEG audio, the MPEG stream object (attached, read
// to the end, sought open and closed, read again) and the MPEG file source
// pulled through a chain with looping. Reports through `Fail` when a count,
// a position or a decision goes wrong. Shared by the fuzz target and the
// regression tests of what it found.
//
// Options: bit 0 exact counting, bits 1-2 the channel mode, bits 3-7 the
// request size.

#include <cstdint>
#include <functional>
#include <string>

void ExerciseMpegFile(const std::string& Path, uint8_t Options,
                      const std::function<void(const char*)>& Fail);
