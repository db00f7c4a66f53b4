/*
 * Lists the service's products beside the versions in the user's tree, fetches packages and opens
 * the folder they land in. A request made by askForVersions() comes back through
 * changeListenerCallback() into `versions`, and paint() builds the rows from it, creating links
 * and buttons as rows first appear. A timer repaints, asks again while the list is empty and
 * deletes packages that are no longer needed. A click downloads a missing package or shows the
 * folder of one that is present. The record of downloaded packages is shared by the update windows
 * of the process.
 */
#include "account/AutoUpdaterUI.h"

#include "foundation/OutsideNumbers.h"
#include "foundation/Shared.h"
#include "foundation/Style.h"
#include "foundation/UrlLauncher.h"
#include "service/DownloadNaming.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"
#include "widgets/Tooltips.h"

#include <algorithm>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace vexley
{
namespace
{
/** A row's product link, opened through the program's one link launcher. */
struct ProductLink : juce::HyperlinkButton
{
    using juce::HyperlinkButton::HyperlinkButton;

    void clicked() override { platform::launchUrl (getURL()); }
};

/** A regular file's device and inode (the file itself, a link not followed); nothing for anything else. */
std::optional<std::pair<dev_t, ino_t>> regularFileIdentity (const juce::File& file)
{
    struct stat info
    {
    };
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return {};
    return std::make_pair (info.st_dev, info.st_ino);
}

/** The packages that this process's update windows downloaded, each with the identity of the file that the
    download left: the only files the windows ever delete. Message thread. */
struct OwnedPackage
{
    juce::File file;
    // The path alone would not do: a different file put there later normally has another inode,
    // and deleteOwnedPackage() then leaves it.
    std::pair<dev_t, ino_t> identity;
};

std::vector<OwnedPackage>& ownedPackages()
{
    // Outlives the single window, so a package fetched in one window can still be deleted by a
    // later one.
    static std::vector<OwnedPackage> packages;
    return packages;
}

void recordOwnedPackage (const juce::File& file)
{
    auto& owned = ownedPackages();
    // An earlier entry for the same path goes first, so a repeated download replaces the identity
    // and a file has at most one entry.
    owned.erase (std::remove_if (owned.begin(), owned.end(), [&] (const auto& p) { return p.file == file; }), owned.end());
    if (const auto identity = regularFileIdentity (file))
        owned.push_back ({ file, *identity });
}

/** Deletes the package when it is still the very file a window downloaded; forgets it either way. */
void deleteOwnedPackage (const juce::File& file)
{
    auto& owned = ownedPackages();
    const auto found = std::find_if (owned.begin(), owned.end(), [&] (const auto& p) { return p.file == file; });
    if (found == owned.end())
        return;
    // A file that has gone, or has become a link or a folder, yields an empty optional, which
    // never equals the recorded identity.
    if (regularFileIdentity (file) == std::optional<std::pair<dev_t, ino_t>> (found->identity))
        file.deleteFile();
    owned.erase (found);
}
} // namespace

juce::String cleanFilePath (juce::String path)
{
    // Backslashes go first, so that pairs made of them are merged as well: C:\Temp\\a.pkg becomes
    // C:/Temp//a.pkg, then C:/Temp/a.pkg, then /Temp/a.pkg.
    return path.replace ("\\", "/").replace ("//", "/").replace ("C:/", "/");
}

//==============================================================================
AutoUpdaterUI::AutoUpdaterUI (AutoUpdater* updaterToUse, juce::ValueTree userTree)
{
    purgeOldPackages (updateDir);

    updater = updaterToUse;
    // A ValueTree copy refers to the same data, so a version written into that tree later shows at
    // the next paint.
    userData = userTree;

    // Listening starts before the request, so its reply cannot be missed.
    api.addChangeListener (this);
    askForVersions();

    setSize (500, 550);
    // About 15 ticks a second, enough to animate the dots and to notice a package or a version
    // that changed.
    startTimer (66);
}

AutoUpdaterUI::~AutoUpdaterUI()
{
    // Timer and listener go before the rows, so neither callback can run while they are being
    // taken apart.
    stopTimer();
    api.removeChangeListener (this);
    for (int i = buttons.size(); --i >= 0;)
        buttons.remove (i);
    for (int i = links.size(); --i >= 0;)
        links.remove (i);
}

int AutoUpdaterUI::numRows() const
{
    // Zero stands for "no list yet" as well as for an empty one; the timer's retry and the
    // "Checking" text both rest on it.
    return versions.isValid() ? juce::jmin (versions.getNumChildren(), maxProducts) : 0;
}

void AutoUpdaterUI::askForVersions()
{
    // Noted before the request, so the retry interval counts from its start. The counter wraps at
    // 32 bits, but the unsigned subtraction in timerCallback() still holds: from 0xfffffff0 to
    // 0x10 is 32 ms.
    lastAskMs = juce::Time::getMillisecondCounter();
    api.getAllCurrentVersions();
}

void AutoUpdaterUI::timerCallback()
{
    // An empty list (no reply, a refused connection, an empty reply) is asked for again, but not in a loop.
    if (numRows() == 0 && ! api.isThreadRunning()
        && juce::Time::getMillisecondCounter() - lastAskMs >= (juce::uint32) retryIntervalMs)
        askForVersions();

    removeUpToDatePackages();
    repaint();
}

void AutoUpdaterUI::removeUpToDatePackages()
{
    // Spares the loop below, which parses every row and looks at the disk, on each tick while
    // nothing is recorded.
    if (ownedPackages().empty())
        return;

    for (int i = 0; i < numRows(); ++i)
    {
        const auto product = versions.getChild (i);
        const auto name = product["product"].toString();
        // Both versions are narrowed to float before they are compared. A 1.1 stored as a float
        // and widened is about 1.10000002 as a double, and would differ from a 1.1 read from text;
        // as floats they are equal.
        const float available = (float) outsideDouble (product["version"]);
        const float installed = getInstalledVersion (name);
        // The node is tested separately because a missing product also reads as version 0. With
        // 2.1 on offer and 2.0 installed the package stays; once the tree says 2.1 it goes.
        if (userData.getChildWithName (asIdentifier (name)).isValid() && ! (available > installed) && ! (available < installed))
            if (const auto package = getUpdateFileForURL (urlOfServiceLink (product["download"].toString())); package != juce::File())
                deleteOwnedPackage (package);
    }
}

void AutoUpdaterUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &api)
        return;

    // Only the versions reply is the list: a finished download's record is not. A package that the
    // window's own download left becomes one the window may delete later.
    const auto replies = api.getResponses();
    for (const auto& reply : replies)
        if (API_Adaptor::isSucceededDownload (reply))
            if (const juce::File package (reply.text); package.getParentDirectory() == updateDir)
                recordOwnedPackage (package);

    // Searched from the end, so the last version reply in the array decides and earlier ones are
    // ignored. A reply without products changes only the message and leaves a list already shown
    // in place.
    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);
        if (isServiceAddress (reply.url, endpoints::currentVersionsPath))
        {
            // No connection (refused, timed out, cut off) leaves no text; the window says so rather than
            // go on "checking" while it asks again.
            if (reply.tree.getNumChildren() > 0)
                versions = reply.tree;
            else
                statusMessage = reply.text.trim().isEmpty() ? unreachableMessage : emptyListMessage;
            break;
        }
    }
    repaint();
}

float AutoUpdaterUI::getInstalledVersion (const juce::String& product) const
{
    // Gives 0 both for a product the user lacks and for one without a version; callers that must
    // tell these apart look for the node themselves.
    const auto node = userData.getChildWithName (asIdentifier (product));
    return node.isValid() ? (float) outsideDouble (node.getProperty ("version", 0.0f)) : 0.0f;
}

// Reduces a link to a bare file name, or to an empty string when it holds no usable one. The query
// is left out: files/My%20Synth.pkg?x=1 gives "My Synth.pkg".
juce::String AutoUpdaterUI::packageNameForURL (const juce::URL& url)
{
    // An escaped NUL would cut the unescaped text short and leave a different name than the link says.
    if (url.getSubPath (false).containsIgnoreCase ("%00"))
        return {};

    // Escapes are resolved before the last segment is cut off, so an escaped slash separates like
    // a plain one: a%2Fb.pkg gives "b.pkg", with no folder part left.
    auto path = cleanFilePath (url.getSubPath (false));
    path = "/" + juce::URL::removeEscapeChars (path);
    auto name = cleanFilePath (path.fromLastOccurrenceOf ("/", false, false));

    // Separators can still turn up here: a%5Cb.pkg unescapes to a\b.pkg, which the second cleaning
    // makes a/b.pkg, and that is refused.
    if (name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\"))
        return {};

    // Control characters, such as a line break from %0A, are refused rather than dropped, so the
    // name never differs silently from the link's.
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return {};

    return name;
}

juce::File AutoUpdaterUI::getUpdateFileForURL (const juce::URL& url)
{
    const auto name = packageNameForURL (url);
    if (name.isEmpty())
        return {};

    const auto package = updateDir.getChildFile (name);
    // Needed besides the name test: getChildFile() treats a name that starts with "~" as an
    // absolute path, which would lie outside the folder.
    if (package.getParentDirectory() != updateDir)
        return {};

    // Whatever else stands there (a folder, a link, a pipe) is the user's and stays: it names no package.
    struct stat info
    {
    };
    if (::lstat (package.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
        return {};

    // The file need not exist: when lstat fails, the path is still returned, and buttonClicked()
    // uses it as the download's target. An empty File is the answer for "no package".
    return package;
}

// Deletes old package files in the folder and its subfolders and returns how many really went.
// With maxAgeDays at 2, a file changed 49 hours ago goes and one changed 47 hours ago stays.
int AutoUpdaterUI::purgeOldPackages (const juce::File& folder, double maxAgeDays)
{
    // A folder that is itself a link is left alone, since its contents lie somewhere else.
    if (! folder.isDirectory() || folder.isSymbolicLink())
        return 0;

    const auto cutoff = juce::Time::getCurrentTime() - juce::RelativeTime::days (maxAgeDays);
    // Collected first and deleted afterwards, so the directory is not altered while the iterator
    // walks it.
    juce::Array<juce::File> doomed;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.pkg;*.exe", juce::File::findFiles,
                                                            juce::File::FollowSymlinks::no))
    {
        const auto file = entry.getFile();
        if (! file.isSymbolicLink() && file.getLastModificationTime() < cutoff)
            doomed.add (file);
    }

    int deleted = 0;
    for (const auto& file : doomed)
        if (file.deleteFile())
            ++deleted;
    return deleted;
}

juce::URL AutoUpdaterUI::productPageFor (const juce::String& productName)
{
    return juce::URL (productsPageAddress + asIdentifier (productName));
}

//==============================================================================
void AutoUpdaterUI::updateButton (juce::TextButton& button, const juce::ValueTree& product, const juce::File& package)
{
    const auto name = product["product"].toString();
    const bool hasNode = userData.getChildWithName (asIdentifier (name)).isValid();
    const float available = (float) outsideDouble (product["version"]);
    const float installed = getInstalledVersion (name);
    const bool present = package != juce::File() && package.existsAsFile();

    const auto setText = [&button] (const juce::String& text) {
        // This runs inside paint(), so the button is asked to repaint only when its label really
        // changes, not on every tick.
        if (button.getButtonText() != text)
        {
            button.setButtonText (text);
            button.repaint();
        }
    };

    if (hasNode)
    {
        if (available > installed)
        {
            if (present)
            {
                setText ("Install");
                button.setColour (juce::TextButton::buttonColourId, juce::Colours::blue);
                button.setColour (juce::TextButton::textColourOffId, findColour (StyleSheet::accentColourId));
                button.setColour (StyleSheet::panelLightColourId, juce::Colours::green);
            }
            else
            {
                setText ("Get Update");
                button.setColour (juce::TextButton::buttonColourId, juce::Colours::green);
                button.setColour (StyleSheet::panelLightColourId, juce::Colours::yellowgreen);
            }
            button.setToggleState (true, juce::dontSendNotification);
        }
        else if (! (available < installed))
        {
            setText ("Up To Date");
            button.setEnabled (false);
            button.setColour (StyleSheet::panelLightColourId, juce::Colours::lightgrey);
            // Its package, when the window downloaded it, goes on the timer (removeUpToDatePackages), not here.
        }
    }
    else if (present)
    {
        setText ("Install");
        button.setColour (juce::TextButton::textColourOffId, findColour (StyleSheet::accentColourId));
    }
    else
    {
        setText ("Download");
    }
}

void AutoUpdaterUI::paint (juce::Graphics& g)
{
    const int w = getWidth();
    // At the initial width of 500 a column is 115 wide, and the four start at 20, 135, 250 and
    // 365.
    const float col = (float) (w - 40) / 4.0f;
    const auto text = findColour (StyleSheet::textColourId);
    const int rows = numRows();

    // A status message takes precedence over the "Checking" text, so a failure stays readable
    // while the timer asks again.
    if (const auto status = getStatusMessage(); status.isNotEmpty())
    {
        g.setColour (text);
        g.setFont (juce::Font (15.0f));
        g.drawFittedText (status, getLocalBounds().reduced (30), juce::Justification::centred, 3);
    }
    else if (rows == 0)
    {
        // One to four dots, one more every quarter second: a remainder of 620 gives 620 / 250 + 1
        // = 3.
        const int n = (int) (juce::Time::getMillisecondCounter() % 1000) / 250 + 1;
        const auto dots = juce::String::repeatedString (".", n);
        g.setColour (text);
        g.setFont (juce::Font (15.0f));
        g.drawText (dots + " Checking Online " + dots, getLocalBounds(), juce::Justification::centred, true);
    }

    g.setColour (text);
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    g.drawText ("Software", 20, 10, (int) col, 20, juce::Justification::centred);
    g.drawText ("Installed", (int) (20 + col), 10, (int) col, 20, juce::Justification::centred);
    g.drawText ("Available", (int) (2 * col + 20), 10, (int) col, 20, juce::Justification::centred);

    float y = 34.0f;
    for (int i = 0; i < rows; ++i, y += 22.0f)
    {
        const auto product = versions.getChild (i);
        const auto name = product["product"].toString();
        const auto rowColour = findColour (StyleSheet::backgroundDeepColourId).withAlpha ((juce::uint8) 0xe6).withRotatedHue (0.02f * (float) i);

        g.setColour (rowColour);
        g.fillRect (20.0f, y, col - 2.0f, 20.0f);

        // Links are counted by the buttons, so this must come before the row's button is added
        // below; after that the index no longer equals the size and the row would get no link.
        if (i == buttons.size())
        {
            auto* link = links.add (new ProductLink (name, productPageFor (name)));
            link->setMouseCursor (juce::MouseCursor::PointingHandCursor);
            addAndMakeVisible (link);
            link->setBounds (20, (int) y, (int) (col - 2.0f), 20);
        }

        g.setColour (rowColour);
        g.fillRect (20.0f + col, y, col - 2.0f, 20.0f);
        g.setColour (text);
        g.setFont (juce::Font (15.0f));
        g.drawText (juce::String (getInstalledVersion (name), 2), juce::Rectangle<float> (20.0f + col, y, col - 2.0f, 20.0f),
                    juce::Justification::centred);

        g.setColour (rowColour);
        g.fillRect (2.0f * col + 20.0f, y, col - 2.0f, 20.0f);
        g.setColour (text);
        g.drawText (juce::String ((float) outsideDouble (product["version"]), 2),
                    juce::Rectangle<float> (2.0f * col + 20.0f, y, col - 2.0f, 20.0f), juce::Justification::centred);

        // Looked up on every paint, so the button follows the disk: a finished download shows as
        // "Install" without any further message.
        const auto package = getUpdateFileForURL (urlOfServiceLink (product["download"].toString()));

        if (i == buttons.size())
        {
            auto* button = buttons.add (new juce::TextButton ("Download", "Download"));
            button->setColour (juce::TextButton::buttonColourId, juce::Colours::orange);
            button->setToggleState (true, juce::dontSendNotification);
            button->setConnectedEdges (juce::Button::ConnectedOnLeft);
            button->addListener (this);
            addAndMakeVisible (button);
        }

        if (auto* button = buttons[i])
        {
            updateButton (*button, product, package);
            button->setBounds ((int) (3.0f * col + 20.0f), (int) y, (int) (col - 2.0f), 20);
        }
    }

    // The window only grows. After 22 rows y is 34 + 22 * 22 = 518, so a height of 550 becomes
    // 563; the next paint finds the test false and leaves the size alone.
    if (y + 45.0f > (float) getHeight())
        setSize (getWidth(), (int) (y + 45.0f));
}

// The label is not consulted: the choice between downloading and opening the folder is made afresh
// from the disk, which may have changed since the last paint.
void AutoUpdaterUI::buttonClicked (juce::Button* button)
{
    const int i = buttons.indexOf (dynamic_cast<juce::TextButton*> (button));
    // Buttons are added in row order, so a button's index is its product's; one beyond the current
    // list has no product to act on.
    if (i < 0 || i >= numRows())
        return;

    const auto product = versions.getChild (i);
    const auto address = urlOfServiceLink (product["download"].toString());
    const auto package = getUpdateFileForURL (address);

    if (package == juce::File())
    {
        displayMessageWindow ("No package for " + product["product"].toString());
        return;
    }

    // Only the request is made here. The finished download is reported through
    // changeListenerCallback(), which records the package as the window's own.
    if (! package.existsAsFile())
    {
        // The client takes only https (loopback in tests) and only a complete 2xx transfer.
        if (isAllowedServiceLink (address))
            api.addDownload (address, package);
        else
            displayMessageWindow ("The update for " + product["product"].toString() + " was not downloaded: its link is not a secure (https) address");
        return;
    }

    // Nothing downloaded is run here: the user installs it from the folder.
    if (! platform::openFolder (updateDir))
    {
        API_Adaptor::sendEmail ("ERROR", "Could not run installer");
        displayMessageWindow ("Could not open " + updateDir.getFullPathName());
        return;
    }

    // Names are compared in the form that also serves as the key in the user's tree. A match means
    // the product to be installed is the one now running in the host.
    if (asIdentifier (product["product"].toString()) == asIdentifier (sharedData->getCurrentProductName()))
        displayMessageWindow ("You may need to quit the DAW to Install");

    // Reached only when the folder opened; after a failure the content stays visible and the click
    // can be repeated.
    setVisible (false);
}

//==============================================================================
juce::Component* openUpdateWindow (const juce::AudioProcessor* owner)
{
    juce::SharedResourcePointer<MySharedData> shared;
    // The updater belongs to the shared object and is made at most once while it lasts; the window
    // gets a bare pointer and must not delete it.
    if (shared->updater == nullptr)
        shared->updater = std::make_unique<AutoUpdater>();

    auto* window = new SettingsWindow ("Orvane Software Plugins", new AutoUpdaterUI (shared->updater.get(), shared->userData));
    if (owner != nullptr)
        window->setOwner (owner);
    new Screen (window);
    return window;
}
} // namespace vexley
