// The Pabulib `.pb` reader: META, PROJECTS and VOTES sections, `;`-separated, UTF-8,
// plain or gzip (told by content), several elections one after another. Read a block of
// lines at a time, with the same lines, fields, numbers, warnings and refusals as the
// package's Python reader (quorix/pabulib.py).
#pragma once

#include <string>
#include <vector>

#include "pabulib/types.hpp"

namespace quorix::pabulib {

// Every election of the file, in order. Throws PabulibError naming `shown`.
std::vector<Election> read_elections(ByteSource& source, const std::string& shown,
                                     const ReadOptions& options = {});

}  // namespace quorix::pabulib
