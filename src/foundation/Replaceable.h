#pragma once

#include <mutex>
#include <utility>

namespace vexley
{
/** A function the program calls through a seam that tests (or another platform) may replace: the link
    launcher, the folder opener, the file dragger, the picture chooser. Empty means "the program's own".
    get and replace on any thread; the call itself happens on a copy, outside the lock. */
template <typename Function>
class Replaceable
{
public:
    Function get() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return current;
    }

    /** Installs the replacement and returns the one it replaced. */
    Function replace (Function replacement)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::swap (current, replacement);
        return replacement;
    }

private:
    mutable std::mutex mutex;
    Function current;
};
} // namespace vexley
