// The META section, row by row: each key once (lowered), its value kept; the budget and the
// vote_type read as they come. Also the amounts of budget and cost, as both sections
// refuse them.
#include <format>
#include <optional>
#include <string>

#include "pabulib/sections.hpp"

namespace quorix::pabulib::detail {

// The first check that fails is the one reported. Minus zero passes, since is_negative() leaves
// zero out, and so does exactly 10**15. `shown` is a lambda so that repr() runs just for a
// refusal.
Decimal amount(std::string_view what, std::string_view text, const Problems& problems,
               const TextRules& text_rules) {
  const auto shown = [&] { return repr(text, text_rules); };
  std::optional<Decimal> value = parse_number(text);
  if (!value) throw problems.refusal(std::format("{} {} is not a number", what, shown()));
  if (is_negative(*value)) throw problems.refusal(std::format("{} {} is negative", what, shown()));
  if (above_max_amount(*value))
    throw problems.refusal(std::format("{} {} is more than 1,000,000,000,000,000", what, shown()));
  if (places(*value) > kMaxPlaces)
    throw problems.refusal(
        std::format("{} {} has more than {} decimal places", what, shown(), kMaxPlaces));
  return *std::move(value);
}

void read_meta_row(const SectionInto& into, const Columns& columns,
                   const std::vector<std::string_view>& cells) {
  Draft& draft = into.draft;
  Problems& problems = into.problems;
  const ReadOptions& options = into.options;
  const std::string key = lower(columns.cell(cells, "key"), options.text);
  const std::string_view value = columns.cell(cells, "value");
  if (key.empty()) {
    problems.warn(warn::kMetaNoKey);
    return;
  }
  Election& e = draft.election;
  if (const std::string* old = draft.meta(key)) {
    // The texts are compared as written, so a budget of 1000 and then 1000.0 counts as two
    // different values.
    if (value == *old) {
      problems.warn(warn::kMetaRepeated);
      return;
    }
    // These two keys also set fields of the election, so a conflict in them stops the reading; for
    // other keys the first value stands and a warning is counted.
    if (key == "budget" || key == "vote_type")
      throw problems.refusal(
          std::format("META key {} given twice with different values ({} on line {}, then {})", key,
                      repr(*old, options.text), draft.meta_line(key), repr(value, options.text)));
    problems.warn(warn::kMetaConflict);
    return;
  }
  e.meta.emplace_back(key, value);
  // Kept beside the value so that a later conflict can name the line of the first one.
  draft.meta_lines.emplace_back(key, problems.line);
  // An empty budget is refused here, as parse_number() finds no digit in it.
  if (key == "budget")
    e.budget = to_double(amount("budget", value, problems, options.text));
  else if (key == "vote_type")
    e.vote_type = lower(value, options.text);
}

}  // namespace quorix::pabulib::detail
