// A loopback stand-in for the vendor's historical service that answers every range request with four weeks of
// one-minute bars (40,320 records, zstd DBN) ending now, for the page benchmarks that load history through
// the real program. Prints its base URL, then serves until standard input closes.
//   tickvane-hist-fake KEY
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "tests/fakes/databento_hist_fake.hpp"
#include "tests/fakes/dbn_writer.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tickvane-hist-fake KEY\n");
    return 2;
  }
  namespace w = fakes::dbn_writer;
  const auto now =
      std::chrono::duration_cast<std::chrono::minutes>(std::chrono::system_clock::now().time_since_epoch());
  const std::uint64_t first = static_cast<std::uint64_t>((now.count() - 40'320) * 60) * 1'000'000'000ull;
  std::string plain = w::metadata(w::meta(3, 6));
  for (int i = 0; i < 40'320; ++i) {
    const std::int64_t c = (4500 + (i % 97) - (i % 89)) * 1'000'000'000ll + (i % 4) * 250'000'000ll;
    plain += w::ohlcv(5, first + static_cast<std::uint64_t>(i) * 60'000'000'000ull, c, c + 750'000'000ll,
                      c - 500'000'000ll, c + 250'000'000ll, 100 + static_cast<std::uint64_t>(i % 977));
  }
  fakes::DatabentoHistFake fake(argv[1]);
  fakes::DatabentoHistFake::Answer a;
  a.body = w::zstd(plain);
  fake.set_default(a);
  std::printf("%s\n", fake.base_url().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
