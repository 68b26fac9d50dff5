// The warnings whose message tells what was found, the notes made into warnings, and text
// as str.lower() and repr() give it for messages and keys (problems.hpp).
#include "pabulib/problems.hpp"

#include <algorithm>
#include <format>
#include <utility>

#include "pabulib/number.hpp"
#include "pabulib/text.hpp"

namespace quorix::pabulib {

// The base class is built first, while path_ and reason_ still hold their text; the members take
// them over by move afterwards.
PabulibError::PabulibError(std::string path_, std::optional<std::uint64_t> line_,
                           std::string reason_)
    : std::runtime_error(line_ ? std::format("{}:{}: {}", path_, *line_, reason_)
                               : std::format("{}: {}", path_, reason_)),
      path(std::move(path_)),
      line(line_),
      reason(std::move(reason_)) {}

}  // namespace quorix::pabulib

namespace quorix::pabulib::detail {

namespace warn {

Said no_vote_type(std::string_view read_as) {
  return {"no-vote-type", std::format("META has no vote_type: the votes read as {}", read_as)};
}

Said unknown_vote_type(std::string_view given_repr, std::string_view read_as) {
  return {"vote-type",
          std::format("vote_type {} is not one of approval, cumulative, scoring, ordinal: "
                      "the votes read as {}",
                      given_repr, read_as)};
}

Said no_points(std::string_view vote_type) {
  return {"no-points",
          std::format("vote_type is {} but VOTES has no points column: the votes read as "
                      "approval",
                      vote_type)};
}

// The key itself is the kind, so counts under different keys stay separate notes. `kind` is a view
// of the caller's text, which must stay alive until add_note() has copied it.
Said count_differs(std::string_view key, std::string_view given, std::uint64_t actual) {
  return {key, std::format("{} is {} but the file holds {}", key, given, actual)};
}

// Takes the reason and not what(), which would put the path into the message again.
Said quotes_as_text(const PabulibError& as_quotes) {
  return {"quotes",
          std::format("quotation marks read as plain text (read as quotes: line {}: {})",
                      as_quotes.line ? std::to_string(*as_quotes.line) : "None", as_quotes.reason)};
}

}  // namespace warn

void add_note(std::vector<Note>& notes, std::string_view kind, std::string_view message,
              std::uint64_t count, std::uint64_t line) {
  for (Note& n : notes)
    if (n.kind == kind) {
      n.count += count;
      return;
    }
  notes.push_back(Note{std::string(kind), std::string(message), count, line});
}

std::vector<Warning> warnings_of(const std::vector<Note>& notes) {
  std::vector<Warning> out;
  for (const Note& n : notes) {
    std::string message = n.message;
    const std::string count = grouped(static_cast<Int128>(n.count));
    for (auto at = message.find("{n}"); at != std::string::npos;
         at = message.find("{n}", at + count.size()))
      message.replace(at, 3, count);
    out.push_back(Warning{n.line, n.kind, std::move(message), n.count});
  }
  // The sort is stable, so notes of the same line stay in the order they were first made.
  std::ranges::stable_sort(out, {}, &Warning::line);
  return out;
}

// Without a lower rule, text beyond ASCII also goes through ascii_lower().
std::string lower(std::string_view text, const TextRules& rules) {
  if (is_ascii(text) || !rules.lower) return ascii_lower(text);
  return rules.lower(text);
}

std::string repr(std::string_view text, const TextRules& rules) {
  if (is_ascii(text) || !rules.repr) return ascii_repr(text);
  return rules.repr(text);
}

}  // namespace quorix::pabulib::detail
