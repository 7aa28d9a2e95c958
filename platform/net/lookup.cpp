/*
 * Runs getaddrinfo on a detached thread and posts the outcome to the io_context. The Lookup and
 * its thread share a State, and whichever first takes the handler out of it under the lock, the
 * finished thread or cancel(), is the one that completes the lookup. The loser finds the handler
 * empty and does nothing.
 */
#include "platform/net/lookup.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace net {

namespace asio = boost::asio;
using boost::system::error_code;

struct Lookup::State {
  std::mutex mu;
  Handler handler;  // empty once completed or cancelled
  // Keeps io_context::run() from returning for lack of work while the lookup is pending.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
};

namespace {

error_code lookup_error(int rc) {
  switch (rc) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return asio::error::host_not_found;
    case EAI_AGAIN:
      return asio::error::host_not_found_try_again;
    case EAI_SERVICE:
      return asio::error::service_not_found;
    case EAI_MEMORY:
      return asio::error::no_memory;
    default:
      return asio::error::no_recovery;
  }
}

}  // namespace

Lookup::Lookup(asio::io_context& io) : io_(io) {}

Lookup::~Lookup() {
  cancel();
}

void Lookup::async_resolve(std::string host, std::string port, Handler handler) {
  // One lookup at a time: a pending one completes with operation_aborted before the new one
  // starts.
  cancel();
  auto state = std::make_shared<State>();
  state->handler = std::move(handler);
  state->work.emplace(io_.get_executor());
  state_ = state;
  // Detached: it owns only the shared state and the io_context is reached only while the handler is still
  // wanted (cancel() takes the same lock before the owner may go away).
  std::thread([state, host = std::move(host), port = std::move(port), io = &io_] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type, so an address is not repeated for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    Endpoints eps;
    error_code ec;
    if (rc != 0) {
      ec = lookup_error(rc);
    } else {
      for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        asio::ip::tcp::endpoint ep;
        // The raw socket address is copied into the endpoint, and resize() then checks its length.
        // The family filter above ensures that it fits.
        std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
        ep.resize(a->ai_addrlen);
        eps.push_back(ep);
      }
      ::freeaddrinfo(list);
      if (eps.empty()) ec = asio::error::host_not_found;
    }
    std::lock_guard lock(state->mu);
    // Cancelled meanwhile: the io_context may be gone, so `io` must not be touched.
    if (!state->handler) return;
    asio::post(
        *io, [h = std::move(state->handler), ec, eps = std::move(eps)]() mutable { h(ec, std::move(eps)); });
    // Cleared explicitly, since a moved-from std::function has no specified state. The work guard
    // goes only after the post, so the context never runs dry in between.
    state->handler = nullptr;
    state->work.reset();
  }).detach();
}

void Lookup::cancel() {
  auto state = std::move(state_);
  if (!state) return;
  std::lock_guard lock(state->mu);
  if (!state->handler) return;
  // Posted rather than called, so the handler never runs inside cancel().
  asio::post(io_, [h = std::move(state->handler)]() mutable { h(asio::error::operation_aborted, {}); });
  state->handler = nullptr;
  state->work.reset();
}

}  // namespace net
