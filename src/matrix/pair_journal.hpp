// The correlation-matrix program's journal (journal.hpp): what its fingerprint
// covers, the records it keeps (each a PairRecord's line, pair_record.hpp),
// and those records read back for a resumed run.
//
// A record is the finished pair's to_line(), which reads back bit for bit, so
// a resumed run writes the same output bytes as one that was never stopped.
// The fingerprint covers the items file's bytes and every setting that
// changes a record or an output: the file's extension (it may decide the
// separator), the item selection, the id column, the missing codes, the
// encoding when one is named, the per-pair run (iterations, chains, cells, ML) and the program's version.
// Not the threads, nor the number of MPI ranks: they change no bit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "matrix/items_table.hpp"
#include "matrix/journal.hpp"
#include "matrix/matrix_run.hpp"
#include "matrix/pair_record.hpp"
#include "matrix/pair_run.hpp"

namespace polychoric::matrix {

// The journal's name in the output folder.
inline constexpr const char* kJournalName = "journal.txt";

// The settings part of the fingerprint, one "name=value" per line.
std::string matrix_settings_text(const std::string& items_file, const TableOptions& options,
                                 const MatrixSettings& settings, std::string_view version);

std::string matrix_fingerprint(std::string_view items_bytes, const std::string& items_file, const TableOptions& options,
                               const MatrixSettings& settings, std::string_view version);

// The journal's records, one slot per pair (empty where there is none), for
// run_matrix's done. Throws JournalError for a record that does not read as
// a PairRecord or is not the pair its index names (the items i and j, their
// names): a journal that passed the fingerprint but does not fit is damaged.
std::vector<std::optional<PairRecord>> journal_records(const Journal& journal, const ItemsTable& table,
                                                       const PairList& pairs);

// Appends every finished record to the journal (and to the disk) before the
// run goes on; an append that fails stops the run (run_matrix rethrows it).
class JournalSink final : public PairSink {
public:
    explicit JournalSink(Journal& journal) : journal_(journal) {}
    void finished(const PairRecord& record) override { journal_.append(record.index, to_line(record)); }

private:
    Journal& journal_;
};

}  // namespace polychoric::matrix
