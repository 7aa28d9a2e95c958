#pragma once
// A host-name lookup that never holds up the thread that waits on it. The system resolver cannot be
// interrupted, so each lookup runs getaddrinfo on a thread of its own; cancel() completes the handler at once
// with operation_aborted, and the lookup thread, when the resolver finally answers, drops the result and
// ends.
//
//   net::Lookup lookup(io);                       // destroy before the io_context
//   lookup.async_resolve(host, "443", [&](boost::system::error_code ec, net::Endpoints eps) { ... });
//   lookup.cancel();                              // on the io_context's thread (post it from another)
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace net {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
using Handler = std::function<void(boost::system::error_code, Endpoints)>;

class Lookup {
 public:
  explicit Lookup(boost::asio::io_context& io);
  ~Lookup();  // cancels
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;

  // The handler runs on the io_context, once: with the addresses, the resolver's error, or operation_aborted.
  void async_resolve(std::string host, std::string port, Handler handler);
  // Completes a pending lookup with operation_aborted; safe when none is pending.
  void cancel();

  struct State;

 private:
  boost::asio::io_context& io_;
  std::shared_ptr<State> state_;
};

}  // namespace net
