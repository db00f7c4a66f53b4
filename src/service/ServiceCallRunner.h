#pragma once

// Blocking exchanges with the service that a panel makes for the user (signing in, a preset's record) run here,
// off the message thread, so a slow or stalled service never freezes the editor: the work runs on the runner's
// own thread and hands back what is to happen next, which then runs on the message thread, in the order the
// calls were started. A runner that goes (its panel closed) cuts its exchange short and waits for its thread,
// which it never kills; what was to happen next then never runs.

#include "foundation/ExitWatch.h"
#include "service/ServiceTransport.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace vexley
{
/** Threads: start, isRunning and the destructor on the message thread; the work on the runner's thread with its
    canceller, to pass to every exchange it makes; what the work returns on the message thread. */
class ServiceCallRunner : private juce::Thread
{
public:
    /** What to do on the message thread once the exchange has ended (may be empty). */
    using Then = std::function<void()>;
    using Work = std::function<Then (ServiceStreamCanceller& canceller)>;

    explicit ServiceCallRunner (const juce::String& threadName);
    ~ServiceCallRunner() override;

    /** Starts the work; false (and nothing started) while an earlier one has not yet handed back. */
    bool start (Work work);

    /** True from start until what the work returned has run. */
    bool isRunning() const noexcept { return running; }

private:
    void run() override;

    Work work;
    bool running = false;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true); // read and cleared on the message thread only
    ServiceStreamCanceller canceller;
    exitwatch::StopAtExit stopsAtExit { *this, [this] { canceller.cancel(); } };

    JUCE_DECLARE_NON_COPYABLE (ServiceCallRunner)
};
} // namespace vexley
