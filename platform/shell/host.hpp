#pragma once
// What back-end modules may ask of the desktop shell, without knowing it: push an application-wide event to
// every window, and ask the user a yes/no question. The GTK shell installs the real host at start-up; tests
// and headless runs install their own.
#include <functional>
#include <string>
#include <string_view>

namespace shell {

struct Host {
  // Deliver `payload_json` (a JSON text) as event `event` to every window, in call order. Any thread.
  std::function<void(std::string_view event, std::string payload_json)> emit;
  // Show a native confirmation and block the calling worker until the user answers. Never called on the
  // main thread; answers false when no window can ask.
  std::function<bool(std::string_view title, std::string_view text)> confirm;
};

// Installs the host; an empty member keeps the headless default (emit drops, confirm refuses).
void set_host(Host host);

void emit(std::string_view event, std::string payload_json);
bool confirm(std::string_view title, std::string_view text);

}  // namespace shell
