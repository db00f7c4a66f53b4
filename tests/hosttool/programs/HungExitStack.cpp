#include "HungExitStack.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <vector>

namespace vexley::quithost
{
namespace
{
/** A mapping of the child's and the name of its file ("" for one of no file). */
struct Mapping
{
    unsigned long begin = 0, end = 0;
    std::string file;
};

std::vector<Mapping> mappingsOf (const std::string& maps)
{
    std::vector<Mapping> all;
    std::istringstream in (maps);
    for (std::string line; std::getline (in, line);)
    {
        Mapping m;
        int pathAt = 0;
        if (std::sscanf (line.c_str(), "%lx-%lx %*s %*s %*s %*s %n", &m.begin, &m.end, &pathAt) != 2 || pathAt == 0)
            continue;
        auto path = line.substr ((size_t) pathAt);
        const std::string deleted = " (deleted)";
        if (path.size() >= deleted.size() && path.compare (path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize (path.size() - deleted.size());
        m.file = path.substr (path.rfind ('/') + 1);
        all.push_back (m);
    }
    return all;
}

bool startsWithAny (const std::string& name, std::initializer_list<const char*> starts)
{
    return std::any_of (starts.begin(), starts.end(), [&name] (const char* start) { return name.rfind (start, 0) == 0; });
}

bool isTheCLibrarys (const std::string& file)
{
    return startsWithAny (file, { "libc.so", "libpthread.so", "ld-linux" });
}

bool isAGLLibrarys (const std::string& file)
{
    const std::string driver = "_dri.so";
    return startsWithAny (file, { "libGL.so", "libGLX", "libGLdispatch", "libglapi", "libgallium", "libLLVM" })
           || (file.size() > driver.size() && file.compare (file.size() - driver.size(), driver.size(), driver) == 0);
}
} // namespace

bool waitsInAGLLibrarysEnd (const std::string& stack, const std::string& maps)
{
    const auto mappings = mappingsOf (maps);
    // Every frame inside the exit (from the innermost to the C library's run of the exit handlers) is the C
    // library's, the loader's or a GL library's, and one is a GL library's, or the wait is for the C library's own
    // lock of its exit list (a thread of the parent's held it at the fork, between two of its exit's handlers):
    // whatever else is there takes part.
    bool aGLLibrarys = false, theExitListsLock = false;
    std::istringstream in (stack);
    for (std::string line; std::getline (in, line);)
    {
        // "#<n>  0x<address> in <function> (<arguments>) at <source>" or "... from <library>"
        if (line.rfind ("#", 0) != 0)
            continue;
        const auto addressAt = line.find_first_not_of (' ', line.find_first_not_of ("0123456789", 1));
        if (addressAt == std::string::npos || line.compare (addressAt, 2, "0x") != 0)
            return false;
        const unsigned long address = std::strtoul (line.c_str() + addressAt, nullptr, 16);
        const auto functionAt = line.find (" in ", addressAt);
        const auto function = functionAt == std::string::npos ? std::string() : line.substr (functionAt + 4, line.find (' ', functionAt + 4) - functionAt - 4);
        const auto mapping = std::find_if (mappings.begin(), mappings.end(), [address] (const Mapping& m) { return m.begin <= address && address < m.end; });
        const std::string file = mapping == mappings.end() ? std::string() : mapping->file;

        if (function == "__run_exit_handlers" && isTheCLibrarys (file))
            return aGLLibrarys || theExitListsLock;
        if (isTheCLibrarys (file) && line.find ("<__exit_funcs_lock>") != std::string::npos)
            theExitListsLock = true;
        if (isAGLLibrarys (file))
            aGLLibrarys = true;
        else if (! isTheCLibrarys (file))
            return false;
    }
    return false;
}
} // namespace vexley::quithost
