#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A fuzz target file defines LLVMFuzzerTestOneInput and its seed corpus:
//
//   extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { ... }
//   std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() { return {...}; }
//
// The replay runner (CTest) feeds it the seeds and a fixed, repeatable set of mutations; the
// file driver feeds it one file, for afl-fuzz.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds();
