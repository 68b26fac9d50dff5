#include "equal_shares/price_search.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace quorix::detail {
namespace {

constexpr std::uint64_t kZeroKey = std::uint64_t{1} << 63;  // ratio_key(0.0)

}  // namespace

std::uint64_t ratio_key(double ratio) {
  if (std::isnan(ratio)) return UINT64_MAX;
  const auto bits = std::bit_cast<std::uint64_t>(ratio + 0.0);  // -0 becomes +0
  // Negative numbers: all bits flipped (larger magnitude, smaller key); others:
  // the sign bit set, above every negative one.
  return bits >> 63 ? ~bits : bits | kZeroKey;
}

void sort_by_key(std::vector<Keyed>& items, std::vector<Keyed>& scratch) {
  if (items.empty()) return;
  std::uint64_t differ = 0;
  for (const Keyed& item : items) differ |= item.key ^ items[0].key;
  scratch.resize(items.size());
  for (int shift = 0; shift < 64; shift += 8) {
    if (((differ >> shift) & 0xff) == 0) continue;
    std::size_t start[257] = {};
    for (const Keyed& item : items) ++start[((item.key >> shift) & 0xff) + 1];
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    for (const Keyed& item : items) scratch[start[(item.key >> shift) & 0xff]++] = item;
    items.swap(scratch);
  }
}

double PriceSearchOrder::start(const std::uint32_t* voter, const std::int64_t* utility,
                               std::size_t size, const double* money) {
  keys_.resize(size);
  zeros_.clear();
  next_zero_ = 0;
  batch_.clear();
  next_in_batch_ = 0;
  rest_listed_ = false;
  take_all_ = false;
  // One pass sums the money in the given order, keys every entry, lists the
  // entries with ratio 0 and finds the first entry with the lowest key among the
  // others.
  double available = 0.0;
  std::uint64_t low = UINT64_MAX;
  lowest_ = kEnd;
  for (std::uint32_t i = 0; i < size; ++i) {
    const double m = money[voter[i]];
    available += m;
    const std::uint64_t k = ratio_key(m / static_cast<double>(utility[i]));
    keys_[i] = k;
    if (k == kZeroKey) {
      zeros_.push_back(i);
    } else if (k < low || lowest_ == kEnd) {
      low = k;
      lowest_ = i;
    }
  }
  if (lowest_ != kEnd) batch_.push_back({low, lowest_});
  return available;
}

std::uint32_t PriceSearchOrder::next(double price) {
  if (next_in_batch_ == batch_.size()) refill(price);
  const bool other = next_in_batch_ < batch_.size();
  // No other entry has ratio 0: those below come before the zeros, those above after.
  if (next_zero_ < zeros_.size() && (!other || batch_[next_in_batch_].key > kZeroKey))
    return zeros_[next_zero_++];
  return other ? batch_[next_in_batch_++].position : kEnd;
}

void PriceSearchOrder::refill(double price) {
  if (!rest_listed_) {
    rest_.clear();
    for (std::uint32_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] != kZeroKey && i != lowest_) rest_.push_back(i);
    rest_listed_ = true;
  }
  batch_.clear();
  next_in_batch_ = 0;
  if (rest_.empty()) return;
  // After one batch that came up empty, take everything: capped entries far above
  // the price (negative money and utilities) cannot cost a scan each.
  const std::uint64_t limit =
      !take_all_ && price > 0 && price < std::numeric_limits<double>::infinity()
          ? ratio_key(price * 1.25)
          : UINT64_MAX;
  // Both parts stay in position order.
  std::size_t kept = 0;
  for (std::uint32_t i : rest_) {
    if (keys_[i] > limit)
      rest_[kept++] = i;
    else
      batch_.push_back({keys_[i], i});
  }
  rest_.resize(kept);
  if (batch_.empty()) {
    // Nothing under the threshold: take the first smallest remaining entry alone.
    std::size_t at_min = 0;
    for (std::size_t j = 1; j < rest_.size(); ++j)
      if (keys_[rest_[j]] < keys_[rest_[at_min]]) at_min = j;
    batch_.push_back({keys_[rest_[at_min]], rest_[at_min]});
    rest_.erase(rest_.begin() + static_cast<std::ptrdiff_t>(at_min));
    take_all_ = true;
  }
  sort_by_key(batch_, scratch_);
}

}  // namespace quorix::detail
