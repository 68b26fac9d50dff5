// Sequential Phragmén for participatory budgets (Phragmén 1894; for budgets, Los,
// Christoff and Grossi, "Proportional budget allocations: towards a systematization",
// IJCAI 2022). Every voter carries a load, 0 at first. Each round, for each project
// not yet bought, the load its supporters would all carry if it were bought now is
// (the sum of their loads + its cost) ÷ the number of its supporters; the project with
// the smallest such load is bought and its supporters' loads become that value. The
// rule stops when that project does not fit into what is left of the budget.
#include "equal_shares/phragmen.hpp"

#include <cstddef>

namespace quorix::detail {

PhragmenResult sequential_phragmen(const Election& e, double budget) {
  PhragmenResult result;
  std::vector<double> load(e.slot_count, 0.0);
  std::vector<char> bought(e.project_count(), 0);
  std::vector<std::uint32_t> ties;
  double left = budget;
  while (true) {
    double best = 0.0;
    ties.clear();
    for (std::uint32_t p = 0; p < e.project_count(); ++p) {
      if (bought[p]) continue;
      // The loads summed in the supporters' given order from 0.0, then the cost added,
      // then divided by the number of entries: one rounding per step, in this order.
      double sum = 0.0;
      for (std::size_t i = e.first_entry[p]; i < e.first_entry[p + 1]; ++i)
        sum += load[e.entry_voter[i]];
      const double carried =
          (sum + e.cost[p]) / static_cast<double>(e.first_entry[p + 1] - e.first_entry[p]);
      if (ties.empty() || carried < best) {
        best = carried;
        ties.assign(1, p);
      } else if (carried == best) {
        ties.push_back(p);
      }
    }
    if (ties.empty()) break;
    const TieChoice choice = break_tie(e, ties);
    const std::uint32_t w = choice.winner;
    if (!(e.cost[w] <= left)) break;
    left -= e.cost[w];
    bought[w] = 1;
    for (std::size_t i = e.first_entry[w]; i < e.first_entry[w + 1]; ++i)
      load[e.entry_voter[i]] = best;
    result.outcome.push_back(w);
    result.load.push_back(best);
    result.tie_link.push_back(choice.link);
  }
  return result;
}

}  // namespace quorix::detail
