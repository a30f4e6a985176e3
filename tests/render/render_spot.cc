#include "render/render_spot.h"

#include <cmath>

#include "paint/spot_form.h"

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
    spot_form f;
    if (!spot_form_make(spot, rows, &f)) return;
    // Clamped while still floating: the spot's columns may lie far beyond
    // the 64-bit range.
    const double first = f.col_lo > double(col_lo) ? f.col_lo : double(col_lo);
    const double last = f.col_hi < double(col_hi) ? f.col_hi : double(col_hi);
    if (!(first <= last)) return;
    const int64_t plane = rows * cols;
    for (int64_t i = int64_t(first); i <= int64_t(last); ++i) {
        int64_t lo;
        int64_t hi;
        if (!spot_column_run(f, i, &lo, &hi)) continue;
        double* col = image->data + rows * i;
        for (int64_t k = 0; k < image->depth; ++k) {
            const double v = colour[k];
            double* p = col + plane * k;
            for (int64_t j = lo; j <= hi; ++j) p[j] = v;
        }
    }
}
