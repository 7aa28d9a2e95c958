/*
 * Turns permission manifests and grants into a set of plug-in command keys per window label. The
 * work happens once, in the constructor, which expands each granted name against the manifests;
 * later checks are lookups by label and key. Names that match no manifest or command add nothing,
 * and an unknown label is allowed nothing.
 */
#include "platform/shell/permissions.hpp"

#include <algorithm>

namespace shell {

std::string allow_permission(std::string_view command) {
  std::string out = "allow-";
  for (char c : command) out += c == '_' ? '-' : c;
  return out;
}

std::string_view key_group(std::string_view identifier) {
  auto colon = identifier.rfind(':');
  return colon == std::string_view::npos ? identifier : identifier.substr(colon + 1);
}

Permissions::Permissions(std::vector<PermissionManifest> manifests, std::vector<Grant> grants)
    : manifests_(std::move(manifests)) {
  for (const auto& grant : grants) {
    std::set<std::string> keys;
    for (const auto& p : grant.permissions) add_permission(keys, p, 0);
    // Grants add up: a label named in several grants ends with the union of their keys.
    for (const auto& label : grant.windows) {
      auto it = std::find_if(by_label_.begin(), by_label_.end(), [&](auto& e) { return e.first == label; });
      if (it == by_label_.end()) {
        by_label_.emplace_back(label, keys);
      } else {
        it->second.insert(keys.begin(), keys.end());
      }
    }
  }
}

const PermissionManifest* Permissions::manifest(std::string_view identifier) const {
  for (const auto& m : manifests_)
    if (m.identifier == identifier) return &m;
  return nullptr;
}

// `permission` is "<manifest>:<name>" where name is "default" or "allow-<command>"; the name alone inside a
// manifest's default set refers to that manifest, a full identifier refers to another one.
void Permissions::add_permission(std::set<std::string>& out, std::string_view permission, int depth) const {
  // Default sets may refer to each other, so the depth limit also ends a cycle; names nested
  // deeper than four levels are dropped.
  if (depth > 4) return;
  // The last colon splits, since identifiers may contain one: "core:window:allow-close" gives
  // "core:window" and "allow-close".
  auto colon = permission.rfind(':');
  if (colon == std::string_view::npos) return;
  std::string_view ident = permission.substr(0, colon);
  std::string_view name = permission.substr(colon + 1);
  const PermissionManifest* m = manifest(ident);
  if (!m) return;
  if (name == "default") {
    for (const auto& p : m->default_set) {
      if (p.find(':') != std::string::npos) {
        add_permission(out, p, depth + 1);
      } else {
        add_permission(out, std::string(ident) + ":" + p, depth + 1);
      }
    }
    return;
  }
  for (const auto& c : m->commands) {
    // Hyphens are not turned back into underscores; each command is converted instead.
    // "allow-start-dragging" under "core:window" matches start_dragging and yields
    // "plugin:window|start_dragging".
    if (allow_permission(c) == name) {
      out.insert("plugin:" + std::string(key_group(ident)) + "|" + c);
      return;
    }
  }
}

bool Permissions::allows(std::string_view label, std::string_view key) const {
  for (const auto& [l, keys] : by_label_)
    if (l == label) return keys.find(std::string(key)) != keys.end();
  return false;
}

std::set<std::string> Permissions::keys_for(std::string_view label) const {
  for (const auto& [l, keys] : by_label_)
    if (l == label) return keys;
  return {};
}

bool Permissions::known(std::string_view key) const {
  for (const auto& m : manifests_) {
    std::string prefix = "plugin:" + std::string(key_group(m.identifier)) + "|";
    // Two manifests can share a group, as "core:window" and "window" would, so a miss in one moves
    // on to the next.
    if (!key.starts_with(prefix)) continue;
    auto cmd = key.substr(prefix.size());
    if (std::find(m.commands.begin(), m.commands.end(), cmd) != m.commands.end()) return true;
  }
  return false;
}

}  // namespace shell
