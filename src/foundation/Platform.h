#pragma once

// Where this platform differs from the one the plug-in was first written for, the difference lives here.

#include <juce_core/juce_core.h>

namespace vexley::platform
{
/** The running platform's name as the web service expects it ("Linux", "Mac", "Windows"). */
const char* operatingSystemName() noexcept;

/** The user's counterpart of macOS's "~/Library/Application Support": JUCE's user application data
    folder (on Linux "~/.config"). */
juce::File userApplicationSupportFolder();

/** The system-wide counterpart of "/Library/Application Support": JUCE's common application data folder
    (on Linux "/opt"). The test harness points it at a temporary folder with VEXLEY_TEST_SYSTEM_DATA_DIR. */
juce::File systemApplicationSupportFolder();
} // namespace vexley::platform
