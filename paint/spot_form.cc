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
    // image's rows, so they convert to row indices exactly.
    const double first = f->row_lo > 0 ? f->row_lo : 0.0;
    const double last = f->row_hi < double(rows - 1) ? f->row_hi : double(rows - 1);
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
    return exact_ellipse_sign(X, Y, f.x, f.y, f.cxx, f.cxy, f.cyy) < 0;
}
