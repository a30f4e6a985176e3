#include "reference/reference_painter.h"

#include <gmp.h>

#include <cmath>

namespace {

// A finite double as odd * 2^exp exactly; zero is {0, 0}.
struct binary_value {
    long odd;
    long exp;
};

binary_value split(double v)
{
    if (v == 0) return {0, 0};
    int e;
    double f = std::frexp(v, &e);  // v = f 2^e, 0.5 <= |f| < 1, exactly
    binary_value b = {long(std::ldexp(f, 53)), long(e) - 53};
    while (b.odd % 2 == 0) {
        b.odd /= 2;
        ++b.exp;
    }
    return b;
}

// z = b as an integer count of units 2^unit (unit <= b.exp).
void set_scaled(mpz_t z, binary_value b, long unit)
{
    mpz_set_si(z, b.odd);
    mpz_mul_2exp(z, z, mp_bitcnt_t(b.exp - unit));
}

// One spot's rule in integers. Lengths (the centre, dx, dy) count units of
// 2^len_unit and moments units of 2^mom_unit, both small enough that every
// given double is a whole number of them, so that with
//   A = cyy dx^2 - 2 cxy dx dy + cxx dy^2   and   B = cxx cyy - cxy^2
// in those units the rule A 2^(mom_unit + 2 len_unit) < 4 B 2^(2 mom_unit)
// is A < rhs once the power of two is moved onto one side.
struct exact_spot {
    int64_t ilo, ihi, jlo, jhi;  // scan box, 0-based, inclusive
    long len_unit;
    mpz_t x, y;
    mpz_t cxx, two_cxy, cyy;  // scaled by the power of two moved onto A
    mpz_t rhs;
    mpz_t dx, dy;
    mpz_t cyy_dx2, two_cxy_dx;  // the terms of the current column
    mpz_t t;
};

void exact_spot_init(exact_spot* s)
{
    mpz_inits(s->x, s->y, s->cxx, s->two_cxy, s->cyy, s->rhs, s->dx, s->dy, s->cyy_dx2,
              s->two_cxy_dx, s->t, nullptr);
}

void exact_spot_clear(exact_spot* s)
{
    mpz_clears(s->x, s->y, s->cxx, s->two_cxy, s->cyy, s->rhs, s->dx, s->dy, s->cyy_dx2,
               s->two_cxy_dx, s->t, nullptr);
}

// First and last index (0-based) of the pixels whose centre, index + 1, may
// lie within half_width of centre. The exact reach is centre +- half_width;
// the two pixels and the relative margin swallow every rounding of sqrt and
// of the sums, so the box can only be too large, never too small.
bool scan_range(double centre, double half_width, int64_t first, int64_t last, int64_t* lo, int64_t* hi)
{
    double margin = 2 + 1e-9 * (std::fabs(centre) + half_width);
    double a = std::floor(centre - half_width - 1 - margin);
    double b = std::ceil(centre + half_width - 1 + margin);
    // Clamped as doubles, so that a far centre never reaches an integer
    // conversion out of range.
    if (a < double(first)) a = double(first);
    if (b > double(last)) b = double(last);
    if (!(a <= b)) return false;
    *lo = int64_t(a);
    *hi = int64_t(b);
    return true;
}

// Sets up s for spot over the pixels of 0-based rows -margin .. rows - 1 +
// margin and columns -margin .. cols - 1 + margin; false when the spot paints
// nothing (a value not finite, a covariance not positive definite, or a box
// that misses those pixels). s must have been initialised.
bool prepare(int64_t rows, int64_t cols, int64_t margin, const double* spot, exact_spot* s)
{
    const double x = spot[1], y = spot[2], cxx = spot[3], cxy = spot[4], cyy = spot[5];
    for (int k = 1; k < 6; ++k) {
        if (!std::isfinite(spot[k])) return false;
    }
    if (!(cxx > 0)) return false;

    binary_value bxx = split(cxx), bxy = split(cxy), byy = split(cyy);
    long mom_unit = bxx.exp;
    if (bxy.odd != 0 && bxy.exp < mom_unit) mom_unit = bxy.exp;
    if (byy.odd != 0 && byy.exp < mom_unit) mom_unit = byy.exp;
    set_scaled(s->cxx, bxx, mom_unit);
    set_scaled(s->two_cxy, bxy, mom_unit);  // cxy itself until doubled below
    set_scaled(s->cyy, byy, mom_unit);

    // B = cxx cyy - cxy^2, in rhs for now.
    mpz_mul(s->rhs, s->cxx, s->cyy);
    mpz_submul(s->rhs, s->two_cxy, s->two_cxy);
    if (mpz_sgn(s->rhs) <= 0) return false;
    mpz_mul_2exp(s->two_cxy, s->two_cxy, 1);

    // Pixel centres are integers, so the length unit is at most 1.
    binary_value bx = split(x), by = split(y);
    s->len_unit = 0;
    if (bx.odd != 0 && bx.exp < s->len_unit) s->len_unit = bx.exp;
    if (by.odd != 0 && by.exp < s->len_unit) s->len_unit = by.exp;
    set_scaled(s->x, bx, s->len_unit);
    set_scaled(s->y, by, s->len_unit);

    // A < B 2^shift, shift = mom_unit + 2 - 2 len_unit; a negative shift is
    // carried by the moments of A instead (A is linear in them).
    long shift = mom_unit + 2 - 2 * s->len_unit;
    if (shift >= 0) {
        mpz_mul_2exp(s->rhs, s->rhs, mp_bitcnt_t(shift));
    } else {
        mpz_mul_2exp(s->cxx, s->cxx, mp_bitcnt_t(-shift));
        mpz_mul_2exp(s->two_cxy, s->two_cxy, mp_bitcnt_t(-shift));
        mpz_mul_2exp(s->cyy, s->cyy, mp_bitcnt_t(-shift));
    }

    return scan_range(x, 2 * std::sqrt(cxx), -margin, cols - 1 + margin, &s->ilo, &s->ihi) &&
           scan_range(y, 2 * std::sqrt(cyy), -margin, rows - 1 + margin, &s->jlo, &s->jhi);
}

// Enters 0-based column i: dx = (i + 1) - x and its terms of A.
void set_column(exact_spot* s, int64_t i)
{
    mpz_set_si(s->dx, long(i + 1));
    mpz_mul_2exp(s->dx, s->dx, mp_bitcnt_t(-s->len_unit));
    mpz_sub(s->dx, s->dx, s->x);
    mpz_mul(s->cyy_dx2, s->cyy, s->dx);
    mpz_mul(s->cyy_dx2, s->cyy_dx2, s->dx);
    mpz_mul(s->two_cxy_dx, s->two_cxy, s->dx);
}

// Whether the pixel at 0-based row j of the current column is painted:
// dy = (j + 1) - y, A = (cxx dy - 2 cxy dx) dy + cyy dx^2 < rhs.
bool inside(exact_spot* s, int64_t j)
{
    mpz_set_si(s->dy, long(j + 1));
    mpz_mul_2exp(s->dy, s->dy, mp_bitcnt_t(-s->len_unit));
    mpz_sub(s->dy, s->dy, s->y);
    mpz_mul(s->t, s->cxx, s->dy);
    mpz_sub(s->t, s->t, s->two_cxy_dx);
    mpz_mul(s->t, s->t, s->dy);
    mpz_add(s->t, s->t, s->cyy_dx2);
    return mpz_cmp(s->t, s->rhs) < 0;
}

}  // namespace

void reference_render_spot(buffer* image, const double* spot, const double* colour)
{
    const int64_t M = image->rows;
    const int64_t N = image->cols;
    exact_spot s;
    exact_spot_init(&s);
    if (prepare(M, N, 0, spot, &s)) {
        for (int64_t i = s.ilo; i <= s.ihi; ++i) {
            set_column(&s, i);
            for (int64_t j = s.jlo; j <= s.jhi; ++j) {
                if (!inside(&s, j)) continue;
                for (int64_t k = 0; k < image->depth; ++k) image->data[j + M * i + M * N * k] = colour[k];
            }
        }
    }
    exact_spot_clear(&s);
}

void reference_spot_runs(int32_t rows, int32_t cols, const double* spot,
                         std::vector<reference_run>& runs)
{
    exact_spot s;
    exact_spot_init(&s);
    if (prepare(rows, cols, 0, spot, &s)) {
        for (int64_t i = s.ilo; i <= s.ihi; ++i) {
            set_column(&s, i);
            bool open = false;
            for (int64_t j = s.jlo; j <= s.jhi; ++j) {
                bool in = inside(&s, j);
                if (in && !open) runs.push_back({i, j, j});
                if (in) runs.back().hi = j;
                open = in;
            }
        }
    }
    exact_spot_clear(&s);
}

void reference_spot_outline(int32_t rows, int32_t cols, const double* spot, std::vector<uint8_t>& outline)
{
    // The set over the image and a frame of one pixel around it: pixel
    // (j, i), j and i from -1, at in[(j + 1) + (rows + 2) (i + 1)].
    const int64_t tall = int64_t(rows) + 2;
    const int64_t wide = int64_t(cols) + 2;
    std::vector<uint8_t> in(size_t(tall * wide), 0);
    exact_spot s;
    exact_spot_init(&s);
    if (prepare(rows, cols, 1, spot, &s)) {
        for (int64_t i = s.ilo; i <= s.ihi; ++i) {
            set_column(&s, i);
            for (int64_t j = s.jlo; j <= s.jhi; ++j) in[size_t((j + 1) + tall * (i + 1))] = inside(&s, j);
        }
    }
    exact_spot_clear(&s);
    outline.assign(size_t(rows) * size_t(cols), 0);
    for (int64_t i = 0; i < cols; ++i) {
        for (int64_t j = 0; j < rows; ++j) {
            const int64_t at = (j + 1) + tall * (i + 1);
            if (!in[size_t(at)]) continue;
            const bool all_in = in[size_t(at - 1)] && in[size_t(at + 1)] && in[size_t(at - tall)] &&
                                in[size_t(at + tall)];
            outline[size_t(j + int64_t(rows) * i)] = !all_in;
        }
    }
}

void reference_order(const double* keys, int32_t n, int32_t* order)
{
    if (n <= 0) return;
    order[0] = 0;
    for (int32_t i = 1; i < n; ++i) {
        int32_t c = 0;
        while (c < i && keys[i] < keys[order[c]]) ++c;
        for (int32_t p = i; p > c; --p) order[p] = order[p - 1];
        order[c] = i;
    }
}

void reference_keys(const buffer* spots, std::vector<double>& keys)
{
    keys.resize(size_t(spots->cols > 0 ? spots->cols : 0));
    for (size_t b = 0; b < keys.size(); ++b) {
        const double* p = spots->data + 6 * b;
        keys[b] = std::sqrt(p[3] * p[5] - p[4] * p[4]) * 12.566370614359172;
    }
}

void reference_render_spots(buffer* image, const buffer* spots, const buffer* colours)
{
    const int32_t n = spots->cols;
    if (n <= 0) return;
    std::vector<double> keys;
    reference_keys(spots, keys);
    std::vector<int32_t> order(n);
    reference_order(keys.data(), n, order.data());
    for (int32_t k = 0; k < n; ++k) {
        int64_t b = order[k];
        reference_render_spot(image, spots->data + 6 * b, colours->data + int64_t(colours->rows) * b);
    }
}
