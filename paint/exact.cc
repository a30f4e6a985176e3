#include "paint/exact.h"

#include <cstdint>
#include <cstring>

// Both polynomials are sums of monomials in the raw arguments, each a product
// of at most three doubles times +-1, 2 or 4. A double is an integer below
// 2^53 times a power of two, so a monomial is an integer below 2^159 times a
// power of two, and the sum is formed exactly in fixed point: the positive
// monomials in one unsigned accumulator, the negative ones in another, both
// with their lowest bit at the smallest exponent present. The sign is the
// comparison of the two.

namespace {

// |v| = m 2^e exactly, with 0 <= m < 2^53.
struct binary {
    uint64_t m;
    int e;
    bool negative;
};

binary split(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    int biased = int((bits >> 52) & 0x7ff);
    uint64_t m = bits & ((uint64_t(1) << 52) - 1);
    int e = -1074;  // subnormals share the smallest normal exponent
    if (biased != 0) {
        m |= uint64_t(1) << 52;
        e = biased - 1075;
    }
    return {m, e, (bits >> 63) != 0};
}

// A product of three mantissas is below 2^159: five 32-bit limbs. Every
// product keeps all five, so the arithmetic has no data-dependent lengths.
const int kProductLimbs = 5;

// Every bit pattern, not only the finite ones, gives e in [-1074, 972], so a
// monomial's exponent (the coefficient's included) lies in
// [3 * -1074, 3 * 972 + 2]. The accumulators reach from the smallest
// exponent present to the limb of the highest plus the product's limbs, and
// two more for the carries of up to twelve terms.
const int kMaxExponentSpread = 3 * (972 + 1074) + 2;
const int kAccumulatorLimbs = kMaxExponentSpread / 32 + kProductLimbs + 2;
const int kMaxTerms = 12;

// One monomial's magnitude: limb[0..5) (the lowest first) times 2^e; the
// sixth limb is the multiplication's zero top.
struct product {
    uint32_t limb[kProductLimbs + 1];
    int e;
    bool negative;
};

// A monomial of the argument list: sign, coefficient 2^power, three factors
// by index.
struct term {
    bool negative;
    int power;
    int f[3];
};

// out[0..n+2) = a[0..n) * b, for b < 2^64.
void multiply(const uint32_t* a, int n, uint64_t b, uint32_t* out)
{
    uint64_t low = uint32_t(b);
    uint64_t high = b >> 32;
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
        uint64_t t = uint64_t(a[i]) * low + carry;
        out[i] = uint32_t(t);
        carry = t >> 32;
    }
    out[n] = uint32_t(carry);
    carry = 0;
    for (int i = 0; i < n; ++i) {
        uint64_t t = uint64_t(a[i]) * high + out[i + 1] + carry;
        out[i + 1] = uint32_t(t);
        carry = t >> 32;
    }
    out[n + 1] = uint32_t(carry);
}

// Formed in place: copying a record whose limbs were just stored one by one
// would make the processor wait for the stores.
void form_product(const binary* v, const term& t, product* p)
{
    const binary& a = v[t.f[0]];
    const binary& b = v[t.f[1]];
    const binary& c = v[t.f[2]];
    uint32_t la[2] = {uint32_t(a.m), uint32_t(a.m >> 32)};
    uint32_t ab[4];
    multiply(la, 2, b.m, ab);
    multiply(ab, 4, c.m, p->limb);
    p->e = a.e + b.e + c.e + t.power;
    p->negative = t.negative != (a.negative != (b.negative != c.negative));
}

// acc += p 2^(p.e - base). The shifted product spans six limbs, all added
// with no test, so only a carry out of them is a branch; the caller sized acc
// so that no carry leaves it.
void add_shifted(uint32_t* acc, const product& p, int base)
{
    int s = p.e - base;
    int q = s >> 5;
    int r = s & 31;
    uint64_t shifted = 0;
    uint64_t carry = 0;
    for (int i = 0; i <= kProductLimbs; ++i) {
        shifted |= uint64_t(p.limb[i]) << r;
        uint64_t t = uint64_t(acc[q + i]) + uint32_t(shifted) + carry;
        acc[q + i] = uint32_t(t);
        carry = t >> 32;
        shifted >>= 32;
    }
    for (int k = q + kProductLimbs + 1; carry != 0; ++k) {
        uint64_t t = uint64_t(acc[k]) + carry;
        acc[k] = uint32_t(t);
        carry = t >> 32;
    }
}

// Sign of the sum of the given monomials of the values v.
int sum_sign(const binary* v, const term* terms, int count)
{
    product p[kMaxTerms];
    int np = 0;
    int base = 0;
    for (int k = 0; k < count; ++k) {
        const term& t = terms[k];
        if (v[t.f[0]].m == 0 || v[t.f[1]].m == 0 || v[t.f[2]].m == 0) {
            continue;
        }
        form_product(v, t, &p[np]);
        if (np == 0 || p[np].e < base) {
            base = p[np].e;
        }
        ++np;
    }
    if (np == 0) {
        return 0;
    }

    // Only the limbs some term reaches are cleared and compared; for
    // ordinary arguments that is a handful.
    int limbs = 0;
    for (int k = 0; k < np; ++k) {
        int top = ((p[k].e - base) >> 5) + kProductLimbs + 2;
        if (top > limbs) {
            limbs = top;
        }
    }
    uint32_t positive[kAccumulatorLimbs];
    uint32_t negative[kAccumulatorLimbs];
    for (int k = 0; k < limbs; ++k) {
        positive[k] = 0;
        negative[k] = 0;
    }
    for (int k = 0; k < np; ++k) {
        add_shifted(p[k].negative ? negative : positive, p[k], base);
    }
    for (int k = limbs - 1; k >= 0; --k) {
        if (positive[k] != negative[k]) {
            return positive[k] > negative[k] ? 1 : -1;
        }
    }
    return 0;
}

// Argument slots; kOne holds 1.0 for the monomials of fewer than three factors.
enum { kX, kY, kx, ky, kCxx, kCxy, kCyy, kOne, kSlots };

// cyy (X - x)^2 - 2 cxy (X - x)(Y - y) + cxx (Y - y)^2 - 4 cxx cyy + 4 cxy^2.
const term kEllipseTerms[] = {
    {false, 0, {kCyy, kX, kX}},   {true, 1, {kCyy, kX, kx}},    {false, 0, {kCyy, kx, kx}},
    {true, 1, {kCxy, kX, kY}},    {false, 1, {kCxy, kX, ky}},   {false, 1, {kCxy, kx, kY}},
    {true, 1, {kCxy, kx, ky}},    {false, 0, {kCxx, kY, kY}},   {true, 1, {kCxx, kY, ky}},
    {false, 0, {kCxx, ky, ky}},   {true, 2, {kCxx, kCyy, kOne}}, {false, 2, {kCxy, kCxy, kOne}},
};

const term kDetTerms[] = {
    {false, 0, {kCxx, kCyy, kOne}},
    {true, 0, {kCxy, kCxy, kOne}},
};

static_assert(sizeof kEllipseTerms / sizeof kEllipseTerms[0] <= kMaxTerms, "too many terms");

}  // namespace

int exact_ellipse_sign(const exact_spot* spot, double X, double Y)
{
    binary v[kSlots];
    v[kX] = split(X);
    v[kY] = split(Y);
    v[kx] = split(spot->x);
    v[ky] = split(spot->y);
    v[kCxx] = split(spot->cxx);
    v[kCxy] = split(spot->cxy);
    v[kCyy] = split(spot->cyy);
    v[kOne] = split(1.0);
    return sum_sign(v, kEllipseTerms, int(sizeof kEllipseTerms / sizeof kEllipseTerms[0]));
}

int exact_det_sign(double cxx, double cxy, double cyy)
{
    binary v[kSlots];
    v[kCxx] = split(cxx);
    v[kCxy] = split(cxy);
    v[kCyy] = split(cyy);
    v[kOne] = split(1.0);
    return sum_sign(v, kDetTerms, int(sizeof kDetTerms / sizeof kDetTerms[0]));
}
