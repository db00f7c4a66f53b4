#pragma once

// Opening a link in the user's default web browser: one replaceable function, so that tests (and any
// platform that opens links differently) can take its place.

#include <juce_core/juce_core.h>

#include <functional>

namespace vexley::platform
{
/** Opens a link; returns whether it was handed to the browser. */
using UrlLauncher = std::function<bool (const juce::URL&)>;

/** Opens the link with the current launcher. Any thread. */
bool launchUrl (const juce::URL& url);

/** Replaces the launcher and returns the one it replaces; an empty function brings back the default.
    Any thread. */
UrlLauncher setUrlLauncher (UrlLauncher launcher);

/** Whether the default launcher opens this link: an http or https address with a host, written only in
    the characters a URL may contain. Anything else could make the system's opener run a command or a
    local program. */
bool isBrowserUrl (const juce::URL& url);

/** The default launcher: juce::URL::launchInDefaultBrowser for links that pass isBrowserUrl, false for
    any other. */
bool launchInDefaultBrowser (const juce::URL& url);
} // namespace vexley::platform
