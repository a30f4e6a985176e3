/*
 * Holds the exact signs of the ellipse polynomial and of the moment determinant to an oracle that
 * works in GMP rationals, where nothing rounds, overflows or underflows. A case is a record of
 * doubles; agrees() runs it through both sides and, when they differ, prints the arguments as
 * hexadecimal floats that can be pasted back bit for bit. Cases come from tables of named
 * extremes, from exact zeros moved by one ulp, and from seeded random draws. The counting operator
 * new serves the last test, which compares the count before and after a run of the exact functions
 * alone.
 */
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "paint/exact.h"

// Every allocation of the test binary is counted, so that a test can show the
// exact signs take none. GCC takes the free() in the replacement delete for a
// mismatch with the replacement new once it inlines both into one caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
// Initialised at compile time, so the counter is ready even for allocations made while other
// static objects are being constructed.
std::atomic<long> g_allocations{0};
}

// Replaces the global operator for the whole binary; the library's array and nothrow forms end up
// here too. Memory taken directly from malloc is not counted.
void* operator new(std::size_t n)
{
    ++g_allocations;
    // malloc(0) may return NULL, which would look like a failure, while operator new must give a
    // valid pointer for zero bytes: so at least one byte is asked for.
    if (void* p = std::malloc(n != 0 ? n : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

// Both forms of delete must be replaced along with new, since the memory comes from malloc and has
// to go back through free.
void operator delete(void* p) noexcept { std::free(p); }

void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

const double kInf = HUGE_VAL;
const double kTiny = 4.9406564584124654e-324;  // the smallest subnormal

// X, Y is the pixel, x, y the centre of the spot, and the rest its moments. The tables fill the
// fields by position, so their order must not change.
struct ellipse_case {
    const char* name;
    double X, Y, x, y, cxx, cxy, cyy;
};

struct det_case {
    const char* name;
    double cxx, cxy, cyy;
};

// Brings the sign to exactly -1, 0 or 1, which agrees() compares with == and random_lattice_spots
// uses, plus 1, as an array index.
int sign_of(const mpq_class& q)
{
    int s = sgn(q);
    return (s > 0) - (s < 0);
}

// The painting rule in exact rationals, written in the factored form (the
// module expands it into monomials); mpq_class takes a double exactly.
int oracle_ellipse(const ellipse_case& c)
{
    // The differences are taken between rationals; subtracting the doubles first could round. The
    // arguments must be finite, as a rational cannot hold an infinity or NaN.
    mpq_class dx = mpq_class(c.X) - mpq_class(c.x);
    mpq_class dy = mpq_class(c.Y) - mpq_class(c.y);
    mpq_class cxx(c.cxx), cxy(c.cxy), cyy(c.cyy);
    // Negative inside an ordinary spot, zero on its rim, positive outside. For moments 12.25, 0,
    // 12.25 and dx = 7, dy = 0 it is 12.25 * 49 - 4 * 12.25^2 = 600.25 - 600.25 = 0, a pixel on
    // the rim of a disc of radius 7.
    mpq_class p = cyy * dx * dx - 2 * cxy * dx * dy + cxx * dy * dy - 4 * (cxx * cyy - cxy * cxy);
    return sign_of(p);
}

int oracle_det(const det_case& c)
{
    mpq_class cxx(c.cxx), cxy(c.cxy), cyy(c.cyy);
    return sign_of(cxx * cyy - cxy * cxy);
}

std::string hex(double v)
{
    char text[40];
    // %a writes a double without loss. The longest finite one, such as -0x1.fffffffffffffp+1023,
    // has 24 characters and fits.
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

int ellipse_sign(const ellipse_case& c)
{
    // The spot record starts with the centre, whereas ellipse_case starts with the pixel, so the
    // fields are passed by name here and not copied as a block.
    const exact_spot spot = {c.x, c.y, c.cxx, c.cxy, c.cyy};
    return exact_ellipse_sign(&spot, c.X, c.Y);
}

::testing::AssertionResult agrees(const ellipse_case& c)
{
    int got = ellipse_sign(c);
    int want = oracle_ellipse(c);
    if (got == want) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << c.name << ": exact_ellipse_sign(X " << hex(c.X) << ", Y " << hex(c.Y) << ", x "
           << hex(c.x) << ", y " << hex(c.y) << ", cxx " << hex(c.cxx) << ", cxy " << hex(c.cxy)
           << ", cyy " << hex(c.cyy) << ") = " << got << ", exact sign " << want;
}

::testing::AssertionResult agrees(const det_case& c)
{
    int got = exact_det_sign(c.cxx, c.cxy, c.cyy);
    int want = oracle_det(c);
    if (got == want) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << c.name << ": exact_det_sign(" << hex(c.cxx) << ", " << hex(c.cxy) << ", "
           << hex(c.cyy) << ") = " << got << ", exact sign " << want;
}

// The seven arguments as slots, for stepping each one by an ulp.
double* slot(ellipse_case& c, int k)
{
    // The array is local, but the pointer returned leads into the caller's case, so writing
    // through it changes that case. k runs from 0 to 6 in the order of the fields.
    double* slots[7] = {&c.X, &c.Y, &c.x, &c.y, &c.cxx, &c.cxy, &c.cyy};
    return slots[k];
}

double* slot(det_case& c, int k)
{
    double* slots[3] = {&c.cxx, &c.cxy, &c.cyy};
    return slots[k];
}

// Values at the edges of the double range and of the painter's coordinates,
// each with its negative.
std::vector<double> special_values()
{
    // 21 magnitudes make 42 values, and zero enters as both +0 and -0. 0x1.fffffffffffffp52 is
    // 2^53 - 1, next to 2^53, from where on the doubles no longer hold every integer.
    const double magnitudes[] = {0.0,
                                 kTiny,
                                 3 * kTiny,
                                 1e-310,
                                 std::nextafter(DBL_MIN, 0.0),
                                 DBL_MIN,
                                 1e-300,
                                 1e-150,
                                 0.1,
                                 0.5,
                                 1.0,
                                 12.25,
                                 2147483647.0,
                                 2147483648.0,
                                 1e15,
                                 0x1.fffffffffffffp52,
                                 0x1p53,
                                 1e150,
                                 1e300,
                                 std::nextafter(DBL_MAX, 0.0),
                                 DBL_MAX};
    std::vector<double> values;
    for (double m : magnitudes) {
        values.push_back(m);
        values.push_back(-m);
    }
    return values;
}

// Draws the 64 bits evenly, so every exponent is as likely as another and most draws are very
// large or very small. Infinities and NaNs are drawn again, because the oracle cannot take them.
double random_finite(std::mt19937_64& rng)
{
    for (;;) {
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) {
            return v;
        }
    }
}

// An ordinary spot and a pixel centre near its rim: moments from random axes
// and angle, the pixel the nearest integer point to a point of the ellipse.
ellipse_case near_rim(std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> centre(-50.0, 2100.0);
    std::uniform_real_distribution<double> sigma(0.3, 40.0);
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
    std::uniform_real_distribution<double> reach(0.9, 1.1);
    double x = centre(rng), y = centre(rng);
    double s1 = sigma(rng), s2 = sigma(rng), t = angle(rng);
    double c = std::cos(t), s = std::sin(t);
    // The moments of a spot with standard deviations s1 and s2 along its axes, turned by t. They
    // are rounded, which does no harm: both sides are given the same rounded doubles.
    double cxx = s1 * s1 * c * c + s2 * s2 * s * s;
    double cyy = s1 * s1 * s * s + s2 * s2 * c * c;
    double cxy = (s1 * s1 - s2 * s2) * c * s;
    // The rim lies at two standard deviations: with s1 = s2 = 3.5 the moments are 12.25 and the
    // radius is 7. The factor from 0.9 to 1.1 puts the point just inside or just outside.
    double u = angle(rng), r = 2.0 * reach(rng);
    // The point (s1 cos u, s2 sin u) lies on the unturned ellipse of one standard deviation; it is
    // scaled by r, turned by t and moved to the centre before rounding to a whole pixel.
    double X = std::nearbyint(x + r * (s1 * std::cos(u) * c - s2 * std::sin(u) * s));
    double Y = std::nearbyint(y + r * (s1 * std::cos(u) * s + s2 * std::sin(u) * c));
    return {"near rim", X, Y, x, y, cxx, cxy, cyy};
}

TEST(ExactEllipseSign, named_cases)
{
    const double M = DBL_MAX;
    // The degenerate rows follow the formula, not an idea of a spot. Moments 1, 2, 1 have
    // determinant -3, so at the centre the polynomial is +12 and the sign is +1. For the singular
    // 4, 2, 1 the offset (2, 1) gives 4 - 8 + 4 = 0 and (2, 2) gives 4 - 16 + 16 = 4.
    const ellipse_case cases[] = {
        {"all zero", 0, 0, 0, 0, 0, 0, 0},
        {"all negative zero", -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0},
        {"negative zero centre, pixel on the rim", 7, 0, -0.0, -0.0, 12.25, -0.0, 12.25},
        {"subnormal disc, pixel at the centre", 5, 5, 5, 5, kTiny, 0, kTiny},
        {"subnormal disc, pixel one away", 6, 5, 5, 5, kTiny, 0, kTiny},
        {"1e-310 moments, 1e-300 offset", 1e-300, 0, 0, 0, 1e-310, 1e-311, 1e-310},
        {"tiny offset against tiny moments", 3 * kTiny, 0, kTiny, 0, kTiny, 0, kTiny},
        {"DBL_MAX disc, pixel at the centre", 1, 1, 1, 1, M, 0, M},
        {"DBL_MAX everywhere", M, M, M, M, M, M, M},
        {"DBL_MAX moments with -DBL_MAX correlation", M, -M, -M, M, M, -M, M},
        {"pixel DBL_MAX, centre -DBL_MAX", M, M, -M, -M, 1, 0, 1},
        {"centre 1e300 away, 1e300 moments", 0, 0, 1e300, -1e300, 1e300, 1e299, 1e300},
        {"centre 1e15 away, pixel 2^31", 2147483648.0, 2147483647.0, -1e15, 1e15, 1e29, 3e28,
         4e29},
        {"mixed scales in one call", 1e-300, 1e300, -1e-300, 1e300, 1e300, 1e-300, 1e-300},
        {"subnormal moments next to DBL_MAX offset", M, 0, 0, 0, kTiny, kTiny, kTiny},
        {"indefinite, pixel at the centre", 20, 20, 20, 20, 1, 2, 1},
        {"indefinite, pixel on the zero set", 22, 24, 20, 20, 1, 2, 1},
        {"negative definite", 21, 20, 20, 20, -1, 0, -1},
        {"singular, pixel on the null line", 22, 21, 20, 20, 4, 2, 1},
        {"singular, pixel off the null line", 22, 22, 20, 20, 4, 2, 1},
        {"zero covariance, pixel away", 21, 20, 20, 20, 0, 0, 0},
        {"integer pixel, non-representable offset", 100, 100, 100.1, 99.7, 0.1, 0.01, 0.3},
    };
    for (const ellipse_case& c : cases) {
        EXPECT_TRUE(agrees(c));
    }
}

// Spots whose polynomial is exactly zero at the pixel, and every argument of
// them one ulp up and down. Only dx, dy and the moments matter, so each base
// is scaled (positions by 2^k, moments by 4^k, which scales P by 16^k) and
// moved (centre and pixel by the same amount) without leaving the zero set.
TEST(ExactEllipseSign, lattice_zeros_and_their_neighbours)
{
    struct base {
        const char* name;
        double dx, dy, cxx, cxy, cyy;
    };
    // The fifth row, worked through: dx = 1, dy = 2 with moments 1, 0.5, 1 gives 1 - 2 + 4 = 3,
    // less 4 * (1 - 0.25) = 3, which is 0. A new row must be such a zero as well, with numbers
    // that stay exact under all the scales and moves.
    const base bases[] = {
        {"disc of radius 7", 7, 0, 12.25, 0, 12.25},
        {"disc of radius 5, 3-4-5", -3, 4, 6.25, 0, 6.25},
        {"axis-aligned 6 by 2, long axis", 6, 0, 9, 0, 1},
        {"axis-aligned 6 by 2, short axis", 0, -2, 9, 0, 1},
        {"rotated, unit moments", 1, 2, 1, 0.5, 1},
        {"rotated, negative correlation", 2, -4, 4, -2, 4},
        {"rotated, half-pixel offsets", 0.5, 1, 0.25, 0.125, 0.25},
        {"singular, on the null line", 2, 1, 4, 2, 1},
        {"indefinite, on the zero set", 2, 4, 1, 2, 1},
    };
    // The moments scale by 4^k, so the exponents reach from 2^-1060, among the subnormals, to
    // 2^1000. The small dyadic numbers of the table keep all their bits at both ends.
    const int scales[] = {0, -530, -300, 300, 500};
    const double moves[][2] = {{20, 20}, {0, 0}, {2147483641, 2147483640}, {1e15, -1e15}};
    int zeros = 0;
    for (const base& b : bases) {
        for (int k : scales) {
            for (const auto& m : moves) {
                double s = std::ldexp(1.0, k);
                ellipse_case c = {b.name,          (m[0] + b.dx) * s, (m[1] + b.dy) * s,
                                  m[0] * s,        m[1] * s,          b.cxx * s * s,
                                  b.cxy * s * s,   b.cyy * s * s};
                // The oracle is asked first, so that a mistake in the table is not taken for one
                // in the module.
                ASSERT_EQ(0, oracle_ellipse(c)) << b.name << " at scale 2^" << k
                                                << " is not a zero: the table is wrong";
                ASSERT_EQ(0, ellipse_sign(c))
                    << b.name << " at scale 2^" << k << " moved by " << m[0];
                ++zeros;
                // Seven arguments and two directions give 14 neighbours of every zero. From an
                // argument of 0 the step leads to the smallest subnormal of either sign.
                for (int a = 0; a < 7; ++a) {
                    for (double toward : {-kInf, kInf}) {
                        ellipse_case n = c;
                        *slot(n, a) = std::nextafter(*slot(n, a), toward);
                        ASSERT_TRUE(agrees(n)) << "argument " << a << " one ulp toward "
                                               << toward << ", scale 2^" << k;
                    }
                }
            }
        }
    }
    EXPECT_EQ(zeros, 9 * 5 * 4);
}

TEST(ExactEllipseSign, random_pixels_near_ordinary_rims)
{
    // The seed is fixed so that a run can be repeated and the draw number in a failure message
    // leads back to the same case.
    std::mt19937_64 rng(20240611);
    for (int i = 0; i < 60000; ++i) {
        ASSERT_TRUE(agrees(near_rim(rng))) << "draw " << i;
    }
}

// Integer centres and pixels with quarter-integer moments land exactly on
// the rim often enough that all three signs occur.
TEST(ExactEllipseSign, random_lattice_spots)
{
    std::mt19937_64 rng(77);
    // The moments cxx and cyy run from -10 to 50 in quarters and cxy from -5 to 25 in eighths, so
    // indefinite and negative definite ones occur too. All of them are exact doubles.
    std::uniform_int_distribution<int> position(0, 40), quarters(-40, 200);
    int seen[3] = {0, 0, 0};
    for (int i = 0; i < 30000; ++i) {
        ellipse_case c = {"lattice",
                          double(position(rng)),
                          double(position(rng)),
                          double(position(rng)),
                          double(position(rng)),
                          quarters(rng) / 4.0,
                          quarters(rng) / 8.0,
                          quarters(rng) / 4.0};
        ASSERT_TRUE(agrees(c)) << "draw " << i;
        // The sign -1, 0 or 1 becomes index 0, 1 or 2; the checks after the loop make sure that
        // the draws reached all three.
        ++seen[oracle_ellipse(c) + 1];
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
}

// The sign is scale-invariant, so rim pixels scaled by a random power of two
// keep their difficulty at every exponent the doubles reach.
TEST(ExactEllipseSign, random_rims_at_every_scale)
{
    std::mt19937_64 rng(4711);
    // The moments take the factor twice, from 2^-1040 to 2^980. The largest, about 1600, stays
    // finite at the upper end; at the lower end they turn subnormal and may lose bits, which
    // changes the spot but not the comparison.
    std::uniform_int_distribution<int> exponent(-520, 490);
    for (int i = 0; i < 30000; ++i) {
        ellipse_case c = near_rim(rng);
        double s = std::ldexp(1.0, exponent(rng));
        c = {"scaled rim", c.X * s, c.Y * s, c.x * s, c.y * s, c.cxx * s * s, c.cxy * s * s,
             c.cyy * s * s};
        ASSERT_TRUE(agrees(c)) << "draw " << i;
    }
}

TEST(ExactEllipseSign, random_special_values_and_bit_patterns)
{
    std::mt19937_64 rng(1234567);
    std::vector<double> pool = special_values();
    // The bounds are inclusive, hence the - 1. Seven places with 42 values each are far too many
    // to try in full, so they are sampled.
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    for (int i = 0; i < 25000; ++i) {
        ellipse_case c = {"special values", pool[pick(rng)], pool[pick(rng)],
                          pool[pick(rng)], pool[pick(rng)], pool[pick(rng)],
                          pool[pick(rng)], pool[pick(rng)]};
        ASSERT_TRUE(agrees(c)) << "draw " << i;
    }
    for (int i = 0; i < 12000; ++i) {
        ellipse_case c = {"random bits",      random_finite(rng), random_finite(rng),
                          random_finite(rng), random_finite(rng), random_finite(rng),
                          random_finite(rng), random_finite(rng)};
        ASSERT_TRUE(agrees(c)) << "draw " << i;
    }
}

TEST(ExactDetSign, named_cases)
{
    const double M = DBL_MAX;
    const double third = 1.0 / 3.0;
    // Several rows fool rounded arithmetic. (1 + e)(1 - e/2) is 1 + e/2 - e^2/2 and rounds to 1,
    // though the determinant is positive; 3 times the double nearest one third is slightly below
    // 1, and 10 times the double nearest 0.1 slightly above. In the row across the range, 2^-1074
    // * 2^1000 = 2^-74 is exactly the square of 2^-37.
    const det_case cases[] = {
        {"all zero", 0, 0, 0},
        {"all negative zero", -0.0, -0.0, -0.0},
        {"identity", 1, 0, 1},
        {"singular", 4, 2, 1},
        {"singular, negative correlation", 4, -2, 1},
        {"indefinite", 1, 2, 1},
        {"singular at 1e300, product overflows", 1e300, 1e300, 1e300},
        {"singular at DBL_MAX", M, M, M},
        {"singular at DBL_MAX, negative correlation", M, -M, M},
        {"positive at DBL_MAX", M, std::nextafter(M, 0.0), M},
        {"singular at the smallest subnormal, products underflow", kTiny, kTiny, kTiny},
        {"positive at subnormals", 3 * kTiny, kTiny, kTiny},
        {"singular across the range", kTiny, 0x1p-37, 0x1p1000},
        {"singular across the range, one ulp less correlation", kTiny,
         std::nextafter(0x1p-37, 0.0), 0x1p1000},
        {"rounded product is 1, exact one below", 1 + DBL_EPSILON, 1, 1 - DBL_EPSILON / 2},
        {"rounded 3 times one third is 1", 3, 1, third},
        {"rounded product of 0.1 and 10 is 1", 0.1, 1, 10},
        {"mixed scales", 1e-300, 1, 1e300},
        {"negative moments, positive determinant", -2, 1, -2},
    };
    for (const det_case& c : cases) {
        EXPECT_TRUE(agrees(c));
    }
}

// cxx = a^2 4^i, cyy = b^2 4^j, cxy = +-ab 2^(i+j): exactly singular at any
// scale, with products far out of the double range; then every argument one
// ulp up and down.
TEST(ExactDetSign, random_singular_and_their_neighbours)
{
    std::mt19937_64 rng(99);
    // Roots below 2^26 keep a * a, a * b and b * b below 2^52, so they are exact doubles. The
    // exponents below keep them exact after scaling: 2 * -537 = -1074 is the smallest subnormal's
    // exponent, and 2 * 485 + 52 = 1022 stays under the overflow limit.
    std::uniform_int_distribution<int64_t> root(1, (int64_t(1) << 26) - 1);
    std::uniform_int_distribution<int> exponent(-537, 485);
    for (int i = 0; i < 20000; ++i) {
        double a = double(root(rng)), b = double(root(rng));
        int ea = exponent(rng), eb = exponent(rng);
        double sign = (rng() & 1) != 0 ? 1.0 : -1.0;
        // With a = 3, b = 5, ea = 1 and eb = 0 the moments are 36, 30 and 25, and 36 * 25 - 30^2 =
        // 0.
        det_case c = {"singular", std::ldexp(a * a, 2 * ea), sign * std::ldexp(a * b, ea + eb),
                      std::ldexp(b * b, 2 * eb)};
        ASSERT_EQ(0, oracle_det(c)) << "draw " << i << " is not singular: the generator is wrong";
        ASSERT_EQ(0, exact_det_sign(c.cxx, c.cxy, c.cyy))
            << hex(c.cxx) << " " << hex(c.cxy) << " " << hex(c.cyy);
        for (int k = 0; k < 3; ++k) {
            for (double toward : {-kInf, kInf}) {
                det_case n = c;
                *slot(n, k) = std::nextafter(*slot(n, k), toward);
                ASSERT_TRUE(agrees(n)) << "draw " << i << ", argument " << k;
            }
        }
    }
}

TEST(ExactDetSign, random_moments_special_values_and_bit_patterns)
{
    std::mt19937_64 rng(31337);
    for (int i = 0; i < 50000; ++i) {
        ellipse_case s = near_rim(rng);
        // Takes just the moments of the drawn spot; its centre and pixel play no part in the
        // determinant.
        ASSERT_TRUE(agrees(det_case{"ordinary", s.cxx, s.cxy, s.cyy})) << "draw " << i;
    }
    std::vector<double> pool = special_values();
    // Three places are few enough to try in full: 42^3 = 74088 triples, with both zeros in every
    // position.
    for (double a : pool) {
        for (double b : pool) {
            for (double c : pool) {
                ASSERT_TRUE(agrees(det_case{"special values", a, b, c}));
            }
        }
    }
    for (int i = 0; i < 50000; ++i) {
        det_case c = {"random bits", random_finite(rng), random_finite(rng), random_finite(rng)};
        ASSERT_TRUE(agrees(c)) << "draw " << i;
    }
}

TEST(Exact, allocates_nothing)
{
    std::mt19937_64 rng(5);
    std::vector<ellipse_case> cases(1000);
    for (ellipse_case& c : cases) {
        c = {"random bits",      random_finite(rng), random_finite(rng), random_finite(rng),
             random_finite(rng), random_finite(rng), random_finite(rng), random_finite(rng)};
    }
    // The result vectors get their full size before the count is read, so that storing the signs
    // in the loop allocates nothing.
    std::vector<int> ellipse(cases.size()), det(cases.size());
    long before = g_allocations.load();
    for (size_t i = 0; i < cases.size(); ++i) {
        const ellipse_case& c = cases[i];
        ellipse[i] = ellipse_sign(c);
        det[i] = exact_det_sign(c.cxx, c.cxy, c.cyy);
    }
    // The count must be compared before the oracle and its checks run, as these may allocate.
    EXPECT_EQ(before, g_allocations.load());
    // The signs stored in the counted loop are checked too, so the run without allocations is also
    // shown to give the right answers.
    for (size_t i = 0; i < cases.size(); ++i) {
        const ellipse_case& c = cases[i];
        ASSERT_EQ(oracle_ellipse(c), ellipse[i]) << "draw " << i;
        ASSERT_EQ(oracle_det({"random bits", c.cxx, c.cxy, c.cyy}), det[i]) << "draw " << i;
    }
}

}  // namespace
