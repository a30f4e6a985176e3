#include "reference/reference_painter.h"

#include <cmath>

#include "paint/render_spot.h"

namespace {

// A spot's scan box (0-based, inclusive) and quadratic form, as the rule
// defines them.
struct reference_form {
    int64_t ilo, ihi, jlo, jhi;
    double x0, y0, axx, axy, ayy;
};

bool prepare(int64_t M, int64_t N, const double* spot, reference_form* f)
{
    double x0 = spot[1];
    double y0 = spot[2];
    double m[4] = {spot[3], spot[4], spot[4], spot[5]};
    double l[2];
    double e[4];
    sym2_eig(m, l, e);
    if (!(l[1] > 0)) return false;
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
    if (!(ilo <= ihi) || !(jlo <= jhi)) return false;
    *f = {int64_t(ilo), int64_t(ihi), int64_t(jlo), int64_t(jhi), x0, y0,
          (e[0] * e[0] / l[0] + e[2] * e[2] / l[1]) * 0.25,
          (e[0] * e[1] / l[0] + e[2] * e[3] / l[1]) * 0.25,
          (e[1] * e[1] / l[0] + e[3] * e[3] / l[1]) * 0.25};
    return true;
}

bool inside(const reference_form& f, int64_t i, int64_t j)
{
    double dx = (double(i) - f.x0) + 1.0;
    double dy = (double(j) - f.y0) + 1.0;
    double q = dx * dx * f.axx + dy * (dy * f.ayy + 2.0 * dx * f.axy);
    return q < 1.0;
}

}  // namespace

void reference_render_spot(buffer* image, const double* spot, const double* colour)
{
    const int64_t M = image->rows;
    const int64_t N = image->cols;
    reference_form f;
    if (!prepare(M, N, spot, &f)) return;
    for (int64_t i = f.ilo; i <= f.ihi; ++i) {
        for (int64_t j = f.jlo; j <= f.jhi; ++j) {
            if (!inside(f, i, j)) continue;
            for (int64_t k = 0; k < image->depth; ++k) image->data[j + M * i + M * N * k] = colour[k];
        }
    }
}

void reference_spot_runs(int32_t rows, int32_t cols, const double* spot,
                         std::vector<reference_run>& runs)
{
    reference_form f;
    if (!prepare(rows, cols, spot, &f)) return;
    for (int64_t i = f.ilo; i <= f.ihi; ++i) {
        int64_t j = f.jlo;
        while (j <= f.jhi) {
            if (!inside(f, i, j)) {
                ++j;
                continue;
            }
            int64_t lo = j;
            while (j <= f.jhi && inside(f, i, j)) ++j;
            runs.push_back({i, lo, j - 1});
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
