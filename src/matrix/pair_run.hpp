// One item pair of the correlation matrix, start to end: its data by pairwise
// deletion, the Bayesian run of the single-pair program (adaptive stage, four
// chains, pooled summaries, diagnostics), the maximum-likelihood fit, all of it
// condensed into a PairRecord. A pair with a continuous column (ItemsTable's
// continuous items) runs through its model instead, polyserial or Pearson:
// its ML fit and the walk through the model in the same stages
// (app/model_sampling.hpp), on the same streams.
//
// A pure function of its inputs. Pair p draws from the random streams
// F + 5p .. F + 5p + 4 (the adaptive stage from F + 5p, chain c from
// F + 5p + 1 + c; streams are blocks of 2^100 steps of MRG32k3a; F is the
// settings' first_stream, 0 in the programs), never from anything that depends on
// which thread or process runs it, and its chains run one after the other on
// the calling thread with no pool: the record is the same bits wherever and
// whenever it is computed. Pair 0 draws exactly as the single-pair program.
//
// Problems of one pair end up in its record, never in an exception: a pair the
// list skipped (too few joint answers), data the model cannot take, or a run
// that failed on the pair's data (a std::runtime_error) are a record with
// status Skipped or Refused and the reason. Faults of the program
// (std::logic_error: out_of_range, invalid_argument, ...), std::bad_alloc and
// a stop (MyMCMC::RunCancelled) are not the pair's: they propagate.
#pragma once

#include <atomic>

#include "app/run_settings.hpp"
#include "matrix/items_table.hpp"
#include "matrix/matrix_repair.hpp"
#include "matrix/pair_record.hpp"

namespace polychoric::matrix {

// Streams one pair owns: the adaptive stage's and four chains'.
inline constexpr long long kStreamsPerPair = 5;

struct MatrixSettings {
    // The per-pair run: the program uses the defaults with closed-form cells;
    // tests shrink the iterations. run_pair offsets first_stream by the
    // pair's streams and sets chain_threads and threads itself; chains may be
    // at most kStreamsPerPair - 1.
    RunSettings run = default_pair_settings();
    // Pairs run at once; 0: one per core.
    int threads = 0;
    // The floor of the repaired matrix's eigenvalues (matrix_repair.hpp): the
    // outputs', not the pairs' (no part of the journal's fingerprint).
    double repair_min_eigenvalue = kRepairMinEigenvalue;

    static RunSettings default_pair_settings()
    {
        RunSettings s;
        s.cells = cmmn::CellMethodKind::ClosedForm;
        return s;
    }
};

// stop, when given, is checked before every iteration of every chain (and
// before the run starts): once it is set the pair ends by throwing
// MyMCMC::RunCancelled, mid-pair, with no record.
PairRecord run_pair(const ItemsTable& table, const ItemPair& pair, const MatrixSettings& settings,
                    const std::atomic<bool>* stop = nullptr);

}  // namespace polychoric::matrix
