#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace quorix::detail {

inline constexpr std::uint64_t kZeroKey = std::uint64_t{1} << 63;  // ratio_key(0.0)

// How far ahead a pass over a project's entries asks for the money of their voters,
// which lie far apart in the money array.
inline constexpr std::size_t kReadAhead = 64;

// The key of a ratio in price-search order: ascending; -0 equals 0; an undefined
// ratio (NaN) after every number. Integer order of the keys is that order.
inline std::uint64_t ratio_key(double ratio) {
  const auto bits = std::bit_cast<std::uint64_t>(ratio + 0.0);  // -0 becomes +0
  // Negative numbers: all bits flipped (larger magnitude, smaller key); others: the
  // sign bit set, above every negative number.
  const auto negative = static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63);
  const std::uint64_t key = bits ^ (negative | kZeroKey);
  return ratio != ratio ? UINT64_MAX : key;
}

// The number whose key is `key` (never UINT64_MAX): ratio_key's inverse, +0 for the
// key of 0.
inline double amount_of_key(std::uint64_t key) {
  const std::uint64_t bits = key >= kZeroKey ? key ^ kZeroKey : ~key;
  return std::bit_cast<double>(bits);
}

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
// search usually ends after a few entries. The pass that sums the money lists the
// entries that may lie below a ratio the caller expects the search to stay under
// (`near`), by a multiplication with a margin instead of a division; when the
// search asks for its first entry, those are keyed and split into the entries
// whose voter holds no money (ratio 0, usually most of those that cannot pay) and
// the near ones, and the lowest entry is found. The far entries are keyed only if
// the search goes beyond `near`. The listed entries are sorted in batches, each
// holding all remaining entries with a key at most a threshold just above the
// current price. Every key of a batch lies below every key left, so batches follow
// one another in order; the threshold and `near` decide only how much is sorted
// at once, never the order. The buffers are kept between projects.
class PriceSearchOrder {
 public:
  static constexpr std::uint32_t kEnd = UINT32_MAX;

  // Starts the order for the `size` entries whose voters and utilities begin at
  // `voter` and `utility`, reading each entry's money once. Returns the money summed
  // in the entries' given order, starting from 0.0. The arrays must stay unchanged
  // while the order is read.
  // With `uniform` above 0, every entry's utility is `uniform`, and the entries come
  // in order of their money instead, equal amounts in their given order: that is the
  // ratio order wherever no two distinct amounts share a ratio (a ratio never falls
  // as the money grows), which the caller checks on the entries it takes.
  // The utilities follow one another `step` apart (0: one utility for all entries).
  double start(const std::uint32_t* voter, const std::int64_t* utility, std::size_t size,
               const double* money, double near, std::int64_t uniform = 0, std::size_t step = 1);

  // The position (0 .. size - 1) of the next entry, or kEnd after the last one.
  // `price` is the search's price at this point; it only sizes the batches.
  std::uint32_t next(double price) {
    load(price);
    const bool other = next_in_batch_ < batch_.size();
    // No other entry has ratio 0: those below come before the zeros, those above
    // after them.
    if (next_zero_ < zeros_.size() && (!other || batch_[next_in_batch_].key > kZeroKey)) {
      last_key_ = kZeroKey;
      return zeros_[next_zero_++];
    }
    if (!other) return kEnd;
    last_key_ = batch_[next_in_batch_].key;
    return batch_[next_in_batch_++].position;
  }

  // How many entries of ratio 0 come next, one after another (0 where another entry
  // comes first). `price` is as for `next`.
  std::size_t zeros_ahead(double price) {
    load(price);
    if (next_zero_ == zeros_.size()) return 0;
    if (next_in_batch_ < batch_.size() && batch_[next_in_batch_].key < kZeroKey) return 0;
    return zeros_.size() - next_zero_;
  }
  // Hands out the entries zeros_ahead counted, all at once.
  void skip_zeros() {
    next_zero_ = zeros_.size();
    last_key_ = kZeroKey;
  }

  // The entries `next` would hand out next, one after another, each with a key that is
  // a number and not 0: part of the current batch. Empty where `next` must hand them
  // out one at a time. `price` is as for `next`.
  std::span<const Keyed> ahead(double price) {
    load(price);
    if (next_zero_ < zeros_.size()) return {};
    std::size_t end = batch_.size();
    while (end > next_in_batch_ && batch_[end - 1].key == UINT64_MAX) --end;  // NaN: last
    return {batch_.data() + next_in_batch_, end - next_in_batch_};
  }
  // Hands out the first `count` entries `ahead` gave.
  void advance(std::size_t count) {
    next_in_batch_ += count;
    last_key_ = batch_[next_in_batch_ - 1].key;
  }

  // The least amount above `amount` (a number above 0) among the entries `next` has
  // not handed out: NaN for a NaN amount, or `none` where no entry is left above. For
  // an order by money once `next` has handed out an entry of `amount`; found without
  // sorting what is left.
  double next_amount_above(double amount, bool& none);

  // The money of the entry `next` returned last, when the order is by money and
  // that amount is a number: read back from its key (the key of -0 is that of 0,
  // which sums and compares as -0 does), sparing a read of the money array.
  // Otherwise NaN: read the money array.
  double amount_of_last() const {
    if (!by_amount_ || last_key_ == UINT64_MAX) return std::numeric_limits<double>::quiet_NaN();
    return amount_of_key(last_key_);
  }

 private:
  // Keys the candidates on first use, and sorts the next batch when this one is out.
  void load(double price) {
    if (!keyed_) key_candidates();
    if (next_in_batch_ == batch_.size() && others_left_ > 0) refill(price);
  }
  // A utility of 1 (approval) divides nothing: m ÷ 1 is m.
  std::uint64_t key_of(std::uint32_t i, double m) const {
    if (by_amount_) return ratio_key(m);
    const std::int64_t u = utility_[i * step_];
    return ratio_key(u == 1 ? m : m / static_cast<double>(u));
  }
  // The utility that orders entry i: its own, or 1 when ordering by money.
  double order_utility(std::uint32_t i) const {
    return by_amount_ ? 1.0 : static_cast<double>(utility_[i * step_]);
  }
  void key_candidates();
  void refill(double price);
  void list_far_entries(double near);

  const std::uint32_t* voter_ = nullptr;
  const std::int64_t* utility_ = nullptr;
  std::size_t step_ = 1;
  const double* money_ = nullptr;
  std::uint32_t size_ = 0;
  bool by_amount_ = false;
  double scale_ = 1.0;  // a ratio's amount: the uniform utility when ordering by money
  std::vector<std::uint32_t> candidates_;  // entries that may be near, in position order
  std::vector<double> candidate_money_;    // their money, as the summing pass read it
  std::size_t candidate_count_ = 0;
  bool keyed_ = true;
  std::vector<std::uint32_t> zeros_;  // entries with ratio 0, in position order
  std::size_t next_zero_ = 0;
  std::uint32_t lowest_ = kEnd;  // the first other entry with the lowest key
  // The other entries, not yet in a batch: the listed ones in `listed_` (entries of
  // equal keys in position order), and, until `near_key_` is UINT64_MAX, the far ones
  // with a key above it, not listed.
  std::vector<Keyed> listed_;
  std::uint64_t near_key_ = UINT64_MAX;
  std::size_t others_left_ = 0;
  std::vector<Keyed> batch_;  // the entries being handed out, sorted
  std::size_t next_in_batch_ = 0;
  bool take_all_ = false;
  std::vector<Keyed> scratch_;
  std::uint64_t last_key_ = UINT64_MAX;
};

}  // namespace quorix::detail
