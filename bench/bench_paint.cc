// Painter benchmark: for each scene, the product's painter, the literal
// reference painter, and the limit (a plain store loop writing exactly the
// bytes the image needs: every element once, then D doubles per painted
// pixel, with the runs found beforehand), all timed in this one run.
// Prints medians and the ratios product/limit and reference/product.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "paint/render_spots.h"
#include "reference/reference_painter.h"
#include "reference/scenes.h"

namespace {

struct scene {
    const char* name;
    int32_t rows;
    int32_t cols;
    std::vector<double> spots;
    std::vector<double> colours;
};

scene make_scene(const char* name, int32_t rows, int32_t cols, int32_t n, double s_lo, double s_hi,
                 double axis_ratio, uint64_t seed)
{
    scene s{name, rows, cols, {}, {}};
    scene_rng r(seed);
    double spot[6];
    for (int32_t b = 0; b < n; ++b) {
        double s1 = r.uniform(s_lo, s_hi);
        double s2 = axis_ratio > 0 ? s1 / axis_ratio : r.uniform(s_lo, s_hi);
        make_spot(spot, r.uniform(1, cols), r.uniform(1, rows), s1, s2, r.uniform(0, M_PI));
        s.spots.insert(s.spots.end(), spot, spot + 6);
        for (int k = 0; k < 3; ++k) s.colours.push_back(r.uniform(0, 1));
    }
    return s;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Median seconds of body(), repeated at least min_reps times and until about
// budget seconds have gone by (a single run when one run is that slow).
template <typename F>
double median_time(F body, int min_reps, double budget)
{
    std::vector<double> t;
    auto start = std::chrono::steady_clock::now();
    while (int(t.size()) < min_reps || (seconds_since(start) < budget && t.size() < 101)) {
        auto t0 = std::chrono::steady_clock::now();
        body();
        t.push_back(seconds_since(t0));
        if (t.size() == 1 && t[0] > budget) break;
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

const double kBackground[3] = {0.0, 1.0, 0.0};

}  // namespace

int main(int argc, char** argv)
{
    // Arguments: seconds to spend per measurement, and a scene letter to
    // run alone.
    double budget = argc > 1 ? std::atof(argv[1]) : 1.0;
    const char* only = argc > 2 ? argv[2] : nullptr;
    std::vector<scene> scenes;
    scenes.push_back(make_scene("a microscopy", 1024, 1024, 2000, 1, 4, 0, 1));
    scenes.push_back(make_scene("b big", 1024, 1024, 50, 30, 150, 0, 2));
    scenes.push_back(make_scene("c tiny", 2048, 2048, 200000, 0.5, 1.5, 0, 3));
    scenes.push_back(make_scene("d needles", 1024, 1024, 500, 20, 60, 50, 4));
    scenes.push_back(make_scene("e empty", 4096, 4096, 0, 0, 0, 0, 5));

    printf("%-14s %11s %11s %11s %13s %17s\n", "scene", "product ms", "reference", "limit ms",
           "product/limit", "reference/product");
    for (const scene& s : scenes) {
        if (only != nullptr && s.name[0] != only[0]) continue;
        const int32_t n = int32_t(s.spots.size() / 6);
        const int64_t count = int64_t(s.rows) * s.cols * 3;
        std::vector<double> storage(size_t(count), 0.0);
        std::vector<double> check(size_t(count), 0.0);
        buffer image = {s.rows, s.cols, 3, storage.data()};
        buffer spots = {6, n, 1, const_cast<double*>(s.spots.data())};
        buffer colours = {3, n, 1, const_cast<double*>(s.colours.data())};
        buffer background = {3, 1, 1, const_cast<double*>(kBackground)};

        // The painter as the module runs it, on an image of unknown content,
        // so that it must write every element.
        double product = median_time(
            [&] {
                buffer_fill(&image, &background);
                double* keys = spot_areas(&spots);
                render_spots(&image, &spots, keys, &colours);
                free(keys);
            },
            5, budget);

        buffer reference_image = {s.rows, s.cols, 3, check.data()};
        double reference = median_time(
            [&] {
                buffer_fill(&reference_image, &background);
                reference_render_spots(&reference_image, &spots, &colours);
            },
            1, budget);
        if (memcmp(storage.data(), check.data(), size_t(count) * sizeof(double)) != 0) {
            printf("%s: the product's image differs from the reference's\n", s.name);
            return 1;
        }

        // The runs every spot paints, in paint order, found outside the timing.
        std::vector<double> keys;
        reference_keys(&spots, keys);
        std::vector<int32_t> order(static_cast<size_t>(n));
        paint_order(keys.data(), n, order.data());
        std::vector<reference_run> runs;
        std::vector<size_t> first_run = {0};
        for (int32_t k = 0; k < n; ++k) {
            reference_spot_runs(s.rows, s.cols, s.spots.data() + 6 * int64_t(order[k]), runs);
            first_run.push_back(runs.size());
        }
        const int64_t rows = s.rows;
        const int64_t plane = rows * s.cols;
        double* data = storage.data();
        double limit = median_time(
            [&] {
                for (int64_t k = 0; k < 3; ++k) {
                    double v = kBackground[k];
                    double* p = data + plane * k;
                    for (int64_t e = 0; e < plane; ++e) p[e] = v;
                }
                for (int32_t k = 0; k < n; ++k) {
                    const double* c = s.colours.data() + 3 * int64_t(order[k]);
                    for (size_t r = first_run[k]; r < first_run[k + 1]; ++r) {
                        double* col = data + rows * runs[r].col;
                        for (int64_t d = 0; d < 3; ++d) {
                            double v = c[d];
                            double* p = col + plane * d;
                            for (int64_t j = runs[r].lo; j <= runs[r].hi; ++j) p[j] = v;
                        }
                    }
                }
            },
            5, budget);
        if (memcmp(storage.data(), check.data(), size_t(count) * sizeof(double)) != 0) {
            printf("%s: the limit's image differs from the reference's\n", s.name);
            return 1;
        }
        printf("%-14s %11.3f %11.3f %11.3f %13.2f %17.1f\n", s.name, product * 1e3, reference * 1e3,
               limit * 1e3, product / limit, reference / product);
        if (n == 0) {
            printf("single-thread store bandwidth: %.1f GB/s (%s, the limit)\n",
                   double(count) * sizeof(double) / limit / 1e9, s.name);
        }
    }
    return 0;
}
