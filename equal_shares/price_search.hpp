#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorix::detail {

// The key of a ratio in price-search order: ascending; -0 equals 0; an undefined
// ratio (NaN) after every number. Integer order of the keys is that order.
std::uint64_t ratio_key(double ratio);

// An entry's key and its position among the project's entries.
struct Keyed {
  std::uint64_t key;
  std::uint32_t position;
};

// A stable sort by key (least significant digit first, one pass per byte in which
// the keys differ), using `scratch` as the second buffer.
void sort_by_key(std::vector<Keyed>& items, std::vector<Keyed>& scratch);

// One project's supporter entries in price-search order: ascending money ÷ utility,
// NaN last, equal ratios in their given order. The order comes out lazily, since a
// search usually ends after a few entries: entries whose voter holds no money
// (ratio 0, usually most of those that cannot pay) are listed in a pass over the
// entries; the lowest of the others is found in the same pass; the rest of them are
// sorted in batches, each holding all remaining entries with a key at most a
// threshold just above the current price. Every key of a batch lies below every key
// left, so batches follow one another in order; the threshold decides only how
// much is sorted at once, never the order. The buffers are kept between projects.
class PriceSearchOrder {
 public:
  static constexpr std::uint32_t kEnd = UINT32_MAX;

  // Starts the order for the `size` entries whose voters and utilities begin at
  // `voter` and `utility`, reading each entry's money once. Returns that money
  // summed in the entries' given order, starting from 0.0.
  double start(const std::uint32_t* voter, const std::int64_t* utility, std::size_t size,
               const double* money);

  // The position (0 .. size - 1) of the next entry, or kEnd after the last one.
  // `price` is the search's price at this point; it only sizes the batches.
  std::uint32_t next(double price);

 private:
  void refill(double price);

  std::vector<std::uint64_t> keys_;   // per entry
  std::vector<std::uint32_t> zeros_;  // entries with ratio 0, in position order
  std::size_t next_zero_ = 0;
  std::vector<Keyed> batch_;  // the other entries being handed out, sorted
  std::size_t next_in_batch_ = 0;
  std::vector<std::uint32_t> rest_;  // the other entries not yet in a batch
  bool rest_listed_ = false;
  bool take_all_ = false;
  std::uint32_t lowest_ = kEnd;
  std::vector<Keyed> scratch_;
};

}  // namespace quorix::detail
