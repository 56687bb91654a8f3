// The SEM statistics through the public API: the core's numbers as plain
// values, and the input they cannot be computed from refused by name.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "api/detail/items_table.hpp"
#include "api/sem.hpp"
#include "sem/sem_statistics.hpp"

namespace {

using namespace polychoric;

// Three items of 120 respondents, -9 for no answer; `edit` changes one code.
api::ItemsInput three_items()
{
    api::ItemsInput in;
    in.names = {"q1", "満足度", "q3"};
    in.respondents = 120;
    in.missing = -9;
    for (int r = 0; r < in.respondents; ++r) {
        // Codes are stored respondent by respondent, three at a time. The remainders give q1 codes
        // 1 to 4, the second item 1 to 3 and q3 1 to 2; respondent r = 7 gets 3, 1, 2.
        in.codes.push_back(1 + (r * 7 + r / 5) % 4);
        // Every eleventh respondent from r = 0 to 110 skips this item, 11 in all. Adding q1's own
        // remainder ties the two items together.
        in.codes.push_back(r % 11 == 0 ? -9 : 1 + (r * 3 + r / 4 + (r * 7 + r / 5) % 4) % 3);
        in.codes.push_back(1 + (r + r / 9) % 2);
    }
    return in;
}

// Stricter than ==, which takes 0.0 and -0.0 as equal, and a NaN matches another of the same bits.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

TEST(ApiSem, TheCoresNumbersInLavaansOrder)
{
    const api::ItemsInput in = three_items();
    const api::SemResult r = api::run_sem(in);
    // The core gets the same input directly, so the comparisons below show that the API passes its
    // numbers on unchanged.
    const sem::SemStatistics st = sem::sem_statistics(api::detail::items_table(in));
    EXPECT_EQ(r.items, in.names);
    EXPECT_EQ(r.N, 120);
    EXPECT_EQ(r.names, st.names);
    // An item with k categories has k - 1 thresholds: 4, 3 and 2 categories give 3 + 2 + 1 = 6
    // names, item by item.
    EXPECT_EQ(r.threshold_names, (std::vector<std::string>{"q1|t1", "q1|t2", "q1|t3", "満足度|t1", "満足度|t2", "q3|t1"}));
    EXPECT_EQ(r.threshold_item, (std::vector<int>{1, 1, 1, 2, 2, 3}));
    // The thresholds fill indices 0 to 5, so the first correlation is at 6.
    EXPECT_EQ(r.names[6], "q1~~満足度");
    ASSERT_EQ(r.gamma.size(), st.gamma.size());
    for (std::size_t k = 0; k < r.gamma.size(); ++k) {
        ASSERT_TRUE(same_bits(r.gamma[k], st.gamma[k])) << k;
    }
    const std::size_t d = r.dimension();
    for (std::size_t k = 0; k < d; ++k) {
        // k * d + k steps along the diagonal of the d x d gamma; wls_v holds only the reciprocals
        // of that diagonal.
        EXPECT_EQ(r.wls_v[k], 1.0 / r.gamma[k * d + k]);
    }
    ASSERT_EQ(r.correlations.size(), 9u);
    EXPECT_EQ(r.correlations[0], 1.0);
    EXPECT_EQ(r.correlations[1], st.pairs[0].rho);
    // Indices 1 and 3 of the 3 x 3 matrix are (1,2) and (2,1), so both triangles are filled.
    EXPECT_EQ(r.correlations[3], st.pairs[0].rho);
    // Pairs run (1,2), (1,3), (2,3). The two with the second item lose its 11 missing answers, 120
    // - 11 = 109.
    EXPECT_EQ(r.joint, (std::vector<int>{109, 120, 109}));
    EXPECT_TRUE(r.notes.empty());
}

TEST(ApiSem, RefusesByNameWhatHasNoValue)
{
    api::ItemsInput constant = three_items();
    for (int r = 0; r < constant.respondents; ++r) {
        constant.codes[static_cast<std::size_t>(r) * 3 + 2] = 5;
    }
    try {
        api::run_sem(constant);
        FAIL() << "an item with one category";
    } catch (const api::InputError& e) {
        // rfind from position 0 returns 0 only if the message begins with this text.
        EXPECT_EQ(std::string(e.what()).rfind("item 3 (\"q3\"): only one observed code (5)", 0), 0u) << e.what();
        EXPECT_EQ(e.column(), 3);
        EXPECT_EQ(e.item(), "q3");
    }
    api::ItemsInput apart = three_items();
    for (int r = 0; r < apart.respondents; ++r) {
        // Even respondents lose q1 and odd ones the second item, so nobody has both, while each
        // item keeps answers of its own.
        apart.codes[static_cast<std::size_t>(r) * 3 + static_cast<std::size_t>(r % 2)] = -9;
    }
    try {
        api::run_sem(apart);
        FAIL() << "a pair without respondents in common";
    } catch (const api::InputError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("pair (q1, 満足度): no respondent answered both items", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("leave that item, or one of that pair's items, out"), std::string::npos);
    }
    api::ItemsInput same = three_items();
    for (int r = 0; r < same.respondents; ++r) {
        // The second item becomes a copy of q1, so the pair's table has counts on its diagonal
        // only.
        same.codes[static_cast<std::size_t>(r) * 3 + 1] = same.codes[static_cast<std::size_t>(r) * 3];
    }
    EXPECT_THROW(api::run_sem(same), api::InputError);
    api::SemSettings negative;
    negative.threads = -1;
    EXPECT_THROW(api::run_sem(three_items(), negative), api::InputError);
    api::CancelFlag stop;
    stop.cancel();
    EXPECT_THROW(api::run_sem(three_items(), {}, {}, stop), api::Cancelled);
}

TEST(ApiSem, EmptyRespondentsAreNotCountedAndSaidSo)
{
    api::ItemsInput in = three_items();
    in.respondents += 1;
    // One more row of three missing codes, matching the raised respondent count. It is reported in
    // empty and in a note, while N stays 120.
    in.codes.insert(in.codes.end(), {-9, -9, -9});
    const api::SemResult r = api::run_sem(in);
    EXPECT_EQ(r.N, 120);
    EXPECT_EQ(r.empty, 1);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("1 respondent answered none of the items"), std::string::npos);
}

}  // namespace
