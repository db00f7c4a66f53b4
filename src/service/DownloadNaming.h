#pragma once

// Where a file fetched from the service lives on disk. The same rule places a download and tells the
// callers that want a file where to look for it first:
//  - preset downloads: presetDir/<product_name>/<preset_name>.fx, or sampleBanksDir/<preset_name> for the
//    product "SFZ";
//  - anything else: a copy of the URL's path under downloadDirectory (store audio under its "API"
//    folder), with the URL's query kept in the file name so that two addresses differing only in their
//    query never share a file (a preview's name keeps its "_p" and extension at the end, with a short hash
//    of the query before them; an address without a query keeps its plain name); a preview ("…_p.mp3")
//    is answered by its full-quality sibling when one is already on disk.
//
// Names and paths come from the service, so anything that would leave its base folder (".." in any
// spelling, an absolute part, a home-relative "~", a symbolic link already inside the folder that leads out
// of it), a part with a leading "." (a hidden file or folder no list shows), a control character (C0, DEL or
// C1) or a direction mark or override (escaped or not: "%00" would cut the name short), an escape that decodes to
// anything but well-formed UTF-8 (an over-long "%C0%80" is a NUL too) or a name too long for the file system
// gives no file at all. The framework keeps a URL's query only decoded, where an escaped NUL has already cut
// a name or value short: a link from a reply or a record becomes a URL through urlOfServiceLink alone.

#include <juce_core/juce_core.h>

namespace vexley
{
/** The local file for a service URL, or an empty File() when the URL cannot name a file inside its base
    folder (see above). Touches the disk only to test whether preview siblings exist; creates nothing.
    Any thread. */
juce::File getLocalFileForDownload (const juce::URL& url);

/** The symbolic link inside a download folder, leading out of it, that alone keeps getLocalFileForDownload
    from naming a file for the URL (a folder the user moved to another disk and linked); File() when the URL
    names a file, or is refused for anything else. Any thread. */
juce::File linkKeepingOutDownload (const juce::URL& url);

/** The URL of a link that a reply or a record holds, or an empty URL (which names no file and downloads
    nothing) when the text holds a control character (C0, DEL, C1) or a direction mark or override, or an
    escape of one, anywhere ("%00", "%0A", the
    over-long "%C0%80" and "%E0%80%80"), or escapes that decode to anything but well-formed UTF-8: the
    framework unescapes a query's names and values on parsing, and an escaped NUL cuts them short there, so
    the parsed URL would name and fetch what a shorter link names. Any thread. */
juce::URL urlOfServiceLink (const juce::String& link);
} // namespace vexley
