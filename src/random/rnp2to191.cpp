/*
 * Steps two recurrences held in s1 and s2, jumps them ahead by powers of two, and shapes the
 * uniforms into normal, gamma and beta variates. A step is linear, so a jump multiplies the three
 * live values by a matrix power, usually read from a table built once. Rejection loops make the
 * number of steps per variate vary, so streams need wide spacing by jumps.
 */
#include "random/rnp2to191.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "numerics/number_format.hpp"
#include "numerics/sort_correlation.hpp"

namespace rnp2to191 {

namespace {

using Mat3 = std::int64_t[3][3];

// A := A^(2^j) modulo m, by j squarings, each entry summed over k = 0, 1, 2.
void square_j_times(Mat3& A, int j, std::int64_t m)
{
    for (int n = 0; n < j; ++n) {
        // P is separate because A is still being read while its square is formed.
        Mat3 P;
        for (int r = 0; r < 3; ++r) {
            for (int q = 0; q < 3; ++q) {
                std::int64_t acc = 0;
                for (int k = 0; k < 3; ++k) {
                    acc = RNP2to191::DivModP(RNP2to191::MultDivModP(A[r][k], A[k][q], m) + acc, m);
                }
                P[r][q] = acc;
            }
        }
        for (int r = 0; r < 3; ++r) {
            for (int q = 0; q < 3; ++q) {
                A[r][q] = P[r][q];
            }
        }
    }
}

// (s[0], s[1], s[2]) := (s[0], s[1], s[2]) * A modulo m, a row vector times A.
void apply(std::int64_t* s, const Mat3& A, std::int64_t m)
{
    // Copied first, since s[q] is overwritten while later columns still need the old values.
    const std::int64_t w0 = s[0];
    const std::int64_t w1 = s[1];
    const std::int64_t w2 = s[2];
    for (int q = 0; q < 3; ++q) {
        s[q] = RNP2to191::MultDivModP(w0, A[0][q], m);
        s[q] = RNP2to191::DivModP(RNP2to191::MultDivModP(w1, A[1][q], m) + s[q], m);
        s[q] = RNP2to191::DivModP(RNP2to191::MultDivModP(w2, A[2][q], m) + s[q], m);
    }
}

}  // namespace

RNP2to191::RNP2to191()
{
    SetCoeff();
    s1[2] = 1;
    s1[1] = 2;
    s1[0] = 3;
    s1[3] = 0;
    s2[2] = 4;
    s2[1] = 5;
    s2[0] = 6;
    s2[3] = 0;
}

void RNP2to191::SetCoeff()
{
    m1 = 4294967087;
    m2 = 4294944443;
    // norm is 1 / (m1 + 1) and uni_max is m1 / (m1 + 1), so uni treats a zero combination as m1.
    norm = 2.328306549295728e-10;
    uni_max = 0.9999999997671694;
}

std::int64_t RNP2to191::MultDivModP(std::int64_t A, std::int64_t B, std::int64_t M)
{
    constexpr std::int64_t two31 = 2147483648;
    constexpr std::int64_t two62 = 4611686018427387904;
    // With operands below 2^32 each high part is 0 or 1: 2^31 + 5 splits into 1 and 5. The partial
    // products then stay at or below 2^62, inside the signed range.
    const std::int64_t Ah = A / two31;
    const std::int64_t Al = A % two31;
    const std::int64_t Bh = B / two31;
    const std::int64_t Bl = B % two31;
    const std::int64_t t_hh = (Bh * Ah * two62) % M;
    const std::int64_t t_hl = DivModP(Bh * Al * two31, M);
    const std::int64_t t_lh = DivModP(Bl * Ah * two31, M);
    const std::int64_t t_ll = DivModP(Bl * Al, M);
    return DivModP(t_ll + t_lh + t_hl + t_hh, M);
}

namespace {

// The two components' transition matrices raised to 2^j for j < kJumps, each
// from the one before by one squaring: a jump of 2^(100 + b) steps (a set bit
// b of a stream number) then costs a product, not 100 + b squarings (the
// jumps to a matrix's last pairs took a fortieth of each pair's time). The
// matrices are exact integers, so every jump lands on the same state as the
// squarings done on the spot.
constexpr int kJumps = 192;
constexpr std::int64_t kM1 = 4294967087;  // SetCoeff's moduli
constexpr std::int64_t kM2 = 4294944443;
struct JumpTable {
    std::int64_t A1[kJumps][3][3];
    std::int64_t A2[kJumps][3][3];
};

const JumpTable& jump_table()
{
    static const JumpTable table = [] {
        JumpTable t{};
        // Column 0 is the recurrence; columns 1 and 2 shift the older values along. The negative
        // coefficient enters as kM1 - 810728 because MultDivModP needs non-negative operands.
        Mat3 A1 = {{0, 1, 0}, {1403580, 0, 1}, {kM1 - 810728, 0, 0}};
        Mat3 A2 = {{527612, 1, 0}, {0, 0, 1}, {kM2 - 1370589, 0, 0}};
        // Entry 0 is a single step; entry 3, after three squarings, is eight steps.
        for (int j = 0; j < kJumps; ++j) {
            if (j > 0) {
                square_j_times(A1, 1, kM1);
                square_j_times(A2, 1, kM2);
            }
            std::memcpy(t.A1[j], A1, sizeof A1);
            std::memcpy(t.A2[j], A2, sizeof A2);
        }
        return t;
    }();
    return table;
}

}  // namespace

void RNP2to191::Jump2toj(int j)
{
    if (j < 1) {
        return;
    }
    // The moduli are public members, and the table holds for these two values alone.
    if (j < kJumps && m1 == kM1 && m2 == kM2) {
        apply(s1, jump_table().A1[j], m1);
        apply(s2, jump_table().A2[j], m2);
        return;
    }
    Mat3 A1 = {{0, 1, 0}, {1403580, 0, 1}, {m1 - 810728, 0, 0}};
    square_j_times(A1, j, m1);
    apply(s1, A1, m1);

    Mat3 A2 = {{527612, 1, 0}, {0, 0, 1}, {m2 - 1370589, 0, 0}};
    square_j_times(A2, j, m2);
    apply(s2, A2, m2);
}

void RNP2to191::polar(double& u1, double& u2, double& f)
{
    // Points on or outside the unit circle are redrawn, as is the centre, where the logarithm and
    // the division would fail: about 1.27 rounds on average.
    double rsq;
    do {
        u1 = 2.0 * uni() - 1.0;
        u2 = 2.0 * uni() - 1.0;
        rsq = u2 * u2 + u1 * u1;
    } while (rsq >= 1.0 || rsq <= 0.0);
    f = std::sqrt((std::log(rsq) * (-2.0)) / rsq);
}

double RNP2to191::normal()
{
    double u1;
    double u2;
    double f;
    polar(u1, u2, f);
    return f * u1;
}

void RNP2to191::normalPair(double& n1, double& n2)
{
    double u1;
    double u2;
    double f;
    polar(u1, u2, f);
    n1 = f * u1;
    n2 = f * u2;
}

void RNP2to191::normalPair_r(double& n1, double& n2, double r)
{
    double z1;
    double z2;
    normalPair(z1, z2);
    n1 = z1;
    // The variance stays 1 because r^2 + (1 - r^2) = 1: r = 0.6 gives 0.6 z1 + 0.8 z2. Needs |r|
    // <= 1, otherwise the root is NaN.
    n2 = std::sqrt(1.0 - cmmn::sqr(r)) * z2 + z1 * r;
}

double RNP2to191::gamma(double a, double b)
{
    if (a <= 0.0 || b <= 0.0) {
        throw std::invalid_argument("Invalid parameter value error...a = " + cmmn::format_general(a) +
                                    "   b = " + cmmn::format_general(b));
    }
    if (a > 1.0) {
        // Cheng and Feast (1979), ratio of uniforms, algorithm GKM1.
        const double c1 = a - 1.0 / (6.0 * a);
        const double c0 = a - 1.0;
        for (;;) {
            const double U = uni();
            const double V = uni();
            const double W = (c1 * U) / (c0 * V);
            // Accepts without logarithms: since log x <= x - 1, whatever passes here also passes
            // the exact test below.
            if ((2.0 * (V - 1.0)) / c0 + W + 1.0 / W <= 2.0) {
                return (c0 * b) * W;
            }
            if ((2.0 * std::log(V)) / c0 - std::log(W) + W <= 1.0) {
                return (c0 * b) * W;
            }
        }
    }
    if (a < 1.0) {
        // Best (1983), rejection algorithm RGS.
        const double t = 0.07 + 0.75 * std::sqrt(1.0 - a);
        const double q = 1.0 + (std::exp(-t) * a) / t;
        for (;;) {
            const double U = uni();
            const double V = uni();
            const double P = q * U;
            // P up to 1 picks the power-law piece, with X <= t; a larger P picks the exponential
            // tail, with X > t. In both, the first test is a cheap bound that implies the second,
            // exact one.
            if (P <= 1.0) {
                const double X = t * std::pow(P, 1.0 / a);
                if (V <= (2.0 - X) / (X + 2.0)) {
                    return X * b;
                }
                if (V <= std::exp(-X)) {
                    return X * b;
                }
            } else {
                const double X = -std::log((t * (q - P)) / a);
                const double Y = X / t;
                if (((1.0 - a) * Y + a) * V <= 1.0) {
                    return X * b;
                }
                if (V <= std::pow(Y, a - 1.0)) {
                    return X * b;
                }
            }
        }
    }
    // Shape exactly 1 is the exponential, by inversion; uni never returns 0, so the logarithm is
    // finite.
    return -(std::log(uni()) * b);
}

double RNP2to191::beta(double a, double b)
{
    // Separate statements fix which gamma draws from the stream first; inside one expression the
    // order would be unspecified.
    const double x = gamma(a, 1.0);
    const double y = gamma(b, 1.0);
    return x / (y + x);
}

}  // namespace rnp2to191
