// Named variables: a module registers a 64-bit float of its own under a
// name, and every other instrument of the panel can read and write it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct NamedVar {
  std::string name;
  std::string gauge;  // the module that registered it
  uint32_t type = 0;
  double* address = nullptr;
};

class NamedVars {
 public:
  const std::vector<NamedVar>& all() const { return vars_; }
  const NamedVar* Find(const std::string& name) const;
  const NamedVar* At(const void* address) const;  // the variable stored there
  std::optional<double> Read(const std::string& name) const;
  bool Write(const std::string& name, double value);  // false: no such name

  // Registers `var`; "" when done, else why not (a name another module has).
  std::string Register(NamedVar var);
  // Withdraws `name` if `gauge` registered it; false when it did not.
  bool Unregister(const std::string& name, const std::string& gauge);
  // Withdraws every name `gauge` registered, so that no one reaches its
  // storage any more.
  void UnregisterAll(const std::string& gauge);
  // Withdraws those of `gauge`'s names for which `gone` says so.
  template <class Pred>
  void UnregisterIf(const std::string& gauge, Pred gone) {
    std::erase_if(vars_, [&](const NamedVar& nv) { return nv.gauge == gauge && gone(nv); });
  }

 private:
  std::vector<NamedVar> vars_;
};

}  // namespace host
