#pragma once

// A display feed: data the audio thread gathers only for views (a spectrum's samples, an envelope graph's
// history). Gathering it costs audio time, so it runs only while a view that reads it exists.

#include <atomic>

namespace vexley
{
/** Counts the views that read one display feed.
    Threads: attach and detach on the message thread (a view's constructor and destructor, through
    DisplayFeed::Attachment); isWatched on any thread; shouldFeed on the one audio thread that feeds. */
class DisplayFeed
{
public:
    void attach() noexcept { views.fetch_add (1, std::memory_order_relaxed); }
    void detach() noexcept
    {
        // The last view going is a gap in the feed even when a new view comes before the next block.
        if (views.fetch_sub (1, std::memory_order_relaxed) == 1)
            gaps.fetch_add (1, std::memory_order_relaxed);
    }

    /** Whether any view reads the feed now. */
    bool isWatched() const noexcept { return views.load (std::memory_order_relaxed) > 0; }

    /** Audio thread: whether to feed now. startsFresh becomes true on the first feed after a time without
        views, so the feeder drops what it had half gathered before then. */
    bool shouldFeed (bool& startsFresh) noexcept
    {
        const bool watched = isWatched();
        const unsigned gapsNow = gaps.load (std::memory_order_relaxed);
        startsFresh = watched && (! fedLastTime || gapsNow != gapsSeen);
        fedLastTime = watched;
        gapsSeen = gapsNow;
        return watched;
    }

    /** A view's hold on the feed, for as long as the view lives; a null feed holds nothing. */
    class Attachment
    {
    public:
        explicit Attachment (DisplayFeed* f) noexcept : feed (f)
        {
            if (feed != nullptr)
                feed->attach();
        }
        ~Attachment()
        {
            if (feed != nullptr)
                feed->detach();
        }
        Attachment (const Attachment&) = delete;
        Attachment& operator= (const Attachment&) = delete;

    private:
        DisplayFeed* feed;
    };

private:
    std::atomic<int> views { 0 };
    std::atomic<unsigned> gaps { 0 }; // times the last view went
    bool fedLastTime = false;         // audio thread
    unsigned gapsSeen = 0;            // audio thread
};
} // namespace vexley
