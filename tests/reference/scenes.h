// Seeded spot generators shared by the tests and the benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

struct scene_rng {
    std::mt19937_64 engine;
    explicit scene_rng(uint64_t seed) : engine(seed) {}
    double uniform(double lo, double hi)
    {
        return std::uniform_real_distribution<double>(lo, hi)(engine);
    }
    int64_t integer(int64_t lo, int64_t hi)
    {
        return std::uniform_int_distribution<int64_t>(lo, hi)(engine);
    }
};

// Writes a spot at (x, y) whose covariance has standard deviations s1, s2
// along the direction at angle theta (radians) and its perpendicular.
inline void make_spot(double* spot, double x, double y, double s1, double s2, double theta)
{
    double c = std::cos(theta);
    double s = std::sin(theta);
    double l1 = s1 * s1;
    double l2 = s2 * s2;
    spot[0] = 0;
    spot[1] = x;
    spot[2] = y;
    spot[3] = l1 * c * c + l2 * s * s;
    spot[4] = (l1 - l2) * c * s;
    spot[5] = l1 * s * s + l2 * c * c;
}

// Appends one spot of a mixed bag for an image of the given size: rotated,
// tiny, large, on the integer lattice (where q == 1 is met exactly), axis
// aligned, clipped by or wholly beyond an edge, singular, indefinite, negative
// or not a number.
inline void append_mixed_spot(scene_rng& r, int32_t rows, int32_t cols, std::vector<double>& spots)
{
    double s[6];
    double x = r.uniform(-3, cols + 3);
    double y = r.uniform(-3, rows + 3);
    switch (r.integer(0, 11)) {
    case 0:
    case 1:
    case 2:
        make_spot(s, x, y, r.uniform(0.2, 4), r.uniform(0.2, 4), r.uniform(0, M_PI));
        break;
    case 3:
        make_spot(s, x, y, r.uniform(0.01, 0.6), r.uniform(0.01, 0.6), r.uniform(0, M_PI));
        break;
    case 4:
        make_spot(s, x, y, r.uniform(5, 40), r.uniform(0.3, 40), r.uniform(0, M_PI));
        break;
    case 5: {
        // Lattice: integer centre and small integer moments make q == 1 at
        // some pixel centres, the case a wrong comparison gets wrong.
        double v[6] = {0, double(r.integer(0, cols + 1)), double(r.integer(0, rows + 1)),
                       double(r.integer(1, 9)), double(r.integer(-2, 2)), double(r.integer(1, 9))};
        for (int k = 0; k < 6; ++k) s[k] = v[k];
        break;
    }
    case 6: {
        double a = r.integer(1, 6);
        double v[6] = {0, double(r.integer(0, cols + 1)) + 0.5 * r.integer(0, 1),
                       double(r.integer(0, rows + 1)) + 0.5 * r.integer(0, 1), a, 0, a};
        for (int k = 0; k < 6; ++k) s[k] = v[k];
        break;
    }
    case 7:
        // Needle.
        make_spot(s, x, y, r.uniform(3, 12), r.uniform(0.02, 0.25), r.uniform(0, M_PI));
        break;
    case 8:
        // Centre beyond the image, spot reaching in or not.
        make_spot(s, r.uniform(-30, cols + 30), r.uniform(-30, rows + 30), r.uniform(1, 12),
                  r.uniform(1, 12), r.uniform(0, M_PI));
        break;
    case 9: {
        // Singular, indefinite, negative variance.
        double a = r.uniform(0.5, 5);
        double c = r.uniform(0.5, 5);
        double kinds[3][3] = {{a, std::sqrt(a * c), c}, {a, 2 * std::sqrt(a * c), c}, {-a, 0.1, c}};
        int k = int(r.integer(0, 2));
        double v[6] = {0, x, y, kinds[k][0], kinds[k][1], kinds[k][2]};
        for (int q = 0; q < 6; ++q) s[q] = v[q];
        break;
    }
    case 10: {
        double v[6] = {0, x, y, 2, 0.5, 2};
        v[r.integer(1, 5)] = NAN;
        for (int q = 0; q < 6; ++q) s[q] = v[q];
        break;
    }
    default:
        // Equal variances, small covariance: nearly a disc.
        {
            double a = r.uniform(0.5, 6);
            double v[6] = {0, x, y, a, a * r.uniform(-1e-3, 1e-3), a};
            for (int q = 0; q < 6; ++q) s[q] = v[q];
        }
        break;
    }
    spots.insert(spots.end(), s, s + 6);
}
