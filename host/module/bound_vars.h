// The variables a module binds with InitVar, each to the token it had
// then. ReadVar looks one up on every call, every cycle, in whatever order
// the module reads them: an open-addressed table keyed by address, a few
// instructions a lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gauge_records.h"

namespace host {

class BoundVars {
 public:
  // Binds `var` to `token`; a variable bound again takes the new token.
  void Bind(const gauge::ModuleVar* var, int token) {
    if (const size_t i = Index(var); i < slots_.size()) {
      slots_[i].token = token;
      return;
    }
    if (2 * (count_ + 1) > slots_.size()) Grow();
    Place(var, token);
    ++count_;
  }
  // The token `var` was bound to; null if it was not bound.
  const int* Find(const gauge::ModuleVar* var) const {
    const size_t i = Index(var);
    return i < slots_.size() ? &slots_[i].token : nullptr;
  }
  size_t size() const { return count_; }

 private:
  struct Entry {
    const gauge::ModuleVar* var = nullptr;  // null: free (a null variable is never bound)
    int token = 0;
  };

  size_t Home(const gauge::ModuleVar* var) const {
    return static_cast<size_t>((static_cast<uint64_t>(reinterpret_cast<uintptr_t>(var)) * 0x9E3779B97F4A7C15ull) >>
                               shift_);
  }
  // Where `var` is; slots_.size() if it is not bound.
  size_t Index(const gauge::ModuleVar* var) const {
    if (slots_.empty() || var == nullptr) return slots_.size();
    const size_t mask = slots_.size() - 1;
    for (size_t i = Home(var);; i = (i + 1) & mask) {
      if (slots_[i].var == var) return i;
      if (slots_[i].var == nullptr) return slots_.size();
    }
  }
  void Place(const gauge::ModuleVar* var, int token) {
    const size_t mask = slots_.size() - 1;
    size_t i = Home(var);
    while (slots_[i].var != nullptr) i = (i + 1) & mask;
    slots_[i] = {var, token};
  }
  void Grow() {
    std::vector<Entry> old = std::move(slots_);
    slots_.assign(old.empty() ? 8 : 2 * old.size(), Entry{});
    shift_ = 64;
    for (size_t n = slots_.size(); n > 1; n /= 2) --shift_;
    for (const Entry& e : old)
      if (e.var != nullptr) Place(e.var, e.token);
  }

  std::vector<Entry> slots_;  // a power of two, at most half full
  size_t count_ = 0;
  int shift_ = 64;  // 64 - log2(slots_.size())
};

}  // namespace host
