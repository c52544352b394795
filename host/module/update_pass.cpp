// The update pass (UpdateElementList): each element's variables refreshed
// from the simulation and its callbacks run, in tree order; the results
// kept for the draw pass. And the standalone variables a module binds and
// reads itself (InitVar, ReadVar).
#include <cstdint>

#include "call_context.h"
#include "gauge.h"
#include "module_image.h"
#include "numbers.h"
#include "panel_shared.h"
#include "trace.h"

namespace host {

using namespace gauge;

bool Gauge::BindVar(ModuleVar* var) {
  if (var == nullptr || !image_->Contains(var, sizeof(ModuleVar))) return false;
  bound_vars_.Bind(var, var->token_id);
  var->value = host_.Var(var->token_id);
  return true;
}

bool Gauge::ReadBoundVar(ModuleVar* var) {
  const int* token = bound_vars_.Find(var);
  if (token == nullptr) return false;
  var->host_previous_value = var->value;
  var->value = host_.Var(*token);
  return true;
}

// Refreshes an element's embedded variable from the simulation.
void Gauge::Refresh(ModuleVar& var) {
  if (var.token_id == 0) return;
  var.host_previous_value = var.value;
  var.value = host_.Var(var.token_id);
}

namespace {

// The trace line of a value callback: the element and the callback
// ("root/1 var_callbacks[0]"), its variable and its result. Out of line:
// the update pass builds it only when tracing.
[[gnu::cold, gnu::noinline]] void LogValueCall(const ElementState& s, const char* callback, int index,
                                               const ModuleVar* var, double r) {
  call::Log(s.path + " " + callback + (index >= 0 ? "[" + std::to_string(index) + "]" : "") + "(" +
            (var->token_id != 0 ? "token " + std::to_string(var->token_id) + " = " + FormatNumber(var->value)
                                : std::string("-")) +
            ") -> " + FormatResult(r));
}

}  // namespace

// Calls an element's value callback.
inline double Gauge::CallValue(ValueCallback fn, ModuleVar* var, const ElementState& s, const char* callback,
                               int index) {
  double r;
  {
    DepthScope depth;
    r = fn(var);
  }
  if (call::Tracing()) LogValueCall(s, callback, index, var, r);
  return r;
}

// Checks a string's text buffer after one of its callbacks.
void Gauge::CheckText(ElementState& s) {
  for (std::string& fault : texts_.Check(*reinterpret_cast<StringElement*>(s.element), s.path)) Fault(std::move(fault));
}

void Gauge::UpdateTree() {
  const bool tracing = call::Tracing();
  for (const auto& sp : elements_) {
    ElementState& s = *sp;
    ElementHeader* e = s.element;
    switch (e->element_type) {
      case ELEMENT_NEEDLE: {
        auto* n = reinterpret_cast<NeedleElement*>(e);
        Refresh(n->source_var);
        if (n->update_callback) {
          CallNote note(this, nullptr, &s, "update_callback");
          s.value = CallValue(n->update_callback, &n->source_var, s, "update_callback");
          s.updated = true;
        }
        break;
      }
      case ELEMENT_STRING: {
        auto* str = reinterpret_cast<StringElement*>(e);
        // The callbacks may not move it: each check puts it back.
        char* const text = texts_.Text(*str);
        str->text = text;
        for (auto& v : str->source_vars) Refresh(v);
        double arg = str->source_vars[0].value;
        bool first = true;
        for (int i = 0; i < 3; ++i) {
          if (!str->var_callbacks[i]) continue;
          CallNote note(this, nullptr, &s, "var_callbacks", i);
          double r = CallValue(str->var_callbacks[i], &str->source_vars[i], s, "var_callbacks", i);
          if (first) arg = r;
          first = false;
          CheckText(s);
        }
        if (str->update_callback) {
          double r;
          {
            CallNote note(this, nullptr, &s, "update_callback");
            DepthScope depth;
            r = str->update_callback(arg);
          }
          if (tracing) call::Log(s.path + " update_callback(" + FormatNumber(arg) + ") -> " + FormatResult(r));
          CheckText(s);
          s.value = r;
        }
        s.text.assign(text);
        s.updated = true;
        if (tracing) call::Log(s.path + " text " + Quote(s.text.c_str(), s.text.size()));
        break;
      }
      case ELEMENT_ICON: {
        auto* icon = reinterpret_cast<IconElement*>(e);
        Refresh(icon->source_var);
        if (icon->update_callback) {
          CallNote note(this, nullptr, &s, "update_callback");
          double r = CallValue(icon->update_callback, &icon->source_var, s, "update_callback");
          s.updated = true;
          // A whole number in range (in range, the cast is exact).
          if (!(r >= 0 && r < icon->image_count && r == static_cast<double>(static_cast<int64_t>(r)))) {
            s.drawable = false;
            Fault("icon " + s.path + " chose image " + FormatNumber(r) + ", outside 0 to " +
                  std::to_string(icon->image_count - 1));
          } else {
            s.value = r;
            s.drawable = true;
          }
        }
        break;
      }
      case ELEMENT_SPRITE: {
        auto* sp2 = reinterpret_cast<SpriteElement*>(e);
        Refresh(sp2->var_a);
        Refresh(sp2->var_b);
        Refresh(sp2->angle_var);
        if (sp2->callback_a) {
          CallNote note(this, nullptr, &s, "callback_a");
          CallValue(sp2->callback_a, &sp2->var_a, s, "callback_a");
        }
        if (sp2->callback_b) {
          CallNote note(this, nullptr, &s, "callback_b");
          CallValue(sp2->callback_b, &sp2->var_b, s, "callback_b");
        }
        if (sp2->angle_callback) {
          CallNote note(this, nullptr, &s, "angle_callback");
          s.value = CallValue(sp2->angle_callback, &sp2->angle_var, s, "angle_callback");
          s.updated = true;
        }
        break;
      }
      default: break;
    }
  }
}

}  // namespace host
