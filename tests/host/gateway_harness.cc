#include "host/gateway_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// A trailing carriage return is stripped too, so a table with CRLF line ends still parses.
std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) parts.push_back(part);
    // getline yields nothing after a final separator, so the empty last part is added here.
    // "1|none|" thus gives three fields, the last one empty, which is how a case expects no
    // output.
    if (!s.empty() && s.back() == sep) parts.push_back("");
    return parts;
}

mxClassID class_named(const std::string& name)
{
    if (name == "double") return mxDOUBLE_CLASS;
    if (name == "single") return mxSINGLE_CLASS;
    if (name == "int32") return mxINT32_CLASS;
    if (name == "uint8") return mxUINT8_CLASS;
    if (name == "logical") return mxLOGICAL_CLASS;
    if (name == "char") return mxCHAR_CLASS;
    ADD_FAILURE() << "unknown class " << name;
    return mxUNKNOWN_CLASS;
}

// Turns each backslash followed by n into a newline, so that multi-line output fits on one table
// line. Other backslashes stay as they are.
std::string unescape(const std::string& s)
{
    std::string out;
    for (size_t k = 0; k < s.size(); ++k) {
        if (s[k] == '\\' && k + 1 < s.size() && s[k + 1] == 'n') {
            out += '\n';
            ++k;
        } else {
            out += s[k];
        }
    }
    return out;
}

}  // namespace

// One argument of the case table: CLASS DIMS [sparse] [complex] [=values].
mxArray* harness_argument(const std::string& text)
{
    std::istringstream in(text);
    std::string cls;
    std::string dims_text;
    in >> cls >> dims_text;
    std::vector<int64_t> dims;
    for (const std::string& d : split(dims_text, 'x')) dims.push_back(std::stoll(d));
    bool sparse = false;
    bool complex = false;
    std::vector<double> values;
    std::string word;
    // Flags and values may come in any order, but a value list must hold no blanks because words
    // end at them. "double 2x3 =1,2" gives a 2 by 3 array whose first column is 1, 2 and whose
    // other elements stay 0.
    while (in >> word) {
        if (word == "sparse") sparse = true;
        else if (word == "complex") complex = true;
        else if (word[0] == '=') {
            for (const std::string& v : split(word.substr(1), ',')) values.push_back(std::stod(v));
        }
    }
    mxArray* a = standin_array(class_named(cls), dims, sparse, complex);
    double* pr = mxGetPr(a);
    for (size_t e = 0; e < values.size(); ++e) pr[e] = values[e];
    return a;
}

// Calls the module as the host would, checking the arguments are left as
// they were and that no array but the result outlives the call.
call_result harness_call(int nlhs, const std::vector<mxArray*>& args)
{
    std::vector<std::vector<double>> before;
    for (mxArray* a : args) before.push_back(standin_values(a));
    // Counted after the arguments exist, so only what the module itself creates or destroys shifts
    // the number.
    int live = standin_live_arrays();
    // The second slot is there to catch a module that writes more than one output.
    mxArray* plhs[2] = {nullptr, nullptr};
    std::vector<const mxArray*> prhs(args.begin(), args.end());
    mexFunction(nlhs, plhs, int(prhs.size()), prhs.data());
    EXPECT_EQ(plhs[1], nullptr);
    EXPECT_EQ(standin_live_arrays(), live + (plhs[0] != nullptr));
    for (size_t k = 0; k < args.size(); ++k) {
        std::vector<double> after = standin_values(args[k]);
        // Bit for bit, so that not-a-number values compare too.
        EXPECT_TRUE(after.size() == before[k].size() &&
                    (after.empty() || memcmp(after.data(), before[k].data(), after.size() * sizeof(double)) == 0));
    }
    // Taking the output also empties the console, so the next call starts with none of this text.
    return {standin_take_output(), plhs[0]};
}

void harness_destroy_all(const std::vector<mxArray*>& args)
{
    for (mxArray* a : args) standin_destroy(a);
}

// Image element at 0-based row j, column i, plane k.
double harness_pixel(const mxArray* image, int64_t j, int64_t i, int64_t k)
{
    // Storage is column-major, plane after plane: in a 4x5x3 image, j=1, i=2, k=1 is element 1 +
    // 4*2 + 20*1 = 29.
    std::vector<int64_t> d = standin_dims(image);
    return mxGetPr(image)[j + d[0] * i + d[0] * d[1] * k];
}


int harness_case_table(const char* path, const char* usage_from, const char* usage_to)
{
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        if (trim(line).empty() || trim(line)[0] == '#') continue;
        std::vector<std::string> fields = split(line, '|');
        EXPECT_EQ(fields.size(), 3u) << line;
        // A malformed line has already failed the test; it is not run and not counted.
        if (fields.size() != 3) continue;
        int nlhs = std::stoi(fields[0]);
        std::vector<mxArray*> args;
        if (trim(fields[1]) != "none") {
            for (const std::string& a : split(fields[1], ';')) args.push_back(harness_argument(trim(a)));
        }
        call_result r = harness_call(nlhs, args);
        std::string expected = unescape(trim(fields[2]));
        if (usage_from != nullptr) {
            // The newline is part of the match, so a line that merely starts with the usage text
            // is left alone.
            const std::string from = std::string(usage_from) + "\n";
            const std::string to = usage_to != nullptr ? std::string(usage_to) + "\n" : std::string();
            for (size_t at = expected.find(from); at != std::string::npos; at = expected.find(from, at)) {
                // A match that does not begin a line is only the tail of a longer one, so the
                // search moves on by one character.
                if (at != 0 && expected[at - 1] != '\n') {
                    ++at;
                    continue;
                }
                expected.replace(at, from.size(), to);
                // Resuming after the replacement keeps the loop finite even when usage_to itself
                // contains usage_from.
                at += to.size();
            }
        }
        EXPECT_EQ(r.console, expected) << line;
        // This uses the rewritten text: if removing the usage line leaves nothing, a result is
        // expected whenever nlhs is above 0.
        EXPECT_EQ(r.result != nullptr, expected.empty() && nlhs > 0) << line;
        standin_destroy(r.result);
        harness_destroy_all(args);
        ++cases;
    }
    return cases;
}
