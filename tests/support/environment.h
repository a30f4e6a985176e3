// Environment variables set and put back by tests that choose the painter's
// thread count through the environment, as a user would.
#pragma once

#include <cstdlib>
#include <string>

// Sets an environment variable, or removes it (value NULL). Windows removes
// a variable set to the empty string, so there "" is the same as unset.
inline void set_variable(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
#endif
}

// A variable as it was: whether it was set, and to what.
struct saved_variable {
    const char* name;
    bool present;
    std::string value;
};

inline saved_variable save_variable(const char* name)
{
    const char* v = std::getenv(name);
    return {name, v != nullptr, v != nullptr ? v : ""};
}

inline void restore_variable(const saved_variable& s)
{
    set_variable(s.name, s.present ? s.value.c_str() : nullptr);
}
