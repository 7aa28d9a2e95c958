#pragma once
// Client of the vendor's historical time-series service: one range request, answered as a
// Zstandard-compressed DBN stream that is decoded while it downloads. The key is sent as the HTTP Basic user,
// never in the URL.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/dbn/dbn.hpp"
#include "platform/json/error.hpp"

namespace dbn {

struct RangeRequest {
  std::string dataset;
  std::string schema;    // "ohlcv-1m", "trades"
  std::string symbols;   // comma-separated
  std::string stype_in;  // "continuous"
  std::string stype_out = "instrument_id";
  std::uint64_t start_ns = 0;  // inclusive
  std::uint64_t end_ns = 0;    // exclusive
};

struct HistoricalOptions {
  std::string base_url = "https://hist.databento.com";
  std::chrono::milliseconds connect_timeout{10'000};
  // A download that moves no byte for this long is abandoned.
  std::chrono::milliseconds stall_timeout{30'000};
  // Backstop for the whole exchange.
  std::chrono::milliseconds total_timeout{600'000};
};

class Historical {
 public:
  // Refuses an empty key or one that cannot travel in a header.
  static tv::Result<Historical> create(std::string key, HistoricalOptions options = {});

  // Sends the range request and hands every record to `on_record` as it arrives; an error from the callback
  // stops the download and is returned. Error answers of the service give their message.
  tv::Result<void> get_range(const RangeRequest& request,
                             const std::function<Result<void>(const Record&)>& on_record) const;

 private:
  Historical(std::string key, HistoricalOptions options)
      : key_(std::move(key)), options_(std::move(options)) {}
  std::string key_;
  HistoricalOptions options_;
};

// The human message of the service's JSON error body ({"detail": {"message": ...}} or {"detail": "..."}),
// or empty when the body has none.
std::string error_message_from_body(std::string_view body);

}  // namespace dbn
