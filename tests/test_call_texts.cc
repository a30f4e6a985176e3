// The catalogue of the texts a user can see, and the argument rules that
// write them, word for word as every host says them (the gateways' case
// table checks them again end to end, on the console and as exceptions).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "call/call_args.h"
#include "call/call_texts.h"

namespace {

// A text buffer filled with 'x' and holding no terminator, so a byte that a call left alone can be
// told from one it wrote. Read it as a string only after a call has written a text into it.
struct written {
    char text[call_text_size];
    written() { std::memset(text, 'x', sizeof text); }
};

}  // namespace

TEST(CallTexts, every_text_word_for_word)
{
    struct text_case {
        // The text is copied into a std::string so that EXPECT_EQ compares characters; two char
        // pointers would be compared by address.
        std::string got;
        const char* want;
    };
    written w[12];
    call_text_mismatch("mvec", call_wanted_full_matrix, w[0].text, call_text_size);
    call_text_mismatch("rows", call_wanted_scalar, w[1].text, call_text_size);
    call_text_mismatch("bkgr", call_wanted_proper_size, w[2].text, call_text_size);
    call_text_mismatch("pvec", call_wanted_numeric, w[3].text, call_text_size);
    call_text_mismatch("cols", call_wanted_real, w[4].text, call_text_size);
    call_text_class("mvec", "double", w[5].text, call_text_size);
    call_text_ndims("pvec", 2, w[6].text, call_text_size);
    const int32_t two[2] = {6, 17};
    const int32_t three[3] = {3, 1, 2};
    call_text_extents("mvec", 2, two, w[7].text, call_text_size);
    call_text_extents("bkgr", 3, three, w[8].text, call_text_size);
    call_text_extent_too_large("rows", w[9].text, call_text_size);
    // The extents are printed as given, even a negative one, and the closing x8 is the size in
    // bytes of one double.
    call_text_image_too_large(3, -500, 1, w[10].text, call_text_size);
    call_text_no_memory(123456, w[11].text, call_text_size);
    // The rows copy the texts out of w, so the table must come after the calls that write them.
    // The last three rows are constants of the catalogue and need no buffer.
    const text_case cases[] = {
        {w[0].text, "Type mismatch: <mvec> should be a full matrix."},
        {w[1].text, "Type mismatch: <rows> should be scalar."},
        {w[2].text, "Type mismatch: <bkgr> should be proper size."},
        {w[3].text, "Type mismatch: <pvec> should be numeric."},
        {w[4].text, "Type mismatch: <cols> should be real."},
        {w[5].text, "Type mismatch: <mvec> should be of class double."},
        {w[6].text, "Type mismatch: <pvec> should be 2D."},
        {w[7].text, "Type mismatch: <mvec> should be 6x17."},
        {w[8].text, "Type mismatch: <bkgr> should be 3x1x2."},
        {w[9].text, "Error: <rows> should be at most 2147483647."},
        {w[10].text, "buffer_new: Failed to allocate 3x-500x1x8 bytes."},
        {w[11].text, "Error: not enough memory to paint 123456 spots."},
        {call_text_usage, "Usage: <Bimg>=spot_paint(<mvec>,<pvec>,<rows>,<cols>[,<bkgr>])"},
        {call_text_argument_count, "Error: 4-5 input arguments expected."},
        {call_text_refused_call, "spot_paint: the painter refused a checked call."},
    };
    for (const text_case& c : cases) EXPECT_EQ(c.got, c.want);
    const char* const names[] = {"mvec", "pvec", "rows", "cols", "bkgr"};
    // The loop runs to call_arguments, not to the length of names, so a further argument needs its
    // name added here as well or the read goes past the end.
    for (int a = 0; a < call_arguments; ++a) EXPECT_STREQ(call_argument_names[a], names[a]);
}

TEST(CallTexts, the_texts_of_the_label_and_outline_modules_and_of_python_images)
{
    struct text_case {
        std::string got;
        const char* want;
    };
    written w[16];
    // The order here fixes which w slot holds which text: wanted[k] goes to w[k], and the slots
    // from 6 on belong to the calls below.
    const call_wanted wanted[] = {call_wanted_array,   call_wanted_image_dtype, call_wanted_writeable,
                                  call_wanted_aligned, call_wanted_image_ndims, call_wanted_order};
    for (int k = 0; k < 6; ++k) call_text_mismatch("image", wanted[k], w[k].text, call_text_size);
    // The text offers one colour row or as many as the given 3, for 5 spots. With 1 given, as in
    // the next call, both choices are the same and 1x5 is named once.
    call_text_colour_rows("pvec", 3, 5, w[6].text, call_text_size);
    call_text_colour_rows("pvec", 1, 5, w[7].text, call_text_size);
    // The arguments are the offending value, the type's name and its lowest and highest value. The
    // calls cover a value out of range, a fraction, NaN, an infinity and a huge number; bool has
    // its own wording, "0 or 1" in place of a range.
    call_text_misfit("pvec", 300, "uint8", 0, 255, w[8].text, call_text_size);
    call_text_misfit("bkgr", 0.1, "uint16", 0, 65535, w[9].text, call_text_size);
    call_text_misfit("pvec", NAN, "int32", -2147483648.0, 2147483647.0, w[10].text, call_text_size);
    call_text_misfit("pvec", -INFINITY, "uint8", 0, 255, w[11].text, call_text_size);
    call_text_misfit("pvec", 2, "bool", 0, 1, w[12].text, call_text_size);
    call_text_misfit("pvec", 1e300, "uint8", 0, 255, w[13].text, call_text_size);
    const int32_t two[2] = {2147483647, 2147483647};
    const int32_t three[3] = {7, 8, 3};
    // The number after the extents is the size of one element in bytes and becomes the last factor
    // of the text, where call_text_image_too_large has a fixed 8.
    call_text_array_too_large(2, two, 4, w[14].text, call_text_size);
    call_text_array_too_large(3, three, 1, w[15].text, call_text_size);
    const text_case cases[] = {
        {w[0].text, "Type mismatch: <image> should be a NumPy array."},
        {w[1].text, "Type mismatch: <image> should be of dtype float64, float32, uint8, uint16, int32 or bool."},
        {w[2].text, "Type mismatch: <image> should be writeable."},
        {w[3].text, "Type mismatch: <image> should be aligned."},
        {w[4].text, "Type mismatch: <image> should be 2D or 3D."},
        {w[5].text, "Type mismatch: <image> should be 'C' or 'F'."},
        {w[6].text, "Type mismatch: <pvec> should be 1x5 or 3x5."},
        {w[7].text, "Type mismatch: <pvec> should be 1x5."},
        {w[8].text, "Type mismatch: <pvec> should hold whole numbers from 0 to 255 for uint8, not 300."},
        {w[9].text, "Type mismatch: <bkgr> should hold whole numbers from 0 to 65535 for uint16, not 0.1."},
        {w[10].text,
         "Type mismatch: <pvec> should hold whole numbers from -2147483648 to 2147483647 for int32, not nan."},
        {w[11].text, "Type mismatch: <pvec> should hold whole numbers from 0 to 255 for uint8, not -inf."},
        {w[12].text, "Type mismatch: <pvec> should hold 0 or 1 for bool, not 2."},
        {w[13].text, "Type mismatch: <pvec> should hold whole numbers from 0 to 255 for uint8, not 1e+300."},
        {w[14].text, "buffer_new: Failed to allocate 2147483647x2147483647x4 bytes."},
        {w[15].text, "buffer_new: Failed to allocate 7x8x3x1 bytes."},
        {call_text_usage_outline, "Usage: <Bimg>=spot_outline(<mvec>,<pvec>,<rows>,<cols>[,<bkgr>])"},
        {call_text_usage_labels, "Usage: <L>=spot_labels(<mvec>,<rows>,<cols>)"},
        {call_text_argument_count_labels, "Error: 3 input arguments expected."},
    };
    for (const text_case& c : cases) EXPECT_EQ(c.got, c.want);
    // The longest of them, with a name of 16 bytes, fits.
    written longest;
    // The literal has 17 digits but is the same double as -0.1, and the text must give the short
    // form, as the search for "not -0.1." below checks.
    call_text_misfit("abcdefghijklmnop", -0.10000000000000001, "int32", -2147483648.0, 2147483647.0, longest.text,
                     call_text_size);
    // Strictly less, because the terminator needs a byte too: a text of n characters takes n + 1.
    EXPECT_LT(std::strlen(longest.text), call_text_size) << longest.text;
    EXPECT_NE(std::string(longest.text).find("not -0.1."), std::string::npos) << longest.text;
}

TEST(CallTexts, the_longest_texts_fit_and_a_short_buffer_cuts_them_terminated)
{
    // Names of 16 bytes and the widest numbers.
    const char name[] = "abcdefghijklmnop";
    // INT32_MIN takes 11 characters with its sign, one more than INT32_MAX, so no int32_t prints
    // wider.
    const int32_t widest[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    written w[3];
    call_text_extents(name, 3, widest, w[0].text, call_text_size);
    call_text_image_too_large(INT32_MIN, INT32_MIN, INT32_MIN, w[1].text, call_text_size);
    call_text_class(name, "uint8", w[2].text, call_text_size);
    for (const written& x : w) EXPECT_LT(std::strlen(x.text), call_text_size) << x.text;
    EXPECT_EQ(std::string(w[1].text), "buffer_new: Failed to allocate -2147483648x-2147483648x-2147483648x8 bytes.");

    written cut;
    // A size of 10 leaves room for nine characters, "Error: no", and the terminator in text[9].
    // The 'x' still in text[10] shows that nothing was stored beyond the size given.
    call_text_no_memory(7, cut.text, 10);
    EXPECT_STREQ(cut.text, "Error: no");
    EXPECT_EQ(cut.text[10], 'x');
}

TEST(CallArgs, each_rule_passes_or_writes_its_text)
{
    written w;
    // The first number is what the array has and the second what is wanted. A rule that passes
    // returns 1 and leaves the text buffer untouched, hence the 'x' still in front.
    EXPECT_EQ(call_args_check_ndims("mvec", 2, 2, w.text, call_text_size), 1);
    EXPECT_EQ(w.text[0], 'x');
    EXPECT_EQ(call_args_check_ndims("mvec", 3, 2, w.text, call_text_size), 0);
    EXPECT_STREQ(w.text, "Type mismatch: <mvec> should be 2D.");

    // extents, wanted, the text when they fail ("" when they pass)
    struct extents_case {
        // The extents are 64-bit because a host's array may be larger than an int32_t can tell. A
        // -1 in want admits any extent from 0 to INT32_MAX.
        int32_t ndims;
        int64_t extents[3];
        int32_t want[3];
        const char* text;
    };
    // The text follows from want, not from the extent that failed: a -1 among the wanted extents
    // gives "proper size", 1 by 1 gives "scalar", and otherwise the wanted extents are spelled
    // out. The last three rows hold the limits of a free extent: INT32_MAX passes, one more is
    // refused, and so is a negative one.
    const extents_case cases[] = {
        {2, {6, 9}, {6, -1}, ""},
        {2, {5, 9}, {6, -1}, "Type mismatch: <a> should be proper size."},
        {2, {1, 1}, {1, 1}, ""},
        {2, {1, 2}, {1, 1}, "Type mismatch: <a> should be scalar."},
        {2, {3, 2}, {3, 1}, "Type mismatch: <a> should be 3x1."},
        {3, {3, 1, 2}, {3, 1, 1}, "Type mismatch: <a> should be 3x1x1."},
        {3, {3, 1, 2}, {3, -1, 1}, "Type mismatch: <a> should be proper size."},
        {2, {6, int64_t(INT32_MAX)}, {6, -1}, ""},
        {2, {6, int64_t(INT32_MAX) + 1}, {6, -1}, "Type mismatch: <a> should be proper size."},
        {2, {-1, 4}, {-1, -1}, "Type mismatch: <a> should be proper size."},
    };
    for (const extents_case& c : cases) {
        written x;
        const int passed = call_args_check_extents("a", c.ndims, c.extents, c.want, x.text, call_text_size);
        // An empty text in the table marks a case that must pass.
        EXPECT_EQ(passed, c.text[0] == 0) << c.text;
        if (!passed) {
            EXPECT_STREQ(x.text, c.text);
        }
    }

    // value, extent read ("refused": -1)
    const double reads[][2] = {{3.9, 3},        {0.5, 0}, {-4, 0}, {NAN, 0}, {2147483647.0, 2147483647},
                               {2147483647.5, 2147483647}, {2147483648.0, -1}, {INFINITY, -1}, {-INFINITY, 0}};
    // Fractions are cut off, so 3.9 reads as 3 and 2147483647.5 still fits. Negative numbers,
    // minus infinity and NaN read as 0 and are no error; from 2147483648 upward the value is
    // refused.
    for (const auto& r : reads) {
        written x;
        // No row of the table expects -7, so finding it afterwards shows that a refused read left
        // the extent alone.
        int32_t extent = -7;
        const int read = call_args_read_extent("rows", r[0], &extent, x.text, call_text_size);
        EXPECT_EQ(read, r[1] >= 0) << r[0];
        if (read) {
            EXPECT_EQ(extent, int32_t(r[1])) << r[0];
        } else {
            EXPECT_EQ(extent, -7) << r[0];
            EXPECT_STREQ(x.text, "Error: <rows> should be at most 2147483647.");
        }
    }
}
