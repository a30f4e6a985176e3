/*
 * Checks sym2_eig by its defining equations and render_spot pixel by pixel, against closed-form
 * ellipses or a reference painter. Elements 1 to 5 of a spot hold centre x, centre y and the
 * covariance terms xx, xy and yy; a proper covariance should paint exactly the pixels whose
 * squared Mahalanobis distance is below 4. Images in image_fixture start filled with a sentinel,
 * so a test can tell painted pixels from untouched ones after paint has forwarded a spot to
 * render_spot. Rows and columns are 0-based here, while centres are 1-based, hence the + 1 in the
 * distance calculations.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <cmath>
#include <vector>

#include "render/render_spot.h"
#include "reference/reference_painter.h"
#include "reference/scenes.h"

namespace {

// Must differ from every colour painted into a fixture, and must not be NaN, since the tests
// compare it with ==.
const double kUnpainted = -7.0;

// The image points into storage, so a copied fixture's image would still point at the source's
// elements.
struct image_fixture {
    // Declared before image because members are initialised in this order and image takes
    // storage.data().
    std::vector<double> storage;
    buffer image;
    // Depth 0 still allocates one plane, which gives a test elements to inspect for unwanted
    // writes.
    image_fixture(int32_t rows, int32_t cols, int32_t depth)
        : storage(size_t(rows) * cols * (depth > 0 ? depth : 1), kUnpainted),
          image{rows, cols, depth, storage.data()}
    {
    }
    double at(int64_t j, int64_t i, int64_t k = 0) const
    {
        // Column-major, plane after plane: in a 7 x 5 image, at(3, 2, 1) reads element 3 + 7 * 2 +
        // 35 * 1 = 52.
        return storage[j + int64_t(image.rows) * i + int64_t(image.rows) * image.cols * k];
    }
    // Looks at plane 0 only; tests that care about the other planes compare at() or the whole
    // storage.
    bool painted(int64_t j, int64_t i) const { return at(j, i) != kUnpainted; }
};

void paint(image_fixture& f, std::initializer_list<double> spot_values, const double* colour)
{
    std::vector<double> spot(spot_values);
    render_spot(&f.image, spot.data(), colour);
}

const double kRgb[4] = {0.25, 0.5, 0.75, 1.0};

// d' C^-1 d computed straight from the moments, for pixel centre (i+1, j+1).
double mahalanobis2(double x0, double y0, double a, double b, double c, int64_t j, int64_t i)
{
    double dx = double(i) + 1 - x0;
    double dy = double(j) + 1 - y0;
    // Must not be zero, so callers pass only non-singular covariances.
    double det = a * c - b * b;
    return (c * dx * dx - 2 * b * dx * dy + a * dy * dy) / det;
}

}  // namespace

TEST(Sym2Eig, orthonormal_eigenpairs_in_order)
{
    scene_rng r(11);
    std::vector<std::vector<double>> cases = {
        {2, 0.1, 2}, {1, 1e-17, 1}, {3, 0, 3}, {4, 0, 1}, {1, 0, 4}, {2, 1, 2},
        {2, -1, 2},  {1, 2, 1},     {5, 1e-9, 5}, {1e6, 1, 1e6}, {0, 0, 0}, {1e-300, 0, 1e-300}};
    for (int n = 0; n < 500; ++n) {
        double a = r.uniform(-5, 5);
        // Forcing equal diagonals in some cases lets them meet off-diagonals scaled down as far as
        // 1e-18, where the eigenvectors are hardest to resolve.
        double c = r.integer(0, 3) == 0 ? a : r.uniform(-5, 5);
        cases.push_back({a, r.uniform(-3, 3) * std::pow(10.0, -double(r.integer(0, 18))), c});
    }
    for (const auto& v : cases) {
        double m[4] = {v[0], v[1], v[1], v[2]};
        double l[2];
        double e[4];
        sym2_eig(m, l, e);
        SCOPED_TRACE(testing::Message() << v[0] << " " << v[1] << " " << v[2]);
        EXPECT_GE(l[0], l[1]);
        EXPECT_NEAR(e[0] * e[0] + e[1] * e[1], 1.0, 1e-12);
        EXPECT_NEAR(e[2] * e[2] + e[3] * e[3], 1.0, 1e-12);
        EXPECT_NEAR(e[0] * e[2] + e[1] * e[3], 0.0, 1e-12);
        // The residual tolerance follows the matrix size: about 2e-6 for {1e6, 1, 1e6}, and
        // exactly 0 for the zero matrix, whose products must then match exactly.
        double scale = std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]);
        // The eigenvectors lie back to back: e[0], e[1] belong to l[0] and e[2], e[3] to l[1].
        for (int p = 0; p < 2; ++p) {
            double ex = e[2 * p];
            double ey = e[2 * p + 1];
            EXPECT_NEAR(v[0] * ex + v[1] * ey, l[p] * ex, 1e-12 * scale);
            EXPECT_NEAR(v[1] * ex + v[2] * ey, l[p] * ey, 1e-12 * scale);
        }
    }
}

TEST(Sym2Eig, axis_aligned_vectors_are_the_axes)
{
    double m[4] = {4, 0, 0, 1};
    double l[2];
    double e[4];
    sym2_eig(m, l, e);
    EXPECT_EQ(l[0], 4);
    EXPECT_EQ(l[1], 1);
    // An eigenvector's sign is arbitrary, so only the magnitude is fixed.
    EXPECT_EQ(std::fabs(e[0]), 1);
    EXPECT_EQ(e[1], 0);
    EXPECT_EQ(e[2], 0);
    EXPECT_EQ(std::fabs(e[3]), 1);
}

TEST(RenderSpot, ten_by_ten_example_with_its_q_equal_one_pixels)
{
    image_fixture f(10, 10, 3);
    paint(f, {0, 5, 5, 4, 0, 1}, kRgb);
    EXPECT_TRUE(f.painted(4, 4));
    EXPECT_FALSE(f.painted(4, 0));  // dx = -4: q == 1
    EXPECT_FALSE(f.painted(2, 4));  // dy = -2: q == 1
    for (int64_t i = 0; i < 10; ++i) {
        for (int64_t j = 0; j < 10; ++j) {
            int64_t dx = i + 1 - 5;
            int64_t dy = j + 1 - 5;
            // The limit dx^2 / 4 + dy^2 < 4 multiplied by 4, which keeps the expectation in exact
            // integers.
            bool expect = dx * dx + 4 * dy * dy < 16;
            EXPECT_EQ(f.painted(j, i), expect) << "row " << j << " col " << i;
            if (expect) {
                for (int k = 0; k < 3; ++k) EXPECT_EQ(f.at(j, i, k), kRgb[k]);
            }
        }
    }
}

TEST(RenderSpot, circle_is_strictly_within_radius_four)
{
    // Unequal rows and columns make a swap of the two show up.
    image_fixture f(12, 11, 1);
    paint(f, {0, 5, 5, 4, 0, 4}, kRgb);
    for (int64_t i = 0; i < 11; ++i) {
        for (int64_t j = 0; j < 12; ++j) {
            int64_t dx = i + 1 - 5;
            int64_t dy = j + 1 - 5;
            // Variance 4 gives radius 2 * 2 = 4: offset (2, 3) gives 13 and is painted, (0, 4)
            // gives 16 and is not.
            EXPECT_EQ(f.painted(j, i), dx * dx + dy * dy < 16) << "row " << j << " col " << i;
        }
    }
}

TEST(RenderSpot, correlated_equal_variances_run_along_the_diagonal)
{
    image_fixture f(11, 11, 1);
    paint(f, {0, 6, 6, 2, 1, 2}, kRgb);
    // d = (2, 2): d'C^-1 d = 8/3; d = (2, -2): 8.
    EXPECT_TRUE(f.painted(7, 7));
    EXPECT_TRUE(f.painted(3, 3));
    EXPECT_FALSE(f.painted(3, 7));
    EXPECT_FALSE(f.painted(7, 3));
    // No tolerance is needed: q is 2 * (dx^2 - dx * dy + dy^2) / 3, and the bracket is never 6 for
    // integers. The values nearest the limit 4 are 8/3 and 14/3.
    for (int64_t i = 0; i < 11; ++i)
        for (int64_t j = 0; j < 11; ++j)
            EXPECT_EQ(f.painted(j, i), mahalanobis2(6, 6, 2, 1, 2, j, i) < 4);
}

TEST(RenderSpot, regression_near_equal_variances_paint_the_true_ellipse)
{
    // Equal variances with a tiny covariance once made the eigenvectors
    // rounding noise: (1, 1e-17, 1) painted a vertical line, not a disc.
    const double cases[][5] = {{6.3, 5.2, 2, 0.1, 2},   {6, 5, 1, 1e-17, 1}, {6, 5, 1, -1e-17, 1},
                               {5.5, 6.5, 3, 1e-9, 3}, {6, 6, 2.5, 1e-13, 2.5}};
    for (const auto& c : cases) {
        image_fixture f(13, 11, 3);
        paint(f, {0, c[0], c[1], c[2], c[3], c[4]}, kRgb);
        int64_t painted = 0;
        for (int64_t i = 0; i < 11; ++i) {
            for (int64_t j = 0; j < 13; ++j) {
                double q = mahalanobis2(c[0], c[1], c[2], c[3], c[4], j, i);
                // On the boundary the two calculations may round to different sides. With centre
                // (6, 5) and unit variances, row 4, column 7 has dx = 2, dy = 0 and q = 4, so it
                // is left unchecked.
                if (std::fabs(q - 4) > 1e-6) {
                    EXPECT_EQ(f.painted(j, i), q < 4) << j << " " << i;
                }
                painted += f.painted(j, i);
            }
        }
        // The smallest discs here, of unit variance, hold the nine pixels with dx and dy from -1
        // to 1.
        EXPECT_GE(painted, 9);
    }
}

TEST(RenderSpot, degenerate_covariances_and_far_centres_paint_nothing)
{
    const double cases[][5] = {
        {4, 3, 1, 1, 1},       // singular
        {4, 3, 0, 0, 2},       // singular, zero variance
        {4, 3, -1, 0, 2},      // negative variance along x
        {4, 3, 2, 0, -1},      // negative variance along y
        {4, 3, 1, 2, 1},       // indefinite with positive variances
        {4, 3, 0, 0, 0},       // a point
        {NAN, 3, 2, 0, 2},     {4, NAN, 2, 0, 2}, {4, 3, NAN, 0, 2}, {4, 3, 2, NAN, 2},
        {4, 3, 2, 0, NAN},     {INFINITY, 3, 2, 0, 2}, {-INFINITY, 3, 2, 0, 2},
        {4, 3, INFINITY, 0, 2}, {1e9, 3, 2, 0, 2}, {-1e9, 3, 2, 0, 2}, {4, 1e300, 2, 0, 2},
        {-50, 3, 4, 0, 4},     // outside, box ends before column 0
    };
    for (const auto& c : cases) {
        // Centre (4, 3) lies inside this image, so in the cases that use it only the covariance
        // can prevent painting.
        image_fixture f(7, 5, 3);
        paint(f, {0, c[0], c[1], c[2], c[3], c[4]}, kRgb);
        for (double v : f.storage) EXPECT_EQ(v, kUnpainted) << c[0] << " " << c[1] << " " << c[2];
    }
}

TEST(RenderSpot, huge_spot_beyond_the_index_range_covers_the_image)
{
    // Variance 1e30 reaches 2e15 from the centre, far past 32-bit indices and still over the image
    // from x = -1e12.
    const double cases[][5] = {{3, 3, 1e30, 0, 1e30}, {-1e12, 2, 1e30, 0, 1e30}, {3, 3, 1e22, 0, 4e22}};
    for (const auto& c : cases) {
        image_fixture f(7, 5, 2);
        paint(f, {0, c[0], c[1], c[2], c[3], c[4]}, kRgb);
        for (int64_t i = 0; i < 5; ++i)
            for (int64_t j = 0; j < 7; ++j) EXPECT_TRUE(f.painted(j, i)) << j << " " << i;
        image_fixture g(7, 5, 2);
        reference_render_spot(&g.image, std::vector<double>{0, c[0], c[1], c[2], c[3], c[4]}.data(),
                              kRgb);
        // Compares every plane, which painted() does not.
        EXPECT_EQ(f.storage, g.storage);
    }
}

TEST(RenderSpot, no_planes_writes_nothing_and_overpaint_replaces_all_planes)
{
    image_fixture none(7, 5, 0);
    // With no planes there is no colour to read, so a null colour must be accepted.
    paint(none, {0, 3, 3, 4, 0, 4}, nullptr);
    for (double v : none.storage) EXPECT_EQ(v, kUnpainted);

    image_fixture f(7, 5, 4);
    const double first[4] = {1, 2, 3, 4};
    paint(f, {0, 3, 4, 9, 0, 9}, first);
    paint(f, {0, 3, 4, 1, 0, 1}, kRgb);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(f.at(3, 2, k), kRgb[k]);
        // Row 0 is 3 above the centre: q = 9 / 9 = 1 under the first spot but 9 / 1 = 9 under the
        // second, so the first colour stays.
        EXPECT_EQ(f.at(0, 2, k), first[k]);
    }
}

TEST(RenderSpot, matches_the_per_pixel_rule_on_seeded_random_spots)
{
    const int32_t sizes[][3] = {{7, 5, 3}, {5, 7, 1}, {13, 9, 4}, {1, 6, 3}, {6, 1, 2}, {40, 23, 3}};
    scene_rng r(20261222);
    int64_t painted_any = 0;
    for (const auto& s : sizes) {
        for (int n = 0; n < 3000; ++n) {
            // A fresh vector each round, because append_mixed_spot appends and spot.data() must
            // point at the new spot.
            std::vector<double> spot;
            append_mixed_spot(r, s[0], s[1], spot);
            image_fixture got(s[0], s[1], s[2]);
            image_fixture want(s[0], s[1], s[2]);
            render_spot(&got.image, spot.data(), kRgb);
            reference_render_spot(&want.image, spot.data(), kRgb);
            ASSERT_EQ(got.storage, want.storage)
                << s[0] << "x" << s[1] << " spot " << spot[1] << " " << spot[2] << " " << spot[3]
                << " " << spot[4] << " " << spot[5];
            // Adds 1 when the image differs from a blank one; 9000 is half of the 6 * 3000 spots.
            painted_any += got.storage != image_fixture(s[0], s[1], s[2]).storage;
        }
    }
    // The generator must mostly produce spots that reach the image.
    EXPECT_GT(painted_any, 9000);
}

TEST(RenderSpot, indexes_beyond_two_to_the_31_elements)
{
#ifdef _WIN32
    GTEST_SKIP() << "reserving 32 GiB without committing it takes POSIX mmap";
#else
    // 65536 x 65536 x 1 doubles (32 GiB) reserved, never touched but for the
    // pages the spot paints: offsets beyond 2^31 elements must land exactly.
    const int64_t n = 65536;
    size_t bytes = size_t(n) * n * sizeof(double);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) GTEST_SKIP() << "cannot reserve 32 GiB of address space";
    double* data = static_cast<double*>(p);
    buffer image = {int32_t(n), int32_t(n), 1, data};
    const double colour = 3.5;
    // Centre at 1-based (60001, 40001): 0-based column 60000, row 40000.
    std::vector<double> spot = {0, 60001, 40001, 1, 0, 1};
    render_spot(&image, spot.data(), &colour);
    // Element 40000 + 65536 * 60000 = 3932200000, above 2^31 = 2147483648.
    EXPECT_EQ(data[40000 + n * 60000], colour);
    EXPECT_EQ(data[40001 + n * 60000], colour);
    EXPECT_EQ(data[40000 + n * 60001], colour);
    // Two rows from the centre q is exactly 4, so the pixel keeps the zero that anonymous mappings
    // start with.
    EXPECT_EQ(data[40002 + n * 60000], 0.0);
    // The checks above are EXPECT, not ASSERT, so a failure still reaches this unmapping.
    munmap(p, bytes);
#endif
}
