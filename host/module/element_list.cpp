// The element-list services' work on a module's tree (QueryElementList to
// KillElementList), and the install pass: the bitmaps loaded, each string
// given its text buffer, the static images' `image` fields set.
#include "call_context.h"
#include "gauge.h"
#include "module_image.h"
#include "panel_shared.h"

namespace host {

using namespace gauge;

// CheckRoot's faults: always false.
bool Gauge::RootFault(const char* service, ElementHeader* root) {
  // Only reached when CheckRoot's test failed: if the argument is the root, the tree must have
  // been killed.
  if (root != root_) {
    Fault(std::string(service) + ": argument " + Describe(root) + " is not the module's root element");
    return false;
  }
  Fault(std::string(service) + " after KillElementList");
  return false;
}

// Unlike the other element-list services, this one skips CheckRoot, so it is accepted after
// KillElementList; InstallTree then clears killed_ and the tree is live again.
void Gauge::InstallElementList(ElementHeader* root) {
  if (root != root_) {
    Fault("InstallElementList: argument " + Describe(root) + " is not the module's root element");
    return;
  }
  InstallTree();
}

void Gauge::UpdateElementList(ElementHeader* root) {
  if (!CheckRoot("UpdateElementList", root)) return;
  if (!installed_) {
    Fault("UpdateElementList before InstallElementList");
    return;
  }
  // Lines traced by the update callbacks are indented one level below the UpdateElementList call.
  DepthScope depth;
  UpdateTree();
}

void Gauge::DrawElementList(ElementHeader* root) {
  if (!CheckRoot("DrawElementList", root)) return;
  if (!installed_) {
    Fault("DrawElementList before InstallElementList");
    return;
  }
  DrawTree();
}

// Leftover mouse lists and named variables registered under this module's name are reported as
// faults, but the tree is killed anyway.
void Gauge::KillElementList(ElementHeader* root) {
  if (!CheckRoot("KillElementList", root)) return;
  if (mouse_.in_use()) Fault("KillElementList while the mouse list is still in use (UnregisterMouseRects not called)");
  for (const auto& nv : host_.named_vars().all())
    if (nv.gauge == name_) Fault("KillElementList while named variable " + nv.name + " is still registered");
  killed_ = true;
  installed_ = false;
}

// Each resource id is loaded at most once per gauge: a second request returns the bitmap already
// held in bitmaps_.
const Bitmap* Gauge::LoadBitmap(int resource_id, const std::string& path) {
  if (const Bitmap* b = FindBitmap(resource_id)) return b;
  auto bytes = image_->FindBitmap(resource_id);
  if (!bytes) {
    Fault("element " + path + ": bitmap " + std::to_string(resource_id) + " is not in the module");
    return nullptr;
  }
  try {
    // With a host bitmap cache the decoded bitmap is shared through it; otherwise this gauge
    // decodes and owns its own copy.
    std::shared_ptr<const Bitmap> bitmap = host_.bitmap_cache()
                                               ? host_.bitmap_cache()->Get(*bytes, resource_id)
                                               : std::make_shared<const Bitmap>(DecodeBitmap(*bytes, resource_id));
    const Bitmap* b = bitmap.get();
    bitmaps_[resource_id] = std::move(bitmap);
    return b;
  } catch (const std::exception& e) {
    Fault("element " + path + ": " + e.what());
    return nullptr;
  }
}

// InstallElementList: load the bitmaps, bind the element variables, give
// each string its text buffer, and set the static images' `image` fields.
void Gauge::InstallTree() {
  for (const auto& s : elements_) {
    ElementHeader* e = s->element;
    switch (e->element_type) {
      case ELEMENT_STATIC_IMAGE: {
        const Bitmap* b = LoadBitmap(e->resource_id, s->path);
        // Gets null if the bitmap failed to load.
        reinterpret_cast<StaticImageElement*>(e)->image = const_cast<Bitmap*>(b);
        break;
      }
      case ELEMENT_NEEDLE: LoadBitmap(e->resource_id, s->path); break;
      case ELEMENT_ICON: {
        auto* icon = reinterpret_cast<IconElement*>(e);
        // An icon's images sit three ids apart: image_count 3 with resource_id 100 loads 100, 103
        // and 106, matching the id the draw pass picks from the icon's value.
        for (int i = 0; i < icon->image_count; ++i) LoadBitmap(e->resource_id + 3 * i, s->path);
        break;
      }
      case ELEMENT_SPRITE:
        LoadBitmap(e->resource_id, s->path);
        // The sprite's window bitmap, three ids above its image, as the draw pass reads it.
        LoadBitmap(e->resource_id + 3, s->path);
        break;
      case ELEMENT_STRING: texts_.Install(*reinterpret_cast<StringElement*>(e)); break;
      default: break;
    }
    // Each element starts again with no callback result and no frozen image, so a reinstall does
    // not draw state from before.
    s->updated = false;
    s->drawable = true;
    s->last_drawn.reset();
  }
  windows_.Reset();
  installed_ = true;
  killed_ = false;
}

}  // namespace host
