#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "render/render_spots.h"
#include "reference/reference_painter.h"
#include "reference/scenes.h"

namespace {

// Paints the spots (6 x n) in random colours (colour_rows x n) with
// render_spots and with the literal painter, each on a rows x cols x depth
// image of 0.5; succeeds when the two images agree element for element.
testing::AssertionResult paints_like_the_reference(scene_rng& r, int32_t rows, int32_t cols,
                                                   int32_t depth, int32_t colour_rows,
                                                   std::vector<double>& spots)
{
    const int32_t n = int32_t(spots.size() / 6);
    std::vector<double> colours(size_t(colour_rows) * n);
    for (auto& c : colours) c = double(r.integer(1, 1000));
    buffer bf_spots = {6, n, 1, spots.data()};
    buffer bf_colours = {colour_rows, n, 1, colours.data()};
    std::vector<double> got(size_t(rows) * cols * depth, 0.5);
    std::vector<double> want = got;
    buffer image_got = {rows, cols, depth, got.data()};
    buffer image_want = {rows, cols, depth, want.data()};
    double* keys = spot_areas(&bf_spots);
    int painted = render_spots(&image_got, &bf_spots, keys, &bf_colours);
    free(keys);
    if (!painted) return testing::AssertionFailure() << "render_spots failed";
    reference_render_spots(&image_want, &bf_spots, &bf_colours);
    for (size_t e = 0; e < got.size(); ++e) {
        if (got[e] != want[e]) {
            return testing::AssertionFailure() << "element " << e << ": " << got[e] << " instead of " << want[e];
        }
    }
    return testing::AssertionSuccess();
}

}  // namespace

TEST(SpotAreas, four_pi_root_determinant_and_the_matrix_untouched)
{
    std::vector<double> spots = {99, 5, 5, 4, 0, 1, -3, 1, 1, 2, 1, 2, 0, 1, 1, -1, 0, 1};
    std::vector<double> before = spots;
    buffer bf = {6, 3, 1, spots.data()};
    double* keys = spot_areas(&bf);
    ASSERT_NE(keys, nullptr);
    EXPECT_DOUBLE_EQ(keys[0], 8 * M_PI);
    EXPECT_DOUBLE_EQ(keys[1], 4 * M_PI * std::sqrt(3.0));
    EXPECT_TRUE(std::isnan(keys[2]));
    EXPECT_EQ(spots, before);
    free(keys);
    buffer none = {6, 0, 1, nullptr};
    EXPECT_EQ(spot_areas(&none), nullptr);
}

TEST(PvecToRgb, grey_levels_become_three_equal_rows)
{
    double grey[2] = {0.2, 0.7};
    buffer bf_pvec = {1, 2, 1, grey};
    buffer* rgb = nullptr;
    ASSERT_EQ(pvec_to_rgb(&bf_pvec, &rgb), 1);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->rows, 3);
    EXPECT_EQ(rgb->cols, 2);
    EXPECT_EQ(rgb->depth, 1);
    EXPECT_EQ(std::vector<double>(rgb->data, rgb->data + 6),
              (std::vector<double>{0.2, 0.2, 0.2, 0.7, 0.7, 0.7}));
    buffer_free(rgb);

    buffer none = {1, 0, 1, nullptr};
    ASSERT_EQ(pvec_to_rgb(&none, &rgb), 1);
    EXPECT_EQ(rgb->cols, 0);
    buffer_free(rgb);
}

TEST(PvecToRgb, refuses_more_than_one_row_silently_and_leaves_the_slot)
{
    double colours[6] = {1, 2, 3, 4, 5, 6};
    buffer bf_pvec = {3, 2, 1, colours};
    buffer sentinel = {};
    buffer* slot = &sentinel;
    testing::internal::CaptureStdout();
    EXPECT_EQ(pvec_to_rgb(&bf_pvec, &slot), 0);
    // The status is the whole answer: the core prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(slot, &sentinel);
}

TEST(RenderSpots, small_spot_stays_on_top_and_equal_spots_keep_the_lower_index)
{
    // Spot 0 small, spot 1 large over it, spots 2 and 3 identical.
    std::vector<double> spots = {0, 4, 4, 1, 0, 1, 0, 4, 4, 9, 0, 9, 0, 9, 4, 1, 0, 1, 0, 9, 4, 1, 0, 1};
    double colours[4] = {10, 20, 30, 40};
    buffer bf_spots = {6, 4, 1, spots.data()};
    buffer bf_colours = {1, 4, 1, colours};
    std::vector<double> img(7 * 11, 0);
    buffer image = {7, 11, 1, img.data()};
    double* keys = spot_areas(&bf_spots);
    ASSERT_EQ(render_spots(&image, &bf_spots, keys, &bf_colours), 1);
    free(keys);
    EXPECT_EQ(img[3 + 7 * 3], 10);  // centre of spot 0 (x 4, y 4)
    EXPECT_EQ(img[0 + 7 * 3], 20);  // only the large spot reaches row 0
    EXPECT_EQ(img[3 + 7 * 8], 30);  // spot 2 painted last of the equal pair
}

TEST(RenderSpots, refuses_colours_that_do_not_cover_every_spot_and_plane)
{
    std::vector<double> spots = {0, 3, 3, 4, 0, 4, 0, 2, 2, 1, 0, 1};
    buffer bf_spots = {6, 2, 1, spots.data()};
    double* keys = spot_areas(&bf_spots);
    std::vector<double> img(7 * 5 * 3, -1);
    buffer image = {7, 5, 3, img.data()};
    double too_few_rows[4] = {1, 2, 3, 4};
    buffer two_rows = {2, 2, 1, too_few_rows};
    buffer one_col = {3, 1, 1, too_few_rows};
    EXPECT_EQ(render_spots(&image, &bf_spots, keys, &two_rows), 0);
    EXPECT_EQ(render_spots(&image, &bf_spots, keys, &one_col), 0);
    EXPECT_EQ(render_spots(&image, &bf_spots, nullptr, &one_col), 0);
    for (double v : img) EXPECT_EQ(v, -1);
    free(keys);
}

TEST(RenderSpots, scenes_match_the_literal_painter)
{
    // Colour rows R >= planes D: column b of the colours starts at R * b.
    const int32_t shapes[][4] = {{7, 5, 3, 3}, {5, 7, 1, 1}, {13, 9, 4, 4}, {9, 13, 0, 0},
                                 {31, 17, 3, 5}, {16, 40, 2, 2}, {1, 9, 3, 3}};
    scene_rng r(7);
    for (const auto& s : shapes) {
        for (int scene = 0; scene < 60; ++scene) {
            int32_t n = int32_t(r.integer(0, 60));
            std::vector<double> spots;
            for (int32_t b = 0; b < n; ++b) append_mixed_spot(r, s[0], s[1], spots);
            ASSERT_TRUE(paints_like_the_reference(r, s[0], s[1], s[2], s[3], spots))
                << s[0] << "x" << s[1] << "x" << s[2] << " scene " << scene;
        }
    }
}

TEST(RenderSpots, overpainted_images_painted_in_strips_match_the_literal_painter)
{
    // Images too large for a cache under spots that cover them several
    // times: painted strip by strip, every pixel must still end as the
    // literal painter leaves it. Spots of every kind join the big ones.
    const int32_t shapes[][3] = {{700, 640, 3}, {200, 3000, 2}, {4000, 300, 1}};
    scene_rng r(11);
    for (const auto& s : shapes) {
        for (int scene = 0; scene < 2; ++scene) {
            std::vector<double> spots;
            int32_t n = 0;
            for (; n < 12; ++n) {
                spots.resize(spots.size() + 6);
                make_spot(&spots[spots.size() - 6], r.uniform(-20, s[1] + 20), r.uniform(-20, s[0] + 20),
                          r.uniform(0.3, 0.5) * s[1], r.uniform(0.1, 0.5) * s[0], r.uniform(0, M_PI));
            }
            for (; n < 200; ++n) append_mixed_spot(r, s[0], s[1], spots);
            ASSERT_TRUE(paints_like_the_reference(r, s[0], s[1], s[2], s[2], spots))
                << s[0] << "x" << s[1] << "x" << s[2] << " scene " << scene;
        }
    }
}
