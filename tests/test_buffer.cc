/*
 * Checks the plane-wise storage of a buffer and its edge cases. Records come from buffer_new,
 * which owns zeroed storage and goes to buffer_free, from buffer_wrap, which borrows the caller's
 * array and goes to buffer_unwrap, or from plain aggregates, which need no release. buffer_fill
 * then spreads value k over plane k, and the array beneath is read back element by element.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "buffer/buffer.h"

TEST(Buffer, new_is_zeroed_and_column_major_with_planes_last)
{
    buffer* bf = buffer_new(2, 3, 4);
    ASSERT_NE(bf, nullptr);
    ASSERT_NE(bf->data, nullptr);
    EXPECT_EQ(bf->rows, 2);
    EXPECT_EQ(bf->cols, 3);
    EXPECT_EQ(bf->depth, 4);
    for (int e = 0; e < 24; ++e) EXPECT_EQ(bf->data[e], 0.0);
    double values[4] = {1, 2, 3, 4};
    buffer* bv = buffer_wrap(values, 4, 1, 1);
    buffer_fill(bf, bv);
    // A plane holds 2 x 3 = 6 elements, so plane k covers 6k to 6k + 5: data[13] lies in plane 2
    // and must be 3.
    for (int k = 0; k < 4; ++k)
        for (int e = 0; e < 6; ++e) EXPECT_EQ(bf->data[6 * k + e], values[k]);
    buffer_unwrap(bv);
    buffer_free(bf);
}

TEST(Buffer, wrap_keeps_values_unchanged_and_unwrap_leaves_storage)
{
    double storage[6] = {1, 2, 3, 4, 5, 6};
    buffer* bv = buffer_wrap(storage, -1, 7, 0);
    ASSERT_NE(bv, nullptr);
    EXPECT_EQ(bv->data, storage);
    EXPECT_EQ(bv->rows, -1);
    EXPECT_EQ(bv->cols, 7);
    EXPECT_EQ(bv->depth, 0);
    buffer_unwrap(bv);
    EXPECT_EQ(storage[5], 6);
}

TEST(Buffer, fill_green_over_2x2x3)
{
    std::vector<double> img(12, 7.0);
    buffer dst = {2, 2, 3, img.data()};
    double green[3] = {0, 1, 0};
    buffer values = {3, 1, 1, green};
    buffer_fill(&dst, &values);
    for (int e = 0; e < 4; ++e) {
        EXPECT_EQ(img[e], 0.0);
        EXPECT_EQ(img[4 + e], 1.0);
        EXPECT_EQ(img[8 + e], 0.0);
    }
}

TEST(Buffer, fill_writes_and_reads_nothing_without_elements)
{
    // values->data is NULL: a read of any value would fault.
    buffer values = {0, 0, 0, nullptr};
    struct {
        int32_t rows, cols, depth;
    } cases[] = {{3, 0, 1}, {0, 4, 2}, {2, 2, 0}, {2, 2, -1}, {-2, 2, 1}};
    for (const auto& c : cases) {
        // Eight elements of 5 stand ready, so a store made in spite of a zero or negative extent
        // shows up.
        std::vector<double> img(8, 5.0);
        buffer dst = {c.rows, c.cols, c.depth, img.data()};
        buffer_fill(&dst, &values);
        for (double v : img) EXPECT_EQ(v, 5.0);
    }
}

TEST(Buffer, new_with_no_elements_keeps_extents)
{
    buffer* bf = buffer_new(3, 0, 1);
    ASSERT_NE(bf, nullptr);
    EXPECT_EQ(bf->rows, 3);
    EXPECT_EQ(bf->cols, 0);
    EXPECT_EQ(bf->depth, 1);
    double one = 1;
    buffer values = {1, 1, 1, &one};
    buffer_fill(bf, &values);
    buffer_free(bf);
}

TEST(Buffer, count_is_64_bit_and_refuses_overflow)
{
    EXPECT_EQ(buffer_count(3, 0, 1), 0);
    // The count is 3 * 2^32 = 12884901888, which 32-bit arithmetic would wrap to 0.
    EXPECT_EQ(buffer_count(65536, 65536, 3), int64_t(3) << 32);
    // Twice (2^31 - 1)^2 is 2^63 - 2^33 + 2 and just fits a signed 64-bit count; three times it
    // does not, hence -1 on the next line.
    EXPECT_EQ(buffer_count(INT32_MAX, INT32_MAX, 2), int64_t(INT32_MAX) * INT32_MAX * 2);
    EXPECT_EQ(buffer_count(INT32_MAX, INT32_MAX, 3), -1);
    EXPECT_EQ(buffer_count(-1, 2, 3), -1);
}

TEST(Buffer, regression_new_overflowing_count_has_no_storage_and_prints_nothing)
{
    // What a gateway says of such an image is the catalogue's
    // call_text_image_too_large (test_call_texts.cc); the buffer only tells.
    struct {
        int32_t rows, cols, depth;
    } cases[] = {
        {INT32_MAX, INT32_MAX, 4},
        {3, -500, 1},
        // Fits in 64 bits, but not in the address space once multiplied by 8.
        {INT32_MAX, INT32_MAX, 1},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        buffer* bf = buffer_new(c.rows, c.cols, c.depth);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // The record itself must exist even without storage: data is NULL, and the extents stay
        // readable for whoever reports them.
        ASSERT_NE(bf, nullptr);
        EXPECT_EQ(bf->data, nullptr);
        EXPECT_EQ(bf->rows, c.rows);
        // Filling a record without storage must not write through NULL.
        double v[4] = {1, 2, 3, 4};
        buffer values = {4, 1, 1, v};
        buffer_fill(bf, &values);
        buffer_free(bf);
    }
}
