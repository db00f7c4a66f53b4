#pragma once

// Opening a link in the user's default web browser, and a folder of the user's in the system's file
// manager: one replaceable function each, so that tests (and any platform that opens them differently) can
// take their place.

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

//==============================================================================
/** Opens a folder in the system's file manager; returns whether the opener was started. */
using FolderOpener = std::function<bool (const juce::File&)>;

/** Opens the folder with the current opener. Message thread. */
bool openFolder (const juce::File& folder);

/** Replaces the folder opener and returns the one it replaces; an empty function brings back the default.
    Any thread. */
FolderOpener setFolderOpener (FolderOpener opener);

/** Whether the default opener opens this folder: an existing folder (not a symbolic link) strictly inside
    the user's application folder, whose path holds no control character. */
bool isOpenableFolder (const juce::File& folder);

/** The default opener: the system's opener ("xdg-open" here) started with the folder as its one argument,
    never through a shell, for folders that pass isOpenableFolder; false for any other. */
bool openFolderInFileManager (const juce::File& folder);
} // namespace vexley::platform
