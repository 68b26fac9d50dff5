// The PROJECTS section, row by row: each project once, with its fields, cost, name and
// whether the city selected it; a project listed again with the same fields read once.
#include <format>
#include <optional>
#include <string>
#include <utility>

#include "pabulib/sections.hpp"

namespace quorix::pabulib::detail {

void read_project_row(const SectionInto& into, const Columns& columns,
                      const std::vector<std::string_view>& cells) {
  Draft& draft = into.draft;
  Problems& problems = into.problems;
  const ReadOptions& options = into.options;
  Election& e = draft.election;
  std::vector<std::pair<std::string, std::string>> record;
  record.reserve(columns.keys.size());
  for (const auto& [k, i] : columns.keys) record.emplace_back(k, cells[i]);
  const std::string_view pid = columns.cell(cells, "project_id");
  if (pid.empty()) throw problems.refusal("empty project_id");
  // A repeat is judged by the text of its cells before its cost is parsed, so the same project
  // with cost 100 and then 100.0 is refused, not read once.
  if (const std::int64_t old = draft.projects->find(pid); old >= 0) {
    const auto at = static_cast<std::size_t>(old);
    if (record == e.projects[at].fields) {
      problems.warn(warn::kProjectRepeated);
      return;
    }
    throw problems.refusal(std::format("project {} listed twice, with other fields than on line {}",
                                       pid, draft.project_lines[at]));
  }
  Decimal cost = amount("cost", columns.cell(cells, "cost"), problems, options.text);
  Project p;
  p.id = pid;
  if (columns.column("selected") >= 0) {
    const std::string_view text = columns.cell(cells, "selected");
    // An empty cell counts as not selected, and a number other than zero as selected. A text that
    // is no number marks the whole draft, but the project is still read.
    const std::optional<Decimal> value = parse_number(text.empty() ? "0" : text);
    if (!value) {
      draft.selected_unreadable = true;
      problems.warn(warn::kSelected);
    } else {
      p.selected = value->zero() ? 0 : 1;
    }
  }
  const std::string_view name = columns.cell(cells, "name");
  p.name = name.empty() ? pid : name;
  p.cost_is_int = is_integral(cost);
  // A cost of 100.00 is integral and becomes 100. The cast cannot overflow, as amount() has
  // refused everything above 10**15.
  if (p.cost_is_int)
    p.cost_int = static_cast<std::int64_t>(units(cost, 0));
  else
    p.cost = to_double(cost);
  p.fields = std::move(record);
  // The projects, costs and project_lines grow together, one entry per project at the same index;
  // the duplicate check above uses that index for both the fields and the line. A refusal has to
  // come before the first of these appends.
  e.projects.push_back(std::move(p));
  const auto index = static_cast<std::uint32_t>(e.projects.size() - 1);
  draft.projects->added(index);
  if (std::uint64_t key = 0; ShortIds::pack(pid, key)) draft.short_projects.add(key, index);
  draft.costs.push_back(std::move(cost));
  draft.project_lines.push_back(problems.line);
}

}  // namespace quorix::pabulib::detail
