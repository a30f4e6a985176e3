// The gateway's native tests' harness over the stand-in host: the case
// table's arguments parsed into arrays, a module called as the host calls
// it, and the checks every call must pass. Links with one module's
// mexFunction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/standin.h"

struct call_result {
    std::string console;
    mxArray* result;
};

// One argument of a case table: CLASS DIMS [sparse] [complex] [=values]
// (elements are 0 but for the values given, in storage order).
mxArray* harness_argument(const std::string& text);

// Calls the module as the host would, checking that the arguments are left
// as they were and that no array but the result outlives the call.
call_result harness_call(int nlhs, const std::vector<mxArray*>& args);

void harness_destroy_all(const std::vector<mxArray*>& args);

// Element at 0-based row j, column i, plane k of a double image.
double harness_pixel(const mxArray* image, int64_t j, int64_t i, int64_t k);

// Runs every case of the table in the file at path (one a line:
// "nlhs | argument ; argument ... | expected text", "#" comments), checking
// each console text and that only a call that prints nothing and asks for
// a result gets one. A module that takes another's arguments reads that
// one's table: each line of its expected text that is usage_from is then
// usage_to (both without the newline; NULL for none). Returns the number of
// cases.
int harness_case_table(const char* path, const char* usage_from = nullptr, const char* usage_to = nullptr);
