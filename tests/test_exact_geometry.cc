// Single spots whose painted set is known without either painter: closed-form
// counts, symmetry, listed pixels decided in exact rational arithmetic, and
// an integer form of the rule for spots on the half-integer lattice. Both
// the literal painter and the product's render_spot are held to them; the
// wider seeded families hold the literal painter to a rational evaluation of
// the rule and the product to the literal painter.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "paint/spot_form.h"
#include "render/render_spot.h"
#include "reference/reference_painter.h"
#include "reference/scenes.h"

namespace {

using spot_painter = void (*)(buffer*, const double*, const double*);

struct named_painter {
    const char* name;
    spot_painter paint;
};

void PrintTo(const named_painter& p, std::ostream* os)
{
    *os << p.name;
}

const double kUnpainted = -7.0;
const double kColour = 0.5;
const double kDenormMin = std::numeric_limits<double>::denorm_min();

// The pixels paint marks for spot on a rows x cols image: 1 at j + rows * i
// for the pixel at 0-based row j, column i.
std::vector<char> painted_set(spot_painter paint, int32_t rows, int32_t cols, const double* spot)
{
    std::vector<double> storage(size_t(rows) * cols, kUnpainted);
    buffer image = {rows, cols, 1, storage.data()};
    paint(&image, spot, &kColour);
    std::vector<char> set(storage.size());
    for (size_t e = 0; e < set.size(); ++e) set[e] = storage[e] != kUnpainted;
    return set;
}

// The rule in rationals built exactly from the doubles, pixel by pixel.
bool rational_inside(const double* spot, int64_t j, int64_t i)
{
    for (int k = 1; k < 6; ++k) {
        if (!std::isfinite(spot[k])) return false;
    }
    mpq_class x(spot[1]), y(spot[2]), cxx(spot[3]), cxy(spot[4]), cyy(spot[5]);
    mpq_class det = cxx * cyy - cxy * cxy;
    if (!(cxx > 0 && det > 0)) return false;
    mpq_class dx = mpq_class(long(i + 1)) - x;
    mpq_class dy = mpq_class(long(j + 1)) - y;
    return cyy * dx * dx - 2 * cxy * dx * dy + cxx * dy * dy < 4 * det;
}

std::vector<char> rational_set(int32_t rows, int32_t cols, const double* spot)
{
    std::vector<char> set(size_t(rows) * cols);
    for (int64_t i = 0; i < cols; ++i)
        for (int64_t j = 0; j < rows; ++j) set[size_t(j + rows * i)] = rational_inside(spot, j, i);
    return set;
}

// Where two sets first differ, for the failure message; empty when equal.
std::string first_difference(const std::vector<char>& got, const std::vector<char>& want, int32_t rows)
{
    for (size_t e = 0; e < got.size(); ++e) {
        if (got[e] != want[e]) {
            return "row " + std::to_string(e % size_t(rows)) + " col " + std::to_string(e / size_t(rows)) +
                   (got[e] ? " painted, should not be" : " not painted, should be");
        }
    }
    return "";
}

int64_t count(const std::vector<char>& set)
{
    int64_t n = 0;
    for (char c : set) n += c;
    return n;
}

// Whether every column's painted pixels are one run of rows, as the
// columns of a convex set must be.
bool columns_are_runs(const std::vector<char>& set, int32_t rows, int32_t cols)
{
    for (int64_t i = 0; i < cols; ++i) {
        int runs = 0;
        for (int64_t j = 0; j < rows; ++j) {
            bool in = set[size_t(j + rows * i)];
            bool above = j > 0 && set[size_t(j - 1 + rows * i)];
            runs += in && !above;
        }
        if (runs > 1) return false;
    }
    return true;
}

std::string spot_text(const double* s)
{
    testing::Message m;
    m << "spot x " << s[1] << " y " << s[2] << " cxx " << s[3] << " cxy " << s[4] << " cyy " << s[5];
    return m.GetString();
}

struct ExactGeometry : testing::TestWithParam<named_painter> {};

TEST_P(ExactGeometry, disc_of_radius_seven_is_145_pixels_symmetric_both_ways)
{
    const int32_t n = 40;
    const double spot[6] = {0, 20, 20, 12.25, 0, 12.25};
    std::vector<char> set = painted_set(GetParam().paint, n, n, spot);
    int64_t lattice_points = 0;
    for (int64_t dx = -7; dx <= 7; ++dx)
        for (int64_t dy = -7; dy <= 7; ++dy) lattice_points += dx * dx + dy * dy < 49;
    EXPECT_EQ(lattice_points, 145);
    EXPECT_EQ(count(set), 145);
    // Centre at 0-based (19, 19): flips map index k to 38 - k.
    auto at = [&](int64_t j, int64_t i) { return set[size_t(j + n * i)]; };
    for (int64_t i = 0; i < 39; ++i) {
        for (int64_t j = 0; j < 39; ++j) {
            int64_t dx = i + 1 - 20;
            int64_t dy = j + 1 - 20;
            ASSERT_EQ(at(j, i), dx * dx + dy * dy < 49) << "row " << j << " col " << i;
            ASSERT_EQ(at(j, i), at(38 - j, i)) << "row " << j << " col " << i;
            ASSERT_EQ(at(j, i), at(j, 38 - i)) << "row " << j << " col " << i;
            ASSERT_EQ(at(j, i), at(i, j)) << "row " << j << " col " << i;
        }
    }
    for (int64_t k = 0; k < n; ++k) {
        EXPECT_FALSE(at(39, k));
        EXPECT_FALSE(at(k, 39));
    }
}

struct listed_pixel {
    int64_t row;
    int64_t col;
    bool inside;
};

struct known_case {
    const char* name;
    int32_t rows;
    int32_t cols;
    double spot[6];
    int64_t count;
    std::vector<listed_pixel> pixels;
};

// Counts and listed pixels were found in exact rational arithmetic, or in
// closed form where the comment gives it.
const std::vector<known_case>& known_cases()
{
    static const std::vector<known_case> cases = {
        // Both pixels lie outside by about 2.5e-16 of q, which rounded
        // evaluations put on the boundary or inside it.
        {"two_pixels_just_outside", 2, 1,
         {0, 3.0000000000000018, 0.2964208621577612, 1.0979821142827053, -0.66075418323728785,
          1.0980064933548974},
         0, {{0, 0, false}, {1, 0, false}}},
        {"rotated_boundary_within_3e-16", 42, 43,
         {0, 20.613387453021616, 22.459711895453545, 86.828374446067031, -74.825291488694717,
          89.860855818193485},
         593, {{37, 1, false}, {38, 1, false}, {4, 38, true}, {10, 37, true}}},
        {"needle_boundary_within_5e-14", 53, 39,
         {0, 31.777533273185647, 1.2997496331109781, 41.645404654617941, -106.78820581753946,
          274.2025839774065},
         25, {{30, 19, false}, {31, 19, false}, {33, 18, true}}},
        // Determinant 2.6e14 beside moments near 1e15: a rounded determinant
        // keeps no digit of it. Centre far outside the image.
        {"huge_thin_ellipse_from_afar", 225, 110,
         {0, -39729890.471381426, 167691810.45824209, 456690000219593.75, -1927590555954300.5,
          8135946374165422},
         58,
         {{180, 66, false}, {15, 105, false}, {10, 106, true}, {95, 86, true}, {115, 81, false}}},
        // cxx = 1e17, cyy = 1: painted iff |dy| < 2 (dx^2 / 4e17 is below
        // any gap left); dy = +-2 is exactly on the boundary.
        {"stiff_needle_is_three_rows", 9, 11, {0, 6, 5, 1e17, 0, 1}, 3 * 11,
         {{3, 0, true}, {5, 10, true}, {2, 5, false}, {6, 5, false}}},
        {"stiff_needle_between_rows_is_four_rows", 9, 11, {0, 6, 5.5, 1e17, 0, 1}, 4 * 11,
         {{2, 0, false}, {3, 0, true}, {6, 10, true}, {7, 10, false}}},
        {"stiff_needle_is_three_columns", 9, 11, {0, 6, 5, 1, 0, 1e17}, 3 * 9,
         {{0, 4, true}, {8, 6, true}, {4, 3, false}, {4, 7, false}}},
        // Centre 2^51 - 5 beyond the left edge (2^51 + 5 beyond the right),
        // reach 2 sqrt(2^100) = 2^51: the centre row where X < 5 (X > 5),
        // X = 5 exactly on the boundary; every other row misses by far.
        {"centre_2e15_left_reaching_four_pixels", 7, 9, {0, -2251799813685243.0, 4, 0x1p100, 0, 4}, 4,
         {{3, 0, true}, {3, 3, true}, {3, 4, false}, {2, 0, false}}},
        {"centre_2e15_right_reaching_four_pixels", 7, 9, {0, 2251799813685253.0, 4, 0x1p100, 0, 4}, 4,
         {{3, 5, true}, {3, 8, true}, {3, 4, false}, {4, 8, false}}},
        // A subnormal cxx reaches no column but the centre's (dx = 0).
        {"subnormal_disc_on_a_pixel_centre", 7, 9, {0, 3, 4, kDenormMin, 0, kDenormMin}, 1,
         {{3, 2, true}}},
        {"subnormal_disc_between_pixels", 7, 9, {0, 3.5, 4, kDenormMin, 0, kDenormMin}, 0, {}},
        {"subnormal_by_huge_is_one_column", 7, 9, {0, 3, 4, kDenormMin, 0, 1e300}, 7,
         {{0, 2, true}, {6, 2, true}, {3, 1, false}, {3, 3, false}}},
        {"tiny_disc_on_a_pixel_centre", 7, 9, {0, 5, 4, 1e-20, 0, 1e-20}, 1, {{3, 4, true}}},
        {"huge_disc_covers_the_image", 7, 9, {0, 5, 4, 1e300, 0, 1e300}, 63, {}},
        {"huge_correlated_covers_the_image", 7, 9, {0, 5, 4, 1e300, 5e299, 1e300}, 63, {}},
        // cxx cyy rounds to 1 = cxy^2, yet the determinant is 2^-53 - 2^-105:
        // a needle along the diagonal, |dx| = |dy| <= 1 with dx = dy.
        {"determinant_rounding_to_zero_is_a_diagonal_needle", 7, 7,
         {0, 4, 4, 1 + 0x1p-52, 1, 1 - 0x1p-53}, 3,
         {{2, 2, true}, {3, 3, true}, {4, 4, true}, {1, 1, false}, {2, 3, false}}},
        {"singular_exactly", 7, 7, {0, 4, 4, 1 + 0x1p-52, 1 + 0x1p-52, 1 + 0x1p-52}, 0, {}},
        {"negative_definite", 7, 7, {0, 4, 4, -2, 0, -2}, 0, {}},
        {"centre_not_a_number", 7, 7, {0, NAN, 4, 4, 0, 4}, 0, {}},
        {"centre_infinite", 7, 7, {0, 4, -INFINITY, 4, 0, 4}, 0, {}},
        {"moment_infinite", 7, 7, {0, 4, 4, 4, INFINITY, 4}, 0, {}},
        {"moment_not_a_number", 7, 7, {0, 4, 4, 4, 0, NAN}, 0, {}},
    };
    return cases;
}

TEST_P(ExactGeometry, known_spots_paint_their_counts_and_listed_pixels)
{
    for (const known_case& c : known_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<char> set = painted_set(GetParam().paint, c.rows, c.cols, c.spot);
        EXPECT_EQ(count(set), c.count);
        for (const listed_pixel& p : c.pixels) {
            EXPECT_EQ(rational_inside(c.spot, p.row, p.col), p.inside) << "row " << p.row << " col " << p.col;
            EXPECT_EQ(bool(set[size_t(p.row + c.rows * p.col)]), p.inside)
                << "row " << p.row << " col " << p.col;
        }
        EXPECT_EQ(first_difference(set, rational_set(c.rows, c.cols, c.spot), c.rows), "");
        EXPECT_TRUE(columns_are_runs(set, c.rows, c.cols));
    }
}

// Spots whose boundary pixels a floating-point evaluation gets wrong, each
// found by searching for pixels that a painter with that shortcut paints
// differently from the rational rule.
struct edge_case {
    const char* name;
    int32_t rows;
    int32_t cols;
    double spot[6];
};

const edge_case kEdgeCases[] = {
    // A subnormal moment carries a few bits only, and its products round by
    // far more than 2^-53 of themselves: no error bound in relative terms
    // holds, so the boundary pixels (|dy| or |dx| just at 2 sqrt(c)) must be
    // decided exactly.
    {"subnormal_cxx_line_end", 30, 30, {0, 10, 2.2624751935373562, 4.9728991824600652e-318, 0, 3.4922729197311959}},
    {"subnormal_cxx_line_end_2", 30, 30, {0, 10, 3.443056030631908, 1.4949497599741939e-317, 0, 7.7199065696748743}},
    {"subnormal_cxx_line_end_3", 30, 30, {0, 10, 1.2469300126397969, 2.0664152358272843e-317, 0, 15.027523557226264}},
    {"subnormal_cyy_line_end", 30, 30, {0, 1.2890272869284412, 10, 5.5483159758272436, 0, 1.0147500664834819e-317}},
    {"subnormal_cyy_line_end_2", 30, 30, {0, 3.3612609999174832, 10, 1.740735877639124, 0, 4.2911528197331043e-318}},
    {"subnormal_cyy_line_end_3", 30, 30, {0, 1.238225065296205, 10, 40.715724871021983, 0, 1.940383042098349e-317}},
    // Tall spots whose rightmost column (x = 20) holds a pixel: dx = 20 - x
    // rounds up, and 4 cxx - dx^2 with it comes out a little below 0 though
    // the column's centre row is inside.
    {"tall_extreme_column", 60, 30, {0, 0.81917468679349337, 30, 91.976014923935878, 0, 35.19668810718909}},
    {"tall_extreme_column_2", 60, 30, {0, 0.40795665635275002, 30, 95.962040594838129, 0, 60.588046511102604}},
    {"tall_extreme_column_3", 60, 30, {0, 0.63216461857541351, 30, 93.778261840490515, 0, 93.440802277014512}},
    // Tall lattice spots cut by the top edge: their columns' runs end on a
    // pixel centre exactly on the boundary at the bottom only, where the
    // roots put the end of the run one row too far.
    {"tall_lattice_clipped_at_the_top", 40, 30, {0, 10, 2, 7, -1, 145}},
    {"tall_lattice_clipped_at_the_top_2", 40, 30, {0, 12, 3, 8, -2, 221}},
    {"tall_lattice_clipped_at_the_top_3", 40, 30, {0, 11, 2, 3, 2, 93}},
    {"tall_lattice_clipped_at_the_top_4", 40, 30, {0, 5, 3, 2, 0, 162}},
};

TEST_P(ExactGeometry, spots_at_the_edge_of_what_rounding_can_tell_follow_the_rational_rule)
{
    for (const edge_case& c : kEdgeCases) {
        std::vector<char> set = painted_set(GetParam().paint, c.rows, c.cols, c.spot);
        EXPECT_GT(count(set), 0) << c.name;
        EXPECT_EQ(first_difference(set, rational_set(c.rows, c.cols, c.spot), c.rows), "") << c.name;
    }
}

// With x = x2 / 2, y = y2 / 2 and moments c4 / 4 the rule times 16 is
// integer: cyy4 dx2^2 - 2 cxy4 dx2 dy2 + cxx4 dy2^2 < 4 (cxx4 cyy4 - cxy4^2),
// dx2 = 2 X - x2, dy2 = 2 Y - y2. Returns -1, 0 or +1 for inside, on, beyond;
// +1 for a covariance that is not positive definite.
int lattice_side(int64_t x2, int64_t y2, int64_t cxx4, int64_t cxy4, int64_t cyy4, int64_t j, int64_t i)
{
    __int128 det = __int128(cxx4) * cyy4 - __int128(cxy4) * cxy4;
    if (cxx4 <= 0 || det <= 0) return 1;
    __int128 dx2 = 2 * (i + 1) - x2;
    __int128 dy2 = 2 * (j + 1) - y2;
    __int128 p = cyy4 * dx2 * dx2 - 2 * cxy4 * dx2 * dy2 + cxx4 * dy2 * dy2 - 4 * det;
    return p < 0 ? -1 : p > 0 ? 1 : 0;
}

TEST_P(ExactGeometry, spots_on_the_half_integer_lattice_follow_the_integer_rule)
{
    const int32_t sizes[][2] = {{7, 5}, {5, 7}, {13, 9}, {1, 6}, {6, 1}};
    scene_rng r(4242);
    int64_t on_boundary = 0;
    for (const auto& s : sizes) {
        for (int n = 0; n < 120; ++n) {
            // Integer centres half the time, half-integers otherwise; small
            // integer moments (where q == 1 is met most) or quarter moments
            // from below a pixel to beyond the image, some singular or
            // indefinite.
            int64_t x2 = r.integer(-4, 2 * s[1] + 4);
            int64_t y2 = r.integer(-4, 2 * s[0] + 4);
            if (n % 2 == 0) {
                x2 &= ~int64_t(1);
                y2 &= ~int64_t(1);
            }
            int64_t cxx4, cxy4, cyy4;
            if (n % 4 < 2) {
                cxx4 = 4 * r.integer(1, 9);
                cxy4 = 4 * r.integer(-2, 2);
                cyy4 = 4 * r.integer(1, 9);
            } else {
                cxx4 = r.integer(-2, 60);
                cxy4 = r.integer(-16, 16);
                cyy4 = r.integer(-2, 60);
            }
            const double spot[6] = {0, x2 / 2.0, y2 / 2.0, cxx4 / 4.0, cxy4 / 4.0, cyy4 / 4.0};
            std::vector<char> set = painted_set(GetParam().paint, s[0], s[1], spot);
            std::vector<char> want(set.size());
            for (int64_t i = 0; i < s[1]; ++i) {
                for (int64_t j = 0; j < s[0]; ++j) {
                    int side = lattice_side(x2, y2, cxx4, cxy4, cyy4, j, i);
                    want[size_t(j + s[0] * i)] = side < 0;
                    on_boundary += side == 0;
                }
            }
            ASSERT_EQ(first_difference(set, want, s[0]), "")
                << s[0] << "x" << s[1] << " " << spot_text(spot);
        }
    }
    // The family must meet q == 1 at many pixel centres to test < against <=.
    EXPECT_GT(on_boundary, 40);
}

INSTANTIATE_TEST_SUITE_P(Painters, ExactGeometry,
                         testing::Values(named_painter{"reference", reference_render_spot},
                                         named_painter{"product", render_spot}),
                         [](const testing::TestParamInfo<named_painter>& info) {
                             return std::string(info.param.name);
                         });

struct family_case {
    const char* family;
    int32_t rows;
    int32_t cols;
    std::vector<double> spot;
};

// Seeded spots of the families where rounding is hardest: needles up to
// 1e8:1, covariances from 1e-20 to 1e300, centres 1e15 away that reach (or
// just miss) the image, subnormal moments, bands and lines whose moments lie
// at the two ends of the doubles, moments whose products overflow.
std::vector<family_case> wide_families()
{
    const int32_t sizes[][2] = {{11, 13}, {13, 11}, {7, 5}, {20, 3}};
    scene_rng r(77);
    std::vector<family_case> cases;
    for (int n = 0; n < 400; ++n) {
        const int32_t rows = sizes[n % 4][0];
        const int32_t cols = sizes[n % 4][1];
        double x = r.uniform(-2, cols + 2);
        double y = r.uniform(-2, rows + 2);
        if (r.integer(0, 1) == 0) {
            x = double(r.integer(1, cols));
            y = double(r.integer(1, rows));
        }
        std::vector<double> s(6);
        switch (n % 5) {
        case 0: {
            double s1 = r.uniform(1, 25);
            make_spot(s.data(), x, y, s1, s1 * std::pow(10.0, -r.uniform(0, 8)), r.uniform(0, M_PI));
            cases.push_back({"needle", rows, cols, s});
            break;
        }
        case 1: {
            double scale = std::pow(10.0, r.uniform(-10, 150));
            make_spot(s.data(), x, y, scale * r.uniform(0.3, 1), scale * r.uniform(0.3, 1),
                      r.uniform(0, M_PI));
            cases.push_back({"scale", rows, cols, s});
            break;
        }
        case 2: {
            // Major axis pointing at the image from 1e15 away, its reach
            // ending a few pixels before or after the image centre, the tip
            // as round as a pixel or as a few hundred.
            double theta = r.uniform(0, 2 * M_PI);
            double d = 1e15;
            make_spot(s.data(), cols / 2.0 + d * std::cos(theta), rows / 2.0 + d * std::sin(theta),
                      (d + r.uniform(-2, 12)) / 2, std::pow(10.0, r.uniform(6.5, 8.5)), theta);
            cases.push_back({"far", rows, cols, s});
            break;
        }
        case 3: {
            // Subnormal moments, alone or beside normal and huge ones.
            double sub[3] = {kDenormMin * double(r.integer(1, 1 << 20)), r.uniform(1e-310, 2e-308),
                             kDenormMin};
            double big[3] = {1.0, 1e300, r.uniform(1e-300, 1e-200)};
            double a = sub[r.integer(0, 2)];
            double c = r.integer(0, 1) ? sub[r.integer(0, 2)] : big[r.integer(0, 2)];
            double b = r.integer(0, 2) == 0 ? 0.0 : r.uniform(-1, 1) * std::sqrt(a) * std::sqrt(c);
            if (r.integer(0, 1)) std::swap(a, c);
            s = {0, x, y, a, b, c};
            cases.push_back({"subnormal", rows, cols, s});
            break;
        }
        default: {
            // Nearly singular: cxy^2 within a few units in the last place of
            // cxx cyy, on either side; centred on a pixel, which a positive
            // determinant paints however small.
            double a = r.uniform(0.5, 40);
            double c = r.uniform(0.5, 40);
            double b = std::sqrt(a * c);
            for (int64_t k = r.integer(-3, 3); k != 0; k += k > 0 ? -1 : 1)
                b = std::nextafter(b, k > 0 ? 0.0 : 100.0);
            s = {0, double(r.integer(1, cols)), double(r.integer(1, rows)), a, r.integer(0, 1) ? b : -b, c};
            cases.push_back({"near_singular", rows, cols, s});
            break;
        }
        }
    }
    // Beyond any fixed range of magnitudes: bands with a moment near the
    // largest double beside one near 1, lines whose cxx is subnormal, and
    // discs whose products overflow; on images tall enough for run
    // proposals.
    const int32_t tall[][2] = {{40, 9}, {9, 40}, {33, 33}};
    for (int n = 0; n < 150; ++n) {
        const int32_t rows = tall[n % 3][0];
        const int32_t cols = tall[n % 3][1];
        std::vector<double> s(6);
        switch (n % 3) {
        case 0: {
            const double a = std::pow(10.0, r.uniform(250, 308));
            const double c = r.uniform(0.5, 30);
            const double b = r.integer(0, 1) ? 0.0 : r.uniform(-0.9, 0.9) * std::sqrt(a) * std::sqrt(c);
            s = {0, r.uniform(-3, cols + 3), r.uniform(-3, rows + 3), a, b, c};
            if (r.integer(0, 1)) std::swap(s[3], s[5]);
            cases.push_back({"band", rows, cols, s});
            break;
        }
        case 1: {
            const double a = r.integer(0, 1) ? kDenormMin * double(r.integer(1, 1 << 30)) : r.uniform(1e-320, 1e-300);
            const double c = std::pow(10.0, r.uniform(0, 6));
            // On a column, or a hair beside one, where such a line paints.
            double x = double(r.integer(1, cols));
            if (r.integer(0, 2) == 0) x += r.uniform(-1, 1) * std::sqrt(a);
            s = {0, x, r.uniform(-3, rows + 3), a, 0, c};
            if (r.integer(0, 1)) {
                std::swap(s[1], s[2]);
                std::swap(s[3], s[5]);
            }
            cases.push_back({"line", rows, cols, s});
            break;
        }
        default: {
            const double a = std::pow(10.0, r.uniform(155, 200));
            const double c = a * r.uniform(0.5, 2);
            s = {0, r.uniform(0, cols), r.uniform(0, rows), a, r.uniform(-0.5, 0.5) * std::sqrt(a) * std::sqrt(c), c};
            cases.push_back({"overflowing", rows, cols, s});
            break;
        }
        }
    }
    return cases;
}

TEST(ExactGeometryReference, wide_families_follow_the_rational_rule)
{
    std::map<std::string, std::pair<int, int>> painted_of_family;
    for (const family_case& c : wide_families()) {
        std::vector<char> set = painted_set(reference_render_spot, c.rows, c.cols, c.spot.data());
        ASSERT_EQ(first_difference(set, rational_set(c.rows, c.cols, c.spot.data()), c.rows), "")
            << c.family << " " << c.rows << "x" << c.cols << " " << spot_text(c.spot.data());
        EXPECT_TRUE(columns_are_runs(set, c.rows, c.cols)) << spot_text(c.spot.data());
        painted_of_family[c.family].first += count(set) > 0;
        painted_of_family[c.family].second += 1;
    }
    // Every family must often reach the image, or it tests little.
    EXPECT_EQ(painted_of_family.size(), 8u);
    for (const auto& f : painted_of_family) EXPECT_GT(4 * f.second.first, f.second.second) << f.first;
}

TEST(ExactGeometryReference, runs_are_the_painted_pixels_column_by_column)
{
    std::vector<family_case> cases = wide_families();
    for (const known_case& k : known_cases())
        cases.push_back({k.name, k.rows, k.cols, std::vector<double>(k.spot, k.spot + 6)});
    for (const family_case& c : cases) {
        std::vector<reference_run> runs;
        reference_spot_runs(c.rows, c.cols, c.spot.data(), runs);
        std::vector<char> from_runs(size_t(c.rows) * c.cols);
        int64_t last_col = -1;
        for (const reference_run& run : runs) {
            ASSERT_GT(run.col, last_col) << spot_text(c.spot.data());
            ASSERT_LE(run.lo, run.hi);
            last_col = run.col;
            for (int64_t j = run.lo; j <= run.hi; ++j) from_runs[size_t(j + c.rows * run.col)] = 1;
        }
        std::vector<char> set = painted_set(reference_render_spot, c.rows, c.cols, c.spot.data());
        ASSERT_EQ(first_difference(from_runs, set, c.rows), "") << spot_text(c.spot.data());
    }
}

TEST(ExactGeometryProduct, wide_families_match_the_reference_pixel_for_pixel)
{
    const double rgb[3] = {0.25, 0.5, 0.75};
    for (const family_case& c : wide_families()) {
        std::vector<double> got(size_t(c.rows) * c.cols * 3, kUnpainted);
        std::vector<double> want = got;
        buffer image_got = {c.rows, c.cols, 3, got.data()};
        buffer image_want = {c.rows, c.cols, 3, want.data()};
        render_spot(&image_got, c.spot.data(), rgb);
        reference_render_spot(&image_want, c.spot.data(), rgb);
        for (size_t e = 0; e < got.size(); ++e) {
            if (got[e] != want[e]) {
                ADD_FAILURE() << c.family << " " << c.rows << "x" << c.cols << " "
                              << spot_text(c.spot.data()) << ": element " << e << " is " << got[e]
                              << ", the reference has " << want[e];
                break;
            }
        }
    }
}

// The run of each column that painters deciding columns in groups (of 4 or
// 8, as the painter does, or 32, the most one may ask for), with each kind
// of vector (none, AVX's, AVX-512's: those the CPU runs), find for spot on a
// rows x cols image, against want(row, column), the rule decided exactly:
// proposed and confirmed for spots of spot_window rows or more, every row
// decided for shorter ones. Returns the columns compared, 0 for a spot that
// paints none. Groups start at the spot's first column in the image, the
// last one short, as the painter makes them.
template <typename rule>
int64_t compare_columns(const double* spot, int32_t rows, int32_t cols, rule want, const std::string& what)
{
    spot_form f;
    if (!spot_form_make(spot, rows, &f)) return 0;
    const int64_t first = int64_t(std::max(f.col_lo, 0.0));
    const int64_t last = int64_t(std::min(f.col_hi, double(cols - 1)));
    if (first > last) return 0;
    std::vector<int64_t> want_lo(size_t(last - first + 1), -1);
    std::vector<int64_t> want_hi(size_t(last - first + 1), -1);
    for (int64_t i = first; i <= last; ++i) {
        for (int64_t j = 0; j < rows; ++j) {
            if (!want(j, i)) continue;
            if (want_lo[size_t(i - first)] < 0) want_lo[size_t(i - first)] = j;
            want_hi[size_t(i - first)] = j;
        }
    }
    for (int widest : {0, 2, 3}) {
        for (int group : {4, 8, 32}) {
            for (int64_t i = first; i <= last; i += group) {
                const int n = int(std::min<int64_t>(group, last - i + 1));
                int64_t lo[32];
                int64_t hi[32];
                const uint32_t some = spot_column_runs_within(f, i, n, lo, hi, widest);
                for (int k = 0; k < n; ++k) {
                    const size_t at = size_t(i + k - first);
                    const bool got = (some >> k) & 1;
                    const auto where = [&] {
                        return what + ", column " + std::to_string(i + k) + ", vectors " + std::to_string(widest) +
                               ", group " + std::to_string(group);
                    };
                    EXPECT_EQ(got, want_lo[at] >= 0) << where();
                    if (got && want_lo[at] >= 0) {
                        EXPECT_EQ(lo[k], want_lo[at]) << where();
                        EXPECT_EQ(hi[k], want_hi[at]) << where();
                    }
                }
            }
        }
    }
    return last - first + 1;
}

TEST(ExactGeometryProduct, columns_decided_together_give_the_runs_of_the_exact_rule)
{
    int64_t compared = 0;
    // Spots on the half-integer lattice, where the ends of runs are often
    // pixels whose centre lies on the ellipse, which only the exact rule may
    // decide (it leaves them out): random ones, and axis-aligned ones through
    // chosen pixels, cxx = dx^2 / 2 and cyy = dy^2 / 2, or cxx = dx^2 and
    // cyy = dy^2 / 3 (dy a multiple of 3), which pass through the pixel dx
    // columns and dy rows from a centre on a pixel. Tall ones, and from
    // n = 1200 on short ones (fewer than spot_window rows).
    scene_rng r(9191);
    const int32_t rows = 64;
    const int32_t cols = 13;
    int64_t ends_on_boundary = 0;
    int64_t short_compared = 0;
    for (int n = 0; n < 2400; ++n) {
        const bool tall = n < 1200;
        int64_t x2 = r.integer(-4, 2 * cols + 4);
        int64_t y2 = r.integer(-40, 2 * rows + 40);
        int64_t cxx4 = r.integer(1, 90);
        int64_t cyy4 = tall ? r.integer(290, 3000) : r.integer(1, 200);
        int64_t cxy4 = r.integer(-30, 30);
        if (n % 2 == 0) {
            const int64_t dx = r.integer(1, 6);
            const int64_t dy = tall ? 3 * r.integer(4, 12) : 3 * r.integer(1, 2);
            x2 = 2 * r.integer(0, cols + 1);
            y2 = 2 * r.integer(-10, rows + 10);
            cxx4 = n % 4 == 0 ? 2 * dx * dx : 4 * dx * dx;
            cyy4 = n % 4 == 0 ? 2 * dy * dy : 4 * dy * dy / 3;
            cxy4 = 0;
        }
        const double spot[6] = {0, x2 / 2.0, y2 / 2.0, cxx4 / 4.0, cxy4 / 4.0, cyy4 / 4.0};
        const auto inside = [&](int64_t j, int64_t i) { return lattice_side(x2, y2, cxx4, cxy4, cyy4, j, i) < 0; };
        const int64_t n_compared = compare_columns(spot, rows, cols, inside, spot_text(spot));
        compared += n_compared;
        if (!tall) short_compared += n_compared;
        if (n_compared == 0) continue;
        for (int64_t i = 0; i < cols; ++i) {
            for (int64_t j = 0; j < rows; ++j) {
                const bool next_inside = (j > 0 && inside(j - 1, i)) || (j + 1 < rows && inside(j + 1, i));
                ends_on_boundary += next_inside && lattice_side(x2, y2, cxx4, cxy4, cyy4, j, i) == 0;
            }
        }
    }
    EXPECT_GT(ends_on_boundary, 1000);
    EXPECT_GT(short_compared, 2000);
    // The spots of the edge cases and of the wide families, against the
    // rule in rationals.
    std::vector<family_case> cases = wide_families();
    for (const edge_case& c : kEdgeCases)
        cases.push_back({c.name, c.rows, c.cols, std::vector<double>(c.spot, c.spot + 6)});
    int64_t painted = 0;
    for (const family_case& c : cases) {
        const auto inside = [&](int64_t j, int64_t i) { return rational_inside(c.spot.data(), j, i); };
        const std::string what = c.family + std::string(" ") + spot_text(c.spot.data());
        const int64_t n = compare_columns(c.spot.data(), c.rows, c.cols, inside, what);
        compared += n;
        painted += n > 0;
    }
    EXPECT_GT(painted, 20);
    EXPECT_GT(compared, 5000);
}

}  // namespace
