#include "platform/http/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/json/writer.hpp"
#include "tests/fakes/http_server.hpp"

namespace {

using namespace std::chrono_literals;

json::Value echo_of(const httplib::Request& req) {
  json::Value::Object headers, params;
  for (const auto& [k, v] : req.headers) headers.push_back({k, json::Value(v)});
  for (const auto& [k, v] : req.params) params.push_back({k, json::Value(v)});
  return json::Value(json::Value::Object{{"method", json::Value(req.method)},
                                         {"path", json::Value(req.path)},
                                         {"params", json::Value(std::move(params))},
                                         {"headers", json::Value(std::move(headers))},
                                         {"body", json::Value(req.body)}});
}

void echo(const httplib::Request& req, httplib::Response& res) {
  res.set_content(json::write(echo_of(req)), "application/json");
}

std::string header_of(const json::Value& e, const std::string& name) {
  for (const auto& m : e["headers"].members())
    if (strcasecmp(m.key.c_str(), name.c_str()) == 0) return m.value.as_string();
  return "<absent>";
}

class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
      ::unsetenv(v);
    auto& s = srv_.server();
    s.Get("/echo", echo);
    s.Post("/echo", echo);
    s.Put("/echo", echo);
    s.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("{\"detail\":\"no\"}", "application/json");
    });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1500ms);
      res.set_content("late", "text/plain");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(5'000'000, 'z'), "application/octet-stream");
    });
    s.Get("/to/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.matches[1].str() == "other" ? other_.url("/echo") : srv_.url("/echo"), 302);
    });
    s.Post("/see-other", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(srv_.url("/echo"), 303);
    });
    s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    s.Get("/to-file",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    // The status line and a few bytes, then silence past the client's time-out.
    s.Get("/stall/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) sink.write("partial...", 10);
        std::this_thread::sleep_for(1500ms);
        return false;
      });
    });
    s.Get("/big-error", [](const httplib::Request&, httplib::Response& res) {
      res.status = 502;
      res.set_content(std::string(3'000'000, 'e'), "text/html");
    });
    s.Get("/bad-json",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("{nope", "text/plain"); });
    srv_.start();
    other_.server().Get("/echo", echo);
    other_.start();
  }

  fakes::HttpServer srv_;
  fakes::HttpServer other_;  // a second origin on another port
};

TEST_F(Http, GetSendsQueryHeadersAndUserAgent) {
  http::Request r;
  r.url = srv_.url("/echo");
  r.query = {{"q", "a b&c=d"}, {"sym", "BRK.B#1"}};
  r.headers = {{"X-Plain", "p"}, {"Authorization", "Bearer secret", true}};
  r.user_agent = "tickvane/0.1";
  r.timeout = 5s;
  auto resp = http::send(r);
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->header("content-type"), "application/json");
  auto e = resp->json_value().value();
  EXPECT_EQ(e["params"]["q"].as_string(), "a b&c=d");
  EXPECT_EQ(e["params"]["sym"].as_string(), "BRK.B#1");
  EXPECT_EQ(header_of(e, "X-Plain"), "p");
  EXPECT_EQ(header_of(e, "Authorization"), "Bearer secret");
  EXPECT_EQ(header_of(e, "User-Agent"), "tickvane/0.1");
  EXPECT_EQ(r.full_url(), srv_.url("/echo") + "?q=a+b%26c%3Dd&sym=BRK.B%231");
}

TEST_F(Http, JsonAndFormBodies) {
  http::Request j;
  j.url = srv_.url("/echo");
  j.json_body(R"({"model":"m"})");
  auto a = http::send(j);
  ASSERT_TRUE(a) << a.error().message;
  auto e = a->json_value().value();
  EXPECT_EQ(e["method"].as_string(), "POST");
  EXPECT_EQ(e["body"].as_string(), R"({"model":"m"})");
  EXPECT_EQ(header_of(e, "Content-Type"), "application/json");

  http::Request f;
  f.url = srv_.url("/echo");
  f.method = "PUT";
  f.form_body({{"dataset", "GLBX.MDP3"}, {"symbols", "ES.v.0,NQ.v.0"}});
  auto b = http::send(f);
  ASSERT_TRUE(b) << b.error().message;
  e = b->json_value().value();
  EXPECT_EQ(e["method"].as_string(), "PUT");
  EXPECT_EQ(e["body"].as_string(), "dataset=GLBX.MDP3&symbols=ES.v.0%2CNQ.v.0");
}

TEST_F(Http, StatusErrorsNameCodeReasonAndUrl) {
  struct Case {
    int status;
    std::string text;
  };
  const Case cases[] = {
      {404, "HTTP status client error (404 Not Found) for url (" + srv_.url("/status/404") + ")"},
      {401, "HTTP status client error (401 Unauthorized) for url (" + srv_.url("/status/401") + ")"},
      {429, "HTTP status client error (429 Too Many Requests) for url (" + srv_.url("/status/429") + ")"},
      {503, "HTTP status server error (503 Service Unavailable) for url (" + srv_.url("/status/503") + ")"},
      {599, "HTTP status server error (599 <unknown status code>) for url (" + srv_.url("/status/599") + ")"},
  };
  for (const Case& c : cases) {
    http::Request r;
    r.url = srv_.url("/status/" + std::to_string(c.status));
    auto resp = http::send(r);
    ASSERT_TRUE(resp) << resp.error().message;  // a status is an answer, not a transport failure
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(resp->body, "{\"detail\":\"no\"}");
    auto st = resp->error_for_status();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, c.text);
  }
  http::Request ok;
  ok.url = srv_.url("/status/204");
  EXPECT_TRUE(http::send(ok)->error_for_status());
}

TEST_F(Http, DecodeFailuresReadAsDecodingErrors) {
  http::Request r;
  r.url = srv_.url("/bad-json");
  auto resp = http::send(r);
  ASSERT_TRUE(resp);
  auto v = resp->json_value();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "error decoding response body");
  r.url = srv_.url("/echo");
  auto wrong = http::send(r)->json<std::vector<int>>();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "error decoding response body");
}

TEST_F(Http, TransportFailuresReadAsSendingErrors) {
  fakes::HttpServer gone;
  gone.start();
  std::string dead = gone.url("/x");
  gone.stop();
  struct Case {
    std::string url;
    std::chrono::milliseconds timeout;
  };
  const Case cases[] = {
      {dead, 5000ms},
      {srv_.url("/slow"), 200ms},
      {"ftp://127.0.0.1:1/file", 5000ms},
      {"file:///etc/passwd", 5000ms},
  };
  for (const Case& c : cases) {
    http::Request r;
    r.url = c.url;
    r.timeout = c.timeout;
    auto resp = http::send(r);
    ASSERT_FALSE(resp) << c.url << " answered " << resp->status;
    std::string named = c.url;
    EXPECT_EQ(resp.error().message, "error sending request for url (" + named + ")");
  }
}

TEST_F(Http, AFailureStatusSurvivesABodyThatStalls) {
  http::Request r;
  r.url = srv_.url("/stall/500");
  r.timeout = 300ms;
  auto resp = http::send(r);
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(resp->status, 500);
  EXPECT_EQ(resp->body, "");  // incomplete counts as empty
  EXPECT_EQ(resp->error_for_status().error().message,
            "HTTP status server error (500 Internal Server Error) for url (" + r.url + ")");

  r.url = srv_.url("/stall/200");  // a good status with half a body is still a broken transfer
  auto half = http::send(r);
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().message, "error sending request for url (" + r.url + ")");
}

TEST_F(Http, EveryAnswerIsCapped) {
  for (const char* path : {"/big", "/big-error"}) {
    http::Request r;
    r.url = srv_.url(path);
    r.max_body_bytes = 1u << 20;
    auto resp = http::send(r);
    ASSERT_FALSE(resp) << path;
    EXPECT_EQ(resp.error().message, "answer larger than 1048576 bytes for url (" + r.url + ")");
    r.max_body_bytes = http::DEFAULT_MAX_BODY;
    EXPECT_TRUE(http::send(r)) << path;
  }
  // A streamed download keeps its own limit; its error body is capped like any other.
  http::Request r;
  r.url = srv_.url("/big-error");
  r.max_body_bytes = 1000;
  r.on_body = [](std::string_view) { return true; };
  auto resp = http::send(r);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().message, "answer larger than 1000 bytes for url (" + r.url + ")");
}

TEST_F(Http, ErrorTextsNameUrlsWithoutUserInfo) {
  fakes::HttpServer gone;
  gone.start();
  const std::string port = std::to_string(gone.port());
  gone.stop();
  http::Request r;
  r.url = "http://me:hunter2@127.0.0.1:" + port + "/x";
  auto down = http::send(r);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message, "error sending request for url (http://127.0.0.1:" + port + "/x)");

  std::string creds = srv_.url("/status/503");
  creds.insert(creds.find("//") + 2, "me:hunter2@");
  r.url = creds;
  auto resp = http::send(r);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->error_for_status().error().message,
            "HTTP status server error (503 Service Unavailable) for url (" + srv_.url("/status/503") + ")");
}

TEST_F(Http, RedirectsKeepSensitiveHeadersOnlyOnTheSameOrigin) {
  http::Request r;
  r.headers = {{"X-Api-Key", "k1", true}, {"Authorization", "Bearer t", true}, {"X-Plain", "p"}};
  r.url = srv_.url("/to/same");
  auto same = http::send(r);
  ASSERT_TRUE(same) << same.error().message;
  auto e = same->json_value().value();
  EXPECT_EQ(header_of(e, "X-Api-Key"), "k1");
  EXPECT_EQ(header_of(e, "Authorization"), "Bearer t");
  EXPECT_EQ(same->url, srv_.url("/echo"));

  r.url = srv_.url("/to/other");
  r.basic_auth = {{"user", "pw"}};
  auto other = http::send(r);
  ASSERT_TRUE(other) << other.error().message;
  e = other->json_value().value();
  EXPECT_EQ(header_of(e, "X-Api-Key"), "<absent>");
  EXPECT_EQ(header_of(e, "Authorization"), "<absent>");
  EXPECT_EQ(header_of(e, "X-Plain"), "p");
  EXPECT_EQ(other->url, other_.url("/echo"));
}

TEST_F(Http, SeeOtherTurnsAPostIntoAGetLoopsAndOtherSchemesStop) {
  http::Request r;
  r.url = srv_.url("/see-other");
  r.json_body("{}");
  auto resp = http::send(r);
  ASSERT_TRUE(resp) << resp.error().message;
  auto e = resp->json_value().value();
  EXPECT_EQ(e["method"].as_string(), "GET");
  EXPECT_EQ(e["body"].as_string(), "");

  for (const char* path : {"/loop", "/to-file"}) {
    http::Request bad;
    bad.url = srv_.url(path);
    auto l = http::send(bad);
    ASSERT_FALSE(l) << path;
    EXPECT_EQ(l.error().message, "error following redirect for url (" + srv_.url(path) + ")");
  }
}

TEST_F(Http, StreamingBodyGoesToTheCallback) {
  http::Request r;
  r.url = srv_.url("/big");
  std::size_t total = 0, calls = 0;
  bool all_z = true;
  r.on_body = [&](std::string_view chunk) {
    total += chunk.size();
    ++calls;
    all_z = all_z && chunk.find_first_not_of('z') == std::string_view::npos;
    return true;
  };
  auto resp = http::send(r);
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(total, 5'000'000u);
  EXPECT_GT(calls, 1u);
  EXPECT_TRUE(all_z);
  EXPECT_TRUE(resp->body.empty());

  r.on_body = [](std::string_view) { return false; };
  auto aborted = http::send(r);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().message, "error sending request for url (" + srv_.url("/big") + ")");

  http::Request err;
  err.url = srv_.url("/status/500");
  bool called = false;
  err.on_body = [&](std::string_view) { return called = true; };
  auto e = http::send(err);
  ASSERT_TRUE(e);
  EXPECT_FALSE(called);  // an error answer's body is kept for its message
  EXPECT_EQ(e->body, "{\"detail\":\"no\"}");
}

TEST_F(Http, SendAllRunsConcurrentlyAndKeepsTheOrder) {
  fakes::HttpServer slow;
  std::atomic<int> now{0}, peak{0};
  slow.server().new_task_queue = [] { return new httplib::ThreadPool(32); };
  slow.server().Get("/n/(\\d+)", [&](const httplib::Request& req, httplib::Response& res) {
    int cur = ++now;
    int p = peak.load();
    while (cur > p && !peak.compare_exchange_weak(p, cur)) {
    }
    std::this_thread::sleep_for(300ms);
    --now;
    res.set_content(req.matches[1].str(), "text/plain");
  });
  slow.start();
  std::vector<http::Request> reqs;
  for (int i = 0; i < 24; ++i) {
    http::Request r;
    r.url = slow.url("/n/" + std::to_string(i));
    reqs.push_back(r);
  }
  http::Request bad;
  bad.url = "http://127.0.0.1:1/refused";
  reqs.insert(reqs.begin() + 5, bad);
  auto results = http::send_all(reqs, 16);
  ASSERT_EQ(results.size(), 25u);
  for (int i = 0, n = 0; i < 25; ++i) {
    if (i == 5) {
      EXPECT_FALSE(results[i]);
      continue;
    }
    ASSERT_TRUE(results[i]) << results[i].error().message;
    EXPECT_EQ(results[i]->body, std::to_string(n++));
  }
  EXPECT_GT(peak.load(), 4);
  EXPECT_LE(peak.load(), 16);
}

TEST_F(Http, ProxiesComeOnlyFromTheUpperCaseVariables) {
  fakes::HttpServer proxy;
  proxy.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("proxied", "text/plain");
  });
  proxy.start();
  const char* saved_no_proxy = std::getenv("NO_PROXY");
  std::string keep = saved_no_proxy ? saved_no_proxy : "";
  ::unsetenv("NO_PROXY");
  ::unsetenv("no_proxy");
  http::Request r;
  r.url = srv_.url("/echo");

  ::setenv("http_proxy", proxy.base().c_str(), 1);  // curl's own lower-case variable is not read
  auto direct = http::send(r);
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_NE(direct->body, "proxied");
  ::unsetenv("http_proxy");

  ::setenv("HTTP_PROXY", proxy.base().c_str(), 1);
  auto via = http::send(r);
  ASSERT_TRUE(via) << via.error().message;
  EXPECT_EQ(via->body, "proxied");

  ::setenv("NO_PROXY", "127.0.0.1", 1);
  auto excluded = http::send(r);
  ASSERT_TRUE(excluded);
  EXPECT_NE(excluded->body, "proxied");

  ::unsetenv("HTTP_PROXY");
  ::unsetenv("NO_PROXY");
  ::setenv("ALL_PROXY", proxy.base().c_str(), 1);
  EXPECT_EQ(http::send(r)->body, "proxied");
  ::unsetenv("ALL_PROXY");
  if (saved_no_proxy) ::setenv("NO_PROXY", keep.c_str(), 1);
}

TEST(HttpReason, Phrases) {
  EXPECT_EQ(http::reason_phrase(404), "Not Found");
  EXPECT_EQ(http::reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(http::reason_phrase(299), "");
}

}  // namespace
