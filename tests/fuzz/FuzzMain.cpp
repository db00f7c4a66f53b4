// libFuzzer's entry into one target, chosen at compile time (VEXLEY_FUZZ_ENTRY). JUCE is initialised once
// with this thread as its message thread, as in a host.

#include "fuzz/FuzzTargets.h"
#include "service/ServiceAddress.h"

#include <juce_gui_basics/juce_gui_basics.h>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never shut down: at exit JUCE's own statics may already be gone, and the process ends anyway.
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);

    // No fuzzer reaches the maker's service: what the readers would ask it for is refused at once.
    vexley::setServiceBaseAddress ({});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    return vexley::fuzz::VEXLEY_FUZZ_ENTRY (data, size);
}
