// The modules spot_outline and spot_labels against the stand-in host, once
// per host size type, as test_gateway.cc holds spot_paint: their console
// texts (spot_outline reads spot_paint's own table, with its usage line),
// their results' class and extents, and a host out of memory. The painted
// sets themselves are test_paint_view's and the Octave tests'.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/gateway_harness.h"

namespace {

#ifdef SPOT_PAINT_MODULE_LABELS
const char kUsage[] = "Usage: <L>=spot_labels(<mvec>,<rows>,<cols>)";
#else
const char kUsage[] = "Usage: <Bimg>=spot_outline(<mvec>,<pvec>,<rows>,<cols>[,<bkgr>])";
#endif

// A call of this module on spots in a rows x cols image: spot_labels takes
// mvec, rows, cols; spot_outline a colour each besides (grey, or bkgr-less
// RGB when planes is 3).
std::vector<mxArray*> arguments(const std::vector<double>& spots, double rows, double cols, int64_t planes)
{
    const int64_t n = int64_t(spots.size() / 6);
    std::vector<mxArray*> args = {standin_double({6, n}, spots)};
#ifndef SPOT_PAINT_MODULE_LABELS
    std::vector<double> colours;
    for (int64_t b = 0; b < n * planes; ++b) colours.push_back(double(b + 1));
    args.push_back(standin_double({planes, n}, colours));
#else
    (void)planes;
#endif
    args.push_back(standin_scalar(rows));
    args.push_back(standin_scalar(cols));
    return args;
}

}  // namespace

TEST(GatewayModule, console_text_of_every_case_in_the_table)
{
#ifdef SPOT_PAINT_MODULE_LABELS
    EXPECT_GT(harness_case_table(SPOT_PAINT_CASES_FILE), 15);
#else
    EXPECT_GT(harness_case_table(SPOT_PAINT_CASES_FILE, "Usage: <Bimg>=spot_paint(<mvec>,<pvec>,<rows>,<cols>[,<bkgr>])",
                                 kUsage),
              25);
#endif
}

TEST(GatewayModule, result_class_extents_and_pixels)
{
    // Spot 0, a disc of radius 3 about (x 4, y 3), under spot 1, a disc of
    // radius 1.5 about (x 4, y 3) too; 6 x 9 pixels.
    const std::vector<double> spots = {0, 4, 3, 2.25, 0, 2.25, 0, 4, 3, 0.5625, 0, 0.5625};
    std::vector<mxArray*> args = arguments(spots, 6, 9, 3);
    call_result r = harness_call(1, args);
    EXPECT_EQ(r.console, "");
    ASSERT_NE(r.result, nullptr);
    const std::vector<int64_t> dims = standin_dims(r.result);
#ifdef SPOT_PAINT_MODULE_LABELS
    EXPECT_EQ(mxGetClassID(r.result), mxINT32_CLASS);
    EXPECT_EQ(dims, (std::vector<int64_t>{6, 9}));
    const int32_t* labels = static_cast<const int32_t*>(mxGetData(r.result));
    // Row 2 (y = 3), x = 1..9: the large disc holds x = 2..6, the small
    // one, on top, x = 3..5.
    const int32_t want[9] = {0, 1, 2, 2, 2, 1, 0, 0, 0};
    const int32_t* row = labels + 2;
    for (int64_t i = 0; i < 9; ++i) EXPECT_EQ(row[6 * i], want[i]) << "x = " << i + 1;
    EXPECT_EQ(labels[5 + 6 * 8], 0);
#else
    EXPECT_EQ(mxGetClassID(r.result), mxDOUBLE_CLASS);
    EXPECT_EQ(dims, (std::vector<int64_t>{6, 9, 3}));
    // Row 2 (y = 3): the large disc's outline at x = 2 and 6 (colour 1, 2, 3
    // of spot 0), the small one's at x = 3 and 5 (4, 5, 6); the centre, x =
    // 4, is inside both with its four neighbours, and stays green.
    const double green[3] = {0, 1, 0};
    const double large[3] = {1, 2, 3};
    const double small[3] = {4, 5, 6};
    const double* want[9] = {green, large, small, green, small, large, green, green, green};
    for (int64_t i = 0; i < 9; ++i) {
        for (int64_t k = 0; k < 3; ++k) EXPECT_EQ(harness_pixel(r.result, 2, i, k), want[i][k]) << i << " " << k;
    }
#endif
    standin_destroy(r.result);
    harness_destroy_all(args);
}

TEST(GatewayModule, regression_host_out_of_memory_leaks_nothing)
{
    std::vector<mxArray*> args = arguments({0, 2, 2, 1, 0, 1}, 4, 5, 1);
    standin_fail_creation(true);
    bool thrown = false;
    try {
        mxArray* plhs[1] = {nullptr};
        std::vector<const mxArray*> prhs(args.begin(), args.end());
        mexFunction(1, plhs, int(prhs.size()), prhs.data());
    } catch (const standin_host_error&) {
        thrown = true;
    }
    standin_fail_creation(false);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(standin_take_output(), "");
    harness_destroy_all(args);
    EXPECT_EQ(standin_live_arrays(), 0);
}
