/*
 * Provides the updater, process and dialog plug-ins. An update check stores the release it finds
 * under a new id and sends that id to the page; download and install calls then name it to reach
 * the same entry, with download filling in the bytes that install needs. Each updater call runs on
 * its own thread, so the table of updates is shared under a mutex. The dialog plug-in handles no
 * commands and only connects the host callbacks to the shell.
 */
#include "platform/shell/plugins.hpp"

#include <simdjson.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <mutex>
#include <thread>

#include "platform/json/dom.hpp"
#include "platform/shell/host.hpp"
#include "platform/update/updater.hpp"

namespace shell {
namespace {

struct Pending {
  updater::Release release;
  std::optional<std::string> bytes;  // verified download
};

// Guards both the table and the id counter. It is held only for lookups and copies, never during a
// download or an install.
std::mutex UPDATES_MUTEX;
std::map<int, Pending> UPDATES;
int NEXT_RID = 1;

updater::Config updater_config() {
  const auto& ctx = context();
  updater::Config cfg;
  // Only the first configured endpoint is used; with none configured the endpoint is empty.
  cfg.endpoint = ctx.updater.endpoints.empty() ? std::string() : ctx.updater.endpoints.front();
  cfg.pubkey = ctx.updater.pubkey;
  cfg.current_version = ctx.identity.version;
  return cfg;
}

std::string self_exe() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  // readlink adds no terminating zero, so the string is built from the returned length; a failure
  // gives an empty string.
  return n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
}

std::optional<int> rid_of(const std::string& args) {
  simdjson::dom::parser p;
  simdjson::dom::element e;
  int64_t rid;
  // Both calls report failure as a true value, so bad JSON, a missing rid or a non-integer rid all
  // give none.
  if (json::parse_dom(p, args, e) || e["rid"].get_int64().get(rid)) return std::nullopt;
  return static_cast<int>(rid);
}

std::expected<void, std::string> do_download(int rid) {
  updater::Release rel;
  {
    std::lock_guard lock(UPDATES_MUTEX);
    auto it = UPDATES.find(rid);
    if (it == UPDATES.end()) return std::unexpected("unknown update");
    // Copied out so that the download can run without the lock while other calls use the table.
    rel = it->second.release;
  }
  auto bytes = updater::download(updater_config(), rel, updater::http_get);
  if (!bytes) return std::unexpected(bytes.error());
  std::lock_guard lock(UPDATES_MUTEX);
  UPDATES[rid].bytes = std::move(*bytes);
  return {};
}

std::expected<void, std::string> do_install(int rid) {
  std::string bytes;
  {
    std::lock_guard lock(UPDATES_MUTEX);
    auto it = UPDATES.find(rid);
    // An unknown id and a release not yet downloaded get the same answer.
    if (it == UPDATES.end() || !it->second.bytes)
      return std::unexpected("the update has not been downloaded");
    bytes = *it->second.bytes;
  }
  std::string exe = self_exe();
  if (exe.empty()) return std::unexpected("cannot find the installed executable");
  return updater::install(bytes, exe);
}

std::string quote(const std::string& s) {
  // An empty string stands for an absent field and reaches the page as JSON null.
  return s.empty() ? std::string("null") : js_string(s);
}

void updater_call(Call call, Reply reply) {
  const std::string cmd = call.command;
  std::string args = call.args;
  // Network and disk work stays off the main thread.
  std::thread([cmd, args, reply] {
    if (cmd == "check") {
      auto cfg = updater_config();
      auto found = updater::check(cfg, updater::http_get);
      if (!found) return reply.reject(found.error());
      // The outer result tells whether the check worked, the inner one whether there is an update;
      // null tells the page there is none.
      if (!*found) return reply.ok("null");
      int rid;
      {
        std::lock_guard lock(UPDATES_MUTEX);
        rid = NEXT_RID++;
        UPDATES[rid] = Pending{**found, std::nullopt};
      }
      const auto& r = **found;
      reply.ok("{\"rid\":" + std::to_string(rid) + ",\"version\":" + js_string(r.version) +
               ",\"currentVersion\":" + js_string(cfg.current_version) + ",\"date\":" + quote(r.date) +
               ",\"body\":" + quote(r.notes) + "}");
      return;
    }
    auto rid = rid_of(args);
    if (!rid) return reply.reject("invalid args `rid` for command `" + cmd + "`: missing field `rid`");
    if (cmd == "download") {
      auto ok = do_download(*rid);
      return ok ? reply.ok("null") : reply.reject(ok.error());
    }
    if (cmd == "install") {
      auto ok = do_install(*rid);
      return ok ? reply.ok("null") : reply.reject(ok.error());
    }
    if (cmd == "download_and_install") {
      auto ok = do_download(*rid);
      // Install runs only after a successful download; otherwise the download's error is the one
      // reported.
      if (ok) ok = do_install(*rid);
      return ok ? reply.ok("null") : reply.reject(ok.error());
    }
    reply.reject("plugin:updater|" + cmd + " is not supported on this platform");
  }).detach();
}

void process_call(Call call, Reply reply) {
  if (call.command == "exit") {
    simdjson::dom::parser p;
    simdjson::dom::element e;
    int64_t code = 0;
    // A missing or non-integer code exits with 0, as does unreadable JSON.
    if (!json::parse_dom(p, call.args, e) && e["code"].get_int64().get(code)) code = 0;
    // The answer goes out before the exit is requested, as the restart branch does too.
    reply.ok("null");
    request_exit(static_cast<int>(code));
  } else if (call.command == "restart") {
    reply.ok("null");
    request_restart();
  } else {
    reply.reject("plugin:process|" + call.command + " is not supported on this platform");
  }
}

}  // namespace

Plugin updater_plugin() {
  return {.group = "updater", .handle = updater_call, .on_build = {}};
}

Plugin process_plugin() {
  return {.group = "process", .handle = process_call, .on_build = {}};
}

Plugin dialog_plugin() {
  return {
      .group = "dialog", .handle = {}, .on_build = [] {
        // Installed when on_build runs; until then the host's emit drops events and confirm
        // answers false.
        set_host({.emit = [](std::string_view e, std::string payload) { emit_event(e, std::move(payload)); },
                  .confirm = [](std::string_view t, std::string_view x) { return confirm_dialog(t, x); }});
      }};
}

}  // namespace shell
