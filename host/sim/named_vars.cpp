/*
 * Keeps the named variables in one vector that is scanned in order. Register keeps each name
 * unique across all modules. Each entry points at storage owned by the module that registered it,
 * and Read and Write go through that pointer. The entries of a module must therefore be withdrawn,
 * for instance with UnregisterAll, before that storage goes away.
 */
#include "named_vars.h"

#include <algorithm>

namespace host {

const NamedVar* NamedVars::Find(const std::string& name) const {
  for (const auto& nv : vars_)
    if (nv.name == name) return &nv;
  return nullptr;
}

// Matches on the pointer alone and returns the first entry registered at that address.
const NamedVar* NamedVars::At(const void* address) const {
  for (const auto& nv : vars_)
    if (nv.address == address) return &nv;
  return nullptr;
}

std::optional<double> NamedVars::Read(const std::string& name) const {
  const NamedVar* nv = Find(name);
  if (!nv) return std::nullopt;
  return *nv->address;
}

bool NamedVars::Write(const std::string& name, double value) {
  for (auto& nv : vars_)
    if (nv.name == name) {
      *nv.address = value;
      return true;
    }
  return false;
}

std::string NamedVars::Register(NamedVar var) {
  // A name is refused even when the same gauge registers it a second time, and the message names
  // the module that holds it.
  if (const NamedVar* other = Find(var.name)) return var.name + " is already registered by " + other->gauge;
  vars_.push_back(std::move(var));
  return "";
}

bool NamedVars::Unregister(const std::string& name, const std::string& gauge) {
  // Both the name and the gauge must match, so one module cannot withdraw a name that another
  // registered.
  auto it =
      std::find_if(vars_.begin(), vars_.end(), [&](const auto& nv) { return nv.name == name && nv.gauge == gauge; });
  if (it == vars_.end()) return false;
  vars_.erase(it);
  return true;
}

void NamedVars::UnregisterAll(const std::string& gauge) {
  std::erase_if(vars_, [&](const NamedVar& nv) { return nv.gauge == gauge; });
}

}  // namespace host
