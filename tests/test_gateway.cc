#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/gateway_harness.h"
#include "paint/threads.h"
#include "support/environment.h"

namespace {

// The trailing newline matters: this text is appended to a message and compared with the whole
// console output.
const char kUsage[] = "Usage: <Bimg>=spot_paint(<mvec>,<pvec>,<rows>,<cols>[,<bkgr>])\n";

}  // namespace

TEST(Gateway, console_text_of_every_case_in_the_table)
{
    // The count is checked as well as the cases, so a table that is empty or cut short cannot pass
    // by having nothing to compare.
    EXPECT_GT(harness_case_table(SPOT_PAINT_CASES_FILE), 25);
}

TEST(Gateway, extents_beyond_32_bits_fail_with_the_size_message)
{
    if (sizeof(mwSize) < 8) GTEST_SKIP() << "this host flavour cannot describe such extents";
    // The low 32 bits of 2^32 are all zero, so code that narrowed extents would read 6 x 2^32 as 6
    // x 0, a valid matrix of no spots, and report nothing.
    const int64_t big = int64_t(1) << 32;
    struct {
        int which;
        std::vector<int64_t> dims;
        const char* text;
    } cases[] = {
        {0, {6, big}, "Type mismatch: <mvec> should be proper size.\n"},
        {1, {big, 0}, "Type mismatch: <pvec> should be proper size.\n"},
        // Element counts that overflow 64 bits (found by the fuzz target in
        // the stand-in's own count).
        {1, {int64_t(1) << 62, 6}, "Type mismatch: <pvec> should be proper size.\n"},
        {0, {int64_t(1) << 20, int64_t(1) << 20, int64_t(1) << 20, int64_t(1) << 20},
         "Type mismatch: <mvec> should be 2D.\n"},
    };
    for (const auto& c : cases) {
        // A valid call with no spots; one argument is then swapped for the oversized one, so the
        // message can only come from that argument.
        std::vector<mxArray*> args = {standin_double({6, 0}, {}), standin_double({3, 0}, {}),
                                      standin_scalar(4), standin_scalar(5)};
        // The vector holds bare pointers, so the array being replaced must be destroyed before its
        // slot is overwritten.
        standin_destroy(args[c.which]);
        args[c.which] = standin_array(mxDOUBLE_CLASS, c.dims, false, false, 0);
        call_result r = harness_call(1, args);
        EXPECT_EQ(r.console, std::string(c.text) + kUsage);
        EXPECT_EQ(r.result, nullptr);
        harness_destroy_all(args);
    }
}

TEST(Gateway, default_background_is_green_and_spots_take_their_colour)
{
    // Spot 0 at (x 3, y 2) in red, spot 1 at (x 8, y 5) in blue, in 6 x 9.
    std::vector<mxArray*> args = {
        standin_double({6, 2}, {0, 3, 2, 1, 0, 1, 0, 8, 5, 1, 0, 1}),
        standin_double({3, 2}, {1, 0, 0, 0, 0, 1}), standin_scalar(6.0), standin_scalar(9.0)};
    call_result r = harness_call(1, args);
    EXPECT_EQ(r.console, "");
    // An ASSERT, since the lines below read through the pointer.
    ASSERT_NE(r.result, nullptr);
    EXPECT_EQ(standin_dims(r.result), (std::vector<int64_t>{6, 9, 3}));
    const double red[3] = {1, 0, 0};
    const double blue[3] = {0, 0, 1};
    const double green[3] = {0, 1, 0};
    for (int k = 0; k < 3; ++k) {
        // Spot centres count from 1 with x first, while harness_pixel() takes row then column from
        // 0: (x 3, y 2) is read at row 1, column 2, and (x 8, y 5) at row 4, column 7.
        EXPECT_EQ(harness_pixel(r.result, 1, 2, k), red[k]);
        EXPECT_EQ(harness_pixel(r.result, 4, 7, k), blue[k]);
        EXPECT_EQ(harness_pixel(r.result, 5, 0, k), green[k]);
        EXPECT_EQ(harness_pixel(r.result, 0, 8, k), green[k]);
    }
    standin_destroy(r.result);
    harness_destroy_all(args);
}

TEST(Gateway, backgrounds_and_planes_for_every_colour_row_count)
{
    // One spot covering pixel (row 1, column 1) of a 4 x 5 image; pixel
    // (row 3, column 4) shows the background.
    struct {
        // Decides the plane count: one row is a grey level repeated over three planes, and any
        // other count here gives that many planes. Without bkgr, plane 1 is one and the rest are
        // zero, so two rows give {0, 1} and four give {0, 1, 0, 0}.
        int32_t colour_rows;
        std::vector<double> colour;
        std::vector<double> bkgr;  // empty: no bkgr argument
        int64_t planes;
        std::vector<double> want_spot;
        std::vector<double> want_background;
    } cases[] = {
        {1, {0.5}, {}, 3, {0.5, 0.5, 0.5}, {0, 1, 0}},
        {1, {0.5}, {0.25}, 3, {0.5, 0.5, 0.5}, {0.25, 0.25, 0.25}},
        {3, {1, 2, 3}, {}, 3, {1, 2, 3}, {0, 1, 0}},
        {3, {1, 2, 3}, {-0.0, 0, 7}, 3, {1, 2, 3}, {-0.0, 0, 7}},
        {2, {1, 2}, {}, 2, {1, 2}, {0, 1}},
        {2, {1, 2}, {4, 5}, 2, {1, 2}, {4, 5}},
        {4, {1, 2, 3, 4}, {}, 4, {1, 2, 3, 4}, {0, 1, 0, 0}},
        {5, {1, 2, 3, 4, 5}, {9, 8, 7, 6, 5}, 5, {1, 2, 3, 4, 5}, {9, 8, 7, 6, 5}},
    };
    for (const auto& c : cases) {
        std::vector<mxArray*> args = {standin_double({6, 1}, {0, 2, 2, 1, 0, 1}),
                                      standin_double({c.colour_rows, 1}, c.colour), standin_scalar(4),
                                      standin_scalar(5)};
        if (!c.bkgr.empty()) args.push_back(standin_double({c.colour_rows, 1}, c.bkgr));
        call_result r = harness_call(1, args);
        EXPECT_EQ(r.console, "");
        ASSERT_NE(r.result, nullptr);
        std::vector<int64_t> dims = standin_dims(r.result);
        EXPECT_EQ(dims[0], 4);
        EXPECT_EQ(dims[1], 5);
        // An image of one plane may be described by two extents only, so a missing third one
        // counts as 1.
        EXPECT_EQ(dims.size() > 2 ? dims[2] : 1, c.planes);
        for (int64_t k = 0; k < c.planes; ++k) {
            EXPECT_EQ(harness_pixel(r.result, 1, 1, k), c.want_spot[k]) << c.colour_rows << " plane " << k;
            double got = harness_pixel(r.result, 3, 4, k);
            EXPECT_EQ(got, c.want_background[k]) << c.colour_rows << " plane " << k;
            // -0.0 == 0.0 holds, so EXPECT_EQ alone would miss a lost sign; the {-0.0, 0, 7}
            // background needs this check.
            EXPECT_EQ(std::signbit(got), std::signbit(c.want_background[k]));
        }
        standin_destroy(r.result);
        harness_destroy_all(args);
    }
}

TEST(Gateway, image_extents_truncate_and_clamp_at_zero)
{
    // Fractions are cut toward zero (10.9 gives 10, 0.99 gives 0), and negatives and NaN become 0.
    // The extents are clamped separately: rows of -2 with 4 columns give 0 x 4, still a result and
    // not an error.
    struct {
        double rows;
        double cols;
        int64_t want_rows;
        int64_t want_cols;
    } cases[] = {{10.9, 3, 10, 3}, {-2, 4, 0, 4}, {NAN, 4, 0, 4}, {3, -0.5, 3, 0}, {0.99, 2, 0, 2}};
    for (const auto& c : cases) {
        std::vector<mxArray*> args = {standin_double({6, 1}, {0, 2, 2, 1, 0, 1}),
                                      standin_double({3, 1}, {1, 1, 1}), standin_scalar(c.rows),
                                      standin_scalar(c.cols)};
        call_result r = harness_call(1, args);
        EXPECT_EQ(r.console, "");
        ASSERT_NE(r.result, nullptr);
        std::vector<int64_t> dims = standin_dims(r.result);
        EXPECT_EQ(dims[0], c.want_rows);
        EXPECT_EQ(dims[1], c.want_cols);
        standin_destroy(r.result);
        harness_destroy_all(args);
    }
}

TEST(Gateway, no_spots_or_no_colour_rows)
{
    std::vector<mxArray*> args = {standin_double({6, 0}, {}), standin_double({3, 0}, {}),
                                  standin_scalar(3), standin_scalar(2)};
    call_result r = harness_call(1, args);
    ASSERT_NE(r.result, nullptr);
    // With no spots the whole image is background, so even the last pixel of the 3 x 2 image is
    // green: 1 in plane 1, 0 in the others.
    for (int64_t k = 0; k < 3; ++k) EXPECT_EQ(harness_pixel(r.result, 2, 1, k), k == 1 ? 1.0 : 0.0);
    standin_destroy(r.result);
    harness_destroy_all(args);

    // Two spots whose colours have no rows: the column counts still agree, so the call succeeds
    // and returns an array with zero planes.
    args = {standin_double({6, 2}, {0, 2, 2, 1, 0, 1, 0, 1, 1, 4, 0, 4}), standin_double({0, 2}, {}),
            standin_scalar(3), standin_scalar(2)};
    r = harness_call(1, args);
    ASSERT_NE(r.result, nullptr);
    std::vector<int64_t> dims = standin_dims(r.result);
    EXPECT_EQ(dims.size() > 2 ? dims[2] : 1, 0);
    standin_destroy(r.result);
    harness_destroy_all(args);
}

TEST(Gateway, no_output_asked_creates_nothing)
{
    std::vector<mxArray*> args = {standin_double({6, 1}, {0, 2, 2, 1, 0, 1}),
                                  standin_double({1, 1}, {0.5}), standin_scalar(4), standin_scalar(5)};
    // Zero outputs asked, with arguments that would otherwise paint normally: the call must stay
    // silent and return no array.
    call_result r = harness_call(0, args);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(r.result, nullptr);
    harness_destroy_all(args);
}

TEST(Gateway, complex_arguments_use_their_real_part)
{
    std::vector<mxArray*> args = {
        standin_array(mxDOUBLE_CLASS, {6, 1}, false, true), standin_array(mxDOUBLE_CLASS, {3, 1}, false, true),
        standin_scalar(4), standin_scalar(5)};
    const double spot[6] = {0, 2, 2, 1, 0, 1};
    // Only the real parts are filled in, through mxGetPr(); the spot and the colour 7 seen below
    // can come from nowhere else.
    for (int e = 0; e < 6; ++e) mxGetPr(args[0])[e] = spot[e];
    for (int e = 0; e < 3; ++e) mxGetPr(args[1])[e] = 7;
    call_result r = harness_call(1, args);
    EXPECT_EQ(r.console, "");
    ASSERT_NE(r.result, nullptr);
    EXPECT_EQ(harness_pixel(r.result, 1, 1, 0), 7);
    standin_destroy(r.result);
    harness_destroy_all(args);
}

TEST(Gateway, regression_host_out_of_memory_leaks_nothing)
{
    // The host leaves the module's frame with its own error; the harness_call() check
    // of live arrays and LeakSanitizer see anything left behind.
    for (int rows_of_colour : {1, 3}) {
        std::vector<mxArray*> args = {standin_double({6, 1}, {0, 2, 2, 1, 0, 1}),
                                      standin_double({int64_t(rows_of_colour), 1}, {}),
                                      standin_scalar(4), standin_scalar(5)};
        standin_fail_creation(true);
        bool thrown = false;
        try {
            // mexFunction() is entered directly, so the host's exception unwinds through the
            // module's frame into this catch. The prhs vector only borrows the pointers; args
            // still owns the arrays.
            mxArray* plhs[1] = {nullptr};
            std::vector<const mxArray*> prhs(args.begin(), args.end());
            mexFunction(1, plhs, 4, prhs.data());
        } catch (const standin_host_error&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown);
        // The error belongs to the host, so the module must not have printed a message of its own
        // before it.
        EXPECT_EQ(standin_take_output(), "");
        harness_destroy_all(args);
    }
    // Checked after the arguments are gone, so a count above zero means something created along
    // the way was left behind.
    EXPECT_EQ(standin_live_arrays(), 0);
}

TEST(Gateway, regression_image_size_in_bytes_beyond_64_bits_is_never_asked_of_the_host)
{
    // 2^30 x 2^30 x 2 doubles is 2^64 bytes: a host computing that in 64 bits
    // gets 0 and returns an array too short for the image. The gateway must
    // refuse before creating anything (a creation here would throw).
    struct {
        double rows;
        double cols;
        int64_t colour_rows;
        const char* text;
    } cases[] = {
        {1073741824, 1073741824, 2, "buffer_new: Failed to allocate 1073741824x1073741824x2x8 bytes.\n"},
        {2147483647, 2147483647, 4, "buffer_new: Failed to allocate 2147483647x2147483647x4x8 bytes.\n"},
        {2147483647, 2, 1073741824, "buffer_new: Failed to allocate 2147483647x2x1073741824x8 bytes.\n"},
    };
    for (const auto& c : cases) {
        // Zero columns keep both matrices empty, even with 1073741824 colour rows; only the
        // extents of the image are huge.
        std::vector<mxArray*> args = {standin_double({6, 0}, {}), standin_double({c.colour_rows, 0}, {}),
                                      standin_scalar(c.rows), standin_scalar(c.cols)};
        // Switched on after the arguments exist, as they are host arrays too, and off again right
        // after the call so that the next case can build its own.
        standin_fail_creation(true);
        call_result r = harness_call(1, args);
        standin_fail_creation(false);
        // The whole text is compared: unlike the type mismatches, this failure is not followed by
        // the usage line.
        EXPECT_EQ(r.console, c.text);
        EXPECT_EQ(r.result, nullptr);
        harness_destroy_all(args);
    }
}

TEST(Gateway, the_painters_threads_are_joined_before_the_host_unloads_the_module)
{
    // 600 x 600 x 3 doubles is work for several threads; two are asked, so
    // that a machine of two cores paints on them too.
    const saved_variable saved = save_variable("SPOT_PAINT_THREADS");
    set_variable("SPOT_PAINT_THREADS", "2");
    std::vector<mxArray*> args = {standin_double({6, 1}, {0, 300, 200, 900, 100, 400}),
                                  standin_double({3, 1}, {1, 0.5, 0}), standin_scalar(600), standin_scalar(600)};
    // Earlier tests may have left a pooled worker and an exit registration; clearing both makes
    // round 0 start its own, so the counts below are exact.
    threads_stop();
    standin_unload();
    std::vector<double> first;
    // The second round shows that the pool can be started and registered again after an unload,
    // and that it paints the same image.
    for (int round = 0; round < 2; ++round) {
        call_result r = harness_call(1, args);
        // Not an ASSERT: the variable is put back below whatever happens.
        EXPECT_NE(r.result, nullptr);
        // Leaves the loop rather than the test, so the arguments are still destroyed and the
        // variable restored.
        if (r.result == nullptr) break;
        // The values are held in a vector of their own, as the array is destroyed before the
        // comparison with round 0.
        const std::vector<double> image = standin_values(r.result);
        const double spot[3] = {1, 0.5, 0};
        const double green[3] = {0, 1, 0};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(harness_pixel(r.result, 199, 299, k), spot[k]);
            EXPECT_EQ(harness_pixel(r.result, 599, 0, k), green[k]);
        }
        standin_destroy(r.result);
        if (round == 0) first = image;
        EXPECT_TRUE(image == first) << "round " << round;
        // Two threads are asked but one is pooled, because the calling thread does the other share
        // of the painting.
        EXPECT_EQ(threads_pooled(), 1) << "round " << round;
        // The host unloads the module: what it registered joins the worker.
        EXPECT_TRUE(standin_unload()) << "round " << round;
        EXPECT_EQ(threads_pooled(), 0) << "round " << round;
    }
    harness_destroy_all(args);
    restore_variable(saved);
}
