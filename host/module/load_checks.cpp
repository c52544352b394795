// The checks a module passes before any of its routines runs: every record
// reachable from Linkage lies in the module and holds what the host can
// work with. Each refusal names the record and the field.
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "gauge.h"
#include "module_image.h"
#include "numbers.h"
#include "panel_shared.h"
#include "record_names.h"

namespace host {

using namespace gauge;

namespace {
// Bounds on what a module can make the host walk.
constexpr int MAX_CHILDREN = 256;
// Caps the tree walk's total number of elements.
constexpr int MAX_ELEMENTS = 1024;
// Caps a needle's nonlinearity table length.
constexpr int MAX_TABLE_ENTRIES = 256;
}  // namespace

// Checks the records reachable from Linkage before any routine runs.
void Gauge::Validate() {
  // Every refusal throws and stops validation at the first problem, prefixed with the module name.
  auto fail = [&](const std::string& what) { throw LoadError(name_ + ": " + what); };
  // A null pointer never counts as inside, so each check also rejects null.
  auto inside = [&](const void* p, size_t n) { return p != nullptr && image_->Contains(p, n); };

  Linkage* link = image_->linkage();
  ImportTable* imports = image_->import_table();
  if (!inside(link, sizeof(Linkage))) fail("Linkage does not lie in the module");
  if (!inside(imports, sizeof(ImportTable))) fail("ImportTable does not lie in the module");
  // Both records were checked to lie in the module just above, so reading their fields here is in
  // bounds.
  if (link->module_id != MODULE_ID) fail("Linkage.module_id is 0x" + Hex(link->module_id, 1) + ", expected 0x13");
  if (imports->entries[0].import_id != IMPORT_ID)
    fail("ImportTable.entries[0].import_id is 0x" + Hex(imports->entries[0].import_id, 1) + ", expected 0x0F");
  // In the module's data the first import entry's services pointer must still be null, and
  // entries[1] must be all zero to end the table.
  if (imports->entries[0].services != nullptr) fail("ImportTable.entries[0].services is not 0 in the module's data");
  if (imports->entries[1].import_id != 0 || imports->entries[1].services != nullptr)
    fail("ImportTable is not terminated: entries[1] is not {0, 0}");
  // The init and deinit hooks are optional: null passes, and otherwise they must point into the
  // module.
  if (link->module_init != nullptr && !inside(reinterpret_cast<const void*>(link->module_init), 1))
    fail("Linkage.module_init does not point into the module");
  if (link->module_deinit != nullptr && !inside(reinterpret_cast<const void*>(link->module_deinit), 1))
    fail("Linkage.module_deinit does not point into the module");
  // Exactly one gauge header is accepted: slot 0 set and slot 1 null.
  GaugeHeader* header = link->gauge_headers[0];
  if (header == nullptr) fail("Linkage.gauge_headers[0] is 0: the module has no gauge");
  if (!inside(header, sizeof(GaugeHeader))) fail("Linkage.gauge_headers[0] does not point into the module");
  if (link->gauge_headers[1] != nullptr) fail("Linkage.gauge_headers is not terminated: gauge_headers[1] is not 0");
  header_ = header;

  if (header->header_version != HEADER_VERSION)
    fail("GaugeHeader.header_version is " + std::to_string(header->header_version) + ", expected 610");
  // ModuleString returns "" both for a name that runs past 64 characters or leaves the module and
  // for an empty name, so all three are refused.
  if (!inside(header->gauge_name, 1) || ModuleString(header->gauge_name, 64).empty())
    fail("GaugeHeader.gauge_name is not a NUL-terminated name in the module");
  // Only the pointer-sized slot is checked here; the root it holds is read below and checked on
  // its own.
  if (!inside(header->element_list, sizeof(void*))) fail("GaugeHeader.element_list does not point into the module");
  const void* routines[] = {
      reinterpret_cast<const void*>(header->query_routine),      reinterpret_cast<const void*>(header->install_routine),
      reinterpret_cast<const void*>(header->initialize_routine), reinterpret_cast<const void*>(header->update_routine),
      reinterpret_cast<const void*>(header->generate_routine),   reinterpret_cast<const void*>(header->draw_routine),
      reinterpret_cast<const void*>(header->kill_routine)};
  const char* routine_names[] = {"query_routine",    "install_routine", "initialize_routine", "update_routine",
                                 "generate_routine", "draw_routine",    "kill_routine"};
  // All seven routines are required: unlike element callbacks, a null routine is refused, since
  // null never lies inside.
  for (size_t i = 0; i < std::size(routines); ++i)
    if (!inside(routines[i], 1))
      fail(std::string("GaugeHeader.") + routine_names[i] + " does not point into the module");
  if (header->size_mm <= 0) fail("GaugeHeader.size_mm is " + std::to_string(header->size_mm) + ", expected a size");

  ElementHeader* root = *header->element_list;
  if (!inside(root, sizeof(ElementHeader)))
    fail("GaugeHeader.element_list: the root element does not lie in the module");
  // The root must be a static image because the gauge's width and height come from the root's
  // bitmap.
  if (root->element_type != ELEMENT_STATIC_IMAGE)
    fail("root element: ElementHeader.element_type is " + std::to_string(root->element_type) +
         ", expected 0 (static image)");
  root_ = root;

  // Walk the tree depth first, each element before its children.
  std::map<const ElementHeader*, std::string> seen;
  // on_path holds the elements on the current descent; an element met again while it is on it is
  // reported as a cycle, before the general duplicate test would report it.
  std::set<const ElementHeader*> on_path;
  // Element callbacks are optional: null passes, anything else must point into the module.
  auto callback_ok = [&](const void* fn) { return fn == nullptr || inside(fn, 1); };
  auto check_fn = [&](const std::string& path, const char* field, const void* fn) {
    if (!callback_ok(fn)) fail("element " + path + ": " + field + " does not point into the module");
  };
  std::function<ElementState*(ElementHeader*, const std::string&)> walk = [&](ElementHeader* e,
                                                                              const std::string& path) {
    // Only the header is checked first, enough to read element_type; the full record of the kind
    // is checked once the kind is known.
    if (!inside(e, sizeof(ElementHeader))) fail("element " + path + " does not lie in the module");
    if (on_path.count(e)) fail("element " + path + ": the tree has a cycle back to " + seen[e]);
    if (seen.count(e))
      fail("element " + path + " is also listed as " + seen[e] + ": an element may be in only one child array");
    // Counted before the element is added, so at most MAX_ELEMENTS elements are accepted.
    if (seen.size() >= MAX_ELEMENTS) fail("more than " + std::to_string(MAX_ELEMENTS) + " elements");
    seen[e] = path;
    const ElementKindInfo* kind = FindElementKind(e->element_type);
    if (kind == nullptr)
      fail("element " + path + ": ElementHeader.element_type " + std::to_string(e->element_type) +
           " is not a known kind");
    if (!inside(e, kind->size)) fail("element " + path + ": its " + kind->name + " record does not lie in the module");
    if (e->gauge_header != header_)
      fail("element " + path + ": ElementHeader.gauge_header does not point to the module's GaugeHeader");
    if (e->failure_list != nullptr) {
      int i = 0;
      // Each record is checked to lie in the module before its key is read, and the list must end
      // with a zero key within MAX_FAILURES records, the same bound the draw pass uses.
      for (;; ++i) {
        if (i >= Gauge::MAX_FAILURES || !inside(&e->failure_list[i], sizeof(FailureRecord)))
          fail("element " + path + ": ElementHeader.failure_list is not terminated by an all-zero record");
        if (e->failure_list[i].failure_key == 0) break;
      }
    }
    switch (e->element_type) {
      case ELEMENT_NEEDLE: {
        auto* n = reinterpret_cast<NeedleElement*>(e);
        check_fn(path, "NeedleElement.update_callback", reinterpret_cast<const void*>(n->update_callback));
        if (n->nonlinearity_count < 0 || n->nonlinearity_count > MAX_TABLE_ENTRIES)
          fail("element " + path + ": NeedleElement.nonlinearity_count " + std::to_string(n->nonlinearity_count) +
               " out of range");
        // A table pointer and a count must come together: null with 0, or non-null with a count of
        // 2 up to MAX_TABLE_ENTRIES.
        if ((n->nonlinearity == nullptr) != (n->nonlinearity_count == 0))
          fail("element " + path + ": NeedleElement.nonlinearity and nonlinearity_count disagree");
        if (n->nonlinearity_count == 1) fail("element " + path + ": a scale table needs at least two entries");
        if (n->nonlinearity != nullptr) {
          if (!inside(n->nonlinearity, sizeof(NonlinearityEntry) * n->nonlinearity_count))
            fail("element " + path + ": NeedleElement.nonlinearity does not lie in the module");
          // Values must rise strictly: equal neighbours fail, and since any comparison with NaN is
          // false, a NaN value fails too.
          for (int i = 1; i < n->nonlinearity_count; ++i)
            if (!(n->nonlinearity[i].value > n->nonlinearity[i - 1].value))
              fail("element " + path + ": NonlinearityEntry[" + std::to_string(i) + "].value does not rise");
        }
        break;
      }
      case ELEMENT_STRING: {
        auto* s = reinterpret_cast<StringElement*>(e);
        for (int i = 0; i < 3; ++i)
          check_fn(path, "StringElement.var_callbacks", reinterpret_cast<const void*>(s->var_callbacks[i]));
        check_fn(path, "StringElement.update_callback", reinterpret_cast<const void*>(s->update_callback));
        // char_count must lie between 1 and 256.
        if (s->char_count < 1 || s->char_count > 256)
          fail("element " + path + ": StringElement.char_count " + std::to_string(s->char_count) + " out of range");
        // The font name must hold a NUL within its array, so it can be read as a C string.
        if (std::memchr(s->font_name, 0, sizeof s->font_name) == nullptr)
          fail("element " + path + ": StringElement.font_name is not NUL-terminated");
        break;
      }
      case ELEMENT_ICON: {
        auto* c = reinterpret_cast<IconElement*>(e);
        check_fn(path, "IconElement.update_callback", reinterpret_cast<const void*>(c->update_callback));
        // Bounds how many bitmaps the install pass loads for the icon (image_count 1 to 64).
        if (c->image_count < 1 || c->image_count > 64)
          fail("element " + path + ": IconElement.image_count " + std::to_string(c->image_count) + " out of range");
        break;
      }
      case ELEMENT_SPRITE: {
        auto* s = reinterpret_cast<SpriteElement*>(e);
        // All three sprite callbacks are optional.
        check_fn(path, "SpriteElement.callback_a", reinterpret_cast<const void*>(s->callback_a));
        check_fn(path, "SpriteElement.callback_b", reinterpret_cast<const void*>(s->callback_b));
        check_fn(path, "SpriteElement.angle_callback", reinterpret_cast<const void*>(s->angle_callback));
        break;
      }
      default: break;
    }
    // The element's state is added before its children are walked, so elements_ ends up in
    // depth-first pre-order, the tree order the passes rely on.
    auto state = std::make_unique<ElementState>();
    ElementState* self = state.get();
    self->path = path;
    self->element = e;
    elements_.push_back(std::move(state));
    by_element_[e] = self;
    if (e->child_list != nullptr) {
      on_path.insert(e);
      for (int i = 0;; ++i) {
        // Each child slot is checked to lie in the module before it is read; more than
        // MAX_CHILDREN entries without a null end is refused.
        if (i >= MAX_CHILDREN || !inside(&e->child_list[i], sizeof(void*)))
          fail("element " + path + ": ElementHeader.child_list is not terminated by a 0 entry");
        ElementHeader* child = e->child_list[i];
        if (child == nullptr) break;
        // Paths are child indices: the second child of root/0 is root/0/1.
        self->children.push_back(walk(child, path + "/" + std::to_string(i)));
      }
      // Leaving the element's subtree lets a later, different path meet it as a duplicate rather
      // than a cycle.
      on_path.erase(e);
    }
    return self;
  };
  walk(root, "root");
}

}  // namespace host
