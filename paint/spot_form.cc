#include "paint/spot_form.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "paint/exact.h"

// Why 2^-50 S bounds the error of the P that spot_inside evaluates.
//
// Let u = 2^-53, the unit roundoff. Every operation below rounds once to
// nearest (no fused multiply-add: the core is built with contraction off),
// and, for a spot whose numbers lie in the moderate range spot_form_prepare
// checks, no result overflows or underflows, so each result is the exact one
// times (1 + e) with |e| <= u. Multiplying by 2 or 4 is exact.
//   d4 = 4 fl(fl(cxx cyy) - fl(cxy cxy)) is 4 det C within (2u + u^2) M,
//        M = 4 (|cxx cyy| + cxy^2);
//   a = fl(fl(cyy dx) dx) with dx = fl(X - x) carries 4 roundings of A = cyy dx^2,
//   b = fl(2 cxy dx) two of B = 2 cxy dx, fl(cxx dy) two of C = cxx dy;
//   c0 = fl(a - d4), t = fl(fl(cxx dy) - b), w = fl(dy t), p = fl(c0 + w).
// Collecting the factors, each of A, B dy and C dy meets at most six
// roundings and 4 det C at most two besides d4's own, so
//   |p - P| <= ((1 + u)^6 - 1) (|A| + |B dy| + |C dy| + M) < 6.1 u S_exact.
// S as computed (|a| + M + |dy| (cxx |dy| + |b|)) is S_exact within seven
// roundings, so 2^-50 S = 8 u S > 6.1 u S_exact: when |p| exceeds it, p has
// the sign of P. spot_column_at forms S once per column with the largest
// rounded |dy| of the rows it may test in place of the row's own; every
// operation in S is a correctly rounded, monotonic function of |dy|, so that
// S is no smaller. The bound is a power of two times S, so forming it adds no
// error. Nothing else decides a pixel: when |p| is within the bound, or the
// spot is outside the moderate range, spot_inside_exact does.
//
// The moderate range: x and y below 2^250 in size, and cxx, cxy and cyy
// each 0 or at least 2^-250 and below 2^250 in size. A non-zero dx = X - x is at
// least 2^-53 (X is an integer, and x a double of that size or within 1/2 of
// none), so every product above lies between 2^-356 and 2^752 and every sum
// of such terms is 0 or above 2^-408: far from overflow and underflow.
namespace {

// Rounding toward minus and plus infinity, for the bounds of runs and boxes;
// values beyond 2^52 are whole already.
double round_down(double v)
{
    if (!(std::fabs(v) < 0x1p52)) return v;
    const double t = double(int64_t(v));
    return t > v ? t - 1.0 : t;
}

double round_up(double v)
{
    if (!(std::fabs(v) < 0x1p52)) return v;
    const double t = double(int64_t(v));
    return t < v ? t + 1.0 : t;
}

// 1 when |v| < 2^250, 0 otherwise: read off the biased exponent.
SPOT_PAINT_INLINE uint32_t below_2_250(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return ((u >> 52) & 0x7ff) < 1023 + 250;
}

// 1 when v is 0 or 2^-250 <= |v| < 2^250, 0 otherwise.
SPOT_PAINT_INLINE uint32_t moderate(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return uint32_t(((u >> 52) & 0x7ff) - (1023 - 250) < 500) | uint32_t((u << 1) == 0);
}

SPOT_PAINT_INLINE bool filtered_range(const double* spot)
{
    return (below_2_250(spot[1]) & below_2_250(spot[2]) & moderate(spot[3]) & moderate(spot[4]) &
            moderate(spot[5])) != 0;
}

// The ellipse spans c +- 2 sqrt(v) exactly, so the pixels of 0-based index k
// it reaches have |k + 1 - c| < 2 sqrt(v). The margin covers the few
// roundings of the bounds many times over (the exact rule settles the pixels
// it adds).
SPOT_PAINT_INLINE void extent(double c, double v, double* lo, double* hi)
{
    const double w = 2.0 * std::sqrt(v);
    const double margin = 0x1p-48 * (std::fabs(c) + 1.0 + w);
    *lo = round_up(((c - 1.0) - w) - margin);
    *hi = round_down(((c - 1.0) + w) + margin);
}

}  // namespace

int spot_paints(const double* spot)
{
    const double cxx = spot[3];
    const double cxy = spot[4];
    const double cyy = spot[5];
    if (!std::isfinite(spot[1]) || !std::isfinite(spot[2]) || !std::isfinite(cxx) ||
        !std::isfinite(cxy) || !std::isfinite(cyy)) {
        return 0;
    }
    if (!(cxx > 0)) return 0;
    // Positive definite: det C > 0, with the same kind of bound as P's (two
    // roundings of two terms), or exactly.
    const double pxx = cxx * cyy;
    const double pxy = cxy * cxy;
    const double det = pxx - pxy;
    if (filtered_range(spot) && std::fabs(det) > 0x1p-50 * (std::fabs(pxx) + pxy)) return det > 0;
    return exact_det_sign(cxx, cxy, cyy) > 0;
}

void spot_columns(const double* spot, double* lo, double* hi)
{
    extent(spot[1], spot[3], lo, hi);
}

void spot_form_prepare(const double* spot, int64_t rows, spot_form* f)
{
    spot_form_prepare_rows(spot, 0, rows - 1, f);
}

void spot_form_prepare_rows(const double* spot, int64_t row_first, int64_t row_last, spot_form* f)
{
    const double cxx = spot[3];
    const double cxy = spot[4];
    const double cyy = spot[5];
    f->x = spot[1];
    f->y = spot[2];
    f->cxx = cxx;
    f->cxy = cxy;
    f->cyy = cyy;
    f->filtered = filtered_range(spot);
    const double pxx = cxx * cyy;
    const double pxy = cxy * cxy;
    const double det = pxx - pxy;
    f->cxy2 = 2.0 * cxy;
    f->d4 = 4.0 * det;
    f->m4 = 4.0 * (std::fabs(pxx) + pxy);
    f->four_cxx = 4.0 * cxx;
    extent(f->x, cxx, &f->col_lo, &f->col_hi);
    extent(f->y, cyy, &f->row_lo, &f->row_hi);

    // Rounding is monotonic, so no row between first and last has a rounded
    // |dy| above those of the two ends. Both are whole numbers within the
    // rows asked for, so they convert to row indices exactly.
    const double first = f->row_lo > double(row_first) ? f->row_lo : double(row_first);
    const double last = f->row_hi < double(row_last) ? f->row_hi : double(row_last);
    f->first = 1;
    f->last = 0;
    f->dy_max = 0;
    if (first <= last) {
        f->first = int64_t(first);
        f->last = int64_t(last);
        f->dy_max = std::max(std::fabs((first + 1.0) - f->y), std::fabs((last + 1.0) - f->y));
    }
    // Only the proposed runs of spots too tall for spot_column_mask need
    // these.
    f->k1 = 0;
    f->k2 = 0;
    if (f->last - f->first >= spot_window) {
        const double inverse = 1.0 / cxx;
        f->k1 = cxy * inverse;
        f->k2 = (det * inverse) * inverse;
    }
}

int spot_form_make(const double* spot, int64_t rows, spot_form* f)
{
    if (!spot_paints(spot)) return 0;
    spot_form_prepare(spot, rows, f);
    return 1;
}

bool spot_inside_exact(const spot_form& f, double X, double Y)
{
    const exact_spot spot = {f.x, f.y, f.cxx, f.cxy, f.cyy};
    return exact_ellipse_sign(&spot, X, Y) < 0;
}

bool spot_column_proposed(const spot_form& f, int64_t i, int64_t* out_lo, int64_t* out_hi)
{
    const spot_column c = spot_column_at(f, i);
    // No point of the ellipse lies in a column with dx^2 >= 4 cxx; the
    // rounded difference is off by at most 2^-50 of its terms.
    const double dx2 = c.dx * c.dx;
    const double g = f.four_cxx - dx2;
    if (f.filtered && g < -0x1p-50 * (f.four_cxx + dx2)) return false;

    // Proposed run: the rows between the roots, about the vertex v (0-based
    // row) and half-width h.
    const double v = (f.y - 1.0) + f.k1 * c.dx;
    const double h = std::sqrt(f.k2 * g);
    const double top = double(f.first);
    const double bottom = double(f.last);
    double flo = round_up(v - h);
    double fhi = round_down(v + h);
    if (flo < top) flo = top;
    if (fhi > bottom) fhi = bottom;

    // Most proposals are right: the two ends inside and the rows just beyond
    // them outside (or beyond the rows the ellipse may reach). Those four
    // rows, whose pixel centres are flo, flo + 1 (the row above the run and
    // its first) and fhi + 1, fhi + 2 (its last and the row below), are
    // tested together as bits 1, 2, 4 and 8; only when one of them is not as
    // proposed, or cannot be told, does the search below settle the run.
    if (f.filtered && flo <= fhi) {
        uint32_t inside = 0;
        uint32_t outside = 0;
#if defined(__GNUC__) || defined(__clang__)
        const spot_lanes ends[2] = {{flo, flo + 1.0}, {fhi + 1.0, fhi + 2.0}};
        const spot_lane_bits bits[2] = {{1, 2}, {4, 8}};
        spot_lane_bits in = {0, 0};
        spot_lane_bits out = {0, 0};
        for (int r = 0; r < 2; ++r) spot_filter(f, c, ends[r], bits[r], &in, &out);
        inside = uint32_t(in[0] | in[1]);
        outside = uint32_t(out[0] | out[1]);
#else
        const double y[4] = {flo, flo + 1.0, fhi + 1.0, fhi + 2.0};
        for (int r = 0; r < 4; ++r) spot_filter(f, c, y[r], uint32_t(1) << r, &inside, &outside);
#endif
        // Rows beyond first..last are outside without a test (their |dy| may
        // exceed the bound's).
        if (flo == top) outside |= 1;
        if (fhi == bottom) outside |= 8;
        // flo and fhi are whole and within first..last here: a proposal
        // that is not a number fails every comparison above and never gets
        // this far.
        if ((inside & 6) == 6 && (outside & 9) == 9) {
            *out_lo = int64_t(flo);
            *out_hi = int64_t(fhi);
            return true;
        }
    }

    // A row known to be inside: an end of the proposed run, or else the row
    // nearest the vertex, the least P of the column. The vertex is off by at
    // most e, so the nearest row is among those within e + 1/2 of v; when
    // none of them is inside, no row of the column is.
    int64_t m = -1;
    if (flo <= fhi) {
        if (spot_inside(f, c, int64_t(flo))) m = int64_t(flo);
        else if (fhi != flo && spot_inside(f, c, int64_t(fhi))) m = int64_t(fhi);
    }
    if (m < 0) {
        const double e = 0x1p-48 * (std::fabs(f.y) + 1.0 + std::fabs(f.k1 * c.dx)) + 0.5;
        double vlo = round_up(v - e);
        double vhi = round_down(v + e);
        if (!(vlo <= vhi)) {
            // Not a number: the proposal failed outright; try every row.
            vlo = top;
            vhi = bottom;
        }
        if (vlo > bottom) vlo = bottom;
        if (vhi < top) vhi = top;
        if (vlo < top) vlo = top;
        if (vhi > bottom) vhi = bottom;
        for (int64_t j = int64_t(vlo); j <= int64_t(vhi); ++j) {
            if (spot_inside(f, c, j)) {
                m = j;
                break;
            }
        }
        if (m < 0) return false;
    }

    // Each end moves from its proposal to the last row inside, never past m
    // nor beyond the rows the ellipse may reach.
    int64_t lo = flo <= fhi && flo < double(m) ? int64_t(flo) : m;
    if (lo == m || spot_inside(f, c, lo)) {
        while (lo > f.first && spot_inside(f, c, lo - 1)) --lo;
    } else {
        while (lo < m && !spot_inside(f, c, lo)) ++lo;
    }
    int64_t hi = flo <= fhi && fhi > double(m) ? int64_t(fhi) : m;
    if (hi == m || spot_inside(f, c, hi)) {
        while (hi < f.last && spot_inside(f, c, hi + 1)) ++hi;
    } else {
        while (hi > m && !spot_inside(f, c, hi)) --hi;
    }
    *out_lo = lo;
    *out_hi = hi;
    return true;
}
