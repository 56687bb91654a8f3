// libFuzzer target: any bytes as a journal of finished pairs, resumed as a
// stopped run resumes it, its records read back as the pairs of a small
// items table, then one record appended and the journal resumed again. A
// journal may be refused (JournalError); it must never crash, hang, read out
// of bounds or take unbounded memory, and what was kept must come back.
//
// Byte 0 says what the rest is: 0 the whole file as it stands; 1 the records
// after a header of this run's fingerprint; 2 one payload per line, each
// made a well-formed record (index: the line's number modulo 4, so that one
// in four names a pair the table does not have), so that the records' own
// text (PairRecord lines) is what the fuzzer works on. Seeds: fuzz/seeds/journal.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "matrix/items_table.hpp"
#include "matrix/journal.hpp"
#include "matrix/pair_journal.hpp"

namespace {

using namespace polychoric;

const std::string kFingerprint = "0123456789abcdef";

// The table of the seeds' run: three items, three pairs.
const std::string kItems =
    "q1,q2,q3\n2,1,2\n3,2,1\n3,2,2\n3,2,1\n1,1,2\n2,1,1\n1,2,2\n1,2,1\n1,2,1\n3,3,2\n1,1,1\n3,2,2\n2,1,1\n"
    "3,3,1\n1,2,1\n2,1,1\n3,2,1\n2,3,2\n2,2,2\n2,2,1\n1,2,1\n1,2,2\n3,3,2\n3,3,2\n";

std::string journal_path()
{
    // tmpfs where there is one: the journal syncs what it writes.
    const char* dir =
        access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    return std::string(dir) + "/polychoric-journal-fuzz-" + std::to_string(getpid()) + ".txt";
}

std::string file_bytes(const std::uint8_t* data, std::size_t size)
{
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string header = "polychoric-journal 1 " + kFingerprint + "\n";
    switch (data[0] % 3) {
    case 0:
        return rest;
    case 1:
        return header + rest;
    default:
        break;
    }
    std::string out = header;
    std::int64_t line = 0;
    for (std::size_t start = 0; start < rest.size();) {
        std::size_t end = rest.find('\n', start);
        if (end == std::string::npos) {
            end = rest.size();
        }
        out += matrix::journal_record_line(line % 4, std::string_view(rest).substr(start, end - start));
        ++line;
        start = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    static const matrix::ItemsTable table = matrix::read_items_table(DataFile{"fuzz.csv", kItems});
    static const matrix::PairList pairs = matrix::list_pairs(table);
    static const std::string path = journal_path();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file_bytes(data, size);

    (void)matrix::journal_header_problem(path, kFingerprint);
    try {
        std::size_t kept = 0;
        {
            matrix::Journal journal = matrix::Journal::resume(path, kFingerprint);
            kept = journal.recovered().size();
            try {
                (void)matrix::journal_records(journal, table, pairs);
            } catch (const matrix::JournalError&) {
                // records that do not fit the table are refused, and that is all
            }
            journal.append(1, "{}");
        }
        const matrix::Journal again = matrix::Journal::resume(path, kFingerprint);
        if (again.recovered().size() != kept + 1 || again.recovered().back().payload != "{}") {
            __builtin_trap();  // a record that was kept, or appended, was lost
        }
    } catch (const matrix::JournalError&) {
        // a refused journal is a fine outcome
    }
    unlink(path.c_str());
    return 0;
}
