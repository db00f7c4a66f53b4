#include "foundation/UrlLauncher.h"

#include "foundation/Replaceable.h"
#include "foundation/Shared.h"

#include <utility>

namespace vexley::platform
{
namespace
{
Replaceable<UrlLauncher>& launcherSeam()
{
    static Replaceable<UrlLauncher> seam;
    return seam;
}

Replaceable<FolderOpener>& folderOpenerSeam()
{
    static Replaceable<FolderOpener> seam;
    return seam;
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
    const auto launcher = launcherSeam().get();
    return launcher ? launcher (url) : launchInDefaultBrowser (url);
}

UrlLauncher setUrlLauncher (UrlLauncher launcher)
{
    return launcherSeam().replace (std::move (launcher));
}

//==============================================================================
bool isOpenableFolder (const juce::File& folder)
{
    if (folder == juce::File() || ! folder.isDirectory() || folder.isSymbolicLink())
        return false;

    // The opener hands the path to other programs: nothing in it may end or split an argument.
    const auto path = folder.getFullPathName();
    for (auto p = path.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return false;

    if (! folder.isAChildOf (appDir))
        return false;

    // A link on the way could lead anywhere: every folder between the user's folder and this one is real.
    for (auto f = folder; f != appDir; f = f.getParentDirectory())
        if (f.isSymbolicLink())
            return false;
    return true;
}

bool openFolderInFileManager (const juce::File& folder)
{
    if (! isOpenableFolder (folder))
        return false;

#if JUCE_MAC
    const juce::StringArray command { "/usr/bin/open", folder.getFullPathName() };
#elif JUCE_WINDOWS
    return folder.startAsProcess();
#else
    const juce::StringArray command { "xdg-open", folder.getFullPathName() };
#endif
#if ! JUCE_WINDOWS
    juce::ChildProcess opener; // started from an argument list: no shell reads the path
    return opener.start (command, 0);
#endif
}

bool openFolder (const juce::File& folder)
{
    const auto opener = folderOpenerSeam().get();
    return opener ? opener (folder) : openFolderInFileManager (folder);
}

FolderOpener setFolderOpener (FolderOpener opener)
{
    return folderOpenerSeam().replace (std::move (opener));
}
} // namespace vexley::platform
