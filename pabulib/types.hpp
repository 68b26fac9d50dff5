// What the Pabulib reader takes and gives: the bytes of a file (ByteSource), the options
// of a reading, and the elections, their projects and warnings, or the PabulibError that
// refuses the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ballots.hpp"

namespace quorix::pabulib {

__extension__ typedef __int128 Int128;

// The bytes of a file. `read` returns 0 at the end and throws ReadFailure.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t read(char* into, std::size_t size) = 0;
  // Back to the first byte, for a second reading.
  virtual void rewind() = 0;
  // The number of bytes, where known (0 otherwise): room for the votes is set aside
  // from it, so that their arrays grow without copying.
  virtual std::uint64_t size_hint() const { return 0; }
};

struct ReadFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::size_t read(char* into, std::size_t size) override;
  void rewind() override { at_ = 0; }
  std::uint64_t size_hint() const override { return bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Reads an open file descriptor (not closed here).
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::size_t read(char* into, std::size_t size) override;
  void rewind() override;
  std::uint64_t size_hint() const override;

 private:
  int fd_;
};

// What the interpreter decides for text beyond ASCII: str.lower() and repr() of UTF-8
// text. Left empty, ASCII rules apply (with the Kelvin sign lowered to k).
struct TextRules {
  std::function<std::string(std::string_view)> lower;
  std::function<std::string(std::string_view)> repr;
};

struct ReadOptions {
  std::size_t max_line = std::size_t{1} << 20;  // bytes in one line
  std::size_t chunk = std::size_t{1} << 16;     // bytes read at a time
  std::size_t field_limit = 131072;             // characters in one field
  std::size_t int_digits = 4300;                // digits int() converts (0: no limit)
  TextRules text;
};

struct PabulibError : std::runtime_error {
  PabulibError(std::string path_, std::optional<std::uint64_t> line_, std::string reason_);
  std::string path;
  std::optional<std::uint64_t> line;
  std::string reason;
};

struct Warning {
  std::uint64_t line = 0;
  std::string kind;
  std::string message;  // with the count in place of {n}
  std::uint64_t count = 1;
};

struct Project {
  std::string id;
  bool cost_is_int = true;  // the cost is a whole number: cost_int, else cost
  std::int64_t cost_int = 0;
  double cost = 0;
  std::string name;
  int selected = -1;  // -1: the file does not say
  std::vector<std::pair<std::string, std::string>> fields;
  Int128 cost_utility = 0;
};

struct Election {
  std::vector<std::pair<std::string, std::string>> meta;
  std::vector<Project> projects;
  double budget = 0;
  std::string vote_type = "approval";
  std::int64_t cost_scale = 1;
  std::int64_t points_scale = 1;
  std::vector<Warning> warnings;
  std::uint64_t meta_line = 0;
  // The votes, project indices in file order (ballots.project_count is left 0).
  Ballots ballots;

  std::size_t voter_count() const { return ballots.voter_count(); }
};

// `text` as Python's int() of an integer of up to 39 digits shows it.
std::string to_string(Int128 value);

}  // namespace quorix::pabulib
