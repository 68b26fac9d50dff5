// libFuzzer target: any bytes, read as a `.pb` file (plain or gzip, told by content), give
// elections or a PabulibError; never a crash, a leak, a hang or memory beyond the input's
// proportion. The first byte chooses the line limit and the piece size, so that the
// small ones are tried as well as the defaults.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pabulib/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorix::pabulib::ReadOptions options;
  if (size > 0 && data[0] < 64) {
    options.max_line = 16 + data[0];
    options.chunk = 1 + data[0] % 7;
    options.field_limit = 8 + data[0] % 32;
  }
  quorix::pabulib::MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    const auto elections = quorix::pabulib::read_elections(source, "fuzz.pb", options);
    for (const auto& e : elections)
      if (e.ballots.vote_offsets.back() != e.ballots.entries.size() ||
          (e.ballots.point_votes && e.ballots.points.size() != e.ballots.entries.size()))
        __builtin_trap();
  } catch (const quorix::pabulib::PabulibError& e) {
    if (e.reason.empty()) __builtin_trap();
  }
  return 0;
}
