// Where one strip of columns ends and the next begins. A spot is binned into
// every strip its columns reach; one binned a strip short loses the columns
// it has there. Strip widths are whatever the image's height and depth make
// them, so these tests take the widths real calls produce (strip_width) as
// well as forced ones from a range, and put spots whose last column is the
// first column of the next strip at every boundary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "paint/paint_image.h"
#include "paint/paint_strips.h"
#include "paint/strip_plan.h"
#include "reference/reference_painter.h"
#include "reference/scenes.h"

namespace {

// Every width up to 4096 and every strip boundary below 65,536 columns: the
// columns just before, at and after it land in the strip that holds them.
TEST(StripRange, every_column_beside_every_boundary_lands_in_its_own_strip)
{
    const int64_t cols = 65536;
    int64_t wrong = 0;
    std::string first_wrong;
    for (int64_t width = 1; width <= 4096; ++width) {
        for (int64_t boundary = width; boundary < cols; boundary += width) {
            for (int64_t c = boundary - 1; c <= boundary + 1 && c < cols; ++c) {
                int32_t first = -1;
                int32_t last = -1;
                // A spot of that one column, and one reaching it from three
                // columns before.
                const bool one = strip_range(double(c), double(c), cols, width, &first, &last);
                const bool holds = one && first == last && first * width <= c && c < (first + 1) * width;
                int32_t from = -1;
                int32_t to = -1;
                const bool reach = strip_range(double(c - 3), double(c), cols, width, &from, &to);
                const int64_t c3 = c - 3 < 0 ? 0 : c - 3;
                const bool reaches = reach && to == last && from * width <= c3 && c3 < (from + 1) * width;
                if (holds && reaches) continue;
                if (wrong++ == 0) {
                    first_wrong = "width " + std::to_string(width) + ", column " + std::to_string(c) +
                                  ": strips " + std::to_string(from) + ".." + std::to_string(to);
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "first: " << first_wrong;
}

TEST(StripRange, bounds_beyond_the_image_are_clipped_to_it)
{
    int32_t first = -1;
    int32_t last = -1;
    ASSERT_TRUE(strip_range(-1e300, 1e300, 1000, 49, &first, &last));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 999 / 49);
    ASSERT_TRUE(strip_range(-3, 0, 1000, 49, &first, &last));
    EXPECT_EQ(last, 0);
    ASSERT_TRUE(strip_range(999, 4e18, 1000, 49, &first, &last));
    EXPECT_EQ(first, 999 / 49);
    EXPECT_FALSE(strip_range(1000, 1005, 1000, 49, &first, &last));
    EXPECT_FALSE(strip_range(-9, -1, 1000, 49, &first, &last));
}

struct painted {
    std::vector<double> got;
    std::vector<double> want;
};

// Paints spots (6 x n) in colours (colour_rows x n) over a zero background
// through paint_image with options, and the same with the literal painter.
painted paint_both(int32_t rows, int32_t cols, int32_t colour_rows, const std::vector<double>& spots,
                   const std::vector<double>& colours, const paint_options& options)
{
    const int32_t depth = paint_depth(colour_rows);
    const int32_t n = int32_t(spots.size() / 6);
    const std::vector<double> bkgr(size_t(colour_rows), 0.0);
    const paint_call call = {spots.data(), n, colours.data(), colour_rows, bkgr.data(), rows, cols};
    painted p;
    p.got.assign(size_t(rows) * size_t(cols) * size_t(depth), -1.0);
    EXPECT_EQ(paint_image(&call, &options, p.got.data()), paint_ok);
    p.want.assign(p.got.size(), 0.0);
    std::vector<double> wide;
    for (int32_t b = 0; b < n; ++b) {
        for (int32_t k = 0; k < depth; ++k) wide.push_back(colours[size_t(colour_rows) * b + (colour_rows == 1 ? 0 : k)]);
    }
    buffer image = {rows, cols, depth, p.want.data()};
    buffer bf_spots = {6, n, 1, const_cast<double*>(spots.data())};
    buffer bf_colours = {depth, n, 1, wide.data()};
    reference_render_spots(&image, &bf_spots, &bf_colours);
    return p;
}

// The first pixel where the two differ, 1-based as the host counts, or "".
std::string first_difference(const painted& p, int32_t rows, int32_t cols)
{
    const int64_t plane = int64_t(rows) * cols;
    for (size_t e = 0; e < p.got.size(); ++e) {
        if (std::memcmp(&p.got[e], &p.want[e], sizeof(double)) == 0) continue;
        const int64_t q = int64_t(e) % plane;
        return "(" + std::to_string(q % rows + 1) + ", " + std::to_string(q / rows + 1) + ") plane " +
               std::to_string(int64_t(e) / plane + 1) + ": " + std::to_string(p.got[e]) + " instead of " +
               std::to_string(p.want[e]);
    }
    return "";
}

struct single_spot {
    const char* name;
    int32_t colour_rows;
    int32_t rows;
    int32_t cols;
    double spot[6];
};

// Single spots that once lost the column of the next strip they end in.
const single_spot kReproductions[] = {
    {"four_planes_165_rows", 4, 165, 50,
     {1, 49.331769668850043, 138.71965641316729, 0.54228536086301049, -0.15740930848375848,
      0.13136496947632756}},
    {"three_planes_102_rows", 3, 102, 215,
     {1, 106.342848982593, 77.486156373191506, 0.95006332159138762, -0.29001050452116073,
      0.6509652638874085}},
    {"six_planes_110_rows", 6, 110, 279,
     {1, 47.800508887303238, 51.024157049919168, 1.601789875634148, -0.29481546515344964,
      0.79711733833872755}},
};

const int32_t kThreads[] = {1, 2, 3, 8};

TEST(StripEdges, spots_that_lost_their_last_column_paint_it_at_every_thread_count)
{
    for (const single_spot& c : kReproductions) {
        const std::vector<double> spots(c.spot, c.spot + 6);
        const std::vector<double> colours(size_t(c.colour_rows), 1.0);
        for (int32_t threads : kThreads) {
            const paint_options o = {threads, 0, 0};
            const painted p = paint_both(c.rows, c.cols, c.colour_rows, spots, colours, o);
            EXPECT_EQ(first_difference(p, c.rows, c.cols), "") << c.name << ", " << threads << " threads";
        }
    }
}

// A small spot whose rightmost pixel centre inside it is column `last`
// (0-based) and no further: cxx up to 2, so that the ellipse's right end lies
// less than one column past that centre, and the centre row of that column
// near a pixel centre so that the column has painted pixels.
void append_spot_ending_at(scene_rng& r, int64_t last, int32_t rows, std::vector<double>& spots)
{
    const double cxx = r.uniform(0.3, 2.0);
    const double reach = 2 * std::sqrt(cxx);
    const double dx = reach * r.uniform(0.66, 0.95);
    const double cxy = std::sqrt(cxx) * r.uniform(-0.3, 0.3);
    const double cyy = r.uniform(0.2, 3.0) + cxy * cxy / cxx;
    const double x = double(last + 1) - dx;
    const double y = double(r.integer(1, rows)) - (cxy / cxx) * dx;
    const double s[6] = {0, x, y, cxx, cxy, cyy};
    spots.insert(spots.end(), s, s + 6);
}

// The layout a call painting spots with the background on threads threads
// takes, and the threads it paints with, *used.
strip_layout call_layout(int32_t rows, int32_t cols, int32_t depth, const std::vector<double>& spots, int32_t threads,
                         int32_t* used)
{
    paint_options o;
    o.threads = threads;
    const strip_job job = {spots.data(), int32_t(spots.size() / 6), nullptr, nullptr, 0, 0, 1, {nullptr, 0},
                           nullptr, rows, cols, depth};
    return paint_strips_layout(&job, &o, used);
}

// Images of many heights and depths at the width each chooses, on one
// thread (alone) or on several: a spot ending on the first column of every
// strip (and a few columns either side), and the image painted at that
// many threads against the literal painter; *images counts them.
void natural_width_images(bool alone, int64_t* images)
{
    const int32_t threads = alone ? 1 : 4;
    scene_rng r(20261226);
    std::vector<double> probe;
    for (int64_t k = 0; k < 64; ++k) append_spot_ending_at(r, 100 + 7 * k, 10, probe);
    const double probe_columns = strip_spot_columns(probe.data(), 64);
    // One image for each width the heights 1 .. 65,536 and depths 1 .. 6 give
    // (some 360 of them), at most about 1 MB each.
    std::set<int64_t> seen;
    *images = 0;
    for (int32_t colour_rows = 1; colour_rows <= 6; ++colour_rows) {
        const int32_t depth = paint_depth(colour_rows);
        for (int32_t rows = 1; rows <= 65536; ++rows) {
            // The width depends on the spots' widths as well, and where the
            // spots go on the width: placed at the boundaries of the width
            // the painter would choose for them, until it chooses that one.
            int64_t width = strip_width(rows, INT32_MAX, depth, probe_columns, threads);
            if (seen.count(width) != 0) continue;
            std::vector<double> spots;
            int32_t cols = 0;
            int32_t used = threads;
            for (int tries = 0; tries < 8; ++tries) {
                const int64_t most = std::max<int64_t>((int64_t(1) << 17) / (int64_t(rows) * depth), 3 * width);
                cols = int32_t(std::min<int64_t>(most / width, 64) * width + 2);
                spots.clear();
                // A width may lead to spots for which another is chosen and
                // back (644 rows of three planes): each try places them anew.
                scene_rng place((uint64_t(rows) * 8 + uint64_t(colour_rows)) * 8 + uint64_t(tries));
                for (int64_t boundary = width; boundary < cols; boundary += width) {
                    for (int64_t last = boundary - 1; last <= boundary + 1 && last < cols; ++last)
                        append_spot_ending_at(place, last, rows, spots);
                }
                const int64_t chosen = call_layout(rows, cols, depth, spots, threads, &used).width;
                if (chosen == width || tries == 7) break;
                width = chosen;
            }
            // Several threads only where the work pays for them: on one, the
            // call takes one thread's width.
            if (!alone && used == 1) continue;
            ASSERT_EQ(call_layout(rows, cols, depth, spots, threads, &used).width, width)
                << rows << " x " << cols << " x " << depth;
            if (!seen.insert(width).second) continue;
            std::vector<double> colours(spots.size() / 6 * size_t(colour_rows));
            for (double& v : colours) v = double(r.integer(1, 1000));
            // Painted in place, as images this small are, and through the
            // scratch strips, as a larger image of that width is.
            for (const int64_t cached_bytes : {0, 1}) {
                paint_options o;
                o.threads = threads;
                o.cached_bytes = cached_bytes;
                const painted p = paint_both(rows, cols, colour_rows, spots, colours, o);
                ASSERT_EQ(first_difference(p, rows, cols), "")
                    << rows << " x " << cols << " x " << depth << ", width " << width << ", " << threads
                    << " threads" << (cached_bytes == 1 ? ", through the scratch" : "");
            }
            ++*images;
        }
    }
}

TEST(StripEdges, spots_ending_on_a_strip_edge_at_natural_widths_paint_every_column)
{
    for (const bool alone : {false, true}) {
        int64_t images = 0;
        natural_width_images(alone, &images);
        EXPECT_GT(images, 100) << (alone ? "one thread" : "several threads");
    }
}

// Forced widths from 1 to 300 on two long rows of 65,536 columns (4,096 for
// the narrowest, whose spots overlap): every boundary there is, each met by
// a spot ending on it.
TEST(StripEdges, spots_ending_on_every_boundary_of_forced_widths_paint_every_column)
{
    const int32_t rows = 2;
    scene_rng r(7);
    for (int32_t width = 1; width <= 300; ++width) {
        const int32_t cols = width < 8 ? 4096 : 65536;
        std::vector<double> spots;
        for (int64_t boundary = width; boundary < cols; boundary += width) append_spot_ending_at(r, boundary, rows, spots);
        const std::vector<double> colours(spots.size() / 6, 1.0);
        const paint_options o = {width % 3 + 1, width, 0};
        const painted p = paint_both(rows, cols, 1, spots, colours, o);
        ASSERT_EQ(first_difference(p, rows, cols), "") << "width " << width;
    }
}

}  // namespace
