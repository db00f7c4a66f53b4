#pragma once

// The update window: the current versions of the maker's products as the service lists them, beside the
// version each product last recorded on this machine, with a download button per row. Packages are
// downloaded through the window's own client (https only, a complete 2xx transfer) into the updates folder
// (updateDir) and never run or made executable here: "Install" opens that folder in the file manager
// (platform::openFolder) for the user to take it from there.
//
// Package names come from the service's links: a name that could leave the updates folder ("." or "..",
// separators, control characters) gives no file, and neither does a name at which something other than a
// regular file stands (a folder, a link). The window deletes only packages that it downloaded itself (a
// regular file, still the one the download left), once their product is up to date, and the old "*.pkg" and
// "*.exe" files of the purge; never a folder, never from paint.

#include "account/AutoUpdater.h"
#include "foundation/ColorShiftingComponent.h"
#include "foundation/globals.h"
#include "service/API_Adaptor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexley
{
/** Message thread only. */
class AutoUpdaterUI : public ColorShiftingComponent,
                      public juce::Button::Listener,
                      public juce::DeletedAtShutdown,
                      public juce::ChangeListener,
                      public juce::Timer
{
public:
    /** Purges old packages, asks for the version list, 500 x 550, timer at 66 ms. The updater is not owned;
        userTree is the shared user tree (the same object). */
    AutoUpdaterUI (AutoUpdater* updater, juce::ValueTree userTree);
    ~AutoUpdaterUI() override;

    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* button) override;

    /** The version the product last recorded in the user tree (its node's "version"), 0 when absent. */
    float getInstalledVersion (const juce::String& product) const;

    /** The package file for a download link in updateDir, or File() when the link names no safe file or
        something other than a regular file (a folder, a link) stands at that name. Deletes nothing. */
    static juce::File getUpdateFileForURL (const juce::URL& url);

    /** The file name a link gives (the last component of its unescaped, cleaned path), or "" when that name
        is empty, "." or "..", or holds "/", "\\", NUL or a control character. */
    static juce::String packageNameForURL (const juce::URL& url);

    /** Deletes the "*.pkg" and "*.exe" files below folder whose modification time lies more than maxAgeDays
        before now; follows no symbolic link and deletes none. Returns how many it deleted. */
    static int purgeOldPackages (const juce::File& folder, double maxAgeDays = 3.0);

    /** The row's product page: the maker's products page followed by the name reduced to letters, digits
        and "_". */
    static juce::URL productPageFor (const juce::String& productName);

    /** Only this many rows are shown of a longer list. */
    static constexpr int maxProducts = 100;

    /** While the list is empty it is asked for at most this often. */
    static constexpr int retryIntervalMs = 5000;

    /** What the window shows in place of an empty list once the service has answered (or failed to). */
    static constexpr const char* unreachableMessage = "Could not reach the update service. Check your internet connection and try again later.";
    static constexpr const char* emptyListMessage = "The update service lists no products right now.";

    /** The message shown in place of the list, or "" while the first answer is awaited or the list is shown. */
    juce::String getStatusMessage() const { return numRows() == 0 ? statusMessage : juce::String(); }

    AutoUpdater* updater;
    juce::ValueTree userData;
    juce::ValueTree versions;
    juce::OwnedArray<juce::HyperlinkButton> links;
    juce::OwnedArray<juce::TextButton> buttons;
    API_Adaptor api;

private:
    int numRows() const;
    void askForVersions();
    void updateButton (juce::TextButton& button, const juce::ValueTree& product, const juce::File& package);
    void removeUpToDatePackages();

    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::uint32 lastAskMs = 0;
    juce::String statusMessage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoUpdaterUI)
};

/** "\\" to "/", then "//" to "/" (one pass), then "C:/" to "/". Any thread. */
juce::String cleanFilePath (juce::String path);

/** Opens the update window: a new AutoUpdaterUI with the shared updater (created when the shared object has
    none) and user tree, in a SettingsWindow titled "Orvane Software Plugins" on a Screen, closed with the
    owner's other windows when owner is given. Returns the window. Message thread. */
juce::Component* openUpdateWindow (const juce::AudioProcessor* owner);
} // namespace vexley
