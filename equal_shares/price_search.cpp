#include "equal_shares/price_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorix::detail {

namespace {

// One stable counting pass over the byte of the keys at `shift`, with that byte's
// counts given.
void sort_by_byte(std::vector<Keyed>& items, std::vector<Keyed>& scratch, int shift,
                  const std::size_t (&counts)[256]) {
  std::size_t start[256];
  std::size_t sum = 0;
  for (int b = 0; b < 256; ++b) start[b] = sum, sum += counts[b];
  for (const Keyed& item : items) scratch[start[(item.key >> shift) & 0xff]++] = item;
  items.swap(scratch);
}

void sort_by_byte(std::vector<Keyed>& items, std::vector<Keyed>& scratch, int shift) {
  std::size_t counts[256] = {};
  for (const Keyed& item : items) ++counts[(item.key >> shift) & 0xff];
  sort_by_byte(items, scratch, shift, counts);
}

// Up to this many items an insertion sort beats the counting passes.
constexpr std::size_t kInsertionLimit = 24;

}  // namespace

void sort_by_key(std::vector<Keyed>& items, std::vector<Keyed>& scratch) {
  if (items.size() <= kInsertionLimit) {
    // Few items: sorted in place, each moved past the larger ones before it.
    for (std::size_t i = 1; i < items.size(); ++i) {
      const Keyed item = items[i];
      std::size_t j = i;
      for (; j > 0 && items[j - 1].key > item.key; --j) items[j] = items[j - 1];
      items[j] = item;
    }
    return;
  }
  // One pass counts the four upper bytes and finds the bits in which the keys differ.
  std::size_t counts[4][256] = {};
  std::uint64_t differ = 0;
  const std::uint64_t first = items[0].key;
  for (const Keyed& item : items) {
    differ |= item.key ^ first;
    ++counts[0][(item.key >> 32) & 0xff];
    ++counts[1][(item.key >> 40) & 0xff];
    ++counts[2][(item.key >> 48) & 0xff];
    ++counts[3][item.key >> 56];
  }
  scratch.resize(items.size());
  // The upper half first: keys of nearby ratios share their upper bits, so what is
  // left is mostly in order, and an insertion pass finishes it while it moves few
  // items; otherwise the lower half is sorted by bytes as well.
  for (int byte = 0; byte < 4; ++byte) {
    const int shift = 32 + 8 * byte;
    if ((differ >> shift) & 0xff) sort_by_byte(items, scratch, shift, counts[byte]);
  }
  if ((differ & 0xffffffff) == 0) return;
  std::size_t budget = 4 * items.size();
  for (std::size_t i = 1; i < items.size(); ++i) {
    const Keyed item = items[i];
    std::size_t j = i;
    for (; j > 0 && items[j - 1].key > item.key && budget > 0; --j, --budget)
      items[j] = items[j - 1];
    items[j] = item;
    if (budget == 0) {
      // Too far from sorted: restore the order by position (the input order, in
      // which equal keys must stay) and sort by all the bytes that differ.
      std::sort(items.begin(), items.end(),
                [](const Keyed& x, const Keyed& y) { return x.position < y.position; });
      for (int shift = 0; shift < 64; shift += 8)
        if ((differ >> shift) & 0xff) sort_by_byte(items, scratch, shift);
      return;
    }
  }
}

namespace {

// Entries are candidates for a ratio bound `near` unless their utility u is positive
// and their money m exceeds u × over, with over (returned) `near` raised by more
// than the rounding of that product and of m ÷ u together: m ÷ u then lies above
// `near` for sure. Outside normal ranges every entry is a candidate.
double over_of(double near) {
  if (!(near >= 0x1p-900 && near < 0x1p900)) return std::numeric_limits<double>::infinity();
  return std::nextafter(near * (1 + 0x1p-50), std::numeric_limits<double>::infinity());
}

std::uint64_t near_key_of(double near) {
  return near >= 0x1p-900 && near < 0x1p900 ? ratio_key(near) : UINT64_MAX;
}

bool far(double m, double u, double over) { return u > 0 && m > u * over; }

}  // namespace

double PriceSearchOrder::start(const std::uint32_t* voter, const std::int64_t* utility,
                               std::size_t size, const double* money, double near,
                               std::int64_t uniform, std::size_t step) {
  by_amount_ = uniform > 0;
  scale_ = by_amount_ ? static_cast<double>(uniform) : 1.0;
  near *= scale_;
  voter_ = voter;
  utility_ = utility;
  step_ = step;
  money_ = money;
  size_ = static_cast<std::uint32_t>(size);
  keyed_ = false;
  near_key_ = near_key_of(near);
  const double over = over_of(near);
  candidates_.resize(size);
  candidate_money_.resize(size);
  std::uint32_t* candidates = candidates_.data();
  double* candidate_money = candidate_money_.data();
  std::size_t count = 0;
  double available = 0.0;
  for (std::uint32_t i = 0; i < size; ++i) {
    if (i + kReadAhead < size) __builtin_prefetch(money + voter[i + kReadAhead]);
    const double m = money[voter[i]];
    available += m;
    candidates[count] = i;
    candidate_money[count] = m;
    count += !far(m, order_utility(i), over);
  }
  candidate_count_ = count;
  return available;
}

void PriceSearchOrder::key_candidates() {
  keyed_ = true;
  zeros_.clear();
  next_zero_ = 0;
  listed_.clear();
  batch_.clear();
  next_in_batch_ = 0;
  take_all_ = false;
  last_key_ = UINT64_MAX;
  lowest_ = kEnd;
  std::uint64_t low = UINT64_MAX;
  std::uint32_t lowest = kEnd;
  for (std::size_t j = 0; j < candidate_count_; ++j) {
    const std::uint32_t i = candidates_[j];
    const std::uint64_t k = key_of(i, candidate_money_[j]);
    if (k == kZeroKey) {
      zeros_.push_back(i);
    } else if (k <= near_key_) {
      listed_.push_back({k, i});
      if (k < low || lowest == kEnd) low = k, lowest = i;
    }
  }
  // The entries that are not listed and hold money lie above every listed one.
  others_left_ = size_ - zeros_.size();
  if (lowest == kEnd && others_left_ > 0) {
    list_far_entries(std::numeric_limits<double>::infinity());
    for (const Keyed& item : listed_)
      if (item.key < low || lowest == kEnd) low = item.key, lowest = item.position;
  }
  lowest_ = lowest;
  if (lowest != kEnd) {
    batch_.push_back({low, lowest});
    --others_left_;
  }
}

// Lists the entries whose keys lie above the listed ones, up to the ratio `near`.
// They are appended: no key of theirs equals a listed one, so entries of equal keys
// stay in position order.
void PriceSearchOrder::list_far_entries(double near) {
  const std::uint64_t old_key = near_key_;
  const std::uint64_t new_key = near_key_of(near);
  const double over = over_of(near);
  for (std::uint32_t i = 0; i < size_; ++i) {
    if (i + kReadAhead < size_) __builtin_prefetch(money_ + voter_[i + kReadAhead]);
    const double m = money_[voter_[i]];
    if (far(m, order_utility(i), over)) continue;
    const std::uint64_t k = key_of(i, m);
    if (k > old_key && k <= new_key && k != kZeroKey && i != lowest_) listed_.push_back({k, i});
  }
  near_key_ = new_key;
}

double PriceSearchOrder::next_amount_above(double amount, bool& none) {
  const std::uint64_t above = ratio_key(amount);
  std::uint64_t least = UINT64_MAX;
  none = true;
  // The batch is sorted: past the entries of `amount`, its first is its least.
  for (std::size_t j = next_in_batch_; j < batch_.size(); ++j)
    if (batch_[j].key > above) {
      least = batch_[j].key;
      none = false;
      break;
    }
  for (const Keyed& item : listed_)
    if (item.key > above && item.key <= least && item.position != lowest_) {
      least = item.key;
      none = false;
    }
  // The entries not listed lie above every listed one: needed only where none is.
  if (none && near_key_ != UINT64_MAX) {
    for (std::uint32_t i = 0; i < size_; ++i) {
      if (i + kReadAhead < size_) __builtin_prefetch(money_ + voter_[i + kReadAhead]);
      const std::uint64_t k = key_of(i, money_[voter_[i]]);
      if (k > near_key_ && k > above && k <= least) {
        least = k;
        none = false;
      }
    }
  }
  return least == UINT64_MAX ? std::numeric_limits<double>::quiet_NaN() : amount_of_key(least);
}

void PriceSearchOrder::refill(double price) {
  price *= scale_;  // as an amount when ordering by money
  batch_.clear();
  next_in_batch_ = 0;
  // After one batch that came up empty, take everything: capped entries far above
  // the price (negative money and utilities) cannot cost a scan each.
  const bool bounded = !take_all_ && price > 0 && price < std::numeric_limits<double>::infinity();
  const std::uint64_t limit = bounded ? ratio_key(price * 1.25) : UINT64_MAX;
  if (limit > near_key_)
    list_far_entries(bounded ? price * 2 : std::numeric_limits<double>::infinity());
  // Both parts keep their order.
  std::size_t kept = 0;
  for (const Keyed item : listed_) {
    if (item.position == lowest_) continue;
    if (item.key > limit)
      listed_[kept++] = item;
    else
      batch_.push_back(item);
  }
  listed_.resize(kept);
  if (batch_.empty()) {
    // Nothing under the threshold: take the first smallest remaining entry alone;
    // if nothing is listed, it is among the far entries.
    if (listed_.empty()) list_far_entries(std::numeric_limits<double>::infinity());
    std::size_t at_min = 0;
    for (std::size_t j = 1; j < listed_.size(); ++j)
      if (listed_[j].key < listed_[at_min].key) at_min = j;
    batch_.push_back(listed_[at_min]);
    listed_.erase(listed_.begin() + static_cast<std::ptrdiff_t>(at_min));
    take_all_ = true;
  }
  others_left_ -= batch_.size();
  sort_by_key(batch_, scratch_);
}

}  // namespace quorix::detail
