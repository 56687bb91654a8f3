// Internal: the items as the matrix program reads them from a file of these
// codes, for every run that starts from an ItemsInput.
#pragma once

#include "api/items.hpp"
#include "matrix/items_table.hpp"

namespace polychoric::api::detail {

// InputError naming the item (column) or the respondent (row).
matrix::ItemsTable items_table(const ItemsInput& input);

}  // namespace polychoric::api::detail
