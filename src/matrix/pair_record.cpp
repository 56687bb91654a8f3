/*
 * Writes a PairRecord as one line of JSON, reads such a line back, and compares two records bit
 * for bit. All three walk the same field list through for_each_field, and a lambda picks the
 * treatment by the field's type at compile time. The kind stands outside that list, so to_line,
 * from_line and identical each handle it on their own.
 */
#include "matrix/pair_record.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <type_traits>

namespace polychoric::matrix {

namespace {

using nlohmann::json;

// Every field with its key, in one list, so that writing, reading and
// comparing cannot miss one. R is PairRecord or const PairRecord.
template <class R, class F>
void for_each_field(R& r, F&& f)
{
    // The keys are the stored format: from_line demands each of them, so renaming or adding one
    // makes it reject lines written before. Their order here does not show in the line, since
    // nlohmann's json object sorts its keys.
    f("index", r.index);
    f("i", r.i);
    f("j", r.j);
    f("x_name", r.x_name);
    f("y_name", r.y_name);
    f("N", r.N);
    f("Kx", r.Kx);
    f("Ky", r.Ky);
    f("x_codes", r.x_codes);
    f("y_codes", r.y_codes);
    f("status", r.status);
    f("reason", r.reason);
    f("notes", r.notes);
    f("mean", r.mean);
    f("median", r.median);
    f("sd", r.sd);
    f("q2.5", r.q025);
    f("q97.5", r.q975);
    f("rhat", r.rhat);
    f("ess_bulk", r.ess_bulk);
    f("ess_tail", r.ess_tail);
    f("worst_rhat", r.worst_rhat);
    f("worst_rhat_name", r.worst_rhat_name);
    f("min_ess", r.min_ess);
    f("min_ess_name", r.min_ess_name);
    f("converged", r.converged);
    f("tuning_settled", r.tuning_settled);
    f("sampler", r.sampler);
    f("sampler_note", r.sampler_note);
    f("chain_length", r.chain_length);
    f("acceptance_independence", r.acceptance_independence);
    f("acceptance_walk", r.acceptance_walk);
    f("ml_status", r.ml_status);
    f("ml_message", r.ml_message);
    f("ml_rho", r.ml_rho);
    f("ml_se", r.ml_se);
    f("G2", r.G2);
    f("X2", r.X2);
    f("df", r.df);
    f("p_G2", r.p_G2);
    f("p_X2", r.p_X2);
    f("twostep_rho", r.twostep_rho);
    f("twostep_se", r.twostep_se);
    f("warnings", r.warnings);
}

// Non-finite values become strings because nlohmann would write them as null, which could not tell
// NaN from an infinity.
json double_value(double v)
{
    if (std::isnan(v)) {
        return "nan";
    }
    if (std::isinf(v)) {
        return v > 0 ? "inf" : "-inf";
    }
    return v;
}

// Takes whole numbers too, so 1 reads as 1.0. The three strings must match exactly; null or any
// other text throws. "nan" gives the same quiet NaN as PairRecord::kNA, so a figure never set
// compares as identical after a round trip.
double read_double(const json& v, const char* key)
{
    if (v.is_number()) {
        return v.get<double>();
    }
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        if (s == "nan") {
            return std::numeric_limits<double>::quiet_NaN();
        }
        if (s == "inf") {
            return std::numeric_limits<double>::infinity();
        }
        if (s == "-inf") {
            return -std::numeric_limits<double>::infinity();
        }
    }
    throw std::invalid_argument(std::string("pair record: \"") + key + "\" is not a number");
}

// A whole number of int's range: nlohmann's get<int> would convert a
// fraction, or a number beyond the range, without a word (the first is
// undefined behaviour), and a record that reads back must be one written.
int read_int(const json& v, const char* key)
{
    // The parser stores whole numbers without a minus sign as unsigned and negative ones as
    // signed, hence two branches. 2147483647 passes, 2147483648 falls through to the throw, and
    // 3.0 enters neither branch because it is stored as a floating-point number.
    if (v.is_number_unsigned()) {
        if (const auto u = v.get<std::uint64_t>(); u <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
            return static_cast<int>(u);
        }
    } else if (v.is_number_integer()) {
        if (const auto i = v.get<std::int64_t>();
            i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max()) {
            return static_cast<int>(i);
        }
    }
    throw std::invalid_argument(std::string("pair record: \"") + key + "\" is not a whole number of int's range");
}

}  // namespace

const char* pair_status_name(PairStatus s)
{
    switch (s) {
    case PairStatus::Done:
        return "done";
    case PairStatus::Skipped:
        return "skipped";
    case PairStatus::Refused:
        return "refused";
    }
    // Reached only by a value that is none of the enumerators.
    return "refused";
}

PairStatus pair_status_from_name(std::string_view name)
{
    // Reuses pair_status_name, so the two directions cannot disagree on a spelling. A new
    // enumerator has to be added to this list as well, or its name would be written but not read
    // back.
    for (const PairStatus s : {PairStatus::Done, PairStatus::Skipped, PairStatus::Refused}) {
        if (name == pair_status_name(s)) {
            return s;
        }
    }
    throw std::invalid_argument("pair record: unknown status \"" + std::string(name) + "\"");
}

std::string to_line(const PairRecord& r)
{
    json j = json::object();
    for_each_field(r, [&j](const char* key, const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
            j[key] = double_value(v);
        } else if constexpr (std::is_same_v<T, PairStatus>) {
            // Stored as its name; left to the last branch, nlohmann would write the enum as its
            // underlying number.
            j[key] = pair_status_name(v);
        } else {
            j[key] = v;
        }
    });
    // Kept out of for_each_field because from_line treats a listed key that is absent as an error,
    // while an absent kind is allowed.
    if (r.kind != kKindPolychoric) {
        j["kind"] = r.kind;
    }
    // dump() escapes line ends inside texts: the record is one line.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Strict about what it needs: a missing key, a wrong type or a number out of range throws
// std::invalid_argument. Keys it does not know are ignored.
PairRecord from_line(std::string_view line)
{
    json j;
    try {
        // An empty line, or text after the object's closing brace, fails here.
        j = json::parse(line.begin(), line.end());
    } catch (const json::exception& e) {
        throw std::invalid_argument(std::string("pair record: not one JSON object: ") + e.what());
    }
    // Valid JSON such as a list or a bare number parses without error and is turned away here.
    if (!j.is_object()) {
        throw std::invalid_argument("pair record: not one JSON object");
    }
    PairRecord r;
    for_each_field(r, [&j](const char* key, auto& v) {
        const auto at = j.find(key);
        if (at == j.end()) {
            throw std::invalid_argument(std::string("pair record: \"") + key + "\" is missing");
        }
        using T = std::decay_t<decltype(v)>;
        try {
            if constexpr (std::is_same_v<T, double>) {
                v = read_double(*at, key);
            } else if constexpr (std::is_same_v<T, int>) {
                v = read_int(*at, key);
            } else if constexpr (std::is_same_v<T, std::vector<int>>) {
                if (!at->is_array()) {
                    throw std::invalid_argument(std::string("pair record: \"") + key + "\" is not a list");
                }
                v.clear();
                for (const json& e : *at) {
                    v.push_back(read_int(e, key));
                }
            } else if constexpr (std::is_same_v<T, PairStatus>) {
                v = pair_status_from_name(at->template get<std::string>());
            } else {
                // Left for this branch are texts, lists of texts and bools. nlohmann checks their
                // types itself, so a 1 in place of true for "converged" throws.
                v = at->template get<T>();
            }
        } catch (const json::exception&) {
            // Catches only nlohmann's own type errors. The std::invalid_argument thrown by
            // read_double, read_int or pair_status_from_name is no json::exception and passes with
            // its more exact message.
            throw std::invalid_argument(std::string("pair record: \"") + key + "\" has the wrong type");
        }
    });
    if (const auto at = j.find("kind"); at != j.end()) {
        if (!at->is_string()) {
            throw std::invalid_argument("pair record: \"kind\" has the wrong type");
        }
        r.kind = at->get<std::string>();
    }
    return r;
}

bool identical(const PairRecord& a, const PairRecord& b)
{
    bool same = true;
    // Walk a's fields and b's side by side: the same list in the same order.
    std::vector<const void*> bs;
    // Collects the addresses of b's fields without their types; they stay valid because b outlives
    // the walk over a.
    for_each_field(b, [&bs](const char*, const auto& v) { bs.push_back(&v); });
    std::size_t n = 0;
    for_each_field(a, [&](const char*, const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The cast is sound because the nth field has the same type in both records. The count
        // goes up before any comparison, so the walks stay in step even after same has turned
        // false.
        const T& w = *static_cast<const T*>(bs[n++]);
        if constexpr (std::is_same_v<T, double>) {
            // With ==, a NaN would differ from itself, and a record with unset figures would not
            // be identical to its own copy.
            same = same && std::bit_cast<std::uint64_t>(v) == std::bit_cast<std::uint64_t>(w);
        } else {
            same = same && v == w;
        }
    });
    return same && a.kind == b.kind;
}

}  // namespace polychoric::matrix
