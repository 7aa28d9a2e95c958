// The shell's display-free parts: embedded-file look-up, the content-security policy, the plug-in grant,
// version comparison, minisign verification, the updater, the exit order and the packing of large answers.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "app/context.hpp"
#include "app/exit_hook.hpp"
#include "platform/json/writer.hpp"
#include "platform/shell/assets.hpp"
#include "platform/shell/bulk.hpp"
#include "platform/shell/permissions.hpp"
#include "platform/update/minisign.hpp"
#include "platform/update/updater.hpp"
#include "platform/update/version.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::string brotli(std::string_view plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &n,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

struct Table {
  std::map<std::string, std::string> packed;  // owns the bytes
  std::vector<shell::Asset> assets;
  explicit Table(const std::map<std::string, std::string>& files) {
    for (const auto& [k, v] : files) packed[k] = brotli(v);
    for (const auto& [k, v] : packed)
      assets.push_back({std::string_view(packed.find(k)->first),
                        reinterpret_cast<const unsigned char*>(v.data()), v.size(), files.at(k).size()});
  }
};

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "tickvane-shell-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

int run(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str());
}

}  // namespace

// ---- embedded files
// -----------------------------------------------------------------------------------------

TEST(Assets, LookupFallsBackToIndex) {
  Table t({{"/index.html", "<html>page</html>"},
           {"/assets/index-abc.js", "console.log(1)"},
           {"/about.html", "about"},
           {"/docs/index.html", "docs"},
           {"/favicon.svg", "<svg/>"}});
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/index.html", "/index.html"},
      {"/index.html?view=editor", "/index.html"},
      {"index.html?view=editor", "/index.html"},
      {"/", "/index.html"},
      {"/nope", "/index.html"},
      {"/assets/missing-123.js", "/index.html"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/assets/index-abc.js#frag", "/assets/index-abc.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/favicon.svg?v=2", "/favicon.svg"},
  };
  for (const auto& c : cases) {
    const shell::Asset* a = shell::resolve_asset(t.assets, c.path);
    ASSERT_NE(a, nullptr) << c.path;
    EXPECT_EQ(a->key, c.key) << c.path;
  }
  std::vector<shell::Asset> empty;
  EXPECT_EQ(shell::resolve_asset(empty, "/index.html"), nullptr);
}

TEST(Assets, ContentTypesByExtension) {
  struct Case {
    const char* key;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-x.js", "text/javascript; charset=utf-8"},
      {"/assets/index-x.css", "text/css; charset=utf-8"},
      {"/favicon.svg", "image/svg+xml"},
      {"/assets/q.wasm", "application/wasm"},
      {"/assets/logo.png", "image/png"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets.d/noext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::content_type(c.key), c.type) << c.key;
}

TEST(Assets, InflateRoundTripAndCorruption) {
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
  Table t({{"/big.bin", big}, {"/empty.txt", ""}});
  for (const auto& a : t.assets) {
    auto plain = shell::inflate(a);
    ASSERT_TRUE(plain) << a.key;
    EXPECT_EQ(*plain, a.key == "/big.bin" ? big : std::string());
  }
  shell::Asset bad = t.assets[0];
  bad.plain_size += 1;  // the stated size no longer matches
  EXPECT_FALSE(shell::inflate(bad));
  std::string junk = "not brotli at all";
  shell::Asset garbage{"/x", reinterpret_cast<const unsigned char*>(junk.data()), junk.size(), 100};
  EXPECT_FALSE(shell::inflate(garbage));
}

TEST(Assets, EmbeddedTableMatchesTheFrontEndBuild) {
  const char* dist_env = std::getenv("TICKVANE_WEB_DIST");
  ASSERT_NE(dist_env, nullptr);
  fs::path dist(dist_env);
  auto ctx = app::build_context();
  std::size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    const shell::Asset* a = shell::resolve_asset(ctx.assets, key);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->key, key);
    auto plain = shell::inflate(*a);
    ASSERT_TRUE(plain) << key;
    EXPECT_EQ(*plain, read_file(e.path())) << key;
  }
  EXPECT_EQ(files, ctx.assets.size());
  const shell::Asset* index = shell::resolve_asset(ctx.assets, "/no/such/page");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->key, "/index.html");
  std::string html = *shell::inflate(*index);
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<title>tickvane</title>"), std::string::npos);
  EXPECT_NE(html.find("id=\"root\""), std::string::npos);
  EXPECT_EQ(ctx.window_icon_rgba.size(), 4096u);
}

// ---- context
// ------------------------------------------------------------------------------------------------

TEST(Context, IdentityAndWindow) {
  auto ctx = app::build_context();
  EXPECT_EQ(ctx.identity.product_name, "tickvane");
  EXPECT_EQ(ctx.identity.version, "0.1.20");
  EXPECT_EQ(ctx.identity.identifier, "com.tickvane.desktop");
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "tickvane");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 1100);
  EXPECT_EQ(w.min_height, 700);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.drag_drop);
  ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
  EXPECT_TRUE(ctx.updater.endpoints[0].ends_with("/updates/latest.json"));
  EXPECT_EQ(ctx.runtime_window_labels, std::vector<std::string>{"indicator-editor"});
}

TEST(Context, PolicyText) {
  app::PolicyHosts h{.calendar_widget = "cal.example",
                     .basemap = "tiles.example",
                     .radar = "radar.example",
                     .radar_api = "api.radar.example",
                     .weather_api = "api.weather.example",
                     .events_api = "events.example",
                     .ipc_http = "ipc.localhost"};
  std::string sha(44, 'A');
  EXPECT_EQ(
      app::content_security_policy(h, sha),
      "default-src 'self'; "
      "script-src 'self' 'wasm-unsafe-eval' 'sha256-" +
          sha +
          "' https://cal.example; "
          "style-src 'self' 'unsafe-inline'; "
          "img-src 'self' data: blob: https://tiles.example https://*.tiles.example https://*.radar.example; "
          "font-src 'self' data:; "
          "connect-src 'self' ipc: http://ipc.localhost https://api.weather.example https://events.example "
          "https://api.radar.example https://*.radar.example https://tiles.example https://*.tiles.example; "
          "worker-src 'self' blob:; "
          "frame-src https://cal.example; "
          "object-src 'none'; "
          "base-uri 'self'");
}

TEST(Context, PolicyCarriesTheLoaderDigest) {
  std::string loader = read_file(fs::path(TICKVANE_SOURCE_DIR) / "app/calendar-loader.js");
  ASSERT_FALSE(loader.empty());
  ASSERT_GE(sodium_init(), 0);
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(loader.data()), loader.size());
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(std::string(app::calendar_loader_sha256()), b64);
  EXPECT_EQ(std::string(app::calendar_loader_sha256()).size(), 44u);
  auto ctx = app::build_context();
  EXPECT_NE(ctx.csp.find("'sha256-" + std::string(b64) + "'"), std::string::npos);
  // Ten directives, in order.
  std::vector<std::string> names;
  std::string_view rest = ctx.csp;
  while (!rest.empty()) {
    auto semi = rest.find("; ");
    auto d1 = rest.substr(0, semi);
    names.emplace_back(d1.substr(0, d1.find(' ')));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 2);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src", "font-src",
                                      "connect-src", "worker-src", "frame-src", "object-src", "base-uri"}));
}

// ---- permissions
// --------------------------------------------------------------------------------------------

TEST(Permissions, GrantResolvesTo106KeysPerWindow) {
  shell::Permissions p(app::permission_manifests(), app::grants());
  for (const char* label : {"main", "indicator-editor"}) {
    auto keys = p.keys_for(label);
    EXPECT_EQ(keys.size(), 106u) << label;
    std::map<std::string, int> per_group;
    for (const auto& k : keys) per_group[k.substr(7, k.find('|') - 7)]++;
    EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 8},
                                                     {"event", 4},
                                                     {"image", 5},
                                                     {"menu", 22},
                                                     {"path", 8},
                                                     {"resources", 1},
                                                     {"tray", 12},
                                                     {"webview", 5},
                                                     {"window", 35},
                                                     {"process", 2},
                                                     {"updater", 4}}))
        << label;
  }
  EXPECT_TRUE(p.keys_for("other").empty());
}

TEST(Permissions, AllowedAndRefusedKeys) {
  shell::Permissions p(app::permission_manifests(), app::grants());
  struct Case {
    const char* label;
    const char* key;
    bool allowed;
  } cases[] = {
      {"main", "plugin:window|start_dragging", true},
      {"indicator-editor", "plugin:window|start_dragging", true},
      {"indicator-editor", "plugin:window|close", true},
      {"indicator-editor", "plugin:event|emit", true},
      {"main", "plugin:webview|create_webview_window", true},
      {"main", "plugin:updater|download_and_install", true},
      {"main", "plugin:process|restart", true},
      {"main", "plugin:app|version", true},
      {"main", "plugin:tray|new", true},
      {"main", "plugin:window|internal_toggle_maximize", true},
      {"main", "plugin:dialog|message", false},
      {"indicator-editor", "plugin:dialog|confirm", false},
      {"main", "plugin:log|log", false},
      {"main", "plugin:window|set_size", false},
      {"main", "plugin:window|hide", false},
      {"main", "plugin:window|set_position", false},
      {"main", "plugin:webview|clear_all_browsing_data", false},
      {"main", "plugin:app|app_hide", false},
      {"main", "plugin:nope|x", false},
      {"stranger", "plugin:window|close", false},
  };
  for (const auto& c : cases) EXPECT_EQ(p.allows(c.label, c.key), c.allowed) << c.label << " " << c.key;
  EXPECT_TRUE(p.known("plugin:dialog|message"));
  EXPECT_FALSE(p.known("plugin:window|teleport"));
}

TEST(Permissions, ManifestsListAllowAndDenyNamesPerCommand) {
  EXPECT_EQ(shell::allow_permission("start_dragging"), "allow-start-dragging");
  EXPECT_EQ(shell::allow_permission("download_and_install"), "allow-download-and-install");
  auto m = app::permission_manifests();
  std::vector<std::string> ids;
  for (const auto& x : m) ids.push_back(x.identifier);
  EXPECT_EQ(ids, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                           "core:path", "core:resources", "core:tray", "core:webview",
                                           "core:window", "dialog", "log", "process", "updater"}));
}

// ---- versions
// -----------------------------------------------------------------------------------------------

TEST(Version, Compare) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"0.1.21", "0.1.20", 1},
      {"0.1.20", "0.1.20", 0},
      {"0.1.3", "0.1.20", -1},
      {"0.2.0", "0.1.99", 1},
      {"1.0.0", "0.99.99", 1},
      {"v0.1.21", "0.1.20", 1},
      {"0.1.21-rc.1", "0.1.21", -1},
      {"0.1.21-rc.1", "0.1.20", 1},
      {"0.1.21-rc.2", "0.1.21-rc.10", -1},
      {"0.1.21-alpha", "0.1.21-beta", -1},
      {"0.1.20+build.7", "0.1.20", 0},
  };
  for (const auto& c : cases) {
    auto r = shell::compare_versions(c.a, c.b);
    ASSERT_TRUE(r) << c.a << " vs " << c.b;
    EXPECT_EQ(*r, c.want) << c.a << " vs " << c.b;
  }
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3.4", "1.2.3-", "a.b.c"})
    EXPECT_FALSE(shell::compare_versions(bad, "0.1.20")) << bad;
}

// ---- minisign
// -----------------------------------------------------------------------------------------------

class Minisign : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path pub, sec, other_pub, other_sec, file;
  void SetUp() override {
    pub = dir.path / "k.pub";
    sec = dir.path / "k.key";
    other_pub = dir.path / "o.pub";
    other_sec = dir.path / "o.key";
    file = dir.path / "tickvane-0.1.21";
    ASSERT_EQ(run("minisign -G -W -p " + pub.string() + " -s " + sec.string()), 0) << "Debian's minisign";
    ASSERT_EQ(run("minisign -G -W -p " + other_pub.string() + " -s " + other_sec.string()), 0);
    write_file(file, std::string(100000, 'x') + "release");
  }
  std::string sign(const fs::path& key, const std::string& extra = "",
                   const std::string& comment = "tickvane 0.1.21") {
    fs::path sig = dir.path / "out.minisig";
    fs::remove(sig);
    EXPECT_EQ(run("minisign -S " + extra + " -s " + key.string() + " -m " + file.string() + " -x " +
                  sig.string() + " -t '" + comment + "'"),
              0);
    return read_file(sig);
  }
  static std::string b64(const std::string& s) {
    std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
  }
};

TEST_F(Minisign, GoodSignaturesVerify) {
  ASSERT_GE(sodium_init(), 0);
  std::string data = read_file(file);
  for (const std::string mode : {"", "-l"}) {  // prehashed (default) and legacy
    std::string sig_text = sign(sec, mode);
    for (const std::string& key_text : {read_file(pub), b64(read_file(pub))}) {
      for (const std::string& s : {sig_text, b64(sig_text)}) {
        auto key = shell::minisign::parse_public_key(key_text);
        ASSERT_TRUE(key) << key.error();
        auto sig = shell::minisign::parse_signature(s);
        ASSERT_TRUE(sig) << sig.error();
        EXPECT_EQ(sig->prehashed, mode.empty());
        EXPECT_EQ(sig->trusted_comment, "tickvane 0.1.21");
        EXPECT_TRUE(shell::minisign::verify(*key, *sig, data)) << mode;
      }
    }
  }
  // The build setting is the 152-character base64 form of the key file.
  EXPECT_EQ(b64(read_file(pub)).size(), 152u);
}

TEST_F(Minisign, TrustedCommentEndingInABlankVerifies) {
  // minisign cuts only the line end off the trusted comment: blanks before it are signed.
  std::string data = read_file(file);
  auto key = shell::minisign::parse_public_key(read_file(pub));
  ASSERT_TRUE(key);
  for (const std::string comment : {"tickvane 0.1.21 ", "tickvane 0.1.21\t", "tickvane  0.1.21  "}) {
    std::string text = sign(sec, "", comment);
    ASSERT_EQ(run("minisign -V -p " + pub.string() + " -m " + file.string() + " -x " +
                  (dir.path / "out.minisig").string()),
              0)
        << "the real tool accepts [" << comment << "]";
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& s : {text, crlf, b64(text)}) {
      auto sig = shell::minisign::parse_signature(s);
      ASSERT_TRUE(sig) << sig.error();
      EXPECT_EQ(sig->trusted_comment, comment);
      EXPECT_TRUE(shell::minisign::verify(*key, *sig, data)) << "[" << comment << "]";
    }
  }
}

TEST_F(Minisign, TamperedFileWrongKeyAndForgedCommentFail) {
  ASSERT_GE(sodium_init(), 0);
  std::string data = read_file(file);
  for (const std::string mode : {"", "-l"}) {
    auto sig = shell::minisign::parse_signature(sign(sec, mode));
    ASSERT_TRUE(sig);
    auto key = shell::minisign::parse_public_key(read_file(pub));
    auto other = shell::minisign::parse_public_key(read_file(other_pub));
    ASSERT_TRUE(key && other);

    std::string tampered = data;
    tampered[5000] ^= 1;
    auto r = shell::minisign::verify(*key, *sig, tampered);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "signature verification failed");

    r = shell::minisign::verify(*other, *sig, data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the signature was made with a different key");

    // Same key id, different key: the signature itself must fail.
    auto imposter = *other;
    imposter.key_id = key->key_id;
    EXPECT_FALSE(shell::minisign::verify(imposter, *sig, data));

    auto forged = *sig;
    forged.trusted_comment = "tickvane 9.9.9";
    r = shell::minisign::verify(*key, forged, data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "trusted comment verification failed");
  }
}

TEST_F(Minisign, MalformedInputsAreRejected) {
  EXPECT_FALSE(shell::minisign::parse_public_key(""));
  EXPECT_FALSE(shell::minisign::parse_public_key("untrusted comment: x\nnot-base64!!"));
  EXPECT_FALSE(shell::minisign::parse_public_key("untrusted comment: x\nRWQ="));
  EXPECT_FALSE(shell::minisign::parse_signature("untrusted comment: x\n"));
  std::string sig = sign(sec);
  auto nl = sig.rfind('\n', sig.size() - 2);
  EXPECT_FALSE(shell::minisign::parse_signature(sig.substr(0, nl) + "\nAAAA\n"));  // short global signature
}

// ---- updater
// ------------------------------------------------------------------------------------------------

TEST_F(Minisign, UpdaterChecksDownloadsAndInstalls) {
  std::string data = read_file(file);
  std::string sig = sign(sec);
  auto manifest = [&](const std::string& version) {
    return "{\"version\":\"" + version +
           "\",\"notes\":\"fixes\",\"pub_date\":\"2026-01-02T00:00:00Z\",\"platforms\":{\"linux-x86_64\":"
           "{\"url\":\"http://127.0.0.1:1/tickvane\",\"signature\":\"" +
           b64(sig) + "\"}}}";
  };
  std::map<std::string, shell::updater::Response> served;
  shell::updater::Fetch fetch =
      [&](const std::string& url) -> std::expected<shell::updater::Response, std::string> {
    auto it = served.find(url);
    if (it == served.end()) return std::unexpected("error sending request for url (" + url + ")");
    return it->second;
  };
  shell::updater::Config cfg{.endpoint = "http://127.0.0.1:1/updates/latest.json",
                             .pubkey = b64(read_file(pub)),
                             .current_version = "0.1.20",
                             .target = "linux-x86_64"};
  served[cfg.endpoint] = {200, manifest("0.1.21")};
  served["http://127.0.0.1:1/tickvane"] = {200, data};

  auto found = shell::updater::check(cfg, fetch);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.1.21");
  EXPECT_EQ((*found)->notes, "fixes");
  auto bytes = shell::updater::download(cfg, **found, fetch);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, data);

  for (const char* v : {"0.1.20", "0.1.3"}) {
    served[cfg.endpoint] = {200, manifest(v)};
    auto none = shell::updater::check(cfg, fetch);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << v;
  }
  served[cfg.endpoint] = {204, ""};
  EXPECT_FALSE(*shell::updater::check(cfg, fetch));
  served[cfg.endpoint] = {500, "oops"};
  EXPECT_FALSE(shell::updater::check(cfg, fetch));

  // A changed download is refused.
  served["http://127.0.0.1:1/tickvane"] = {200, data + "!"};
  EXPECT_FALSE(shell::updater::download(cfg, **found, fetch));
  // No key, no update.
  auto keyless = cfg;
  keyless.pubkey = "";
  served["http://127.0.0.1:1/tickvane"] = {200, data};
  EXPECT_FALSE(shell::updater::download(keyless, **found, fetch));

  // Install replaces the target and keeps it runnable.
  fs::path target = dir.path / "bin" / "tickvane";
  fs::create_directories(target.parent_path());
  write_file(target, "old");
  ASSERT_TRUE(shell::updater::install(*bytes, target.string()));
  EXPECT_EQ(read_file(target), data);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::size_t leftovers = 0;
  for (auto& e : fs::directory_iterator(target.parent_path())) leftovers += e.path() != target;
  EXPECT_EQ(leftovers, 0u);
  EXPECT_FALSE(shell::updater::install(*bytes, (dir.path / "missing" / "tickvane").string()));
}

TEST(Updater, OnlyHttpsOrLoopback) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://updates.tickvane.com/updates/latest.json", true},
      {"http://127.0.0.1:8080/updates/latest.json", true},
      {"http://[::1]:8080/x", true},
      {"http://localhost/x", true},
      {"http://updates.tickvane.com/updates/latest.json", false},
      {"http://127.0.0.1.evil.com/x", false},
      {"http://localhost@evil.com/x", false},
      {"file:///etc/passwd", false},
      {"ftp://127.0.0.1/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::updater::allowed_url(c.url), c.ok) << c.url;
}

TEST(Updater, ManifestForms) {
  auto one = shell::updater::parse_manifest(R"({"version":"0.2.0","url":"https://x/t","signature":"s"})",
                                            "linux-x86_64");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->url, "https://x/t");
  EXPECT_FALSE(shell::updater::parse_manifest(
      R"({"version":"0.2.0","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})", "linux-x86_64"));
  EXPECT_FALSE(shell::updater::parse_manifest(R"({"url":"u","signature":"s"})", "linux-x86_64"));
  EXPECT_FALSE(shell::updater::parse_manifest("not json", "linux-x86_64"));
}

// ---- exit order
// ---------------------------------------------------------------------------------------------

TEST(ExitHook, StopsInFixedOrderWhateverTheRegistrationOrder) {
  using app::exit_hook::Step;
  std::vector<std::string> order;
  app::exit_hook::reset();
  app::exit_hook::provide(Step::databento_stop_live, [&] { order.push_back("databento::stop_live"); });
  app::exit_hook::provide(Step::alpaca_stop_stream, [&] { order.push_back("alpaca::stop_stream"); });
  app::exit_hook::provide(Step::runtime_stop, [&] { order.push_back("runtime::stop"); });
  app::exit_hook::run();
  EXPECT_EQ(order,
            (std::vector<std::string>{"runtime::stop", "alpaca::stop_stream", "databento::stop_live"}));

  order.clear();
  app::exit_hook::reset();
  app::exit_hook::provide(Step::databento_stop_live, [&] { order.push_back("databento::stop_live"); });
  app::exit_hook::run();  // nothing else running: the missing steps are skipped
  EXPECT_EQ(order, std::vector<std::string>{"databento::stop_live"});
  app::exit_hook::reset();
}

// ---- packed bridge answers
// ----------------------------------------------------------------------------------

namespace {

std::string unbase64(const std::string& s) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = val(c);
    if (v < 0) break;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// Reads the packed columns as the page does: each column's mode, and every value as a double.
struct Unpacked {
  std::vector<int> modes;
  std::vector<double> factors;
  std::vector<std::vector<double>> columns;
};
Unpacked unpack(const shell::bulk::Packed& p, std::size_t width) {
  std::string b = unbase64(p.data);
  std::size_t at = 0;
  auto varint = [&] {
    double v = 0, m = 1;
    unsigned char c;
    do {
      c = static_cast<unsigned char>(b.at(at++));
      v += (c & 127) * m;
      m *= 128;
    } while (c & 128);
    return v;
  };
  static constexpr double SCALE[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  Unpacked u;
  auto rows = static_cast<std::size_t>(varint());
  for (std::size_t c = 0; c < width; ++c) {
    int mode = static_cast<unsigned char>(b.at(at++));
    u.modes.push_back(mode);
    double g = mode >= 16 && mode != 255 ? varint() : 1;
    u.factors.push_back(g);
    std::vector<double> col;
    double n = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      if (mode == 255) {
        double d;
        std::memcpy(&d, b.data() + at, 8);
        at += 8;
        col.push_back(d);
      } else {
        double z = varint();
        n += (std::fmod(z, 2) != 0 ? -(z + 1) / 2 : z / 2) * g;
        col.push_back(n / SCALE[mode >= 16 ? mode - 16 : mode]);
      }
    }
    u.columns.push_back(col);
  }
  EXPECT_EQ(at, b.size());
  return u;
}

}  // namespace

TEST(BulkPack, DecimalColumnsTravelAsStepsAndTheRestAsExactDoubles) {
  // Columns: times and prices (steps), a volume with an exponent form, then columns that need raw doubles:
  // a null, minus zero, a long fraction, and a number past the steps' range.
  const std::string text =
      "[{\"time\":1700000000,\"open\":4501.25,\"vol\":1.5e3,\"n\":null,\"z\":-0,\"f\":0.12345678901,\"big\":"
      "1e300},"
      " {\"time\":1700000060,\"open\":4499.5,\"vol\":20,\"n\":2,\"z\":1,\"f\":3,\"big\":-7},\n"
      "{\"time\":1700000120,\"open\":-0.01,\"vol\":123456789012345,\"n\":3,\"z\":2,\"f\":5e-324,\"big\":"
      "9007199254740993}]";
  auto p = shell::bulk::pack_records(text);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->keys, "[\"time\",\"open\",\"vol\",\"n\",\"z\",\"f\",\"big\"]");
  Unpacked u = unpack(*p, 7);
  EXPECT_EQ(u.modes, (std::vector<int>{0, 2, 0, 255, 255, 255, 255}));
  EXPECT_EQ(u.columns[0], (std::vector<double>{1700000000, 1700000060, 1700000120}));
  EXPECT_EQ(u.columns[1], (std::vector<double>{4501.25, 4499.5, -0.01}));
  EXPECT_EQ(u.columns[2], (std::vector<double>{1500, 20, 123456789012345}));
  EXPECT_TRUE(std::isnan(u.columns[3][0]));
  EXPECT_TRUE(u.columns[4][0] == 0 && std::signbit(u.columns[4][0]));
  EXPECT_EQ(u.columns[5], (std::vector<double>{0.12345678901, 3, 5e-324}));
  EXPECT_EQ(u.columns[6],
            (std::vector<double>{1e300, -7, 9007199254740992.0}));  // rounded as JSON.parse does
}

TEST(BulkPack, ScaledValuesComeBackAsTheDoublesOfTheirText) {
  // Every decimal with up to 9 places (one column scale for all, so the integers among them are the largest
  // steps), rebuilt by the page's division, is the double its text reads as.
  std::string text = "[";
  std::vector<std::string> nums;
  for (int i = 0; i < 3000; ++i) {
    long long m = (static_cast<long long>(i) * 7919 * 104729) % 3999999LL - 1999999LL;
    int places = i % 10;
    std::string digits = std::to_string(m < 0 ? -m : m);
    if (static_cast<int>(digits.size()) <= places) digits.insert(0, places + 1 - digits.size(), '0');
    if (places) digits.insert(digits.size() - places, ".");
    nums.push_back((m < 0 ? "-" : "") + digits);
    text += (i ? ",{\"v\":" : "{\"v\":") + nums.back() + "}";
  }
  text += "]";
  auto p = shell::bulk::pack_records(text);
  ASSERT_TRUE(p);
  Unpacked u = unpack(*p, 1);
  EXPECT_EQ(u.modes[0], 9);
  for (std::size_t i = 0; i < nums.size(); ++i)
    EXPECT_EQ(u.columns[0][i], std::strtod(nums[i].c_str(), nullptr)) << nums[i];
}

TEST(BulkPack, LongColumnsOfWholeTicksSendTheirStepsInTicks) {
  // Quarter ticks (a factor of 25 at scale 2), minute times (a first value of 1,700,000,000 and steps of 60
  // share 20), a column whose steps share nothing, and one that never moves.
  std::string text = "[";
  std::vector<double> px, t, odd;
  for (int i = 0; i < 200; ++i) {
    px.push_back(4500 + ((i * 37) % 23 - 11) * 0.25 + (i % 50 == 0 ? 12.5 : 0));
    t.push_back(1700000000 + i * 60);
    odd.push_back(i * i % 7);
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s{\"px\":%.2f,\"t\":%.0f,\"odd\":%.0f,\"flat\":7}", i ? "," : "",
                  px.back(), t.back(), odd.back());
    text += buf;
  }
  text += "]";
  auto p = shell::bulk::pack_records(text);
  ASSERT_TRUE(p);
  Unpacked u = unpack(*p, 4);
  EXPECT_EQ(u.modes, (std::vector<int>{18, 16, 0, 16}));
  EXPECT_EQ(u.factors, (std::vector<double>{25, 20, 1, 7}));
  EXPECT_EQ(u.columns[0], px);
  EXPECT_EQ(u.columns[1], t);
  EXPECT_EQ(u.columns[2], odd);
  EXPECT_EQ(u.columns[3], std::vector<double>(200, 7));
  // The same bars are smaller than without the factor: most steps now take one byte.
  EXPECT_LT(p->data.size(), 200 * 4 * 4 / 3 + 64);
}

TEST(BulkPack, TableValuesComeBackAsTheDoublesOfTheirWrittenText) {
  // Columns: times, quarter prices, awkward values (each row of its own kind) and counts. Every value rebuilt
  // must be what JSON.parse reads from the writer's text of it: the double itself, or NaN where the text is
  // null.
  const double odd[] = {-0.0,
                        std::nan(""),
                        1e300,
                        5e-324,
                        1.7976931348623157e308,
                        0.1,
                        1.0 / 3,
                        -12.5,
                        1e16,
                        123456789.123456789,
                        3,
                        2251799813685248.0,
                        0.000000001,
                        4500.000000001};
  shell::bulk::Table t;
  t.keys = {"time", "open", "odd", "volume"};
  const std::size_t rows = 3000;
  for (std::size_t i = 0; i < rows; ++i) {
    t.values.push_back(1'700'000'000.0 + static_cast<double>(i) * 60);
    t.values.push_back(static_cast<double>(18000 + (i * 37) % 101) / 4);
    t.values.push_back(odd[i % std::size(odd)]);
    t.values.push_back(static_cast<double>(i % 977));
  }
  auto p = shell::bulk::pack_table(t);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->keys, "[\"time\",\"open\",\"odd\",\"volume\"]");
  Unpacked u = unpack(*p, 4);
  EXPECT_EQ(u.modes, (std::vector<int>{16, 18, 255, 0}));
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t c = 0; c < 4; ++c) {
      json::Writer w;
      w.value(t.values[i * 4 + c]);
      std::string text = w.take();
      double want = text == "null" ? std::nan("") : std::strtod(text.c_str(), nullptr);
      double got = u.columns[c][i];
      ASSERT_TRUE(std::isnan(want) ? std::isnan(got) : std::memcmp(&got, &want, 8) == 0)
          << text << " row " << i;
    }
  // Long fractions at the scale limit stay steps; one value past it sends its column raw.
  shell::bulk::Table fine{{"v"}, {0.000000001, 4500.000000001, -2.5}, {}};
  EXPECT_EQ(unpack(*shell::bulk::pack_table(fine), 1).modes, (std::vector<int>{9}));
  fine.values.push_back(0.0000000001);
  EXPECT_EQ(unpack(*shell::bulk::pack_table(fine), 1).modes, (std::vector<int>{255}));
  // Keys the page could not take as plain names, and empty tables, are not packed.
  for (const auto& keys : {std::vector<std::string>{"__proto__"}, {"a\"b"}, {"a\\b"}, {"a\nb"}})
    EXPECT_FALSE(shell::bulk::pack_table({keys, {1}, {}}));
  EXPECT_FALSE(shell::bulk::pack_table({{"a"}, {}, {}}));
  EXPECT_FALSE(shell::bulk::pack_table({{"a", "b"}, {1, 2, 3}, {}}));
}

TEST(BulkPack, AColumnTravelsAtTheSmallestScaleAllItsValuesNeed) {
  // Wherever in the column the finer values come, and whichever values before them were coarser; the page
  // reads every value back exactly.
  struct Case {
    std::vector<double> column;
    int mode;
  };
  const Case cases[] = {
      {{1, 2, 3}, 0},
      {{0.5, 1, 1.5}, 1},
      {{4500, 4500.5, 4500.25}, 2},
      {{4500.25, 3, 4500.5, 7, 0}, 2},
      {{4500.5, 4500.25, 4500.001, 2, 4500.25}, 3},
      {{-0.01, 12, -12.5}, 2},
      {{0.000000001, 4500, 4500.000000001}, 9},
      {{4500.25, 1, 0.0000000001}, 255},
      {{0.25, std::nan(""), 1}, 255},
      {{2, -0.0}, 255},
  };
  for (const Case& c : cases) {
    Unpacked u = unpack(*shell::bulk::pack_table({{"v"}, c.column, {}}), 1);
    EXPECT_EQ(u.modes, (std::vector<int>{c.mode})) << c.column[0];
    ASSERT_EQ(u.columns[0].size(), c.column.size());
    for (std::size_t i = 0; i < c.column.size(); ++i) {
      const double want = c.column[i], got = u.columns[0][i];
      EXPECT_TRUE(std::isnan(want) ? std::isnan(got) : std::memcmp(&got, &want, 8) == 0)
          << want << " at " << i;
    }
  }
}

TEST(BulkPack, EveryOtherShapeKeepsItsText) {
  const char* texts[] = {
      "{\"time\":1}",                           // not a list
      "[]",                                     // no records
      "[{}]",                                   // no keys
      "[1,2,3]",                                // not records
      "[{\"a\":1},{\"b\":1}]",                  // other keys
      "[{\"a\":1,\"b\":2},{\"b\":2,\"a\":1}]",  // other order
      "[{\"a\":1,\"b\":2},{\"a\":1}]",          // a key missing
      "[{\"a\":1},{\"a\":1,\"b\":2}]",          // a key more
      "[{\"a\":\"x\"}]",                        // a text value
      "[{\"a\":true}]",                         // a boolean
      "[{\"a\":[1]}]",                          // nested
      "[{\"a\\u0062\":1}]",                     // an escaped key
      "[{\"__proto__\":1}]",                    // a key JSON.parse keeps but an assignment would not
      "[{\"a\":1e400}]",                        // Infinity once read
      "[{\"a\":01}]",
      "[{\"a\":1.}]",
      "[{\"a\":.5}]",
      "[{\"a\":-}]",
      "[{\"a\":+1}]",
      "[{\"a\":1e}]",
      "[{\"a\":nul}]",
      "[{\"a\":1}",
      "[{\"a\":1}] x",
      "[{\"a\":1},]",
      "[{\"a\":1,}]",
      "[{\"a\" 1}]",
  };
  for (const char* t : texts) EXPECT_FALSE(shell::bulk::pack_records(t)) << t;
}

TEST(BulkPack, Base64OfEveryTailLength) {
  EXPECT_EQ(shell::bulk::base64(""), "");
  EXPECT_EQ(shell::bulk::base64("f"), "Zg==");
  EXPECT_EQ(shell::bulk::base64("fo"), "Zm8=");
  EXPECT_EQ(shell::bulk::base64("foo"), "Zm9v");
  EXPECT_EQ(shell::bulk::base64(std::string("\xff\xfe\x00\x01", 4)), "//4AAQ==");
}
