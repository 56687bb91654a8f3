// The files polychoric-matrix --sem writes beside its other outputs, made from
// the SEM statistics (sem_statistics.hpp) alone:
//
//   sem_thresholds.csv    one row per threshold in lavaan's order: name
//                         ("A1|t1"), item, th_idx (the item's position among
//                         the exported items, lavaan's th.idx), threshold
//                         (1, 2, ...), value
//   sem_correlations.csv  items x items, the two-step correlations (1 on the
//                         diagonal, empty where a pair has none), as matrix.csv
//   sem_gamma.npy         Gamma (NACOV), d x d float64, rows and columns in the
//                         order of sem.json's "names"
//   sem.json              N, the items, the names and estimates in Gamma's
//                         order, the pairs, the problems found
//
// Gamma of 100 items with 5 categories has 5,350^2 entries: as text of 17
// significant digits it would take some 600 MB and a minute to parse; as NPY
// (NumPy's own format: a 128-byte text header, then the doubles as they are
// in memory, little-endian) it takes 229 MB, numpy.load reads it at disk
// speed (or maps it), and base R reads it with readBin (the README shows
// how). Every number keeps its exact double: CSV and JSON numbers are the
// shortest texts that read back as the same double.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "matrix/matrix_outputs.hpp"
#include "sem/sem_statistics.hpp"

namespace polychoric::sem {

// The names of the files sem_files makes, in its order.
std::vector<std::string> sem_file_names();

std::vector<matrix::OutputFile> sem_files(const SemStatistics& st);

std::string thresholds_csv(const SemStatistics& st);
std::string correlations_csv(const SemStatistics& st);
std::string sem_json(const SemStatistics& st);

// An NPY file (format version 1.0) of a rows x cols matrix of doubles given
// row after row: '<f8', C order.
std::string npy_matrix(const std::vector<double>& values, std::size_t rows, std::size_t cols);

}  // namespace polychoric::sem
