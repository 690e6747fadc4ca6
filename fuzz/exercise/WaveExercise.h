#pragma once
// Reads a file as a wave in every way the program does: the RIFF/WAVE
// reader alone, the wave data object, and the wave file source pulled with
// looping buffers. Reports through `fail` when a read leaves the data the
// reader found or a count goes wrong. Shared by the fuzz target and the
// regression tests of what it found.

#include <cstdint>
#include <functional>
#include <string>

void ExerciseWaveFile(const std::string& Path, uint8_t Choice,
                      const std::function<void(const char*)>& Fail);
