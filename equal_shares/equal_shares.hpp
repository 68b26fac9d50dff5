#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorix {

using NameList = std::vector<std::string>;
using CostMap = std::unordered_map<std::string, double>;
using SupporterList = std::vector<std::pair<std::string, std::int64_t>>;
using SupporterMap = std::unordered_map<std::string, SupporterList>;
using TotalUtilityMap = std::unordered_map<std::string, std::int64_t>;

// Method of Equal Shares with cardinal utilities: the bought project names, in
// order of purchase.
NameList equal_shares_utils(const NameList& voters, const NameList& projects, const CostMap& cost,
                            const SupporterMap& supporters, const TotalUtilityMap& total_utility,
                            double budget);

// The equal-shares outcome completed by reruns with a virtual budget raised by
// one unit per voter at a time, while the outcome stays within the budget.
NameList equal_shares_add1(const NameList& voters, const NameList& projects, const CostMap& cost,
                           const SupporterMap& supporters, const TotalUtilityMap& total_utility,
                           double budget);

}  // namespace quorix
