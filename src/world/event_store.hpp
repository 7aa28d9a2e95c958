#pragma once
// The 24-hour event archive events.json: one compact JSON array of MarketEvent, newest first.
//
// Saving writes a temporary file of its own name beside the archive, flushes it to disk and renames it into
// place, so the archive always holds one whole array. `commit` re-reads the archive under a process-wide lock
// before merging, so two overlapping runs never drop each other's events.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/json/error.hpp"
#include "src/world/events.hpp"

namespace event_store {

// The archive's records in file order. A missing file gives the empty list silently; an unreadable file, or a
// record that breaks the reading rules, is logged (Warn) and the good records are kept.
std::vector<events::MarketEvent> load(const std::filesystem::path& path);

// `fresh` appended to `archived`, events older than now - 86,400 dropped, newest first (stable), one per id.
std::vector<events::MarketEvent> merge_prune(std::vector<events::MarketEvent> archived,
                                             std::vector<events::MarketEvent> fresh, std::int64_t now);

// Writes the list as the archive; the error carries the operating system's message.
tv::Result<void> save(const std::filesystem::path& path, const std::vector<events::MarketEvent>& list);

// The archive's JSON text for a list ("[]" when empty).
std::string encode(const std::vector<events::MarketEvent>& list);

struct Committed {
  std::vector<events::MarketEvent> merged;
  tv::Result<void> saved;
};

// Under the process-wide archive lock: load the archive as it is now, merge `fresh` into it, save.
Committed commit(const std::filesystem::path& path, std::vector<events::MarketEvent> fresh, std::int64_t now);

}  // namespace event_store
