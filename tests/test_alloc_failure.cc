// Every allocation of a call made to fail in turn: the call must end cleanly
// each time, with nothing leaked, and either the very image of a clean run
// (an allocation the painter can do without, such as a cache scratch) or no
// result and one line on the console. Built with SPOT_PAINT_FAULT_INJECTION;
// LeakSanitizer and AddressSanitizer watch the same runs in the sanitizer
// build.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "host/standin.h"
#include "paint/paint_image.h"
#include "paint/paint_view.h"
#include "paint/threads.h"

namespace {

struct alloc_case {
    const char* name;
    int nlhs;
    int64_t colour_rows;
    int64_t spots;
    bool bkgr;
};

std::vector<mxArray*> make_arguments(const alloc_case& c)
{
    std::vector<double> spots;
    for (int64_t b = 0; b < c.spots; ++b) {
        const double spot[6] = {0, 2.0 + double(b), 3, 2, 0.5, 1};
        spots.insert(spots.end(), spot, spot + 6);
    }
    std::vector<double> colours(size_t(c.colour_rows * c.spots), 0.75);
    std::vector<mxArray*> args = {standin_double({6, c.spots}, spots),
                                  standin_double({c.colour_rows, c.spots}, colours),
                                  standin_scalar(7), standin_scalar(9)};
    if (c.bkgr) args.push_back(standin_double({c.colour_rows, 1}, std::vector<double>(size_t(c.colour_rows), 0.25)));
    return args;
}

struct outcome {
    mxArray* result;
    std::string console;
    std::string out;
};

outcome call(const alloc_case& c, const std::vector<mxArray*>& args)
{
    mxArray* plhs[2] = {nullptr, nullptr};
    std::vector<const mxArray*> prhs(args.begin(), args.end());
    testing::internal::CaptureStdout();
    mexFunction(c.nlhs, plhs, int(prhs.size()), prhs.data());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(plhs[1], nullptr);
    return {plhs[0], standin_take_output(), out};
}

}  // namespace

TEST(AllocFailure, every_allocation_of_a_call_fails_cleanly)
{
    const alloc_case cases[] = {
        {"grey", 1, 1, 3, false},         {"grey with bkgr", 1, 1, 3, true},
        {"grey, no output", 0, 1, 3, false}, {"grey, no output, bkgr", 0, 1, 3, true},
        {"rgb", 1, 3, 3, false},          {"rgb with bkgr", 1, 3, 3, true},
        {"rgb, no output", 0, 3, 3, false}, {"two planes", 1, 2, 2, false},
        {"five planes with bkgr", 1, 5, 2, true}, {"no spots", 1, 3, 0, true},
    };
    int paths = 0;
    for (const alloc_case& c : cases) {
        std::vector<mxArray*> args = make_arguments(c);
        const int live = standin_live_arrays();

        // A clean run tells how many allocations the call makes.
        const int64_t plenty = int64_t(1) << 40;
        buffer_fault_countdown = plenty;
        outcome clean = call(c, args);
        const int64_t allocations = plenty - buffer_fault_countdown;
        buffer_fault_countdown = 0;
        EXPECT_EQ(clean.console, "") << c.name;
        EXPECT_EQ(clean.out, "") << c.name;
        EXPECT_EQ(clean.result != nullptr, c.nlhs > 0) << c.name;
        const std::vector<double> image = clean.result ? standin_values(clean.result) : std::vector<double>();
        standin_destroy(clean.result);
        // Without an output nothing is allocated; with spots the paint order is.
        EXPECT_EQ(allocations == 0, c.nlhs == 0 || c.spots == 0) << c.name;

        const std::string message =
            "Error: not enough memory to paint " + std::to_string(c.spots) + " spots.\n";
        int refused = 0;
        for (int64_t k = 1; k <= allocations; ++k) {
            buffer_fault_countdown = k;
            outcome failed = call(c, args);
            EXPECT_EQ(buffer_fault_countdown, 0) << c.name << ", allocation " << k;
            buffer_fault_countdown = 0;
            EXPECT_EQ(failed.out, "") << c.name << ", allocation " << k;
            if (failed.result == nullptr) {
                EXPECT_EQ(failed.console, message) << c.name << ", allocation " << k;
                ++refused;
            } else {
                EXPECT_EQ(failed.console, "") << c.name << ", allocation " << k;
                EXPECT_EQ(standin_values(failed.result), image) << c.name << ", allocation " << k;
            }
            standin_destroy(failed.result);
            EXPECT_EQ(standin_live_arrays(), live) << c.name << ", allocation " << k;
            ++paths;
        }
        // The paint order at least cannot be done without.
        EXPECT_EQ(refused > 0, allocations > 0) << c.name;
        for (mxArray* a : args) standin_destroy(a);
    }
    std::printf("%d allocation-failure paths ended cleanly\n", paths);
    EXPECT_GT(paths, 10);
    EXPECT_EQ(standin_live_arrays(), 0);
}

TEST(AllocFailure, paint_view_writes_nothing_when_an_allocation_fails)
{
    // An image painted in place must never be left half painted: every
    // allocation comes before the first store. Two spots, and enough of them
    // for the threads to list them.
    const double two[12] = {0, 3, 3, 4, 0.5, 2, 0, 6, 4, 1, 0, 1};
    std::vector<double> spots;
    std::vector<double> colours;
    for (int32_t b = 0; b < 10000; ++b) {
        spots.insert(spots.end(), two + 6 * (b % 2), two + 6 * (b % 2) + 6);
        spots[spots.size() - 5] += 0.25 * (b % 5);
        for (int k = 0; k < 3; ++k) colours.push_back(double((3 * b + k) % 250));
    }
    const double bkgr[3] = {7, 8, 9};
    for (int32_t n : {2, 10000}) {
        for (paint_fill fill : {paint_fill_kept, paint_fill_given}) {
            for (paint_shape shape : {paint_filled, paint_outlined}) {
                std::vector<uint8_t> image(6 * 8 * 3, 200);
                // C-ordered 6 x 8 x 3.
                const image_view view = {image.data(), view_uint8, 6, 8, 3, 24, 3, 1};
                const paint_view_call call = {spots.data(), n, colours.data(), 3, 3, fill, bkgr, shape};
                // Strips of two lines on two threads, so that the strips' lists
                // are made.
                const paint_options options = {2, 2, 0};
                const int64_t plenty = int64_t(1) << 40;
                buffer_fault_countdown = plenty;
                ASSERT_EQ(paint_view(&call, &view, &options), paint_ok);
                const int64_t allocations = plenty - buffer_fault_countdown;
                EXPECT_GE(allocations, 5);
                const std::vector<uint8_t> painted = image;
                EXPECT_NE(painted, std::vector<uint8_t>(image.size(), 200));
                int refused = 0;
                for (int64_t k = 1; k <= allocations; ++k) {
                    image.assign(image.size(), 200);
                    buffer_fault_countdown = k;
                    const paint_status status = paint_view(&call, &view, &options);
                    // The strips' lists it can do without: one strip then.
                    if (status == paint_ok) {
                        EXPECT_EQ(image, painted) << n << " spots, allocation " << k;
                    } else {
                        EXPECT_EQ(status, paint_no_memory) << n << " spots, allocation " << k;
                        EXPECT_EQ(image, std::vector<uint8_t>(image.size(), 200)) << n << " spots, allocation " << k;
                        ++refused;
                    }
                }
                EXPECT_EQ(refused, allocations - 1) << n << " spots";
                buffer_fault_countdown = 0;
                // Thread starts that fail leave the same image.
                for (int32_t failures : {1, 8}) {
                    image.assign(image.size(), 200);
                    threads_start_failures = failures;
                    EXPECT_EQ(paint_view(&call, &view, &options), paint_ok);
                    threads_start_failures = 0;
                    EXPECT_EQ(image, painted) << n << " spots, " << failures << " failures";
                }
            }
        }
    }
}

TEST(AllocFailure, the_scratch_strips_can_be_done_without)
{
    // The threads' scratch strips share one allocation with the spots'
    // lists: when it fails it is asked for one thread, and the image must
    // come out the same. Strips of 2 columns of an image sent through the
    // scratch, on three threads, with a spot wide enough to reach seven
    // strips beside narrow ones; and an empty call, whose scratch is its only
    // allocation and which must never be refused.
    const double spots[18] = {0, 4, 5, 3, 0.5, 2, 0, 15, 20, 30, 4, 9, 0, 9, 30, 1, -0.3, 0.5};
    const double colours[9] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
    const paint_options options = {3, 2, 0, 0, 1};
    for (int32_t n : {3, 0}) {
        const paint_call call = {spots, n, colours, 3, nullptr, 40, 30};
        std::vector<double> image(40 * 30 * 3, -1);
        const int64_t plenty = int64_t(1) << 40;
        buffer_fault_countdown = plenty;
        ASSERT_EQ(paint_image(&call, &options, image.data()), paint_ok);
        const int64_t allocations = plenty - buffer_fault_countdown;
        const std::vector<double> painted = image;
        int refused = 0;
        int painted_after_failure = 0;
        for (int64_t k = 1; k <= allocations; ++k) {
            image.assign(image.size(), -1);
            buffer_fault_countdown = k;
            const paint_status status = paint_image(&call, &options, image.data());
            EXPECT_EQ(buffer_fault_countdown, 0) << "spots " << n << ", allocation " << k;
            if (status == paint_ok) {
                EXPECT_EQ(image, painted) << "spots " << n << ", allocation " << k;
                ++painted_after_failure;
            } else {
                EXPECT_EQ(status, paint_no_memory) << "spots " << n << ", allocation " << k;
                ++refused;
            }
        }
        buffer_fault_countdown = 0;
        EXPECT_GT(painted_after_failure, 0) << "spots " << n;
        EXPECT_EQ(refused > 0, n > 0) << "spots " << n;
    }
}
