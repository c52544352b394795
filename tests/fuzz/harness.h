// Shared pieces of the fuzz targets and the soak run.
//
//  - ModuleReset: every input must start from a module just loaded, but the
//    modules are loaded once per process (unloading a library whose coverage
//    counters the fuzzer watches is not possible). The module's writable data
//    is kept as it was right after loading and copied back before each input.
//  - ByteReader: turns fuzzer bytes into choices and simulation values, with
//    the values the simulator can feed (not-a-number, infinities, denormals,
//    negative zero, values at and just past every limit the instruments use)
//    well represented.
//  - FailOnFaults and CheckUpdate: the oracle. A fault the host reports, or
//    a property of an update broken, is a finding: it prints what happened
//    and aborts, so that the fuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "panel_host.h"

namespace fuzz {

// One of the six instruments: its module file and the tokens it reads.
struct Instrument {
  const char* folder;  // e.g. "rmi"
  const char* module;  // file name stem, e.g. "pyr.bkv-3"
  std::vector<int> tokens;
};
const std::vector<Instrument>& Instruments();
const Instrument& FindInstrument(const std::string& folder);
std::string ModulePath(const Instrument& instrument);  // in the build's module folder
std::string ModuleDir();

// The named variables other instruments write (published by the indicator).
const std::vector<std::string>& NamedVariables();
// Failure keys the modules list, plus one they do not.
const std::vector<int>& FailureKeys();

class ModuleReset {
 public:
  // Loads the module once for the life of the process and records its
  // writable data as loading left it.
  explicit ModuleReset(const std::string& path);
  // Puts the module's writable data back as it was after loading. Call only
  // while no host has the module loaded.
  void Restore() const;

 private:
  struct Range {
    uintptr_t begin = 0;
    std::vector<uint64_t> words;
  };
  std::vector<Range> ranges_;
};

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t Byte();  // 0 once the input is used up
  uint16_t U16();
  uint32_t Pick(uint32_t n);  // 0 to n - 1
  bool Bool() { return (Byte() & 1) != 0; }
  double Value();      // a simulation value (see harness.cpp)
  double RawDouble();  // eight bytes as they are

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Special values the reader picks from; also used by the soak run.
const std::vector<double>& SpecialValues();

// Aborts with the host's faults (and `what` was being done) if there are any.
void FailOnFaults(host::PanelHost& host, const std::string& what);
[[noreturn]] void Finding(const std::string& message);

// Properties that hold after every update of the instrument (its folder
// name) whatever its inputs were; a broken one is a finding:
//  - every text field is filled to its length (a number padded by its
//    format, or dashes), never shorter, never empty;
//  - the tachometer's pointers stay within their scale (0 to 16384);
//  - the radio altimeter's height stays within 0 to 1500 and its flag is
//    hidden exactly while the height is above the decision height;
//  - the fine altimeter's pointer is whole degrees from its zero mark, and
//    its card turns only clockwise, by a finite angle;
//  - the indicator parks a pointer whose selector is on RSBN at exactly 90.
void CheckUpdate(const host::Gauge& gauge, const std::string& instrument);

}  // namespace fuzz
