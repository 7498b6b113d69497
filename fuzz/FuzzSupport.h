// What the fuzz targets share: a scratch folder of their own, input written to files, a failed
// check that stops the run, and a host that answers everything without a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>


namespace corvane::fuzz {

// A folder for this process alone, made on first use and removed at exit: under $TMPDIR when
// it is set, else /dev/shm (memory is fast enough to write every input), else /tmp.
const std::string& ScratchDir();
// ScratchDir() + "/" + name.
std::string ScratchPath(const std::string& name);

// Replaces the file at `path` with `size` bytes of `data`; a failure stops the run, since
// nothing the target does afterwards would mean anything.
void WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size);
// The file's bytes; a failure stops the run.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

// Prints what failed and aborts, so that libFuzzer keeps the input.
[[noreturn]] void CheckFailed(const char* what, const char* file, int line);


}  // namespace corvane::fuzz

// A property of the code under test that must hold for every input.
#define FUZZ_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::corvane::fuzz::CheckFailed(#cond, __FILE__, __LINE__))
