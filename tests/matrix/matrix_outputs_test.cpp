// The output files and the summary, from hand-made records: layout, numbers
// that read back as the same doubles, missing figures, the eigenvalue check,
// and outputs that are the same bytes from records read back from their lines.
#include "app/run_result.hpp"
#include "matrix/matrix_outputs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "io/safe_file.hpp"
#include "scratch_files.hpp"

namespace {

using namespace polychoric::matrix;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Stands for a missing figure in these tests. NaN is unequal even to itself, so expectations look
// for blank fields, JSON nulls or std::isnan, not for equality with kNaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Three items; the middle one's name needs quoting. Pairs: (0,1) done and
// converged, (0,2) skipped, (1,2) done but not converged, without ML.
struct Fixture {
    // The two members must agree: one record per pair of items, in the order (0,1), (0,2), (1,2).
    // matrix_csv throws on a set that is short or out of order.
    ItemsTable table;
    std::vector<PairRecord> records;
};

// Returns by value, so a test can change its own copy without touching what another test sees.
Fixture three_items()
{
    Fixture f;
    f.table.file = "q.csv";
    f.table.respondents = 500;
    // Three ways a name can strain the output: text beyond ASCII, a comma together with double
    // quotes, and a plain name that must stay unquoted.
    const char* names[] = {"満足度", "B, \"2\"", "C"};
    for (int k = 0; k < 3; ++k) {
        Item item;
        item.name = names[k];
        item.column = k + 1;
        // The codes leave a gap on purpose. Code 4 is the third category, so an output that mixed
        // up codes and category numbers would show 4 where 3 belongs.
        item.codes = {1, 2, 4};
        item.answered = 400 + k;
        f.table.items.push_back(item);
    }
    PairRecord a;
    a.index = 0;
    a.i = 0;
    a.j = 1;
    a.x_name = names[0];
    a.y_name = names[1];
    a.N = 390;
    a.Kx = 3;
    a.Ky = 3;
    a.status = PairStatus::Done;
    // In doubles this sum is 0.30000000000000004, not 0.3. Beside the median of 0.3 it shows
    // whether the writers keep all the digits needed to read back the same double, without adding
    // digits to the shorter one.
    a.mean = 0.1 + 0.2;
    a.median = 0.3;
    a.sd = 0.0412;
    a.q025 = 0.22;
    a.q975 = 0.38;
    a.rhat = 1.001;
    a.ess_bulk = 2345.5;
    a.ess_tail = 2100.25;
    // The worst R-hat and smallest ESS are kept with the name of the parameter they belong to,
    // apart from rho's own rhat and ess fields. Here 1.004 and 900 satisfy the rule R-hat < 1.01
    // and ESS >= 400.
    a.worst_rhat = 1.004;
    a.worst_rhat_name = "Cx[1]";
    a.min_ess = 900;
    a.min_ess_name = "Cy[0]";
    a.converged = true;
    a.tuning_settled = true;
    a.ml_status = "converged";
    a.ml_rho = 0.31;
    a.ml_se = 0.04;
    a.G2 = 3.5;
    a.X2 = 3.6;
    a.df = 3;
    a.p_G2 = 0.32;
    a.p_X2 = 0.31;

    PairRecord b;
    b.index = 1;
    b.i = 0;
    b.j = 2;
    b.x_name = names[0];
    b.y_name = names[2];
    b.N = 4;
    b.status = PairStatus::Skipped;
    // The reason holds a comma, so it must come out quoted in pairs.csv, where a skipped pair's
    // reason takes the warnings column.
    b.reason = "pair 1 (満足度, C): skipped: only 4 respondents answered both; expected at least 10";

    // Starts as a copy, so what is not overwritten below stays as in the first pair: N 390, rhat
    // 1.001, min_ess 900 with the name Cy[0]. The expected summary text relies on these values.
    PairRecord c = a;
    c.index = 2;
    c.i = 1;
    c.j = 2;
    c.x_name = names[1];
    c.y_name = names[2];
    c.median = -0.5;
    c.mean = -0.49;
    c.converged = false;
    // Above the limit of 1.01. The converged flag is set by hand just above, so the two have to be
    // kept in step when either is changed.
    c.worst_rhat = 1.05;
    c.worst_rhat_name = "rho";
    c.ml_status = "boundary";
    c.ml_rho = kNaN;
    c.ml_se = kNaN;
    // With no test available, the df field is expected blank in pairs.csv, not as 0.
    c.df = 0;
    c.G2 = kNaN;
    c.p_G2 = kNaN;
    // Two warnings, to show that they are joined with "; " into one field.
    c.warnings = {"pair 2: the chains may not agree", "pair 2: ML boundary"};
    f.records = {a, b, c};
    return f;
}

// Splits at line feeds and drops them. A final line end adds no empty entry, while a carriage
// return would stay in the text and fail the exact comparisons. A quoted field with a line end
// inside would be split in two.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

TEST(MatrixCsv, ItemsByItemsWithBomDiagonalAndBlanks)
{
    const Fixture f = three_items();
    const std::string csv = matrix_csv(f.table, f.records, MatrixFigure::Median);
    EXPECT_THAT(csv, StartsWith("\xEF\xBB\xBF"));
    // The byte order mark takes three bytes. It is cut off so that the first header field can be
    // compared exactly.
    const auto lines = lines_of(csv.substr(3));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], ",満足度,\"B, \"\"2\"\"\",C");
    EXPECT_EQ(lines[1], "満足度,1,0.3,");  // the shortest text of the double, and the skipped pair empty
    // Quotes inside a name are doubled and the whole field is quoted, in the row label as in the
    // header. The 0.3 and -0.5 repeat the values above and below the diagonal, so symmetry is
    // checked too.
    EXPECT_EQ(lines[2], "\"B, \"\"2\"\"\",0.3,1,-0.5");
    EXPECT_EQ(lines[3], "C,,-0.5,1");
    // the text reads back as the very double
    EXPECT_EQ(std::strtod("0.3", nullptr), f.records[0].median);

    const auto mean = lines_of(matrix_csv(f.table, f.records, MatrixFigure::Mean).substr(3));
    EXPECT_EQ(mean[1], "満足度,1,0.30000000000000004,");
    const auto ml = lines_of(matrix_csv(f.table, f.records, MatrixFigure::Ml).substr(3));
    // Two blanks with different causes: pair (0,2) was skipped, and pair (1,2) is done but its
    // ml_rho is NaN.
    EXPECT_EQ(ml[3], "C,,,1");  // no ML estimate on the boundary
}

TEST(PairsCsv, OneRowPerPair)
{
    const Fixture f = three_items();
    const auto lines = lines_of(pairs_csv(f.records).substr(3));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "pair,item_x,item_y,status,N,Kx,Ky,mean,median,sd,q2.5,q97.5,rhat,ess_bulk,ess_tail,converged,ml_rho,"
              "ml_se,G2,df,p,sampler,chain_length,acceptance_independence,acceptance_walk,warnings");
    // The single p column holds p_G2, 0.32, and not p_X2, 0.31. The sampler was not set, so its
    // field is blank, while the chain length of a done pair is written as 0.
    EXPECT_EQ(lines[1], "0,満足度,\"B, \"\"2\"\"\",done,390,3,3,0.30000000000000004,0.3,0.0412,0.22,0.38,1.001,2345.5,"
                        "2100.25,TRUE,0.31,0.04,3.5,3,0.32,,0,,,");
    // After N everything is blank up to the last column, the chain length included, so a skipped
    // pair shows no zero that could be taken for a result.
    EXPECT_EQ(lines[2], "1,満足度,C,skipped,4,,,,,,,,,,,,,,,,,,,,,\"pair 1 (満足度, C): skipped: only 4 respondents "
                        "answered both; expected at least 10\"");
    EXPECT_THAT(lines[3], StartsWith("2,\"B, \"\"2\"\"\",C,done,390,3,3,-0.49,-0.5,"));
    EXPECT_THAT(lines[3], HasSubstr(",FALSE,,,,,,,0,,,pair 2: the chains may not agree; pair 2: ML boundary"));
}

// Four items asked for, the second constant (not usable): its three pairs are
// skipped, the other three done.
Fixture with_constant_item()
{
    Fixture f;
    f.table.file = "q.csv";
    // One respondent, so that the summary has to use the singular "1 respondent".
    f.table.respondents = 1;
    const char* names[] = {"A", "Const", "B", "C"};
    for (int k = 0; k < 4; ++k) {
        Item item;
        item.name = names[k];
        item.column = k;
        item.answered = 1;
        if (k == 1) {
            // The codes stay empty for this item, which is why the JSON gives it K = 0.
            item.skipped = "only one observed code (3)";
        } else {
            item.codes = {1, 2};
        }
        f.table.items.push_back(item);
    }
    // Numbers the pairs row by row: (0,1) is 0, (0,2) is 1, (0,3) is 2, (1,2) is 3, (1,3) is 4 and
    // (2,3) is 5. Item 1 takes part in pairs 0, 3 and 4.
    int index = 0;
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            PairRecord r;
            r.index = index++;
            r.i = i;
            r.j = j;
            r.x_name = names[i];
            r.y_name = names[j];
            if (i == 1 || j == 1) {
                // The status keeps its default here, and the tests below expect such a record to
                // be reported as skipped.
                r.reason = "pair " + std::to_string(r.index) + " (" + r.x_name + ", " + r.y_name +
                           "): skipped: item Const is left out (only one observed code (3))";
            } else {
                r.status = PairStatus::Done;
                // The same value in all three figures lets one set of expected lines serve the
                // median, mean and ML matrices.
                r.median = r.mean = r.ml_rho = 0.25;
                r.ml_status = "converged";
                r.converged = true;
                r.tuning_settled = true;
            }
            f.records.push_back(r);
        }
    }
    return f;
}

struct FigureCase {
    MatrixFigure figure;
    // Becomes the suffix of the test's name, so it must be unique among the cases and hold only
    // letters, digits or underscores.
    const char* name;
};

class ConstantItem : public ::testing::TestWithParam<FigureCase> {};

// Every matrix keeps the item's row and column, empty, its diagonal too: a
// 3x3 matrix beside a summary of four items would leave the user to guess
// which one went.
TEST_P(ConstantItem, KeepsAnEmptyRowAndColumnInEveryMatrix)
{
    const Fixture f = with_constant_item();
    const auto lines = lines_of(matrix_csv(f.table, f.records, GetParam().figure).substr(3));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], ",A,Const,B,C");
    EXPECT_EQ(lines[1], "A,1,,0.25,0.25");
    EXPECT_EQ(lines[2], "Const,,,,");
    EXPECT_EQ(lines[3], "B,0.25,,1,0.25");
    EXPECT_EQ(lines[4], "C,0.25,,0.25,1");
}

INSTANTIATE_TEST_SUITE_P(Figures, ConstantItem,
                         ::testing::Values(FigureCase{MatrixFigure::Median, "median"},
                                           FigureCase{MatrixFigure::Mean, "mean"},
                                           FigureCase{MatrixFigure::Ml, "ml"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The parametrised tests run as Figures/ConstantItem, with the prefix of their instantiation. This
// plain test is therefore a separate suite and does not clash with the fixture class of the same
// name.
TEST(ConstantItem, CountedAndNamedInPairsSummaryAndJson)
{
    const Fixture f = with_constant_item();
    const auto rows = lines_of(pairs_csv(f.records).substr(3));
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[1], "0,A,Const,skipped,0,,,,,,,,,,,,,,,,,,,,,"
                       "\"pair 0 (A, Const): skipped: item Const is left out (only one observed code (3))\"");
    EXPECT_THAT(rows[2], StartsWith("1,A,B,done,"));

    const MatrixSummary s = summarise_matrix(f.table, f.records);
    EXPECT_EQ(s.items, 4);
    EXPECT_EQ(s.items_skipped, 1);
    EXPECT_EQ(s.skipped, 3);
    // The summary holds positions in the items table; the text and the JSON below turn them into
    // names.
    EXPECT_EQ(s.eigen.left_out, (std::vector<int>{1}));
    const std::string text = summary_text(f.table, f.records, s);
    EXPECT_THAT(text, StartsWith("4 items (1 skipped), 1 respondent, 6 pairs: 3 estimated, 3 skipped, 0 refused.\n"));
    EXPECT_THAT(text, HasSubstr("over the 3 items whose pairs all have an estimate (left out: Const)"));

    const auto doc = nlohmann::json::parse(matrix_results_json(f.table, f.records, MatrixSettings{}, "q.csv"));
    ASSERT_EQ(doc["items"].size(), 4u);
    EXPECT_EQ(doc["items"][1]["skipped"], "only one observed code (3)");
    EXPECT_EQ(doc["items"][1]["K"], 0);
    EXPECT_TRUE(doc["items"][0]["skipped"].is_null());
    EXPECT_EQ(doc["summary"]["items_skipped"], 1);
    EXPECT_EQ(doc["summary"]["skipped"], 3);
    // All four rows are there, so a row number in the matrix is still a position in the items
    // list.
    EXPECT_EQ(doc["matrices"]["ml"].size(), 4u);
    EXPECT_TRUE(doc["matrices"]["median"][1][1].is_null());
    EXPECT_EQ(doc["eigenvalues"]["left_out"], nlohmann::json::array({"Const"}));
}

TEST(EigenCheck, KnownEigenvalues)
{
    // A 2x2 matrix with 1 on the diagonal and r beside it has eigenvalues 1 - r and 1 + r. With r
    // = 0.5 these are 0.5 and 1.5, expected in ascending order.
    const EigenCheck pd = eigen_check({{1, 0.5}, {0.5, 1}});
    ASSERT_EQ(pd.eigenvalues.size(), 2u);
    EXPECT_NEAR(pd.eigenvalues[0], 0.5, 1e-15);
    EXPECT_NEAR(pd.eigenvalues[1], 1.5, 1e-15);
    EXPECT_TRUE(pd.positive_definite);
    EXPECT_TRUE(pd.left_out.empty());

    // Pairwise values that no joint distribution has: eigenvalue 1 - 0.9 sqrt(2) - ... < 0.
    const EigenCheck bad = eigen_check({{1, 0.9, 0.9}, {0.9, 1, -0.9}, {0.9, -0.9, 1}});
    EXPECT_LT(bad.smallest, 0.0);
    // The vector (1, -1, -1) shows it: the first row gives 1 - 0.9 - 0.9 = -0.8, and the other two
    // give 0.8, which is -0.8 times -1.
    EXPECT_NEAR(bad.smallest, 1.0 - 1.8, 1e-12);  // eigenvalues of this matrix: -0.8, 1.9, 1.9
    EXPECT_FALSE(bad.positive_definite);
}

TEST(EigenCheck, PositiveDefiniteBeyondRoundingOnly)
{
    // A smallest eigenvalue within n * eps * the largest of 0 is rounding,
    // not evidence: such a matrix is as good as singular (a factor analysis
    // cannot invert it). The bound scales with the matrix.
    const double just_below_one = 1.0 - std::ldexp(1.0, -52);
    struct Case {
        const char* name;
        SquareMatrix m;
        bool positive_definite;
    };
    // The bound at work: in the second case the smallest eigenvalue is 2^-52 and the bound about 2
    // * 2^-52 * 2 = 2^-50, so it counts as rounding. In the last case 1e-9 stands far above a
    // bound near 9e-16. In the tiny one 0.5e-20 is compared with about 7e-36, where a fixed bound
    // would have rejected it.
    const Case cases[] = {
        {"ordinary", {{1, 0.5}, {0.5, 1}}, true},
        {"a correlation one ulp below 1", {{1, just_below_one}, {just_below_one, 1}}, false},
        {"an item twice", {{1, 0.3, 1}, {0.3, 1, 0.3}, {1, 0.3, 1}}, false},
        {"a tiny multiple of an ordinary one", {{1e-20, 0.5e-20}, {0.5e-20, 1e-20}}, true},
        {"nearly singular yet clear of rounding", {{1, 1 - 1e-9}, {1 - 1e-9, 1}}, true},
    };
    for (const Case& c : cases) {
        const EigenCheck e = eigen_check(c.m);
        EXPECT_EQ(e.positive_definite, c.positive_definite)
            << c.name << ": smallest " << e.smallest << ", tolerance " << e.tolerance;
        // A tolerance of zero would let a tiny positive rounding error pass as evidence of a
        // positive definite matrix.
        EXPECT_GT(e.tolerance, 0.0) << c.name;
    }
}

TEST(EigenCheck, ItemsWithMissingPairsLeftOutGreedily)
{
    // Item 3 misses pairs with 0 and 1, item 1 only with 3: item 3 goes, and
    // then nothing is missing.
    const SquareMatrix m = {{1, 0.3, 0.2, kNaN}, {0.3, 1, 0.1, kNaN}, {0.2, 0.1, 1, 0.4}, {kNaN, kNaN, 0.4, 1}};
    const EigenCheck c = eigen_check(m);
    EXPECT_EQ(c.left_out, (std::vector<int>{3}));
    // Positions in the full matrix, not in the reduced one, so that callers can look up the items'
    // names.
    EXPECT_EQ(c.items, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(c.eigenvalues.size(), 3u);
    // Two items only, their pair missing: one left out, no eigenvalue.
    const EigenCheck none = eigen_check({{1, kNaN}, {kNaN, 1}});
    // Both items miss one pair, and the tie goes against the later one.
    EXPECT_EQ(none.left_out, (std::vector<int>{1}));
    EXPECT_TRUE(none.eigenvalues.empty());
    // With no eigenvalue to report, smallest is NaN rather than 0, which could be read as a
    // singular matrix.
    EXPECT_TRUE(std::isnan(none.smallest));
    EXPECT_FALSE(none.positive_definite);
}

TEST(Summary, CountsFailuresAndEigenvalue)
{
    const Fixture f = three_items();
    const MatrixSummary s = summarise_matrix(f.table, f.records);
    EXPECT_EQ(s.items, 3);
    EXPECT_EQ(s.pairs, 3);
    EXPECT_EQ(s.done, 2);
    EXPECT_EQ(s.skipped, 1);
    EXPECT_EQ(s.refused, 0);
    // Holds the index of the pair, not its position among the done pairs.
    EXPECT_EQ(s.not_converged, (std::vector<int>{2}));
    // Pair 2 alone: the skipped pair has no ML estimate either, but is not counted here.
    EXPECT_EQ(s.ml_missing, 1);
    EXPECT_EQ(s.eigen.left_out, (std::vector<int>{2}));  // C misses its pair with 満足度; the later one goes
    const std::string text = summary_text(f.table, f.records, s);
    EXPECT_THAT(text, StartsWith("3 items, 500 respondents, 3 pairs: 2 estimated, 1 skipped, 0 refused.\n"));
    EXPECT_THAT(text, HasSubstr("1 of 2 estimated pairs fails the rule R-hat < 1.01 and ESS >= 400"));
    // The name appears as it is, without the doubled quotes of the CSV files, and R-hat is padded
    // to three decimals.
    EXPECT_THAT(text, HasSubstr("\n  pair 2 (B, \"2\", C): R-hat 1.050 (rho), ESS 900 (Cy[0])\n"));
    EXPECT_THAT(text, HasSubstr("No ML estimate for 1 pair (on the boundary"));
    EXPECT_THAT(text, HasSubstr("By rho alone, 0 pairs fail the rule.\n"));
    // Without C the matrix is 2x2 with a median of 0.3, so the smallest eigenvalue is 1 - 0.3 =
    // 0.7.
    EXPECT_THAT(text, HasSubstr("Smallest eigenvalue of the posterior-median matrix over the 2 items whose pairs all "
                                "have an estimate (left out: C): 0.7.\n"));
    EXPECT_THAT(text, Not(HasSubstr("not positive definite")));
    EXPECT_EQ(s.nan_cells, 0);
    EXPECT_THAT(text, Not(HasSubstr("NaN")));

    // A pair whose cells came out NaN is counted, whatever else it warns of.
    Fixture n = f;
    n.records[0].warnings = {"the adaptive stage did not settle", polychoric::nan_cells_warning(3)};
    const MatrixSummary ns = summarise_matrix(n.table, n.records);
    // The count is of pairs, not cells: the warning speaks of 3 cells, yet this is one pair.
    EXPECT_EQ(ns.nan_cells, 1);
    EXPECT_THAT(summary_text(n.table, n.records, ns),
                HasSubstr("1 pair had cell probabilities that came out not a number (NaN)"));

    Fixture g = f;
    // With this pair done no item is left out. The medians 0.9, 0.9 and -0.9 then form the matrix
    // from the eigenvalue test above, whose smallest eigenvalue is -0.8.
    g.records[1].status = PairStatus::Done;
    g.records[1].median = 0.9;
    g.records[1].converged = true;
    g.records[2].median = -0.9;
    g.records[0].median = 0.9;
    const std::string bad = summary_text(g.table, g.records, summarise_matrix(g.table, g.records));
    EXPECT_THAT(bad, HasSubstr("Smallest eigenvalue of the posterior-median matrix: -0.8.\n"));
    EXPECT_THAT(bad, HasSubstr("Warning: the matrix is not positive definite"));

    // The quadrature's walk, now with its note, is the walk asked for, not
    // the walk in place of the independence sampler.
    Fixture q = f;
    for (PairRecord& r : q.records) {
        r.sampler = "walk";
        r.sampler_note = polychoric::kQuadratureWalkNote;
    }
    const MatrixSummary qs = summarise_matrix(q.table, q.records);
    // The loop marks all three records, but the skipped one was never sampled and does not count.
    EXPECT_EQ(qs.walk, 2);
    EXPECT_EQ(qs.walk_fallback, 0);
}

// How the pairs were sampled: the walk after a proposal that accepted too
// little is counted apart from the walk for want of any approximation, and
// the line reads as before when there is none.
TEST(Summary, SamplersOfThePairs)
{
    Fixture f = three_items();
    f.records[0].sampler = "independence";
    f.records[0].sampler_note = "proposal from the ML fit";
    f.records[2].sampler = "walk";
    f.records[2].sampler_note = "the walk: no usable approximation for the independence sampler (ML boundary)";
    const std::string before = summary_text(f.table, f.records, summarise_matrix(f.table, f.records));
    EXPECT_THAT(before, HasSubstr("Sampler: independence proposals from the ML fit in 1 pairs, from the adaptive "
                                  "stage's draws in 0 (ML not usable), the walk in 1 (no usable approximation; see "
                                  "pairs.csv).\n"));
    // Only the note changes and the sampler stays "walk", so the move from one group to the other
    // below rests on the note's text.
    f.records[2].sampler_note = polychoric::low_acceptance_note("proposal from the ML fit", 3, 2000, 0.02, 500);
    const MatrixSummary s = summarise_matrix(f.table, f.records);
    EXPECT_EQ(s.walk_low_acceptance, 1);
    EXPECT_EQ(s.walk_fallback, 0);
    EXPECT_THAT(summary_text(f.table, f.records, s),
                HasSubstr("the walk in 0 (no usable approximation) and in 1 (a proposal that accepted too little; "
                          "see pairs.csv).\n"));
    // The numbers are those passed above: 3 of 2000 is 0.15%, and the limit of 0.02 is printed as
    // 2%.
    EXPECT_EQ(f.records[2].sampler_note,
              "the walk: the proposal from the ML fit accepted 3 of 2000 whole-vector proposals in the chains' first "
              "500 iterations, below 2%: it does not fit the posterior");

    // A polyserial or Pearson pair counts by its sampler as a table's pair
    // does; only those that walked are named as walking through their model.
    f.records[0].kind = "polyserial";
    // This record still has its low-acceptance note, but the kind takes precedence: it moves to
    // model_walk and walk_low_acceptance falls to 0. The one polychoric pair in the text is the
    // skipped one, so the count by kind covers skipped pairs too.
    f.records[2].kind = "pearson";
    const MatrixSummary mixed = summarise_matrix(f.table, f.records);
    EXPECT_EQ(mixed.independence_ml, 1);
    EXPECT_EQ(mixed.model_walk, 1);
    EXPECT_EQ(mixed.walk_low_acceptance, 0);
    EXPECT_THAT(summary_text(f.table, f.records, mixed),
                HasSubstr("Pairs by kind: 1 polychoric, 1 polyserial, 1 Pearson (the kind column of pairs.csv); the "
                          "walk through their model sampled 1 polyserial or Pearson pair.\nSampler: independence "
                          "proposals from the ML fit in 1 pairs"));
}

TEST(ResultsJson, EverythingWithCategoryMaps)
{
    const Fixture f = three_items();
    MatrixSettings settings;
    // The path passed here differs from the table's own "q.csv", which shows that the JSON reports
    // the argument.
    const auto doc = nlohmann::json::parse(matrix_results_json(f.table, f.records, settings, "/data/q.csv"));
    EXPECT_EQ(doc["input"]["file"], "/data/q.csv");
    EXPECT_EQ(doc["settings"]["cells"], "closed-form");
    EXPECT_EQ(doc["settings"]["chains"], 4);
    EXPECT_EQ(doc["settings"]["iterations"], 3000);
    EXPECT_THAT(doc["settings"]["streams"].get<std::string>(), HasSubstr("whatever the number of threads"));
    ASSERT_EQ(doc["items"].size(), 3u);
    EXPECT_EQ(doc["items"][0]["name"], "満足度");
    EXPECT_EQ(doc["items"][0]["categories"][2]["code"], 4);
    EXPECT_EQ(doc["items"][0]["categories"][2]["category"], 3);
    ASSERT_EQ(doc["pairs"].size(), 3u);
    // Exact equality is meant: the number must survive being written and parsed without losing a
    // bit.
    EXPECT_EQ(doc["pairs"][0]["rho"]["median"].get<double>(), f.records[0].median);
    EXPECT_EQ(doc["pairs"][0]["ml"]["test"]["df"], 3);
    // A skipped pair has null for the whole rho object. A done pair without an ML estimate keeps
    // its ml object and has null only for the figure inside.
    EXPECT_TRUE(doc["pairs"][1]["rho"].is_null());
    EXPECT_EQ(doc["pairs"][1]["status"], "skipped");
    EXPECT_TRUE(doc["pairs"][2]["ml"]["rho"].is_null());
    EXPECT_TRUE(doc["matrices"]["median"][0][2].is_null());
    EXPECT_EQ(doc["matrices"]["median"][1][2], -0.5);
    EXPECT_EQ(doc["summary"]["not_converged"], nlohmann::json::array({2}));
    EXPECT_EQ(doc["eigenvalues"]["left_out"], nlohmann::json::array({"C"}));
    EXPECT_EQ(doc["eigenvalues"]["values"].size(), 2u);

    // The records still carry ML figures, so it is the setting alone that removes the ML matrix
    // from the JSON and its file from the list of names.
    settings.run.ml = false;
    const auto no_ml = nlohmann::json::parse(matrix_results_json(f.table, f.records, settings, "q.csv"));
    EXPECT_FALSE(no_ml["matrices"].contains("ml"));
    EXPECT_EQ(matrix_file_names(settings),
              (std::vector<std::string>{"matrix.csv", "matrix_mean.csv", "matrix_repaired.csv", "pairs.csv",
                                        "results.json"}));
}

TEST(Outputs, SameBytesFromRecordsReadBackFromTheirLines)
{
    const Fixture f = three_items();
    std::vector<PairRecord> back;
    for (const PairRecord& r : f.records) {
        // Comparing the files built from these records, instead of the fields, also covers missing
        // figures: two NaN fields would compare unequal though both print the same.
        back.push_back(from_line(to_line(r)));
    }
    const MatrixSettings settings;
    const auto a = matrix_files(f.table, f.records, settings, "q.csv");
    const auto b = matrix_files(f.table, back, settings, "q.csv");
    ASSERT_EQ(a.size(), 5u);
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].name, b[k].name);
        EXPECT_EQ(a[k].bytes, b[k].bytes) << a[k].name;
    }
}

TEST(Outputs, RecordsThatDoNotFitTheItemsAreRefused)
{
    Fixture f = three_items();
    // Three items need 3 * 2 / 2 = 3 records, and now there are two.
    f.records.pop_back();
    EXPECT_THROW(matrix_csv(f.table, f.records, MatrixFigure::Median), std::invalid_argument);
    f = three_items();
    // The count is right this time, but pair (0,2) stands where (0,1) belongs. Without a check its
    // figure would land in the wrong cell.
    std::swap(f.records[0], f.records[1]);
    EXPECT_THROW(matrix_csv(f.table, f.records, MatrixFigure::Mean), std::invalid_argument);
}

class OutputFolder : public test_files::ScratchDir {};

TEST_F(OutputFolder, MadeWhenMissingRefusedWhenAFile)
{
    const auto nested = dir / "a" / "b";
    // Neither "a" nor "b" exists yet, so the missing parent has to be made as well.
    prepare_output_folder(nested.string(), {"matrix.csv"}, {});
    EXPECT_TRUE(std::filesystem::is_directory(nested));

    test_files::write_bytes(dir / "file", "x");
    try {
        prepare_output_folder((dir / "file").string(), {"matrix.csv"}, {});
        FAIL() << "a file taken as the output folder";
    } catch (const polychoric::io::FileError& e) {
        EXPECT_THAT(e.what(), HasSubstr("not a folder"));
    }
    // the items file inside the folder under an output's name
    test_files::write_bytes(nested / "pairs.csv", "items");
    // The third argument lists the input files. One of them is also an output's name in this
    // folder, and writing the results would overwrite the user's items.
    EXPECT_THROW(prepare_output_folder(nested.string(), {"matrix.csv", "pairs.csv"}, {(nested / "pairs.csv").string()}),
                 polychoric::io::FileError);
}

}  // namespace
