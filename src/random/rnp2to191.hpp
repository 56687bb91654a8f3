// L'Ecuyer's combined multiple-recursive generator MRG32k3a (period about
// 2^191) in signed 64-bit arithmetic, with jump-ahead by 2^j steps.
//
// P. L'Ecuyer, "Good parameters and implementations for combined multiple
// recursive random number generators", Operations Research 47(1), 1999.
// Streams are made by jumping whole blocks of 2^100 steps from the one fixed
// seed, so a run never depends on the clock.
#pragma once

#include <cstdint>

namespace rnp2to191 {

class RNP2to191 {
public:
    // s[0] newest, s[1], s[2] oldest live value; s[3] takes the value dropped by a step.
    std::int64_t s1[4];
    std::int64_t s2[4];
    std::int64_t m1;
    std::int64_t m2;
    double norm;
    double uni_max;

    RNP2to191();

    void SetCoeff();

    // Uniform in (0, 1): never 0, never 1 (a zero combination gives uni_max).
    double uni()
    {
        s1[3] = s1[2];
        s1[2] = s1[1];
        s1[1] = s1[0];
        s2[3] = s2[2];
        s2[2] = s2[1];
        s2[1] = s2[0];
        const std::int64_t p1 = DivModP(1403580 * s1[2] - 810728 * s1[3], m1);
        s1[0] = p1;
        const std::int64_t p2 = DivModP(527612 * s2[1] - 1370589 * s2[3], m2);
        s2[0] = p2;
        const std::int64_t z = DivModP(p1 - p2, m1);
        if (z > 0) {
            return static_cast<double>(z) * norm;
        }
        return uni_max;
    }

    // Non-negative residue of a modulo m (m > 0).
    static std::int64_t DivModP(std::int64_t a, std::int64_t m)
    {
        std::int64_t r = a % m;
        if (r < 0) {
            r = r + m;
        }
        return r;
    }

    // (A * B) mod M for 0 <= A, B < 2^32 and 0 < M < 2^32, without overflow.
    static std::int64_t MultDivModP(std::int64_t A, std::int64_t B, std::int64_t M);

    // Advances both components by 2^j steps; j < 1 does nothing.
    void Jump2toj(int j);

    // Variates, each built only from uni() calls in a fixed order.
    double normal();
    double normalMS(double m, double s) { return normal() * s + m; }
    void normalPair(double& n1, double& n2);
    void normalPair_r(double& n1, double& n2, double r);
    double gamma(double a, double b);  // shape a, scale b; throws std::invalid_argument
    double beta(double a, double b);

private:
    // Marsaglia's polar method: f*u1 and f*u2 are two independent normals.
    void polar(double& u1, double& u2, double& f);
};

}  // namespace rnp2to191
