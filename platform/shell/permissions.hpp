#pragma once
// Plug-in command permissions: manifests name each group's commands and default set; a grant gives window
// labels a list of permissions; resolving it gives the plug-in command keys "plugin:<group>|<command>".
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct PermissionManifest {
  std::string identifier;             // "core:window", "process", ...; "core" is the union of core defaults
  std::vector<std::string> commands;  // snake_case command names
  std::vector<std::string>
      default_set;  // permission names, "allow-<command-with-hyphens>" or "<group>:default"
};

struct Grant {
  std::vector<std::string> windows;      // labels
  std::vector<std::string> permissions;  // "core:default", "core:window:allow-close", "updater:allow-check"
};

// "allow-start-dragging" for "start_dragging".
std::string allow_permission(std::string_view command);

class Permissions {
 public:
  Permissions() = default;
  Permissions(std::vector<PermissionManifest> manifests, std::vector<Grant> grants);

  // True when the window `label` may call the plug-in command `key` ("plugin:window|minimize").
  bool allows(std::string_view label, std::string_view key) const;
  // Every key granted to `label`, sorted.
  std::set<std::string> keys_for(std::string_view label) const;
  // True when some manifest knows the key (granted or not).
  bool known(std::string_view key) const;
  const std::vector<PermissionManifest>& manifests() const { return manifests_; }

 private:
  void add_permission(std::set<std::string>& out, std::string_view permission, int depth) const;
  const PermissionManifest* manifest(std::string_view identifier) const;

  std::vector<PermissionManifest> manifests_;
  std::vector<std::pair<std::string, std::set<std::string>>> by_label_;
};

// The group part of a plug-in key: "core:window" gives "window", "updater" gives "updater".
std::string_view key_group(std::string_view identifier);

}  // namespace shell
