#include "tests/fakes/alpaca_fake.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/json/parse.hpp"
#include "platform/json/writer.hpp"

namespace fakes {

namespace {

// Quantities and prices are JSON strings, not numbers, and an order without a limit has a null
// limit_price. The type is written twice, as "order_type" and as "type".
std::string order_json(const std::string& id, const std::string& symbol, const std::string& side,
                       const std::string& qty, const std::string& type,
                       const std::optional<std::string>& limit) {
  json::Writer w;
  w.begin_object();
  w.key("id");
  w.string(id);
  w.key("client_order_id");
  w.string("c-" + id);
  w.key("created_at");
  w.string("2024-03-01T15:30:00.123456Z");
  w.key("symbol");
  w.string(symbol);
  w.key("asset_class");
  w.string("us_equity");
  w.key("qty");
  w.string(qty);
  w.key("notional");
  w.null();
  w.key("filled_qty");
  w.string("0");
  w.key("filled_avg_price");
  w.null();
  w.key("order_type");
  w.string(type);
  w.key("type");
  w.string(type);
  w.key("side");
  w.string(side);
  w.key("time_in_force");
  w.string("day");
  w.key("limit_price");
  if (limit)
    w.string(*limit);
  else
    w.null();
  w.key("stop_price");
  w.null();
  w.key("status");
  w.string("accepted");
  w.key("extended_hours");
  w.boolean(false);
  w.end_object();
  return w.take();
}

// Answers by method and path, with the query string playing no part. Whatever matches no case ends
// in the 404 at the bottom.
AlpacaRest::Reply default_reply(const httplib::Request& req) {
  const std::string& p = req.path;
  if (req.method == "GET" && p == "/v2/account")
    return {
        200,
        R"({"id":"acc-1","account_number":"PA3ABCDEF","status":"ACTIVE","crypto_status":"ACTIVE",)"
        R"("currency":"USD","buying_power":"200000.5","regt_buying_power":"200000.5","cash":"100000",)"
        R"("portfolio_value":"100123.25","equity":"100123.25","last_equity":"100000","pattern_day_trader":false,)"
        R"("trading_blocked":false,"multiplier":"2","daytrade_count":0})"};
  if (req.method == "GET" && p == "/v2/positions")
    return {
        200,
        R"([{"asset_id":"b0b6dd9d","symbol":"AAPL","exchange":"NASDAQ","asset_class":"us_equity",)"
        R"("asset_marginable":true,"qty":"10","avg_entry_price":"150.5","side":"long","market_value":"1600",)"
        R"("cost_basis":"1505","unrealized_pl":"95","unrealized_plpc":"0.0123","unrealized_intraday_pl":"5",)"
        R"("current_price":"160","lastday_price":"159","change_today":"0.0063","qty_available":"10"}])"};
  if (req.method == "GET" && p == "/v2/orders")
    return {200, "[" + order_json("o-1", "AAPL", "buy", "5", "limit", "12.5") + "," +
                     order_json("o-2", "MSFT", "sell", "1.5", "market", std::nullopt) + "]"};
  if (req.method == "POST" && p == "/v2/orders") {
    // The new order echoes the symbol, side, quantity and type from the request, so a test can
    // check what was sent by looking at the reply. A body that is not a JSON object gets a 422.
    auto v = json::parse(req.body);
    if (!v || !v->is_object()) return AlpacaRest::error(422, 40010000, "request body format is invalid");
    std::optional<std::string> limit;
    if (v->contains("limit_price")) limit = v->get("limit_price").as_string();
    return {200, order_json("o-new", v->get("symbol").as_string(), v->get("side").as_string(),
                            v->get("qty").as_string(), v->get("type").as_string(), limit)};
  }
  if (req.method == "DELETE" && p.starts_with("/v2/orders/")) return {204, "", ""};
  // The prefix "/v2/positions/" is 14 characters long, so substr(14) leaves the symbol:
  // "/v2/positions/AAPL" gives "AAPL".
  if (req.method == "DELETE" && p.starts_with("/v2/positions/"))
    return {200, order_json("o-close", p.substr(14), "sell", "10", "market", std::nullopt)};
  if (req.method == "GET" && p.starts_with("/v2/stocks/") && p.ends_with("/snapshot"))
    return {
        200,
        R"({"symbol":"AAPL","latestTrade":{"t":"2024-03-01T20:59:59.5Z","x":"V","p":101,"s":100,"c":["@"],"i":52983525029461,"z":"C"},)"
        R"("latestQuote":{"t":"2024-03-01T20:59:59.9Z","ax":"V","ap":101.1,"as":2,"bx":"V","bp":100.9,"bs":3,"c":["R"],"z":"C"},)"
        R"("minuteBar":{"t":"2024-03-01T20:59:00Z","o":100.5,"h":101.2,"l":100.4,"c":101,"v":5300,"n":44,"vw":100.9},)"
        R"("dailyBar":{"t":"2024-03-01T05:00:00Z","o":81,"h":102,"l":80.5,"c":100,"v":1200000,"n":9000,"vw":95.1},)"
        R"("prevDailyBar":{"t":"2024-02-29T05:00:00Z","o":79,"h":81,"l":78,"c":80,"v":1100000,"n":8000,"vw":80.2}})"};
  if (req.method == "GET" && p.starts_with("/v2/stocks/") && p.ends_with("/bars"))
    return {
        200,
        R"({"bars":[{"t":"2024-03-01T14:30:00Z","o":100,"h":101,"l":99.5,"c":100.5,"v":1200,"n":30,"vw":100.2},)"
        R"({"t":"2024-03-01T14:31:00Z","o":100.5,"h":102,"l":100,"c":101.5,"v":800,"n":12,"vw":101}],)"
        R"("symbol":"AAPL","next_page_token":null})"};
  return AlpacaRest::error(404, 40410000, "endpoint not found");
}

}  // namespace

// Header names compare without regard to case, and the first match wins. The size check must come
// first, because std::equal reads as many characters from name as k holds.
std::optional<std::string> AlpacaRest::Received::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  return std::nullopt;
}

struct AlpacaRest::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mu;
  std::vector<Received> received;
  std::map<std::pair<std::string, std::string>, Reply> replies;
};

AlpacaRest::AlpacaRest() : impl_(std::make_unique<Impl>()) {
  auto& m = *impl_;
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    auto& m = *impl_;
    // The target keeps the query string, so tests can check parameters, while the reply lookup
    // below uses the bare path.
    Received r{req.method, req.target, {}, req.body};
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    Reply reply;
    {
      std::lock_guard lock(m.mu);
      m.received.push_back(std::move(r));
      auto it = m.replies.find({req.method, req.path});
      // A reply set by the test wins over the sample data, and it stays in place for later
      // requests with the same method and path.
      reply = it != m.replies.end() ? it->second : default_reply(req);
    }
    res.status = reply.status;
    // Replies without a body, such as the 204 for a cancelled order, carry no content type either.
    if (!reply.body.empty()) res.set_content(reply.body, reply.content_type.c_str());
  };
  // Plain handlers (not the pre-routing hook) so the request body has been read.
  m.server.Get(".*", handle);
  m.server.Post(".*", handle);
  m.server.Delete(".*", handle);
  m.server.Put(".*", handle);
  m.server.Patch(".*", handle);
  m.port = m.server.bind_to_any_port("127.0.0.1");
  m.thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!m.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

AlpacaRest::~AlpacaRest() {
  // stop() makes listen_after_bind return, which lets the join finish. The thread has to be joined
  // before impl_ is destroyed, as it runs the server stored there.
  impl_->server.stop();
  impl_->thread.join();
}

std::string AlpacaRest::base() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

// Can be called while the server is running; a second call for the same method and path replaces
// the first.
void AlpacaRest::reply(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->replies[{method, path}] = std::move(reply);
}

std::vector<AlpacaRest::Received> AlpacaRest::received() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

std::size_t AlpacaRest::count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received.size();
}

// The HTTP status and the code in the body are separate values: wash_trade(), for example, sends
// status 422 with code 42210000.
AlpacaRest::Reply AlpacaRest::error(int status, int code, const std::string& message) {
  json::Writer w;
  w.begin_object();
  w.key("code");
  w.integer(code);
  w.key("message");
  w.string(message);
  w.end_object();
  return {status, w.take()};
}

AlpacaRest::Reply AlpacaRest::wash_trade() {
  return error(422, 42210000, "potential wash trade detected. use complex orders");
}

// ---- stream ----

AlpacaStream::AlpacaStream(std::string key, std::string secret, Script script, std::optional<TlsIdentity> tls)
    : key_(std::move(key)), secret_(std::move(secret)), script_(std::move(script)), tls_(tls.has_value()) {
  server_ = std::make_unique<WsServer>(
      [this](WsPeer& peer) {
        int n = next_++;
        // Counts the connection as ended on each way out of the handler, early returns included,
        // so ended() also covers failed logins.
        struct Done {
          std::atomic<int>& e;
          ~Done() { ++e; }
        } done{ended_};
        peer.send_text(R"([{"T":"success","msg":"connected"}])");
        auto auth = peer.read_text();
        if (!auth) return;
        // The second frame is read before the first is judged, so a client is expected to send its
        // subscription without waiting for the login answer. Both frames are recorded even when
        // the login then fails.
        auto sub = peer.read_text();
        {
          std::lock_guard lock(mu_);
          frames_.push_back(*auth);
          if (sub) frames_.push_back(*sub);
        }
        auto a = json::parse(*auth);
        // Text that is not JSON is treated like a wrong key: the client gets the error message and
        // the connection is closed.
        if (!a || a->get("action").as_string() != "auth" || a->get("key").as_string() != key_ ||
            a->get("secret").as_string() != secret_) {
          peer.send_text(R"([{"T":"error","code":402,"msg":"auth failed"}])");
          peer.close();
          return;
        }
        peer.send_text(R"([{"T":"success","msg":"authenticated"}])");
        if (!sub) return;
        auto s = json::parse(*sub);
        json::Writer w;
        w.begin_array();
        w.begin_object();
        w.key("T");
        w.string("subscription");
        w.key("trades");
        // Confirms the trade symbols the client asked for, or an empty list if its frame could not
        // be parsed. Quotes and bars are confirmed as empty whatever was requested.
        w.value(s ? s->get("trades") : json::Value(json::Value::Array{}));
        w.key("quotes");
        w.begin_array();
        w.end_array();
        w.key("bars");
        w.begin_array();
        w.end_array();
        w.end_object();
        w.end_array();
        peer.send_text(w.take());
        // Raised only after the confirmation was sent and before the script starts, so
        // wait_subscribed() does not depend on how long the script runs.
        ++subscribed_;
        script_(peer, n);
      },
      std::move(tls));
}

AlpacaStream::~AlpacaStream() {
  // Dropped here, ahead of the other members, because the connection handler uses the mutex, the
  // frames, the counters and the script.
  server_.reset();
}

// Gives an http or https address, not ws or wss, depending on whether a TLS identity was passed to
// the constructor.
std::string AlpacaStream::base() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(server_->port());
}

int AlpacaStream::connections() const {
  return server_->connections();
}

std::vector<std::string> AlpacaStream::client_frames() const {
  std::lock_guard lock(mu_);
  return frames_;
}

// Checks up to 1000 times, 10 ms apart, so it gives up after about ten seconds. The count is a
// total over all connections, so after a reconnect a test waits for 2.
bool AlpacaStream::wait_subscribed(int n) const {
  for (int i = 0; i < 1000; ++i) {
    if (subscribed_ >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int AlpacaStream::ended() const {
  return ended_.load();
}

// Returns a single object, while the handler sends its own messages as arrays; a script that wants
// the same shape has to add the brackets.
std::string AlpacaStream::trade(const std::string& symbol, double price, double size,
                                const std::string& time) {
  json::Writer w;
  w.begin_object();
  w.key("T");
  w.string("t");
  w.key("i");
  w.integer(96921);
  w.key("S");
  w.string(symbol);
  w.key("x");
  w.string("V");
  w.key("p");
  w.number(price);
  w.key("s");
  w.number(size);
  w.key("t");
  w.string(time);
  w.key("c");
  w.begin_array();
  w.string("@");
  w.end_array();
  w.key("z");
  w.string("C");
  w.end_object();
  return w.take();
}

}  // namespace fakes
