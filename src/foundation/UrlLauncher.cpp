#include "foundation/UrlLauncher.h"

#include <mutex>

namespace vexley::platform
{
namespace
{
std::mutex launcherLock;

UrlLauncher& currentLauncher()
{
    static UrlLauncher launcher;
    return launcher;
}

// RFC 3986's unreserved and reserved characters and '%'. The system's opener passes the link to a shell
// inside double quotes, where '"', '$', '`' and '\' would still act; none of them is in this set.
bool isUrlCharacter (juce::juce_wchar c)
{
    if (c < 128 && juce::CharacterFunctions::isLetterOrDigit (c))
        return true;
    return juce::String ("-._~:/?#[]@!&'()*+,;=%").containsChar (c);
}
} // namespace

bool isBrowserUrl (const juce::URL& url)
{
    const auto text = url.toString (true);
    const auto scheme = url.getScheme().toLowerCase();

    if ((scheme != "http" && scheme != "https") || url.getDomain().isEmpty())
        return false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isUrlCharacter (*p))
            return false;

    return true;
}

bool launchInDefaultBrowser (const juce::URL& url)
{
    return isBrowserUrl (url) && url.launchInDefaultBrowser();
}

bool launchUrl (const juce::URL& url)
{
    UrlLauncher launcher;
    {
        const std::lock_guard<std::mutex> lock (launcherLock);
        launcher = currentLauncher();
    }
    return launcher ? launcher (url) : launchInDefaultBrowser (url);
}

UrlLauncher setUrlLauncher (UrlLauncher launcher)
{
    const std::lock_guard<std::mutex> lock (launcherLock);
    std::swap (currentLauncher(), launcher);
    return launcher;
}
} // namespace vexley::platform
