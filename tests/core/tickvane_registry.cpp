// Prints the command registry as JSON for the page's test that holds its own table against it:
// [{"name":..,"mode":"sync"|"task","args":[{"key":..,"kind":..}]}], in table order.
#include <cstdio>

#include "platform/json/writer.hpp"
#include "src/core/lib.hpp"

int main() {
  json::Writer w;
  w.begin_array();
  for (const lib::Command& c : lib::commands()) {
    w.begin_object();
    w.key("name");
    w.string(c.name);
    w.key("mode");
    w.string(c.mode == lib::Mode::sync ? "sync" : "task");
    w.key("args");
    w.begin_array();
    for (const lib::Arg& a : c.args) {
      w.begin_object();
      w.key("key");
      w.string(a.key);
      w.key("kind");
      w.string(lib::kind_name(a.kind));
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  std::string text = w.take();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
