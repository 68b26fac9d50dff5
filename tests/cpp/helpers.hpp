#pragma once

// Helpers of the core's C++ tests.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "model/model_instance.hpp"

namespace quorix::testing {

// A utility table from its rows, each of `candidates` entries.
inline UtilityTable utility_rows(const std::vector<std::vector<double>>& rows,
                                 std::size_t candidates) {
  UtilityTable table{rows.size(), candidates, {}};
  for (const std::vector<double>& row : rows)
    table.values.insert(table.values.end(), row.begin(), row.end());
  return table;
}

// Expects `call` to throw an Error whose message is `message`.
template <class Error, class Call>
void expect_error(Call&& call, const std::string& message, const std::string& label = "") {
  try {
    call();
    ADD_FAILURE() << label << ": no exception, expected \"" << message << '"';
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), message) << label;
  }
}

}  // namespace quorix::testing
