#include "paint/render_spot.h"

#include <cmath>

void sym2_eig(const double* m, double* lambda, double* evec)
{
    double a = m[0];
    double b = m[1];
    double c = m[3];
    double t = a + c;
    double d = std::sqrt(4.0 * b * b + (a - c) * (a - c));
    double l1 = (t + d) * 0.5;
    double l2 = (t - d) * 0.5;
    lambda[0] = l1;
    lambda[1] = l2;

    // (b + c - l, l - a - b) is the difference of the two textbook forms
    // (b, l - a) and (l - c, b); it survives b == 0 with a != c. When the
    // eigenvalues nearly coincide both candidates are rounding noise of
    // different sizes, so only the longer one is trusted and the other vector
    // is its perpendicular: the pair stays orthonormal.
    double u1x = b + c - l1;
    double u1y = l1 - a - b;
    double u2x = b + c - l2;
    double u2y = l2 - a - b;
    double n1 = std::sqrt(u1x * u1x + u1y * u1y);
    double n2 = std::sqrt(u2x * u2x + u2y * u2y);
    if (n1 >= n2 && n1 > 0) {
        evec[0] = u1x / n1;
        evec[1] = u1y / n1;
        evec[2] = -evec[1];
        evec[3] = evec[0];
    } else if (n2 > 0) {
        evec[2] = u2x / n2;
        evec[3] = u2y / n2;
        evec[0] = -evec[3];
        evec[1] = evec[2];
    } else {
        // a == c and b == 0: every direction is an eigenvector.
        evec[0] = 1.0;
        evec[1] = 0.0;
        evec[2] = 0.0;
        evec[3] = 1.0;
    }
}

namespace {

// The quadratic form of one spot, prepared once: q = dx^2 Axx + 2 dx dy Axy +
// dy^2 Ayy with A = C^-1 / 4, so that q < 1 is the two-sigma ellipse.
struct spot_form {
    double x0;
    double y0;
    double axx;
    double axy;
    double ayy;
};

// Per-column terms of q, formed once per column.
struct column_terms {
    double cx;  // dx^2 Axx
    double bx;  // 2 dx Axy
};

column_terms column_at(const spot_form& f, int64_t i)
{
    double dx = (double(i) - f.x0) + 1.0;
    return {dx * dx * f.axx, 2.0 * dx * f.axy};
}

// The painting rule itself; every painted pixel is decided by this formula.
inline bool inside(const spot_form& f, const column_terms& t, int64_t j)
{
    double dy = (double(j) - f.y0) + 1.0;
    double q = t.cx + dy * (dy * f.ayy + t.bx);
    return q < 1.0;
}

// Fills rows lo..hi (inclusive, lo <= hi) of column i in every plane.
inline void fill_run(buffer* image, int64_t i, int64_t lo, int64_t hi, const double* colour)
{
    const int64_t rows = image->rows;
    const int64_t plane = rows * image->cols;
    double* col = image->data + rows * i;
    for (int64_t k = 0; k < image->depth; ++k) {
        double v = colour[k];
        double* p = col + plane * k;
        for (int64_t j = lo; j <= hi; ++j) p[j] = v;
    }
}

// Pixel by pixel over rows jlo..jhi of column i: the plain rule, used where
// the run of a column cannot be located from its roots.
void scan_column(buffer* image, const spot_form& f, const column_terms& t, int64_t i,
                 int64_t jlo, int64_t jhi, const double* colour)
{
    const int64_t rows = image->rows;
    const int64_t plane = rows * image->cols;
    double* col = image->data + rows * i;
    for (int64_t j = jlo; j <= jhi; ++j) {
        if (!inside(f, t, j)) continue;
        for (int64_t k = 0; k < image->depth; ++k) col[j + plane * k] = colour[k];
    }
}

// Column i's run of painted rows within jlo..jhi. The roots of the quadratic
// in dy only propose the run; its ends are then settled by the rule itself,
// a pixel at a time, so the run is exactly the pixels the rule accepts.
// Returns false when the column has no painted pixel.
bool column_run(const spot_form& f, const column_terms& t, int64_t jlo, int64_t jhi,
                double mid, double half, int64_t* out_lo, int64_t* out_hi)
{
    double flo = std::ceil(mid - half);
    double fhi = std::floor(mid + half);
    if (flo < double(jlo)) flo = double(jlo);
    if (fhi > double(jhi)) fhi = double(jhi);
    int64_t lo;
    int64_t hi;
    if (flo <= fhi) {
        lo = int64_t(flo);
        hi = int64_t(fhi);
    } else {
        // No row centre strictly inside the exact ellipse: rounding can still
        // accept the rows next to the vertex, and no other.
        double fc = std::floor(mid);
        if (fc < double(jlo)) fc = double(jlo);
        if (fc > double(jhi)) fc = double(jhi);
        lo = int64_t(fc);
        if (!inside(f, t, lo)) {
            if (lo + 1 > jhi || !inside(f, t, lo + 1)) return false;
            ++lo;
        }
        hi = lo;
    }

    if (inside(f, t, lo)) {
        while (lo > jlo && inside(f, t, lo - 1)) --lo;
    } else {
        do {
            ++lo;
        } while (lo <= hi && !inside(f, t, lo));
        if (lo > hi) return false;
    }
    if (inside(f, t, hi)) {
        while (hi < jhi && inside(f, t, hi + 1)) ++hi;
    } else {
        do {
            --hi;
        } while (!inside(f, t, hi));
    }
    *out_lo = lo;
    *out_hi = hi;
    return true;
}

}  // namespace

void render_spot(buffer* image, const double* spot, const double* colour)
{
    render_spot_columns(image, spot, colour, 0, int64_t(image->cols) - 1);
}

void render_spot_columns(buffer* image, const double* spot, const double* colour, int64_t col_lo,
                         int64_t col_hi)
{
    const int64_t rows = image->rows;
    const int64_t cols = image->cols;
    if (rows <= 0 || cols <= 0 || image->data == nullptr) return;
    if (col_lo < 0) col_lo = 0;
    if (col_hi > cols - 1) col_hi = cols - 1;

    double x0 = spot[1];
    double y0 = spot[2];
    double m[4] = {spot[3], spot[4], spot[4], spot[5]};
    double lambda[2];
    double e[4];
    sym2_eig(m, lambda, e);
    double l1 = lambda[0];
    double l2 = lambda[1];
    // Singular, indefinite or not-a-number covariances have no ellipse; the
    // test also keeps every coefficient below away from a division by <= 0.
    if (!(l2 > 0)) return;

    double sx = std::sqrt(l1 * (e[0] * e[0]) + l2 * (e[2] * e[2]));
    double sy = std::sqrt(l1 * (e[1] * e[1]) + l2 * (e[3] * e[3]));

    // Scan box, 0-based and inclusive; subtracting 1 moves the 1-based centre
    // to 0-based indices. Bounds are clamped while still floating, so a box
    // far beyond the index range still covers the image, and a bound that is
    // not a number fails the lo <= hi test and paints nothing.
    double fi_lo = std::ceil(x0 - 2.0 * sx - 1.0);
    double fi_hi = std::floor(x0 + 2.0 * sx - 1.0);
    double fj_lo = std::ceil(y0 - 2.0 * sy - 1.0);
    double fj_hi = std::floor(y0 + 2.0 * sy - 1.0);
    if (fi_lo < double(col_lo)) fi_lo = double(col_lo);
    if (fi_hi > double(col_hi)) fi_hi = double(col_hi);
    if (fj_lo < 0) fj_lo = 0;
    if (fj_hi > double(rows - 1)) fj_hi = double(rows - 1);
    if (!(fi_lo <= fi_hi) || !(fj_lo <= fj_hi)) return;
    const int64_t i_lo = int64_t(fi_lo);
    const int64_t i_hi = int64_t(fi_hi);
    const int64_t j_lo = int64_t(fj_lo);
    const int64_t j_hi = int64_t(fj_hi);

    spot_form f;
    f.x0 = x0;
    f.y0 = y0;
    f.axx = (e[0] * e[0] / l1 + e[2] * e[2] / l2) * 0.25;
    f.axy = (e[0] * e[1] / l1 + e[2] * e[3] / l2) * 0.25;
    f.ayy = (e[1] * e[1] / l1 + e[3] * e[3] / l2) * 0.25;

    // Roots of q(dy) = 1 are found as dy = mid -/+ half about the vertex; they
    // need Ayy > 0 and finite terms. Otherwise (coefficients overflowed by a
    // nearly singular covariance) the columns are scanned pixel by pixel.
    const bool solvable = f.ayy > 0 && std::isfinite(f.ayy) && std::isfinite(f.axx) &&
                          std::isfinite(f.axy);
    const double inv_2ayy = 0.5 / f.ayy;
    for (int64_t i = i_lo; i <= i_hi; ++i) {
        column_terms t = column_at(f, i);
        double disc = t.bx * t.bx - 4.0 * f.ayy * (t.cx - 1.0);
        double mid = (y0 - 1.0) - t.bx * inv_2ayy;
        double half = disc > 0 ? std::sqrt(disc) * inv_2ayy : 0.0;
        if (!solvable || !std::isfinite(disc) || !std::isfinite(mid)) {
            scan_column(image, f, t, i, j_lo, j_hi, colour);
            continue;
        }
        int64_t lo;
        int64_t hi;
        if (column_run(f, t, j_lo, j_hi, mid, half, &lo, &hi)) fill_run(image, i, lo, hi, colour);
    }
}
