#pragma once

#include <vector>

#include "foundation/json.h"

namespace LURNA {

// The elements of `list` that are objects and that Record::FromJson accepts,
// in order; the others are skipped, as the record readers skip bad members.
template <typename Record>
[[nodiscard]] std::vector<Record> ReadValidRecords(const JsonArray& list) {
  std::vector<Record> records;
  for (unsigned i = 0; i < list.Size(); ++i) {
    JsonObject element;
    Record record;
    if (list.GetObject(i, element) && record.FromJson(element)) records.push_back(std::move(record));
  }
  return records;
}

}  // namespace LURNA
