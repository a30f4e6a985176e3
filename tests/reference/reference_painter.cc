#include "reference/reference_painter.h"

#include <cmath>
#include <vector>

#include "paint/render_spot.h"

void reference_render_spot(buffer* image, const double* spot, const double* colour)
{
    const int64_t M = image->rows;
    const int64_t N = image->cols;
    const int64_t D = image->depth;
    double x0 = spot[1];
    double y0 = spot[2];
    double m[4] = {spot[3], spot[4], spot[4], spot[5]};
    double l[2];
    double e[4];
    sym2_eig(m, l, e);
    if (!(l[1] > 0)) return;
    double sx = std::sqrt(l[0] * (e[0] * e[0]) + l[1] * (e[2] * e[2]));
    double sy = std::sqrt(l[0] * (e[1] * e[1]) + l[1] * (e[3] * e[3]));
    double ilo = std::ceil(x0 - 2.0 * sx - 1.0);
    double ihi = std::floor(x0 + 2.0 * sx - 1.0);
    double jlo = std::ceil(y0 - 2.0 * sy - 1.0);
    double jhi = std::floor(y0 + 2.0 * sy - 1.0);
    if (ilo < 0) ilo = 0;
    if (ihi > double(N - 1)) ihi = double(N - 1);
    if (jlo < 0) jlo = 0;
    if (jhi > double(M - 1)) jhi = double(M - 1);
    if (!(ilo <= ihi) || !(jlo <= jhi)) return;
    double axx = (e[0] * e[0] / l[0] + e[2] * e[2] / l[1]) * 0.25;
    double axy = (e[0] * e[1] / l[0] + e[2] * e[3] / l[1]) * 0.25;
    double ayy = (e[1] * e[1] / l[0] + e[3] * e[3] / l[1]) * 0.25;
    for (int64_t i = int64_t(ilo); i <= int64_t(ihi); ++i) {
        double dx = (double(i) - x0) + 1.0;
        double cx = dx * dx * axx;
        double bx = 2.0 * dx * axy;
        for (int64_t j = int64_t(jlo); j <= int64_t(jhi); ++j) {
            double dy = (double(j) - y0) + 1.0;
            double q = cx + dy * (dy * ayy + bx);
            if (q < 1.0) {
                for (int64_t k = 0; k < D; ++k) image->data[j + M * i + M * N * k] = colour[k];
            }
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

void reference_render_spots(buffer* image, const buffer* spots, const buffer* colours)
{
    const int32_t n = spots->cols;
    if (n <= 0) return;
    std::vector<double> keys(n);
    for (int32_t b = 0; b < n; ++b) {
        const double* p = spots->data + 6 * int64_t(b);
        keys[b] = std::sqrt(p[3] * p[5] - p[4] * p[4]) * 12.566370614359172;
    }
    std::vector<int32_t> order(n);
    reference_order(keys.data(), n, order.data());
    for (int32_t k = 0; k < n; ++k) {
        int64_t b = order[k];
        reference_render_spot(image, spots->data + 6 * b, colours->data + int64_t(colours->rows) * b);
    }
}
