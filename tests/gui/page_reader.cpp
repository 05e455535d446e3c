#include "page_reader.hpp"

#include <atspi/atspi.h>

#include <functional>
#include <memory>
#include <vector>

namespace quorvel::gui_test {

namespace {

struct Unref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using Node = std::unique_ptr<AtspiAccessible, Unref>;

void init_once() {
  static const bool ready = [] {
    atspi_init();
    return true;
  }();
  (void)ready;
}

std::string take(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

std::string attribute(AtspiAccessible* node, const char* name) {
  GHashTable* attributes = atspi_accessible_get_attributes(node, nullptr);
  if (attributes == nullptr) return {};
  const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name));
  std::string out = value != nullptr ? value : "";
  g_hash_table_unref(attributes);
  return out;
}

std::vector<Node> children(AtspiAccessible* node) {
  std::vector<Node> out;
  const gint count = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < count; ++i) {
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) out.emplace_back(child);
  }
  return out;
}

// Depth first, from the node; stops when `visit` says so.
bool walk(AtspiAccessible* node, const std::function<bool(AtspiAccessible*)>& visit, int depth = 0) {
  if (depth > 64) return false;
  if (visit(node)) return true;
  for (const Node& child : children(node)) {
    if (walk(child.get(), visit, depth + 1)) return true;
  }
  return false;
}

// The process's applications on the bus: after the program restarted in place, the one it was
// may still be listed for a moment beside the one it is.
std::vector<Node> applications(pid_t pid) {
  init_once();
  std::vector<Node> out;
  Node desktop(atspi_get_desktop(0));
  if (!desktop) return out;
  // The desktop's list of applications is cached and kept current only by signals that this
  // process may not have taken in yet; after an in-place restart a stale list can miss the program
  // for as long as the test keeps asking. Ask the registry afresh each time.
  atspi_accessible_clear_cache(desktop.get());
  for (Node& app : children(desktop.get())) {
    if (atspi_accessible_get_process_id(app.get(), nullptr) == static_cast<guint>(pid)) out.push_back(std::move(app));
  }
  return out;
}

Node find(pid_t pid, const std::string& id) {
  Node found;
  for (const Node& app : applications(pid)) {
    walk(app.get(), [&](AtspiAccessible* node) {
      if (attribute(node, "id") != id) return false;
      found.reset(static_cast<AtspiAccessible*>(g_object_ref(node)));
      return true;
    });
    if (found) break;
  }
  return found;
}

// The object replacement character stands, in a node's text, for the next child in order.
constexpr std::string_view kEmbedded = "\xEF\xBF\xBC";

std::string text_of(AtspiAccessible* node, int depth = 0) {
  if (depth > 64) return {};
  std::string own;
  if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
    const gint count = atspi_text_get_character_count(text, nullptr);
    own = take(atspi_text_get_text(text, 0, count, nullptr));
    g_object_unref(text);
  }
  std::vector<Node> inside = children(node);
  std::string out;
  if (!own.empty()) {
    std::size_t next = 0;
    for (std::size_t at = 0; at < own.size();) {
      if (own.compare(at, kEmbedded.size(), kEmbedded) == 0) {
        if (next < inside.size()) out += text_of(inside[next++].get(), depth + 1);
        at += kEmbedded.size();
      } else {
        out += own[at++];
      }
    }
    // Children the text does not place (a block beside the node's own text) follow it.
    for (; next < inside.size(); ++next) out += text_of(inside[next].get(), depth + 1);
  } else {
    for (const Node& child : inside) out += text_of(child.get(), depth + 1);
  }
  if (out.empty()) out = take(atspi_accessible_get_name(node, nullptr));
  return out;
}

bool has_state(AtspiAccessible* node, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  if (states == nullptr) return false;
  const bool has = atspi_state_set_contains(states, state);
  g_object_unref(states);
  return has;
}

}  // namespace

PageReader::PageReader(pid_t program) : program_(program) {}

std::optional<std::string> PageReader::text(const std::string& id) const {
  Node node = find(program_, id);
  if (!node) return std::nullopt;
  return text_of(node.get());
}

std::optional<bool> PageReader::checked(const std::string& id) const {
  Node node = find(program_, id);
  if (!node) return std::nullopt;
  return has_state(node.get(), ATSPI_STATE_CHECKED);
}

std::optional<bool> PageReader::disabled(const std::string& id) const {
  Node node = find(program_, id);
  if (!node) return std::nullopt;
  return !has_state(node.get(), ATSPI_STATE_ENABLED);
}

bool PageReader::activate(const std::string& id) const {
  Node node = find(program_, id);
  if (!node) return false;
  AtspiAction* action = atspi_accessible_get_action_iface(node.get());
  if (action == nullptr) return false;
  const bool done = atspi_action_get_n_actions(action, nullptr) > 0 && atspi_action_do_action(action, 0, nullptr);
  g_object_unref(action);
  return done;
}

std::optional<PageReader::Box> PageReader::box(const std::string& id) const {
  Node node = find(program_, id);
  if (!node) return std::nullopt;
  AtspiComponent* component = atspi_accessible_get_component_iface(node.get());
  if (component == nullptr) return std::nullopt;
  AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_WINDOW, nullptr);
  g_object_unref(component);
  if (rect == nullptr) return std::nullopt;
  const Box out{rect->x, rect->y, rect->width, rect->height};
  g_free(rect);
  return out;
}

std::string PageReader::page_text() const {
  std::vector<Node> apps = applications(program_);
  if (apps.empty()) return "(the program is not on the accessibility bus)";
  std::string out;
  for (const Node& app : apps) {
    walk(app.get(), [&](AtspiAccessible* node) {
      const std::string id = attribute(node, "id");
      if (!id.empty()) out += "#" + id + ": " + text_of(node) + "\n";
      return false;
    });
  }
  return out;
}

}  // namespace quorvel::gui_test
