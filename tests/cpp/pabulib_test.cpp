// The Pabulib reader's own steps on plain bytes: numbers as the files write them, the
// gzip stream, and whole files read from memory (the equivalence with the Python reader
// is tests/test_native_reader.py).
#include "pabulib/reader.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pabulib/number.hpp"

namespace quorix::pabulib {
namespace {

// With both marks present the last one is the decimal mark, so 1,234.5 has one place and 1.234,25
// two. A mark that repeats can only group digits, as in 1.234.567, while a lone one is decimal:
// 1,234 is 1.234, not 1234. Groups need three digits, which refuses 1.23,4. Places count after the
// value is settled: 6E1 is 60 with none, and the zeros left once the 29th digit is dropped count
// for nothing.
TEST(ParseNumber, DecimalMarksDigitGroupsAndPlaces) {
  const struct {
    const char* text;
    std::optional<double> value;
    std::int64_t places;
  } cases[] = {
      {"100", 100, 0},
      {"100,5", 100.5, 1},
      {"1 000 000,5", 1'000'000.5, 1},
      {"1.234.567", 1'234'567, 0},
      {"1,234.5", 1234.5, 1},
      {"1.234,25", 1234.25, 2},
      {"1,234", 1.234, 3},
      {"1.23,4", std::nullopt, 0},
      {"\xd9\xa6\xd9\xa0", 60, 0},  // Arabic-Indic digits
      {"1_000", std::nullopt, 0},
      {"NaN", std::nullopt, 0},
      {"6E1", 60, 0},
      {"1.0000000000000000000000000001", 1, 0},  // 29 digits: 28 kept
      {"0.0000001", 1e-7, 7},
  };
  for (const auto& c : cases) {
    const auto d = detail::parse_number(c.text);
    // ASSERT rather than EXPECT, since going on with a number where none was expected would
    // dereference an empty c.value below.
    ASSERT_EQ(d.has_value(), c.value.has_value()) << c.text;
    if (!d) continue;
    EXPECT_EQ(detail::to_double(*d), *c.value) << c.text;
    EXPECT_EQ(detail::places(*d), c.places) << c.text;
  }
}

// units(d, n) counts in steps of 10^-n: -60.25 is -6025 hundredths, and -602.5 tenths become -602
// where rounding down would give -603. The maximum amount, 1e15, is itself allowed. For a double,
// grouped keeps a decimal part even when the value is whole.
TEST(ParseNumber, UnitsAndBounds) {
  const auto d = *detail::parse_number("-60.25");
  EXPECT_EQ(to_string(detail::units(d, 2)), "-6025");
  EXPECT_EQ(to_string(detail::units(d, 1)), "-602");  // toward zero
  EXPECT_TRUE(detail::above_max_amount(*detail::parse_number("1000000000000000.1")));
  EXPECT_FALSE(detail::above_max_amount(*detail::parse_number("1e15")));
  EXPECT_EQ(detail::grouped(Int128{1234567}), "1,234,567");
  EXPECT_EQ(detail::grouped(999999999999999.5), "999,999,999,999,999.5");
  EXPECT_EQ(detail::grouped(1e15), "1,000,000,000,000,000.0");
}

std::string gzip(const std::string& text) {
  z_stream z{};
  // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer in place of its
  // own.
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The single deflate call with Z_FINISH can complete only if all the output fits, hence the
  // bound, which is asked for after the stream has its settings.
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Thirteen lines, a count the line numbers expected below rely on. They hold a cost with a decimal
// comma, a quoted name containing the field separator, points with a fraction and a second ballot
// under voter_id 1.
const std::string kFile =
    "META\nkey;value\nbudget;100\nvote_type;cumulative\n"
    "PROJECTS\nproject_id;cost;name\na;60;Park\nb;40,5;\"Bench; B\"\n"
    "VOTES\nvoter_id;vote;points\n1;a,b;3,1\n2;b;0.5\n1;a;2\n";

std::vector<Election> read(const std::string& bytes, ReadOptions options = {}) {
  MemorySource source(bytes);
  return read_elections(source, "e.pb", options);
}

TEST(ReadElections, PlainGzipAndSmallPiecesReadAlike) {
  ReadOptions small;
  // The third case repeats the gzip input with this setting, as the result must not depend on how
  // the input is divided.
  small.chunk = 1;
  for (const auto& [bytes, options] :
       {std::pair{kFile, ReadOptions{}}, std::pair{gzip(kFile), ReadOptions{}},
        std::pair{gzip(kFile), small}}) {
    const std::vector<Election> elections = read(bytes, options);
    ASSERT_EQ(elections.size(), 1u);
    const Election& e = elections[0];
    EXPECT_EQ(e.budget, 100);
    EXPECT_EQ(e.projects[1].name, "Bench; B");
    // The cost 40,5 has one decimal place, so costs are counted in tenths and 40.5 becomes 405.
    // Points are scaled likewise because of 0.5: 3, 1, 0.5 and 2 become 30, 10, 5 and 20.
    EXPECT_EQ(e.cost_scale, 10);
    EXPECT_EQ(to_string(e.projects[1].cost_utility), "405");
    EXPECT_EQ(e.points_scale, 10);
    // The ids stand end to end: 1, 2 and 1#2, the last being the repeated voter_id 1 made
    // distinct.
    EXPECT_EQ(e.ballots.voter_ids, "121#2");
    // Ballot i owns the entries from offset i up to offset i + 1. The first has entries 0 and 1,
    // projects a and b; the second has entry 2, b; the third has entry 3, a.
    EXPECT_EQ(e.ballots.vote_offsets, (std::vector<std::uint64_t>{0, 2, 3, 4}));
    EXPECT_EQ(e.ballots.entries, (std::vector<std::uint32_t>{0, 1, 1, 0}));
    EXPECT_EQ(e.ballots.points, (std::vector<std::int64_t>{30, 10, 5, 20}));
    ASSERT_EQ(e.warnings.size(), 1u);
    EXPECT_EQ(e.warnings[0].line, 13u);
    EXPECT_EQ(e.warnings[0].message,
              "ballots under a voter_id used before, kept as separate voters: 1");
  }
}

TEST(ReadElections, RefusalsNameTheLine) {
  const struct {
    std::string bytes;
    const char* message;
  } cases[] = {
      {"budget;1\n", "e.pb:1: data before the first section (META, PROJECTS or VOTES)"},
      {kFile + "3;x;1\n", "e.pb:14: vote for unknown project x"},
      {gzip(kFile).substr(0, 40), "e.pb:1: the file is cut off here (the gzip stream ends early)"},
      {"\x1f\x8b\x09" + std::string(9, '\0'),
       "e.pb:1: not a readable gzip stream: Unknown compression method"},
      {"META\nkey;value\nbudget;1\nPROJECTS\nproject_id;cost\n", "e.pb:5: no VOTES section"},
  };
  for (const auto& c : cases) {
    try {
      read(c.bytes);
      ADD_FAILURE() << c.message;
    } catch (const PabulibError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ReadElections, ALineBeyondTheLimitIsRefusedAsItPassesIt) {
  ReadOptions options;
  options.max_line = 40;
  // The note line is 5 + 35 = 40 bytes, exactly the limit, so the line break is not counted. Empty
  // PROJECTS and VOTES sections still make one election.
  EXPECT_EQ(read("META\nkey;value\nnote;" + std::string(35, 'x') +
                     "\nbudget;1\nPROJECTS\nproject_id;cost\n"
                     "VOTES\nvote\n",
                 options)
                .size(),
            1u);
  try {
    read("META\n" + std::string(1 << 20, 'x'), options);
    ADD_FAILURE();
  } catch (const PabulibError& e) {
    EXPECT_STREQ(e.what(), "e.pb:2: line longer than 40 bytes");
  }
}

}  // namespace
}  // namespace quorix::pabulib
