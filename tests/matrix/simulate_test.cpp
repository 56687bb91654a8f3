#include "matrix/simulate.hpp"

#include "app/data_file.hpp"
#include "matrix/items_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {

using polychoric::matrix::SimulationSettings;
using polychoric::matrix::simulate_items;
using ::testing::ElementsAre;

SimulationSettings six_items()
{
    SimulationSettings s;
    s.correlation = {{1.0, 0.5, 0.4, 0.3, 0.2, 0.1}, {0.5, 1.0, 0.5, 0.4, 0.3, 0.2}, {0.4, 0.5, 1.0, 0.5, 0.4, 0.3},
                     {0.3, 0.4, 0.5, 1.0, 0.5, 0.4}, {0.2, 0.3, 0.4, 0.5, 1.0, 0.5}, {0.1, 0.2, 0.3, 0.4, 0.5, 1.0}};
    s.categories = {2, 3, 4, 5, 6, 7};
    s.respondents = 300;
    s.missing_rate = 0.1;
    s.seed = 11;
    return s;
}

TEST(Cholesky, KnownFactor)
{
    const auto L = polychoric::matrix::cholesky({{4, 12, -16}, {12, 37, -43}, {-16, -43, 98}});
    EXPECT_THAT(L[0], ElementsAre(2, 0, 0));
    EXPECT_THAT(L[1], ElementsAre(6, 1, 0));
    EXPECT_THAT(L[2], ElementsAre(-8, 5, 3));
}

TEST(Cholesky, RefusesWhatHasNoFactor)
{
    using polychoric::matrix::cholesky;
    EXPECT_THROW(cholesky({{1, 0.5}, {0.5}}), std::invalid_argument);
    EXPECT_THROW(cholesky({{1, 0.5}, {0.4, 1}}), std::invalid_argument);
    EXPECT_THROW(cholesky({{1, 2}, {2, 1}}), std::invalid_argument);  // eigenvalue -1
    EXPECT_THROW(cholesky({{1, 1}, {1, 1}}), std::invalid_argument);  // singular
}

TEST(Simulate, SameSettingsSameAnswers)
{
    const auto a = simulate_items(six_items());
    EXPECT_EQ(simulate_items(six_items()).codes, a.codes);
    SimulationSettings other = six_items();
    other.seed = 12;
    EXPECT_NE(simulate_items(other).codes, a.codes);

    // The missing answers are drawn after the latent values: the answers that
    // remain are those of the complete data.
    SimulationSettings complete = six_items();
    complete.missing_rate = 0.0;
    const auto full = simulate_items(complete);
    int missing = 0;
    for (std::size_t i = 0; i < a.codes.size(); ++i) {
        for (std::size_t r = 0; r < a.codes[i].size(); ++r) {
            EXPECT_NE(full.codes[i][r], 0);
            if (a.codes[i][r] == 0) {
                ++missing;
            } else {
                EXPECT_EQ(a.codes[i][r], full.codes[i][r]);
            }
        }
    }
    EXPECT_GT(missing, 100);  // 10% of 1800, give or take 5 sd
    EXPECT_LT(missing, 260);
}

TEST(Simulate, OrthantProbabilitiesOfTheLatentCorrelations)
{
    // Binary items cut at 0: P(both high) = 1/4 + asin(rho) / (2 pi) (Sheppard).
    // Three items, so the lower rows of the Cholesky factor take part.
    SimulationSettings s;
    s.correlation = {{1.0, 0.6, -0.3}, {0.6, 1.0, 0.2}, {-0.3, 0.2, 1.0}};
    s.categories = {2, 2, 2};
    s.respondents = 20000;
    s.seed = 3;
    const auto sim = simulate_items(s);
    ASSERT_THAT(sim.thresholds[0], ElementsAre(0.0));
    const double sd = std::sqrt(0.25 * 0.75 / s.respondents);
    for (std::size_t i = 0; i < 3; ++i) {
        double high = 0;
        for (const int c : sim.codes[i]) {
            high += c == 2;
        }
        EXPECT_NEAR(high / s.respondents, 0.5, 4 * sd) << i;
        for (std::size_t j = i + 1; j < 3; ++j) {
            double both = 0;
            for (int r = 0; r < s.respondents; ++r) {
                both += sim.codes[i][static_cast<std::size_t>(r)] == 2 && sim.codes[j][static_cast<std::size_t>(r)] == 2;
            }
            const double expected = 0.25 + std::asin(s.correlation[i][j]) / (2 * std::numbers::pi);
            EXPECT_NEAR(both / s.respondents, expected, 4 * sd) << i << "," << j;
        }
    }
}

TEST(Simulate, GivenThresholdsCutTheLatentValues)
{
    SimulationSettings s;
    s.correlation = {{1.0, 0.0}, {0.0, 1.0}};
    s.categories = {3, 2};
    s.thresholds = {{-1.0, 1.0}, {1.6448536269514722}};  // Phi: 0.1587, 0.8413; 0.95
    s.respondents = 20000;
    const auto sim = simulate_items(s);
    std::vector<double> share(4, 0.0);
    for (const int c : sim.codes[0]) {
        share[static_cast<std::size_t>(c)] += 1.0 / s.respondents;
    }
    EXPECT_NEAR(share[1], 0.158655, 0.011);
    EXPECT_NEAR(share[3], 0.158655, 0.011);
    double high = 0;
    for (const int c : sim.codes[1]) {
        high += (c == 2) / static_cast<double>(s.respondents);
    }
    EXPECT_NEAR(high, 0.05, 0.007);
}

TEST(Simulate, RefusesSettingsThatDoNotFit)
{
    const auto bad = [](auto change) {
        SimulationSettings s = six_items();
        change(s);
        return s;
    };
    for (const SimulationSettings& s :
         {bad([](SimulationSettings& s) { s.categories.pop_back(); }),
          bad([](SimulationSettings& s) { s.categories[0] = 1; }),
          bad([](SimulationSettings& s) { s.correlation[2][2] = 0.9; }),
          bad([](SimulationSettings& s) { s.correlation[0][1] = 0.6; }),
          bad([](SimulationSettings& s) { s.missing_rate = 1.0; }),
          bad([](SimulationSettings& s) { s.names = {"a"}; }),
          bad([](SimulationSettings& s) { s.thresholds = {{0.0}}; }),
          bad([](SimulationSettings& s) { s.thresholds = {{0.0}, {1.0, 0.0}, {-1, 0, 1}, {-1, 0, 1, 2},
                                                            {-1, 0, 1, 2, 3}, {-2, -1, 0, 1, 2, 3}}; })}) {
        EXPECT_THROW(simulate_items(s), std::invalid_argument);
    }
}

TEST(ItemsCsv, Text)
{
    polychoric::matrix::SimulatedItems items;
    items.names = {"Q1", "a,b", "say \"x\"", " pad"};
    items.codes = {{1, 0}, {2, 1}, {0, 3}, {1, 1}};
    EXPECT_EQ(polychoric::matrix::items_csv(items),
              "Q1,\"a,b\",\"say \"\"x\"\"\",\" pad\"\n1,2,,1\n,1,3,1\n");
    EXPECT_EQ(polychoric::matrix::items_csv(items, {'\t', "NA", true}),
              "id\tQ1\ta,b\t\"say \"\"x\"\"\"\t\" pad\"\n1\t1\t2\tNA\t1\n2\tNA\t1\t3\t1\n");
}

TEST(ItemsCsv, ReadsBackAsSimulated)
{
    SimulationSettings s = six_items();
    s.names = {"満足度", "A 2", "A,3", "A4", "A5", "A6"};
    const auto sim = simulate_items(s);
    for (const auto& style : {polychoric::matrix::CsvStyle{}, polychoric::matrix::CsvStyle{'\t', "NA", true}}) {
        polychoric::matrix::TableOptions options;
        options.id_column = style.id_column ? "id" : "";
        const auto t = polychoric::matrix::read_items_table(
            polychoric::DataFile{"sim.txt", polychoric::matrix::items_csv(sim, style)}, options);
        EXPECT_EQ(t.separator, style.separator);
        ASSERT_EQ(t.items.size(), 6u);
        EXPECT_EQ(t.respondents, s.respondents);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(t.items[i].name, s.names[i]);
            EXPECT_EQ(t.items[i].K(), s.categories[i]);  // 300 answers reach every category here
            EXPECT_EQ(std::vector<int>(t.items[i].category.begin(), t.items[i].category.end()), sim.codes[i]);
        }
    }
}

}  // namespace
