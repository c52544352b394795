// Reading a module's record fields in tests.
#pragma once

namespace test_support {

// A record field by value: the records are packed on 4-byte boundaries, so a
// pointer or double field may not be aligned for a reference to it (as
// gtest's EXPECT_EQ would take).
template <class T>
T Copy(T v) {
  return v;
}

}  // namespace test_support
