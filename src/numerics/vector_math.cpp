#include "numerics/vector_math.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace cmmn {

namespace {

// Cody's coefficients: erf on |y| <= 0.46875 (A, B), erfc(y) exp(y^2) on
// 0.46875 < y <= 4 (C, D) and beyond 4 in 1 / y^2 (P, Q).
constexpr double kA[5] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                          3.20937758913846947e03, 1.85777706184603153e-1};
constexpr double kB[4] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                          2.84423683343917062e03};
constexpr double kC[9] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                          2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                          2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr double kD[8] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                          1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                          3.43936767414372164e03, 1.23033935480374942e03};
constexpr double kP[6] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                          1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr double kQ[5] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                          6.05183413124413191e-2, 2.33520497626869185e-3};
constexpr double kInvSqrtPi = 5.6418958354775628695e-1;
constexpr double kMinusInvSqrt2 = -0.70710678118654752440;

// exp's reduction: ln 2 as kLn2Hi + kLn2Lo, kLn2Hi with 16 significant bits
// so that k kLn2Hi is exact for |k| < 2^37.
constexpr double kLog2e = 1.4426950408889634074;
constexpr double kLn2Hi = 6.93145751953125e-1;
constexpr double kLn2Lo = 1.42860682030941723212e-6;
// 1.5 2^52: added to a number below 2^51 in magnitude, it rounds it to an
// integer, which the sum's low bits then hold.
constexpr double kRound = 6755399441055744.0;
// 2^27 + 1: Veltkamp's split of a double into two of 26 bits.
constexpr double kSplit = 134217729.0;

// log's: ln 2 as kLogLn2Hi + kLogLn2Lo, kLogLn2Hi with 32 significant bits
// (e kLogLn2Hi is exact for every exponent e), and the series of
// log(1 + f) = 2 atanh(s) beyond its first term, 2 / (2k + 1) for k = 1..10.
constexpr double kLogLn2Hi = 6.93147180369123816490e-01;
constexpr double kLogLn2Lo = 1.90821492927058770002e-10;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kTwoPow54 = 18014398509481984.0;
constexpr double kMinNormal = 2.2250738585072014e-308;

template <int W>
struct Lanes {
    typedef double D __attribute__((vector_size(8 * W)));
    typedef std::int64_t I __attribute__((vector_size(8 * W)));
};

// c[0] x^(N-1) + ... + c[N-1] by Horner's rule: (c[0] x + c[1]) x + ...
template <class D, std::size_t N>
[[gnu::always_inline]] inline D horner(const D& x, const double (&c)[N])
{
    D q = x * c[0] + c[1];
    for (std::size_t i = 2; i < N; ++i) {
        q = q * x + c[i];
    }
    return q;
}

// exp(r)'s Taylor coefficients from 1 / 13! down to 1 / 1!.
constexpr double kExpTaylor[13] = {1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0,
                                   1.0 / 362880.0,     1.0 / 40320.0,     1.0 / 5040.0,     1.0 / 720.0,
                                   1.0 / 120.0,        1.0 / 24.0,        1.0 / 6.0,        0.5,
                                   1.0};
// log's series of atanh: 2 / 21 down to 2 / 3.
constexpr double kAtanhSeries[10] = {2.0 / 21.0, 2.0 / 19.0, 2.0 / 17.0, 2.0 / 15.0, 2.0 / 13.0,
                                     2.0 / 11.0, 2.0 / 9.0,  2.0 / 7.0,  2.0 / 5.0,  2.0 / 3.0};

// W doubles from memory into lanes.
template <int W>
[[gnu::always_inline]] inline typename Lanes<W>::D load(const double* p)
{
    typename Lanes<W>::D x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// Whether some lane of the mask is set.
template <class I>
[[gnu::always_inline]] inline bool any(const I& m)
{
    std::int64_t r = 0;
    for (std::size_t i = 0; i < sizeof(I) / sizeof(std::int64_t); ++i) {
        r |= m[i];
    }
    return r != 0;
}

// exp(x), x not NaN: u = x held to [-760, 710], k = round(u / ln 2),
// r = u - k ln 2 (|r| <= 0.35), exp(r) by its Taylor polynomial to r^13 (the
// next term is below 4.3e-18), times 2^k in two factors so that a subnormal
// result rounds once. Below 2^-1100 it is 0, above 2^1024 infinite.
template <int W>
[[gnu::always_inline]] inline typename Lanes<W>::D exp_lanes(const typename Lanes<W>::D& x)
{
    using D = typename Lanes<W>::D;
    using I = typename Lanes<W>::I;
    const D held = x > -760.0 ? x : D{} - 760.0;
    const D u = held < 710.0 ? held : D{} + 710.0;
    const D s = u * kLog2e + kRound;
    const D k = s - kRound;
    const D r = (u - k * kLn2Hi) - k * kLn2Lo;
    const D p = horner(r, kExpTaylor) * r + 1.0;
    I ks;
    I round_bits;
    const D round_vec = D{} + kRound;
    std::memcpy(&ks, &s, sizeof ks);
    std::memcpy(&round_bits, &round_vec, sizeof round_bits);
    ks -= round_bits;  // k as an integer, -1097 <= k <= 1025
    const I k1 = ks >> 1;
    const I k2 = ks - k1;
    const I e1 = (k1 + 1023) << 52;
    const I e2 = (k2 + 1023) << 52;
    D f1;
    D f2;
    std::memcpy(&f1, &e1, sizeof f1);
    std::memcpy(&f2, &e2, sizeof f2);
    return (p * f1) * f2;
}

// Phi at W arguments. Each regime is computed where some lane needs it and
// the lanes take theirs: over sorted arguments a block is almost always of
// one regime.
template <int W>
[[gnu::always_inline]] inline void phi_block(const double* x_in, double* out)
{
    using D = typename Lanes<W>::D;
    using I = typename Lanes<W>::I;
    const D x = load<W>(x_in);
    const D y = x * kMinusInvSqrt2;  // Phi(x) = erfc(y) / 2
    const D a = y < 0.0 ? -y : y;
    const I small = a <= 0.46875;
    const I large = a > 4.0;
    const I middle = ~(small | large);

    D erfc_y = D{};
    if (any(small)) {
        // erfc(y) = 1 - erf(y).
        const D z = y * y;
        D num = z * kA[4];
        D den = z;
        for (int i = 0; i < 3; ++i) {
            num = (num + kA[i]) * z;
            den = (den + kB[i]) * z;
        }
        const D erf = y * (num + kA[3]) / (den + kB[3]);
        erfc_y = 1.0 - erf;
    }
    if (any(middle | large)) {
        // erfc(a) = exp(-a^2) erfcx(a), for a > 0.46875 (lanes of the small
        // regime compute something and leave it).
        const D ac = a < 40.0 ? a : D{} + 40.0;
        D erfcx = D{};
        if (any(middle)) {
            D num = ac * kC[8];
            D den = ac;
            for (int i = 0; i < 7; ++i) {
                num = (num + kC[i]) * ac;
                den = (den + kD[i]) * ac;
            }
            erfcx = (num + kC[7]) / (den + kD[7]);
        }
        if (any(large)) {
            // Cody's z R(z) / S(z) in z = 1 / w, w = a^2, with its numerator
            // and denominator times w^5: n(w) / (w d(w)), one division in all.
            const D w = ac * ac;
            D n = w * kP[4] + kP[3];
            D d = w * kQ[4] + kQ[3];
            n = n * w + kP[2];
            d = d * w + kQ[2];
            n = n * w + kP[1];
            d = d * w + kQ[1];
            n = n * w + kP[0];
            d = d * w + kQ[0];
            n = n * w + kP[5];
            d = d * w + 1.0;
            const D wd = w * d;
            const D far = (wd * kInvSqrtPi - n) / (ac * wd);
            erfcx = large ? far : erfcx;
        }
        // a^2 = hi + lo exactly; exp(-hi - lo) = exp(-hi) (1 - lo) to
        // 1e-27, as |lo| <= 2^-53 hi.
        const D hi = ac * ac;
        const D c = ac * kSplit;
        const D ah = c - (c - ac);
        const D al = ac - ah;
        const D lo = ((ah * ah - hi) + 2.0 * ah * al) + al * al;
        const D tail = exp_lanes<W>(-hi) * (1.0 - lo) * erfcx;
        const D signed_tail = y < 0.0 ? 2.0 - tail : tail;
        erfc_y = small ? erfc_y : signed_tail;
    }
    D phi = erfc_y * 0.5;
    phi = x == x ? phi : x;  // NaN stays NaN
    std::memcpy(out, &phi, sizeof phi);
}

// log at W arguments.
template <int W>
[[gnu::always_inline]] inline void log_block(const double* x_in, double* out)
{
    using D = typename Lanes<W>::D;
    using I = typename Lanes<W>::I;
    const D x = load<W>(x_in);
    // Subnormal numbers as normal ones times 2^-54.
    const I tiny = x < kMinNormal;
    const D xs = tiny ? x * kTwoPow54 : x;
    I bits;
    std::memcpy(&bits, &xs, sizeof bits);
    I e = ((bits >> 52) & 0x7FF) - (tiny ? I{} + (1023 + 54) : I{} + 1023);
    const I mbits = (bits & 0x000FFFFFFFFFFFFFLL) | 0x3FF0000000000000LL;
    D m;
    std::memcpy(&m, &mbits, sizeof m);
    const I high = m > kSqrt2;
    m = high ? m * 0.5 : m;
    e = high ? e + 1 : e;
    const D f = m - 1.0;
    const D s = f / (2.0 + f);
    const D z = s * s;
    const D R = horner(z, kAtanhSeries) * z;
    const D hfsq = 0.5 * f * f;
    // e as a double: added to the bits of 1.5 2^52, it is that number plus e.
    const D round_vec = D{} + kRound;
    I round_bits;
    std::memcpy(&round_bits, &round_vec, sizeof round_bits);
    const I kbits = round_bits + e;
    D k;
    std::memcpy(&k, &kbits, sizeof k);
    k -= kRound;
    D r = k * kLogLn2Hi - ((hfsq - (s * (hfsq + R) + k * kLogLn2Lo)) - f);
    constexpr double inf = __builtin_inf();
    r = x == 0.0 ? D{} - inf : r;
    r = x == inf ? D{} + inf : r;
    r = x < 0.0 || x != x ? D{} + __builtin_nan("") : r;
    std::memcpy(out, &r, sizeof r);
}

struct Phi {
    template <int W>
    [[gnu::always_inline]] static void block(const double* x, double* out) { phi_block<W>(x, out); }
};
struct Log {
    template <int W>
    [[gnu::always_inline]] static void block(const double* x, double* out) { log_block<W>(x, out); }
};
struct Exp {
    template <int W>
    [[gnu::always_inline]] static void block(const double* x_in, double* out)
    {
        const typename Lanes<W>::D x = load<W>(x_in);
        typename Lanes<W>::D e = exp_lanes<W>(x);
        e = x == x ? e : x;  // NaN stays NaN
        std::memcpy(out, &e, sizeof e);
    }
};

// The kernel over an array, W at a time, the last few in narrower blocks
// (which do the same operations in each lane): no padding, no copies.
template <class K, int W>
[[gnu::always_inline]] inline void over(const double* x, double* out, std::size_t n)
{
    std::size_t i = 0;
    for (; i + W <= n; i += W) {
        K::template block<W>(x + i, out + i);
    }
    if constexpr (W > 4) {
        if (i + 4 <= n) {
            K::template block<4>(x + i, out + i);
            i += 4;
        }
    }
    if constexpr (W > 2) {
        if (i + 2 <= n) {
            K::template block<2>(x + i, out + i);
            i += 2;
        }
    }
    if (i < n) {
        K::template block<1>(x + i, out + i);
    }
}

template <class K>
void over_2(const double* x, double* out, std::size_t n)
{
    over<K, 2>(x, out, n);
}

template <class K>
[[gnu::target("avx2")]] void over_4(const double* x, double* out, std::size_t n)
{
    over<K, 4>(x, out, n);
}

template <class K>
[[gnu::target("avx512f")]] void over_8(const double* x, double* out, std::size_t n)
{
    over<K, 8>(x, out, n);
}

using Batch = void (*)(const double*, double*, std::size_t);

// The widest lanes this processor runs.
int widest()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) {
        return 8;
    }
    return __builtin_cpu_supports("avx2") ? 4 : 2;
}

template <class K>
Batch batch_in(int width)
{
    return width == 8 ? over_8<K> : width == 4 ? over_4<K> : over_2<K>;
}

// The kernel at one value: the same operations as in each lane of a batch.
template <class K>
double one(double x)
{
    double out;
    K::template block<1>(&x, &out);
    return out;
}

}  // namespace

void normal_cdf_batch(const double* x, double* out, std::size_t n)
{
    static const Batch batch = batch_in<Phi>(widest());
    batch(x, out, n);
}

double normal_cdf(double x) { return one<Phi>(x); }

void log_batch(const double* x, double* out, std::size_t n)
{
    // Four lanes where there are more: eight were slower on the processors
    // measured (bench/model_bench, BM_Log), whose 512-bit units take two
    // steps per operation.
    static const Batch batch = batch_in<Log>(std::min(widest(), 4));
    batch(x, out, n);
}

double log_of(double x) { return one<Log>(x); }

void exp_batch(const double* x, double* out, std::size_t n)
{
    static const Batch batch = batch_in<Exp>(widest());
    batch(x, out, n);
}

double exp_of(double x) { return one<Exp>(x); }

std::vector<int> lane_widths()
{
    const int w = widest();
    std::vector<int> out{2};
    if (w >= 4) {
        out.push_back(4);
    }
    if (w >= 8) {
        out.push_back(8);
    }
    return out;
}

void normal_cdf_batch_in(int width, const double* x, double* out, std::size_t n) { batch_in<Phi>(width)(x, out, n); }

void log_batch_in(int width, const double* x, double* out, std::size_t n) { batch_in<Log>(width)(x, out, n); }

void exp_batch_in(int width, const double* x, double* out, std::size_t n) { batch_in<Exp>(width)(x, out, n); }

}  // namespace cmmn
