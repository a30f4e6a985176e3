// The paint order of whole spot matrices against the literal painter's
// insertion sort: ties, keys that are not a number, groups sorted by
// comparison and by radix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "paint/paint_order.h"
#include "reference/reference_painter.h"
#include "reference/scenes.h"

namespace {

std::vector<int32_t> order_of(const std::vector<double>& keys)
{
    std::vector<int32_t> order(keys.size(), -1);
    paint_order(keys.data(), int32_t(keys.size()), order.data());
    return order;
}

std::vector<int32_t> reference_order_of(const std::vector<double>& keys)
{
    std::vector<int32_t> order(keys.size(), -1);
    reference_order(keys.data(), int32_t(keys.size()), order.data());
    return order;
}

}  // namespace

TEST(PaintOrder, largest_first_and_lower_index_on_top_among_equals)
{
    EXPECT_EQ(order_of({5, 9, 9, 2}), (std::vector<int32_t>{2, 1, 0, 3}));
    EXPECT_EQ(order_of({7}), (std::vector<int32_t>{0}));
    EXPECT_EQ(order_of({}), (std::vector<int32_t>{}));
    EXPECT_EQ(order_of({5, NAN, 3, 7, 1}), (std::vector<int32_t>{3, 2, 4, 1, 0}));
    EXPECT_EQ(order_of({NAN, NAN, 1}), (std::vector<int32_t>{2, 1, 0}));
}

TEST(PaintOrder, equals_the_insertion_sort_on_random_keys_with_ties_and_nans)
{
    scene_rng r(5);
    for (int trial = 0; trial < 3000; ++trial) {
        // Every 50th trial has groups large enough to be sorted by radix.
        const bool large = trial % 50 == 0;
        const int32_t radix = paint_order_radix_min;
        int n = int(large ? r.integer(radix, radix * 3) : r.integer(0, std::min(40, radix - 1)));
        int distinct = int(r.integer(1, 6));
        int nan_odds = int(large ? 100 * r.integer(0, 1) : r.integer(0, 8));
        std::vector<double> keys(n);
        for (auto& k : keys) {
            k = double(r.integer(0, distinct)) * 0.5;
            if (r.integer(0, 3) == 0) k = -k;
            if (nan_odds > 0 && r.integer(0, nan_odds * 3) == 0) k = NAN;
            if (r.integer(0, 40) == 0) k = r.integer(0, 1) ? INFINITY : -INFINITY;
            if (k == 0 && r.integer(0, 1)) k = -0.0;
        }
        ASSERT_EQ(order_of(keys), reference_order_of(keys)) << "trial " << trial;
    }
}
