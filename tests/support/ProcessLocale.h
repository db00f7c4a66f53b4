#pragma once

// A process-wide locale for one test, as a host or a user's environment sets it, put back as it was at the end.
// The comma locale is de_DE.UTF-8, whose decimal point is ',' (scripts/setup.sh generates it). No JUCE: the
// host-tool tests use it too.

#include <clocale>
#include <cstdlib>
#include <string>

namespace vexley::test
{
constexpr const char* commaLocaleName = "de_DE.UTF-8";
constexpr const char* commaLocaleMissing = "the locale de_DE.UTF-8 is missing: run scripts/setup.sh";

/** Sets the process's locale (all categories) for its lifetime; `isSet` says whether the system has it. */
class ScopedProcessLocale
{
public:
    explicit ScopedProcessLocale (const char* name) : previous (std::setlocale (LC_ALL, nullptr))
    {
        isSet = std::setlocale (LC_ALL, name) != nullptr;
    }
    ~ScopedProcessLocale() { std::setlocale (LC_ALL, previous.c_str()); }

    ScopedProcessLocale (const ScopedProcessLocale&) = delete;
    ScopedProcessLocale& operator= (const ScopedProcessLocale&) = delete;

    bool isSet = false;

private:
    const std::string previous;
};

/** Sets an environment variable for its lifetime (none: unset), and puts back what it was. */
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* variableName, const char* value) : name (variableName)
    {
        if (const char* before = std::getenv (name.c_str()))
            previous = before, hadValue = true;
        if (value != nullptr)
            ::setenv (name.c_str(), value, 1);
        else
            ::unsetenv (name.c_str());
    }
    ~ScopedEnvironmentVariable()
    {
        if (hadValue)
            ::setenv (name.c_str(), previous.c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }

    ScopedEnvironmentVariable (const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator= (const ScopedEnvironmentVariable&) = delete;

private:
    const std::string name;
    std::string previous;
    bool hadValue = false;
};
} // namespace vexley::test
