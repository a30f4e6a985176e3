#include "reference/reference_painter.h"

#include <gmp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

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

// Sets up the exact rule of spot in s: false when its covariance is not
// positive definite. The spot's values must be finite, cxx > 0. s must have
// been initialised.
bool prepare_exact(const double* spot, exact_spot* s)
{
    const double x = spot[1], y = spot[2], cxx = spot[3], cxy = spot[4], cyy = spot[5];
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
    return true;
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

// A screen in floating point before the exact test, so that only pixels
// whose centre lies very near the boundary pay for GMP. With
//   t1 = cyy dx^2, t2 = 2 cxy dx dy, t3 = cxx dy^2, r = 4 (cxx cyy - cxy^2)
// the rule is P = t1 - t2 + t3 - r < 0. Where nothing overflows or
// underflows (a sum whose result is subnormal is exact), each operation
// rounds with relative error at most u. Each computed t then carries four
// roundings (dx, dy and two products): error at most 4.01 u |t|. r carries
// two products and a difference (the 4 is exact): at most 2.01 u R, R =
// 4 (|cxx cyy| + cxy^2). The three sums add at most 3.03 u S, S = |t1| +
// |t2| + |t3| + R. So the computed P is within 7.1 u S of P, and the
// computed S within 8 u S of S: when the computed |P| exceeds 32 u times the
// computed S, its sign is P's. Likewise B = cxx cyy - cxy^2 with its three
// roundings, error at most 2.01 u (|cxx cyy| + cxy^2): decided when beyond
// 8 u of that.
//
// In double (u = 2^-53) when every moment is 0 or of magnitude in [2^-500,
// 2^500] and x and y 0 or of magnitude in [2^-250, 2^250]. For a pixel
// centre X = i + 1 (an integer below 2^31; 0 for the frame of pixels just
// beyond the image that outlines look at), dx = X - x is then 0 or of
// magnitude in [2^-250, 2^251] (an x of magnitude 1/2 or more is a multiple
// of 2^-53, and so is X; a smaller x is at least 1/2 from a nonzero X, and
// itself away from X = 0), likewise dy; every product is 0 or of magnitude
// in [2^-1000, 2^1003] and the sums stay below 2^1006.
//
// Otherwise in long double, where it has at least 64 bits of significand
// and 15 of exponent (x86's extended precision, or quad precision), for any
// finite values: nonzero magnitudes then lie in [2^-1074, 2^1025], products
// in [2^-3222, 2^3076], far inside its range. Elsewhere such a spot is
// decided in exact arithmetic alone.
template <typename real>
struct screen {
    real x, y, cxx, two_cxy, cyy, r, r_size;
    // 32 u and 8 u.
    real pixel_bound, det_bound;
};

template <typename real>
void set_screen(const double* spot, screen<real>* f)
{
    f->x = spot[1];
    f->y = spot[2];
    f->cxx = spot[3];
    f->two_cxy = 2 * real(spot[4]);
    f->cyy = spot[5];
    const real cxy = spot[4];
    f->r = 4 * (f->cxx * f->cyy - cxy * cxy);
    f->r_size = 4 * (std::fabs(f->cxx * f->cyy) + cxy * cxy);
    f->pixel_bound = std::ldexp(real(1), 5 - std::numeric_limits<real>::digits);
    f->det_bound = std::ldexp(real(1), 3 - std::numeric_limits<real>::digits);
}

// 1 when the screen finds B > 0, -1 when B <= 0, 0 when it cannot tell.
template <typename real>
int screen_det_sign(const screen<real>& f)
{
    if (f.r > f.det_bound * f.r_size) return 1;
    if (f.r < -f.det_bound * f.r_size) return -1;
    return 0;
}

// 1 when the pixel centre (X, Y) is inside, -1 when not, 0 when the screen
// cannot tell.
template <typename real>
int screen_pixel(const screen<real>& f, real X, real Y)
{
    const real dx = X - f.x;
    const real dy = Y - f.y;
    const real t1 = f.cyy * dx * dx;
    const real t2 = f.two_cxy * dx * dy;
    const real t3 = f.cxx * dy * dy;
    const real p = t1 - t2 + t3 - f.r;
    const real size = std::fabs(t1) + std::fabs(t2) + std::fabs(t3) + f.r_size;
    if (p < -f.pixel_bound * size) return 1;
    if (p > f.pixel_bound * size) return -1;
    return 0;
}

bool within(double v, double lo, double hi)
{
    const double a = std::fabs(v);
    return a == 0 || (a >= lo && a <= hi);
}

const bool wide_long_double = std::numeric_limits<long double>::digits >= 64 &&
                              std::numeric_limits<long double>::max_exponent >= 16384 &&
                              std::numeric_limits<long double>::min_exponent <= -16381;

// Which screen a spot with finite values gets.
enum screen_kind { no_screen, double_screen, long_double_screen };

screen_kind screen_for(const double* spot)
{
    bool moderate = within(spot[1], 0x1p-250, 0x1p250) && within(spot[2], 0x1p-250, 0x1p250);
    for (int k = 3; k < 6; ++k) moderate = moderate && within(spot[k], 0x1p-500, 0x1p500);
    if (moderate) return double_screen;
    return wide_long_double ? long_double_screen : no_screen;
}

// One spot's rule, pixel by pixel: the screen first, then, for what the
// screen leaves, the exact test, set up on first need.
struct spot_rule {
    const double* spot;
    screen_kind kind;
    screen<double> f;
    screen<long double> wide;
    // Whether e is initialised and prepared, and the column it has entered
    // (INT64_MIN: none yet; column -1 is a column outlines look at).
    bool exact_ready;
    int64_t exact_column;
    exact_spot e;
    // The scan box, 0-based, inclusive.
    int64_t ilo, ihi, jlo, jhi;
};

// Prepares the exact rule; false when the covariance is not positive
// definite.
bool exact_begin(spot_rule* s)
{
    exact_spot_init(&s->e);
    s->exact_ready = true;
    return prepare_exact(s->spot, &s->e);
}

// Sets up s for spot over the pixels of 0-based rows -margin .. rows - 1 +
// margin and columns -margin .. cols - 1 + margin; false when the spot paints
// nothing (a value not finite, a covariance not positive definite, or a box
// that misses those pixels). Release with finish_rule either way.
bool start_rule(int64_t rows, int64_t cols, int64_t margin, const double* spot, spot_rule* s)
{
    s->spot = spot;
    s->exact_ready = false;
    s->exact_column = INT64_MIN;
    for (int k = 1; k < 6; ++k) {
        if (!std::isfinite(spot[k])) return false;
    }
    if (!(spot[3] > 0)) return false;
    s->kind = screen_for(spot);
    int det = 0;
    if (s->kind == double_screen) {
        set_screen(spot, &s->f);
        det = screen_det_sign(s->f);
    } else if (s->kind == long_double_screen) {
        set_screen(spot, &s->wide);
        det = screen_det_sign(s->wide);
    }
    if (det < 0 || (det == 0 && !exact_begin(s))) return false;
    return scan_range(spot[1], 2 * std::sqrt(spot[3]), -margin, cols - 1 + margin, &s->ilo, &s->ihi) &&
           scan_range(spot[2], 2 * std::sqrt(spot[5]), -margin, rows - 1 + margin, &s->jlo, &s->jhi);
}

void finish_rule(spot_rule* s)
{
    if (s->exact_ready) exact_spot_clear(&s->e);
}

// Whether the pixel at 0-based row j, column i is painted.
bool rule_inside(spot_rule* s, int64_t i, int64_t j)
{
    int screened = 0;
    if (s->kind == double_screen) screened = screen_pixel(s->f, double(i + 1), double(j + 1));
    else if (s->kind == long_double_screen) screened = screen_pixel<long double>(s->wide, i + 1, j + 1);
    if (screened != 0) return screened > 0;
    // The screen found B > 0 already, or the exact rule is prepared.
    if (!s->exact_ready) exact_begin(s);
    if (s->exact_column != i) {
        set_column(&s->e, i);
        s->exact_column = i;
    }
    return inside(&s->e, j);
}

}  // namespace

void reference_render_spot(buffer* image, const double* spot, const double* colour)
{
    const int64_t M = image->rows;
    const int64_t N = image->cols;
    spot_rule s;
    if (start_rule(M, N, 0, spot, &s)) {
        for (int64_t i = s.ilo; i <= s.ihi; ++i) {
            for (int64_t j = s.jlo; j <= s.jhi; ++j) {
                if (!rule_inside(&s, i, j)) continue;
                for (int64_t k = 0; k < image->depth; ++k) image->data[j + M * i + M * N * k] = colour[k];
            }
        }
    }
    finish_rule(&s);
}

void reference_spot_runs(int32_t rows, int32_t cols, const double* spot,
                         std::vector<reference_run>& runs)
{
    spot_rule s;
    if (start_rule(rows, cols, 0, spot, &s)) {
        for (int64_t i = s.ilo; i <= s.ihi; ++i) {
            bool open = false;
            for (int64_t j = s.jlo; j <= s.jhi; ++j) {
                bool in = rule_inside(&s, i, j);
                if (in && !open) runs.push_back({i, j, j});
                if (in) runs.back().hi = j;
                open = in;
            }
        }
    }
    finish_rule(&s);
}

void reference_spot_outline(int32_t rows, int32_t cols, const double* spot, std::vector<int64_t>& outline)
{
    outline.clear();
    spot_rule s;
    if (start_rule(rows, cols, 1, spot, &s)) {
        // The set over the spot's box, which the frame of one pixel around
        // the image clips, and a frame of one pixel around the box: pixel
        // (j, i) at in[(j - jlo + 1) + tall (i - ilo + 1)].
        const int64_t tall = s.jhi - s.jlo + 3;
        const int64_t wide = s.ihi - s.ilo + 3;
        std::vector<uint8_t> in(size_t(tall * wide), 0);
        for (int64_t i = s.ilo; i <= s.ihi; ++i) {
            for (int64_t j = s.jlo; j <= s.jhi; ++j)
                in[size_t((j - s.jlo + 1) + tall * (i - s.ilo + 1))] = rule_inside(&s, i, j);
        }
        for (int64_t i = std::max<int64_t>(s.ilo, 0); i <= std::min<int64_t>(s.ihi, cols - 1); ++i) {
            for (int64_t j = std::max<int64_t>(s.jlo, 0); j <= std::min<int64_t>(s.jhi, rows - 1); ++j) {
                const int64_t at = (j - s.jlo + 1) + tall * (i - s.ilo + 1);
                if (!in[size_t(at)]) continue;
                const bool all_in = in[size_t(at - 1)] && in[size_t(at + 1)] && in[size_t(at - tall)] &&
                                    in[size_t(at + tall)];
                if (!all_in) outline.push_back(j + int64_t(rows) * i);
            }
        }
    }
    finish_rule(&s);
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
