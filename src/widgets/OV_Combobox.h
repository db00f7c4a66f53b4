#pragma once

// The selector widgets (an icon selector and a plain combo box), the popup row with icon and text, and the
// frame and highlight that the widgets draw last in their paint routines.

#include "foundation/ColorShiftingComponent.h"
#include "foundation/globals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

namespace vexley
{
/** The 1-pixel gradient frame of the widgets (components under 8 x 8 get none); brighter under the mouse and
    again while the component or a descendant has the keyboard focus. Message thread. */
void paintBorder (juce::Graphics& g, juce::Component* component);

/** The faint L-shaped highlight along the top and left inside edges. Message thread. */
void paintShine (juce::Graphics& g, juce::Component* component);

//==============================================================================
/** A selector whose items are vector icons: the selected icon in a dark well, a one-column popup of all icons
    on a click, and an asynchronous change message when the user picks another one. Message thread only. */
class OV_IconComboBox : public ColorShiftingComponent,
                        public juce::ChangeBroadcaster
{
public:
    explicit OV_IconComboBox (const juce::String& name);
    ~OV_IconComboBox() override;

    /** Appends a copy of icon, stroked 2 pixels wide in colour 10021 at brightness 0.8, unfilled. */
    void addIconItem (juce::DrawablePath& icon);

    /** The popup's result handler, and the way owners select from code: result is the 1-based item number;
        0, a null box or the current item change nothing; otherwise selects, repaints and sends a change
        message. */
    static void myMenuCallback (int result, OV_IconComboBox* box);

    /** The popup that a click opens: one icon row per item, id = index + 1. */
    juce::PopupMenu createIconMenu() const;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void colourChanged() override;

    int selectedIndex = -1; // -1: nothing selected until the owner selects
    juce::OwnedArray<juce::DrawablePath> icons;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OV_IconComboBox)
};

//==============================================================================
/** A popup-menu row: an icon, an optional text and an optional highlight that marks the row as switched on.
    A click chooses it. Message thread only. */
class CustomMenuItem : public juce::PopupMenu::CustomComponent
{
public:
    /** icon must not be null; its path, stroke fill and fill are copied, the stroke drawn 1 pixel wide. */
    CustomMenuItem (juce::DrawablePath* icon, const juce::String& text, int highlighted);
    ~CustomMenuItem() override;

    void paint (juce::Graphics&) override;
    void getIdealSize (int& idealWidth, int& idealHeight) override;

    juce::DrawablePath icon;
    juce::String text;
    bool highlight = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomMenuItem)
};

//==============================================================================
/** A framework combo box whose explicit colours reach its children (its text label). Message thread only. */
class OV_ComboBox : public juce::ComboBox
{
public:
    using juce::ComboBox::ComboBox;
    ~OV_ComboBox() override;

    void colourChanged() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OV_ComboBox)
};
} // namespace vexley

namespace vexley
{
//==============================================================================
/** The header bar's preset selector: the plug-in's current preset name (between asterisks while modified)
    and, on a click, one sub-menu per preset pack whose rows load their preset. The text follows every change
    message at once; the popup is rebuilt only when it is next shown after a change. Message thread, except
    audioProcessorChanged and audioProcessorParameterChanged (any thread). */
class PresetsComboBox : public ColorShiftingComponent,
                        public juce::AudioProcessorListener,
                        public juce::ChangeListener
{
public:
    /** processor may be null (a disabled box); it must outlive the box. */
    explicit PresetsComboBox (juce::AudioProcessor* processor);
    ~PresetsComboBox() override;

    /** Rebuilds the text at once and marks the popup stale; repaints. */
    void refreshUI();

    /** The popup as a click shows it, rebuilt first when stale. */
    juce::PopupMenu& getPopup();

    /** The popup's result handler: result is a preset row's id, and the row's own file is loaded. A row's id is
        its name's index in the preset-name list + 1 (one past the list for a further row of the same name); an
        id the popup never showed loads that entry of the list (setPreset). */
    static void myPopupCallback (int result, PresetsComboBox* box);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    /** Any thread: nothing. */
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override;
    /** Any thread (load/save, host): only raises the process-wide flag that the message thread picks up. */
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    const juce::String& getText() const noexcept { return text; }
    int getPopupBuildCount() const noexcept { return popupBuilds; }

private:
    void buildPopup();

    juce::PopupMenu popup;
    std::map<int, juce::File> rowFiles; // the popup's rows: each id's preset file
    juce::AudioProcessor* processor = nullptr;
    juce::String text;
    juce::SharedResourcePointer<MySharedData> sharedData;
    bool popupStale = true;
    int popupBuilds = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsComboBox)
};

//==============================================================================
/** A popup row of one preset: its name, tinted green when the preset is free or owned. Reads its presets-tree
    entry under the library's preset lock. Message thread only. */
class PresetMenuItem : public juce::PopupMenu::CustomComponent,
                       public juce::ValueTree::Listener
{
public:
    explicit PresetMenuItem (juce::ValueTree presetEntry);
    ~PresetMenuItem() override;

    void paint (juce::Graphics&) override;
    void getIdealSize (int& idealWidth, int& idealHeight) override;

    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}

    /** What the row draws: its label and tint, read under the preset lock. */
    juce::String getLabel() const;
    bool isFreeOrOwned() const;

    juce::ValueTree preset;

private:
    juce::SharedResourcePointer<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetMenuItem)
};
} // namespace vexley
