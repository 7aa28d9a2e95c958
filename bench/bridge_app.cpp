// The shell with the program's own page and context, plus a 5 MB embedded JSON file and two commands, for the
// bridge measurement (web/e2e/bridge.bench.mjs drives it through WebKitWebDriver):
//   bench_small  answers a small object at once (a synchronous command)
//   bench_large  answers the same 5 MB JSON text that "/bench/large.json" serves
//   bench_sized  answers {"k":K,"n":N} with N small records carrying K (the bulk-answer test uses it)
//   bench_echo   answers {"text":T} with the JSON text T as it stands (the bulk-answer test uses it)
//   bench_table  answers 6,000 numeric records given as values; with {"text":true}, their JSON text as a
//   string
#include <brotli/encode.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "platform/json/writer.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"

namespace {

std::string make_large() {
  // An array of candle-like records, as the bars commands answer.
  std::string out = "[";
  for (int i = 0; out.size() < 5'000'000; ++i) {
    if (i) out += ',';
    out += "{\"time\":" + std::to_string(1'700'000'000 + i * 60) +
           ",\"open\":4501.25,\"high\":4503.5,\"low\":4499.75,"
           "\"close\":4502.0,\"volume\":" +
           std::to_string(100 + i % 977) + "}";
  }
  return out + "]";
}

// Records with steps, quarters, a column of awkward numbers (minus zero, null, extremes, long fractions, an
// integer past 2^53) and small counts, as values and as the JSON text the writer makes of them.
shell::bulk::Table make_table() {
  const double odd[] = {-0.0, std::nan(""), 1e300, 5e-324, 1.7976931348623157e308, 9007199254740993.0,
                        0.1,  1.0 / 3,      -12.5, 1e16,   123456789.123456789,    3};
  shell::bulk::Table t;
  t.keys = {"time", "open", "odd", "volume"};
  for (int i = 0; i < 6000; ++i) {
    t.values.push_back(1'700'000'000.0 + i * 60);
    t.values.push_back((4500 + (i * 37) % 101 - (i * 13) % 89) / 4.0);
    t.values.push_back(odd[i % 12]);
    t.values.push_back(100 + i % 977);
  }
  t.text = [v = t.values] {
    json::Writer w;
    w.begin_array();
    for (std::size_t i = 0; i < v.size(); i += 4) {
      w.begin_object();
      w.key("time");
      w.value(v[i]);
      w.key("open");
      w.value(v[i + 1]);
      w.key("odd");
      w.value(v[i + 2]);
      w.key("volume");
      w.value(v[i + 3]);
      w.end_object();
    }
    w.end_array();
    return w.take();
  };
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  static const std::string LARGE = make_large();
  static std::string packed(BrotliEncoderMaxCompressedSize(LARGE.size()), '\0');
  std::size_t n = packed.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, LARGE.size(),
                        reinterpret_cast<const std::uint8_t*>(LARGE.data()), &n,
                        reinterpret_cast<std::uint8_t*>(packed.data()));
  packed.resize(n);

  shell::Context ctx = app::build_context();
  static std::vector<shell::Asset> assets(ctx.assets.begin(), ctx.assets.end());
  assets.push_back({"/bench/large.json", reinterpret_cast<const unsigned char*>(packed.data()), packed.size(),
                    LARGE.size()});
  ctx.assets = assets;

  shell::Options opts;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) opts.automation = true;
  opts.commands = [](shell::Call call, shell::Reply reply) {
    if (call.command == "bench_small") return reply.ok("{\"ok\":true,\"n\":1}");
    if (call.command == "bench_large") return reply.ok(LARGE);
    if (call.command == "bench_sized") {
      // {"k":K,"n":N} answers N records that each carry K and their index, to check answers whole and
      // unmixed.
      long k = 0, n = 0;
      std::sscanf(call.args.c_str(), "{\"k\":%ld,\"n\":%ld}", &k, &n);
      std::string out = "[";
      for (long i = 0; i < n; ++i) {
        if (i) out += ',';
        out += "{\"k\":" + std::to_string(k) + ",\"i\":" + std::to_string(i) + ",\"s\":\"\u00e9\u4e2d\"}";
      }
      return reply.ok(out + "]");
    }
    if (call.command == "bench_echo") {
      // The page sends plain JSON text (no escapes but quotes and backslashes) inside {"text":"..."}.
      constexpr std::string_view head = "{\"text\":\"";
      std::string_view a = call.args;
      if (!a.starts_with(head) || !a.ends_with("\"}")) return reply.reject("bench_echo wants {\"text\":...}");
      a = a.substr(head.size(), a.size() - head.size() - 2);
      std::string out;
      out.reserve(a.size());
      for (std::size_t i = 0; i < a.size(); ++i) out += a[i] == '\\' && i + 1 < a.size() ? a[++i] : a[i];
      return reply.ok(out);
    }
    if (call.command == "bench_table") {
      shell::bulk::Table t = make_table();
      if (call.args.find("\"text\":true") != std::string::npos) return reply.ok(json::quote(t.text()));
      return reply.ok(std::move(t));
    }
    reply.reject("Command " + call.command + " not found");
  };
  if (auto built = shell::build(std::move(ctx), std::move(opts)); !built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 101;
  }
  return shell::run({});
}
