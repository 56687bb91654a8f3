// Internal: the API's plain results from the core's records and back, field by
// field. The way back serves the programs' files (matrix_files, pair_json,
// draws_csv), which the core writes from its own records: a plain result
// converted back gives the very records it was made from.
#pragma once

#include "api/matrix.hpp"
#include "api/pair.hpp"
#include "app/run_result.hpp"
#include "matrix/matrix_outputs.hpp"
#include "ml/polychoric_ml.hpp"

namespace polychoric::api::detail {

MlResult ml_result(const ml::MlResult& m);
ml::MlResult core_ml(const MlResult& m);

// A run's records as the API hands them out; settings as the run took them.
PairResult pair_result(const RunResult& res, const Settings& settings);
// The records the programs' files are written from: what the run computed,
// and what the front end adds (its files, its drawings, its reader's warnings).
RunResult core_run(const PairResult& r, const PairSource& source);
// One parameter's convergence figures as the core's (the posterior window's).
ParameterDiagnostics core_diagnostics(const ParameterResult& p);

PairRecord record_of(const matrix::PairRecord& r);
matrix::PairRecord core_record(const PairRecord& r);

// The items table's figures into out (items, respondents, notes,
// item_warnings, encoding, separator), and the table back (without the
// respondents' categories, which no output reads).
void set_items(MatrixResult& out, const matrix::ItemsTable& table);
matrix::ItemsTable core_table(const MatrixResult& r);

EigenCheck eigen_of(const matrix::EigenCheck& e);
MatrixRepair repair_of(const matrix::MatrixRepair& r);
MatrixSummary summary_of(const matrix::MatrixSummary& s);

}  // namespace polychoric::api::detail
