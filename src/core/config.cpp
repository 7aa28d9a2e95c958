/*
 * Holds the run-time settings and API keys behind one mutex and resolves each read afresh, so a
 * change takes effect on the next getter call. Keys set from the page go to memory first and then
 * into one JSON record in the keychain, which is read back at start-up. When no chat URL is set,
 * short loopback connects look for a local server and the result is cached for some seconds. Three
 * mutexes split the state: one for the settings, one for the discovery cache, one for the probe
 * ports, clock and counter that tests replace.
 */
#include "src/core/config.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/dirs/dirs.hpp"
#include "platform/keychain/keychain.hpp"
#include "platform/log/log.hpp"
#include "platform/url/url.hpp"
#include "src/core/lib.hpp"

namespace config {
namespace {

// An empty optional means "not set at run time" and lets the getters fall through to the
// environment. llm_key and llm_key_origin describe one entry and must change together under
// CONFIG_MU.
struct Config {
  std::optional<std::string> llm_url;
  std::optional<std::string> llm_model;
  std::optional<std::string> llm_key;
  // The origin of the chat URL in effect when llm_key was entered; the key goes to no other server.
  std::optional<std::string> llm_key_origin;
  std::optional<std::string> databento_key;
  std::optional<std::string> polygon_key;
  std::optional<std::string> kronos_url;
  bool ai_enabled = true;
};

// Never destroyed: getters run on pool threads that may outlive main.
std::mutex CONFIG_MU;
Config& CONFIG = *new Config;

// Outcome of one probe round. A round that found nothing is stored as well, so an absent server
// does not cause new probes on every call.
struct Discovery {
  std::chrono::steady_clock::time_point at;
  bool found = false;
  std::uint16_t port = 0;
};
// discover() calls now() while holding this mutex, and now() takes TEST_MU. Code that holds
// TEST_MU must therefore never lock CACHE_MU.
std::mutex& CACHE_MU = *new std::mutex;
std::optional<Discovery>& CACHE = *new std::optional<Discovery>;

// The order is the priority: the first port that accepts a connection wins.
const std::vector<std::uint16_t> DEFAULT_PORTS = {8767, 11434, 1234, 8080};
std::mutex& TEST_MU = *new std::mutex;
// TEST_MU guards this list, CLOCK and PROBE_ROUNDS.
std::vector<std::uint16_t>& PROBE_PORTS = *new std::vector<std::uint16_t>(DEFAULT_PORTS);
std::function<std::chrono::steady_clock::time_point()>& CLOCK =
    *new std::function<std::chrono::steady_clock::time_point()>;
int PROBE_ROUNDS = 0;

constexpr std::string_view ACCOUNT = "datakeys";

// Strict check: the lead byte gives the sequence length, and overlong forms, surrogates and values
// above U+10FFFF are refused. C0 and C1 are no valid lead bytes, because they could only start
// overlong two-byte forms.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80                   ? 1
                    : (c >= 0xC2 && c <= 0xDF) ? 2
                    : (c >= 0xE0 && c <= 0xEF) ? 3
                    : (c >= 0xF0 && c <= 0xF4) ? 4
                                               : 0;
    // A sequence cut off by the end of the text fails here, before the loop below reads its
    // continuation bytes.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    // E0 needs a second byte of at least A0, or the value would fit two bytes. ED allows at most
    // 9F: ED A0 80 would be the surrogate U+D800.
    if (n == 3) {
      unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) return false;
    }
    // F0 80.. would be overlong, and F4 90 80 80 would be U+110000, one past the last code point.
    if (n == 4) {
      unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) return false;
    }
    i += n;
  }
  return true;
}

// A variable counts as unset when absent or not valid UTF-8.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

bool is_space(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Trims Unicode white space at both ends (ASCII plus the common multi-byte spaces).
std::string trim(std::string_view s) {
  // Gives the byte length of the space character at the front, or 0 when there is none, which ends
  // the loop that strips them one by one.
  auto ws_prefix = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(t[0]);
    if (is_space(c)) return 1;
    if (t.size() >= 2 && c == 0xC2 &&
        (static_cast<unsigned char>(t[1]) == 0x85 || static_cast<unsigned char>(t[1]) == 0xA0))
      return 2;
    if (t.size() >= 3) {
      unsigned char c1 = static_cast<unsigned char>(t[1]), c2 = static_cast<unsigned char>(t[2]);
      if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
      if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
        return 3;                                           // U+2000..
      if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
      if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
    }
    return 0;
  };
  // Matches whole sequences from the end. The last byte alone is not enough: A0 ends the no-break
  // space C2 A0 but also the letter "à" (C3 A0), which must stay.
  auto ws_suffix = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(t.back());
    if (is_space(c)) return 1;
    if (t.size() >= 2) {
      unsigned char p = static_cast<unsigned char>(t[t.size() - 2]);
      if (p == 0xC2 && (c == 0x85 || c == 0xA0)) return 2;
    }
    if (t.size() >= 3) {
      unsigned char a = static_cast<unsigned char>(t[t.size() - 3]),
                    b = static_cast<unsigned char>(t[t.size() - 2]);
      if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;
      if (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF)) return 3;
      if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;
      if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;
    }
    return 0;
  };
  while (std::size_t n = ws_prefix(s)) s.remove_prefix(n);
  while (std::size_t n = ws_suffix(s)) s.remove_suffix(n);
  return std::string(s);
}

// The environment is asked only when the field is unset. A field that is set but blank yields no
// key rather than the environment's.
std::optional<std::string> resolve_key(const std::optional<std::string>& field, const char* var) {
  std::optional<std::string> v = field;
  if (!v) v = env(var);
  if (!v) return std::nullopt;
  std::string t = trim(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

// The replaced clock runs under TEST_MU, so it must not call set_clock() or probe_rounds(), which
// lock the same mutex.
std::chrono::steady_clock::time_point now() {
  std::lock_guard lock(TEST_MU);
  return CLOCK ? CLOCK() : std::chrono::steady_clock::now();
}

bool probe_port(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // A failed connect also makes the socket writable, so readiness alone proves nothing; SO_ERROR
    // tells whether the connection was made.
    if (::poll(&p, 1, 150) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      ok = err == 0;
    }
  }
  ::close(fd);
  return ok;
}

// Returns a chat URL in every case: the cached or newly found port, or 8767 when no port answered.
// With the four default ports a round waits at most about 600 ms in poll().
std::string discover() {
  std::optional<Discovery> hit;
  {
    std::lock_guard lock(CACHE_MU);
    // The cast drops the fraction, so an entry 7.9 s old counts as 7 and is still used; at 8 s a
    // new round starts.
    if (CACHE && std::chrono::duration_cast<std::chrono::seconds>(now() - CACHE->at).count() <= 7)
      hit = CACHE;
  }
  if (!hit) {
    std::vector<std::uint16_t> ports;
    {
      std::lock_guard lock(TEST_MU);
      ports = PROBE_PORTS;
      ++PROBE_ROUNDS;
    }
    // No lock is held while probing, so other callers are not blocked by slow connects. The
    // entry's age counts from the start of the round.
    Discovery d{now(), false, 0};
    for (std::uint16_t p : ports) {
      if (probe_port(p)) {
        d.found = true;
        d.port = p;
        break;
      }
    }
    std::lock_guard lock(CACHE_MU);
    CACHE = d;
    hit = d;
  }
  return fmt::format("http://localhost:{}/v1/chat/completions", hit->found ? hit->port : 8767);
}

// "Unavailable" is kept apart from "absent or corrupt" because set_key() may start a new record in
// the second case but must not write in the first.
enum class ReadOutcome { ok, absent_or_corrupt, unavailable };

std::pair<DataKeys, ReadOutcome> read_datakeys_checked() {
  auto secret = keychain::get(dirs::APP_ID, ACCOUNT);
  if (!secret) return {DataKeys{}, ReadOutcome::unavailable};
  if (!*secret) return {DataKeys{}, ReadOutcome::absent_or_corrupt};
  auto keys = json::read<DataKeys>(**secret);
  if (!keys) return {DataKeys{}, ReadOutcome::absent_or_corrupt};
  return {std::move(*keys), ReadOutcome::ok};
}

// A failed write is only logged; the key stays usable from CONFIG until the process ends.
void write_datakeys(const DataKeys& keys) {
  if (auto r = keychain::set(dirs::APP_ID, ACCOUNT, json::write(keys)); !r)
    logging::warn("app_lib", "could not store the data keys in the keychain: {}", r.error().message);
}

// `origin` is given for the model key only: the server it was entered for.
void set_key(std::optional<std::string> Config::*field, std::optional<std::string> DataKeys::*slot,
             std::string_view key, std::optional<std::string> origin = std::nullopt) {
  // The two member pointers name the same key in memory and in the stored record. The key takes
  // effect in memory first, whatever the keychain does afterwards.
  std::string k = trim(key);
  if (k.empty()) return;
  {
    std::lock_guard lock(CONFIG_MU);
    CONFIG.*field = k;
    if (field == &Config::llm_key) CONFIG.llm_key_origin = origin;
  }
  auto [record, outcome] = read_datakeys_checked();
  if (outcome == ReadOutcome::unavailable) {
    // Writing now would replace the stored record with one that holds only this key.
    logging::warn("app_lib", "keychain unavailable; the key is kept for this session only");
    return;
  }
  // Only this slot changes in the record just read, so the other stored keys survive. An absent or
  // corrupt record starts out empty here.
  record.*slot = k;
  if (slot == &DataKeys::llm) record.llm_origin = origin;
  write_datakeys(record);
}

bool web_url(std::string_view u) {
  return !u.empty() && url::is_web_url(u);
}

// Scheme, host and port (the scheme's port when none is written), e.g. "https://api.openai.com:443".
std::optional<std::string> origin_of(std::string_view u) {
  auto p = url::parse(u);
  if (!p || p->host.empty()) return std::nullopt;
  std::uint16_t port = p->port ? *p->port : p->scheme == "https" ? 443 : 80;
  return fmt::format("{}://{}:{}", p->scheme, p->host, port);
}

}  // namespace

bool ai_enabled() {
  std::lock_guard lock(CONFIG_MU);
  return CONFIG.ai_enabled;
}

// The lock is released before discover(), which can take hundreds of milliseconds and would
// otherwise hold up every other getter.
std::string llm_url() {
  {
    std::lock_guard lock(CONFIG_MU);
    if (CONFIG.llm_url) return *CONFIG.llm_url;
  }
  if (auto v = env("TICKVANE_LLM_URL")) return *v;
  return discover();
}

std::string llm_model() {
  std::lock_guard lock(CONFIG_MU);
  if (CONFIG.llm_model) return *CONFIG.llm_model;
  if (auto v = env("TICKVANE_LLM_MODEL")) return *v;
  return "hermes3";
}

std::optional<std::string> llm_key() {
  std::lock_guard lock(CONFIG_MU);
  return resolve_key(CONFIG.llm_key, "TICKVANE_LLM_KEY");
}

std::optional<std::string> llm_key_for(std::string_view target) {
  std::lock_guard lock(CONFIG_MU);
  auto key = resolve_key(CONFIG.llm_key, "TICKVANE_LLM_KEY");
  if (!key || !CONFIG.llm_key) return key;  // the environment's key is the operator's to aim
  auto origin = origin_of(target);
  if (!CONFIG.llm_key_origin || !origin || *origin != *CONFIG.llm_key_origin) return std::nullopt;
  return key;
}

std::optional<std::string> polygon_key() {
  std::lock_guard lock(CONFIG_MU);
  return resolve_key(CONFIG.polygon_key, "POLYGON_API_KEY");
}

std::optional<std::string> databento_key() {
  std::lock_guard lock(CONFIG_MU);
  return resolve_key(CONFIG.databento_key, "DATABENTO_API_KEY");
}

std::string kronos_url() {
  std::lock_guard lock(CONFIG_MU);
  if (CONFIG.kronos_url) return *CONFIG.kronos_url;
  if (auto v = env("TICKVANE_KRONOS_URL")) return *v;
  return "http://localhost:8766";
}

std::string backtest_url() {
  if (auto v = env("TICKVANE_BACKTEST_URL")) return *v;
  return "http://localhost:8768";
}

void set_polygon_key(std::string_view key) {
  set_key(&Config::polygon_key, &DataKeys::polygon, key);
}
void set_databento_key(std::string_view key) {
  set_key(&Config::databento_key, &DataKeys::databento, key);
}
void set_llm_key(std::string_view key) {
  // A blank key returns before llm_url() is evaluated, so it causes no port probes.
  if (trim(key).empty()) return;
  // Read before the setter takes the lock: llm_url() may run discovery.
  set_key(&Config::llm_key, &DataKeys::llm, key, origin_of(llm_url()));
}

void set_kronos_url(std::string_view u) {
  if (!web_url(u)) return;
  std::lock_guard lock(CONFIG_MU);
  CONFIG.kronos_url = std::string(u);
}

// The two values are judged separately: a URL that is not a web URL is skipped while the model
// given with it is still stored.
void set_llm(std::string_view u, std::string_view model) {
  std::lock_guard lock(CONFIG_MU);
  if (web_url(u)) CONFIG.llm_url = std::string(u);
  if (!model.empty()) CONFIG.llm_model = std::string(model);
}

void set_llm_config(std::string_view u, std::string_view model) {
  if (u.empty()) {
    // This scope must end before set_llm() runs, because that locks CONFIG_MU again and a
    // std::mutex is not recursive.
    std::lock_guard lock(CONFIG_MU);
    CONFIG.llm_url.reset();
    if (model.empty()) CONFIG.llm_model.reset();
  }
  set_llm(u, model);
}

void set_ai_enabled(bool enabled) {
  std::lock_guard lock(CONFIG_MU);
  CONFIG.ai_enabled = enabled;
}

std::array<bool, 3> data_keys_present() {
  std::lock_guard lock(CONFIG_MU);
  auto present = [](const std::optional<std::string>& field, const char* var) {
    if (field && !field->empty()) return true;
    auto v = env(var);
    return v && !v->empty();
  };
  return {present(CONFIG.polygon_key, "POLYGON_API_KEY"), present(CONFIG.databento_key, "DATABENTO_API_KEY"),
          present(CONFIG.llm_key, "TICKVANE_LLM_KEY")};
}

// When the keychain cannot be read the record is empty, and the assignments below leave unset keys
// unset. Keys already set at run time win over stored ones.
void load_keys_from_keychain() {
  auto [record, outcome] = read_datakeys_checked();
  (void)outcome;
  std::lock_guard lock(CONFIG_MU);
  if (!CONFIG.polygon_key) CONFIG.polygon_key = record.polygon;
  if (!CONFIG.databento_key) CONFIG.databento_key = record.databento;
  // Key and origin are taken over as a pair, so a stored origin never ends up beside a key entered
  // in this session.
  if (!CONFIG.llm_key) {
    CONFIG.llm_key = record.llm;
    CONFIG.llm_key_origin = record.llm_origin;
    if (record.llm && !record.llm_origin)
      logging::warn("app_lib", "the stored model key names no provider; it is not sent until entered again");
  }
}

void register_commands() {
  lib::bind("set_polygon_key", [](std::string key) { set_polygon_key(key); });
  lib::bind("set_databento_key", [](std::string key) { set_databento_key(key); });
  lib::bind("set_llm_key", [](std::string key) { set_llm_key(key); });
  lib::bind("set_kronos_url", [](std::string u) { set_kronos_url(u); });
  lib::bind("set_llm_config", [](std::string u, std::string model) { set_llm_config(u, model); });
  lib::bind("set_ai_enabled", [](bool enabled) { set_ai_enabled(enabled); });
  lib::bind("data_keys_present", [] {
    auto p = data_keys_present();
    return std::vector<bool>{p[0], p[1], p[2]};
  });
}

namespace detail {
// The locks are taken one after another and never nested, so this cannot clash with the order used
// in discover(). The keychain record is left alone.
void reset() {
  {
    std::lock_guard lock(CONFIG_MU);
    CONFIG = Config{};
  }
  {
    std::lock_guard lock(CACHE_MU);
    CACHE.reset();
  }
  std::lock_guard lock(TEST_MU);
  PROBE_PORTS = DEFAULT_PORTS;
  CLOCK = nullptr;
  PROBE_ROUNDS = 0;
}

void set_probe_ports(std::vector<std::uint16_t> ports) {
  std::lock_guard lock(TEST_MU);
  PROBE_PORTS = std::move(ports);
}

void set_clock(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard lock(TEST_MU);
  CLOCK = std::move(clock);
}

int probe_rounds() {
  std::lock_guard lock(TEST_MU);
  return PROBE_ROUNDS;
}
}  // namespace detail

}  // namespace config
