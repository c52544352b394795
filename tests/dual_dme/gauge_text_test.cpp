// The modules print their numbers with gauge_text.h instead of the C runtime,
// so that the Windows module prints what the Linux one does. Here both
// formats are held against glibc's snprintf, which rounds the exact binary
// value half to even, over ties, near-ties, special values and a large
// deterministic sample.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gauge_text.h"

namespace {

constexpr int BIG = 31;  // room for any text these values give

// Deterministic on every platform (splitmix64), unlike the standard
// distributions.
struct Sequence {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }  // [0, 1)
};

std::string C(double x, int width, int decimals) {
  char format[16];
  std::snprintf(format, sizeof format, "%% %d.%df", width, decimals);
  char out[64];
  std::snprintf(out, sizeof out, format, x);
  return out;
}

std::string C(int32_t v, int width) {
  char out[32];
  std::snprintf(out, sizeof out, "%*d", width, v);
  return out;
}

// Compares one value in every width and decimal count, with a roomy buffer
// and with one exactly as long as the text and one a character short.
int CheckFixed(double x, std::vector<std::string>& failures) {
  int checked = 0;
  for (int decimals = 0; decimals <= 1; ++decimals) {
    for (int width = 3; width <= 5; ++width) {
      std::string expected = C(x, width, decimals);
      char out[BIG + 1];
      bool ok = gauge::FormatFixed(out, BIG, x, width, decimals);
      if (!ok || expected != out) {
        char line[160];
        std::snprintf(line, sizeof line, "x=%a (%.17g) \"%% %d.%df\": C \"%s\", FormatFixed %s \"%s\"", x, x, width,
                      decimals, expected.c_str(), ok ? "ok" : "failed", ok ? out : "");
        failures.push_back(line);
      }
      int length = static_cast<int>(expected.size());
      char exact[BIG + 1];
      if (!gauge::FormatFixed(exact, length, x, width, decimals) || expected != exact)
        failures.push_back("capacity = length refused for " + expected);
      char short_out[BIG + 1];
      std::memset(short_out, '#', sizeof short_out);
      if (gauge::FormatFixed(short_out, length - 1, x, width, decimals) || short_out[0] != '#')
        failures.push_back("capacity = length - 1 accepted or written for " + expected);
      ++checked;
    }
  }
  return checked;
}

void ExpectNoFailures(const std::vector<std::string>& failures, int checked) {
  EXPECT_GT(checked, 0);
  for (size_t i = 0; i < failures.size() && i < 20; ++i) ADD_FAILURE() << failures[i];
  EXPECT_EQ(failures.size(), 0u) << "of " << checked << " formats checked";
}

TEST(FormatFixedMatchesC, BinaryTiesRoundHalfToEven) {
  // k / 4 is exact: x.25 and x.75 are true ties for one decimal, x.5 for none.
  std::vector<std::string> failures;
  int checked = 0;
  for (int k = 0; k <= 200000; ++k) {
    checked += CheckFixed(k / 4.0, failures);
    checked += CheckFixed(-k / 4.0, failures);
  }
  ExpectNoFailures(failures, checked);
}

TEST(FormatFixedMatchesC, DecimalHalvesAndTheirNeighbours) {
  // n.n5 and n.5 are not exact in binary: the stored value lies just above or
  // below the tie and decides. Their neighbours one ulp away do too.
  std::vector<std::string> failures;
  int checked = 0;
  for (int n = 0; n < 1000000; n += (n < 10000 ? 1 : 37)) {
    for (double x : {n / 10.0 + 0.05, (n * 10 + 5) / 100.0, n + 0.5, n / 100.0 + 0.005}) {
      checked += CheckFixed(x, failures);
      checked += CheckFixed(std::nextafter(x, 0.0), failures);
      checked += CheckFixed(std::nextafter(x, HUGE_VAL), failures);
      checked += CheckFixed(-x, failures);
    }
  }
  ExpectNoFailures(failures, checked);
}

TEST(FormatFixedMatchesC, SignedZeroAndSmallValues) {
  std::vector<std::string> failures;
  int checked = 0;
  for (double x : {0.0,
                   -0.0,
                   0.04,
                   -0.04,
                   0.05,
                   -0.05,
                   0.049999999999999996,
                   0.45,
                   -0.45,
                   0.5,
                   -0.5,
                   0.95,
                   -0.95,
                   4.9406564584124654e-324,
                   -4.9406564584124654e-324,
                   2.2250738585072014e-308,
                   1e-300,
                   0.9999999999999999,
                   9.95,
                   99.95,
                   999.95,
                   9999.5,
                   99999.5,
                   99.96,
                   9999.4})
    checked += CheckFixed(x, failures);
  ExpectNoFailures(failures, checked);
  EXPECT_EQ(C(-0.0, 5, 1), " -0.0");  // the sign of negative zero is printed
}

TEST(FormatFixedMatchesC, RandomValuesUpTo100000) {
  std::vector<std::string> failures;
  int checked = 0;
  Sequence seq{20240611};
  for (int i = 0; i < 300000; ++i) {
    double x = seq.Unit() * 100000.0;
    checked += CheckFixed(x, failures);
    checked += CheckFixed(-x, failures);
  }
  // Few significant digits: many values sit on or next to a tie.
  for (int i = 0; i < 300000; ++i) {
    double x = static_cast<double>(seq.Next() % 2000000) / 20.0;
    checked += CheckFixed(x, failures);
  }
  ExpectNoFailures(failures, checked);
}

TEST(FormatFixedMatchesC, LargeMagnitudesUpToTheLimit) {
  std::vector<std::string> failures;
  int checked = 0;
  Sequence seq{7};
  for (int e = 17; e < 40; ++e) {
    for (int i = 0; i < 2000; ++i) {
      double x = std::ldexp(1.0 + seq.Unit(), e);
      checked += CheckFixed(x, failures);
      checked += CheckFixed(std::nextafter(std::floor(x) + 0.5, 0.0), failures);
      checked += CheckFixed(std::floor(x) + 0.5, failures);
      checked += CheckFixed(std::floor(x) + 0.25, failures);
      checked += CheckFixed(std::floor(x) + 0.75, failures);
    }
  }
  checked += CheckFixed(1099511627775.5, failures);
  checked += CheckFixed(-1099511627775.75, failures);
  ExpectNoFailures(failures, checked);
}

TEST(FormatFixed, RefusesWhatItCannotPrintAndWritesNothing) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  for (double x : {nan, -nan, inf, -inf, 1099511627776.0, -1099511627776.0, 1e300}) {
    char out[BIG + 1];
    std::memset(out, '#', sizeof out);
    EXPECT_FALSE(gauge::FormatFixed(out, BIG, x, 5, 1)) << x;
    EXPECT_FALSE(gauge::FormatFixed(out, BIG, x, 5, 0)) << x;
    EXPECT_EQ(out[0], '#') << x;
  }
}

TEST(FormatIntMatchesC, AllSmallAndSampledLargeValues) {
  std::vector<std::string> failures;
  int checked = 0;
  auto check = [&](int32_t v) {
    for (int width = 1; width <= 5; ++width) {
      std::string expected = C(v, width);
      char out[BIG + 1];
      bool ok = gauge::FormatInt(out, BIG, v, width);
      if (!ok || expected != out)
        failures.push_back("FormatInt(" + std::to_string(v) + ", " + std::to_string(width) + ")");
      int length = static_cast<int>(expected.size());
      char exact[BIG + 1];
      if (!gauge::FormatInt(exact, length, v, width) || expected != exact)
        failures.push_back("capacity = length refused for " + expected);
      char short_out[BIG + 1];
      std::memset(short_out, '#', sizeof short_out);
      if (gauge::FormatInt(short_out, length - 1, v, width) || short_out[0] != '#')
        failures.push_back("capacity = length - 1 accepted or written for " + expected);
      ++checked;
    }
  };
  for (int32_t v = -200000; v <= 200000; ++v) check(v);
  for (int32_t v : {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, -1000000000, 1000000000}) check(v);
  Sequence seq{42};
  for (int i = 0; i < 100000; ++i) check(static_cast<int32_t>(static_cast<uint32_t>(seq.Next())));
  ExpectNoFailures(failures, checked);
}

}  // namespace
