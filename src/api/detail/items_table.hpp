// Internal: the items as the matrix program reads them from a file of these
// codes, for every run that starts from an ItemsInput (defined with the data
// rule, api/data.cpp, which writes that file's text).
#pragma once

#include "api/items.hpp"
#include "matrix/items_table.hpp"

namespace polychoric::api::detail {

// InputError naming the item (column) or the respondent (row). A single pair
// (api/data.hpp) judges its items itself: it asks for limits.min_usable_items 0.
matrix::ItemsTable items_table(const ItemsInput& input, const matrix::TableLimits& limits = {});

}  // namespace polychoric::api::detail
