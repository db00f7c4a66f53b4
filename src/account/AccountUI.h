#pragma once

// The account window's content, always 640 x 422: the sign-in panel while nobody is signed in; for a signed-in
// user a column of section tabs ("NEWS", "MY ACCOUNT", "LATEST PRESETS") and the chosen section in a viewport.
// The window follows the change messages of the sign-in panel, the tabs and the profile page. The "LATEST
// PRESETS" section is the browser's search panel for the window's plug-in; its search thread ends with it.
//
// The plug-in is held by weak reference (the window may outlive it until its Screen goes); openAccountWindow
// records the window for the plug-in, whose destructor then closes it with its other windows.

#include "account/AutoUpdater.h"
#include "account/LoginLayout.h"
#include "foundation/ColorShiftingComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vexley
{
class InternalPlugin;

/** Message thread only. Deleted by its window or at the framework's shut-down, exactly once. */
class AccountUI : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public juce::DeletedAtShutdown
{
public:
    /** The section tabs, painted as three rows. Message thread only. */
    class SectionSelector : public juce::Component,
                            public juce::ChangeBroadcaster
    {
    public:
        void mouseDown (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;

        /** The row a vertical position chooses (not clamped: the last pixel row gives 3, no section). */
        int rowAt (float y) const;

        int selected = 0;
    };

    /** The plug-in may be null; it is passed on to the latest-presets section. */
    explicit AccountUI (InternalPlugin* plugin);
    ~AccountUI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The section views in tab order (news, profile, latest presets); null once deleted elsewhere. */
    juce::Component* getSection (int index) const;
    int getNumSections() const { return sections.size(); }

    /** The plug-in, or null once it is gone. */
    InternalPlugin* getPlugin() const;

    static constexpr int windowWidth = 640;
    static constexpr int windowHeight = 422;

    AutoUpdater updater;

private:
    // Held through safe pointers: the profile page is also a DeletedAtShutdown, and whichever of its two
    // owners goes first deletes it.
    juce::Array<juce::Component::SafePointer<juce::Component>> sections;

public:
    juce::Viewport viewport;
    SectionSelector selector;
    LoginLayout login;

private:
    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::WeakReference<InternalPlugin> plugin;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountUI)
};

/** Opens the account window for a plug-in (may be null): a new AccountUI in a SettingsWindow titled
    "My Account" on a Screen, recorded for the plug-in so that its destructor closes it. Returns the window.
    Message thread. */
juce::Component* openAccountWindow (InternalPlugin* plugin);
} // namespace vexley
