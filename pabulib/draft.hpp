// The election being read, as its rows come: what each section leaves for the sections
// after it and for the checks at its end, and the columns of the section being read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pabulib/ids.hpp"
#include "pabulib/number.hpp"
#include "pabulib/types.hpp"

namespace quorix::pabulib::detail {

inline constexpr std::array<std::string_view, 3> kSections = {"META", "PROJECTS", "VOTES"};

struct VoterKey {
  const Election* election;
  std::string_view operator()(std::uint32_t v) const {
    return std::string_view(election->ballots.voter_ids)
        .substr(election->ballots.voter_offsets[v],
                election->ballots.voter_offsets[v + 1] - election->ballots.voter_offsets[v]);
  }
};

struct ProjectKey {
  const Election* election;
  std::string_view operator()(std::uint32_t p) const { return election->projects[p].id; }
};

// The section being read and its header: each column name once, in order, with the last
// position that names it (as a dict), and where VOTES has its columns.
struct Columns {
  std::string section;
  std::vector<std::string> header;
  std::vector<std::pair<std::string, std::size_t>> keys;
  std::int64_t vote_at = -1, voter_at = -1, points_at = -1;
  // The fields of a vote row that vote_row() may read (-1: none may be).
  std::int64_t width = -1;
  bool point_votes = false;

  void set_header(std::vector<std::string> names);
  std::int64_t column(std::string_view name) const;
  std::string_view cell(const std::vector<std::string_view>& cells, std::string_view name) const {
    const std::int64_t i = column(name);
    return i < 0 ? std::string_view() : cells[static_cast<std::size_t>(i)];
  }
};

// One election as its sections fill it. Not moved: its tables read the election in place.
struct Draft {
  Draft() { clear(); }
  Draft(const Draft&) = delete;
  Draft& operator=(const Draft&) = delete;

  Election election;
  std::vector<std::pair<std::string, std::uint64_t>> meta_lines;  // the line of each key
  std::vector<Decimal> costs;                                     // as written, by project
  std::vector<std::uint64_t> project_lines;
  bool selected_unreadable = false;
  std::vector<std::pair<std::uint32_t, std::vector<Decimal>>> fractional;  // points, by voter
  std::optional<Interner<ProjectKey>> projects;
  ShortIds short_projects;

  // A new election.
  void clear();
  // The project of this id, or -1.
  std::int64_t find_project(std::string_view id) const {
    std::uint64_t key = 0;
    return ShortIds::pack(id, key) ? short_projects.find(key) : projects->find(id);
  }
  const std::string* meta(std::string_view key) const {
    for (const auto& [k, v] : election.meta)
      if (k == key) return &v;
    return nullptr;
  }
  std::uint64_t meta_line(std::string_view key) const {
    for (const auto& [k, l] : meta_lines)
      if (k == key) return l;
    return 0;
  }
};

}  // namespace quorix::pabulib::detail
