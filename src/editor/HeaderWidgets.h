#pragma once

// The small parts of the editor layout: the favourites row of preset slots, the processing-load meter and
// the busy overlay.

#include "foundation/ColorShiftingComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vexley
{
class InternalPlugin;

/** The favourites row: ten slots, of which as many show as the width allows. Message thread only. */
class PresetQuickLaunch : public ColorShiftingComponent
{
public:
    /** One slot: empty (a click stores the current preset) or holding a preset name (a click loads it, a
        click on its right-hand 25 pixels empties it). audioProcessorChanged may come on any thread. */
    class PresetButton : public ColorShiftingComponent,
                         public juce::AudioProcessorListener,
                         private juce::AsyncUpdater
    {
    public:
        PresetButton (InternalPlugin& plugin, int slotNumber);
        ~PresetButton() override;

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        juce::String presetName;

    private:
        void handleAsyncUpdate() override { repaint(); }

        juce::WeakReference<InternalPlugin> plugin;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetButton)
    };

    explicit PresetQuickLaunch (InternalPlugin& plugin);

    /** Writes the slots' names back to the plug-in's favourites, in slot order. */
    ~PresetQuickLaunch() override;

    /** Hands the slots' names to the plug-in's favourites, in slot order, at each change: its writer stores them
        within a second, whatever ends the process afterwards. */
    void storeSlots();

    void paint (juce::Graphics&) override;
    void resized() override;

    /** How many slots a row of this width shows. */
    static int slotsForWidth (int width);

    juce::OwnedArray<PresetButton> slots;

    static constexpr int numSlots = 10;

private:
    juce::WeakReference<InternalPlugin> plugin;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetQuickLaunch)
};

/** The processing-load meter: a bar and a percentage that rise at once and fall by 5 % of the way per 100 ms
    tick. It reads the plug-in's atomic processingLoad; painting only draws, so extra paints change nothing,
    and the tick repaints only when what shows changes. Message thread only. */
class CPU_Monitor : public juce::Component,
                    public juce::Timer
{
public:
    explicit CPU_Monitor (InternalPlugin& plugin);
    ~CPU_Monitor() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    /** One tick's smoothing: the new shown load (0..1) from the last one and the measured load. */
    static float smooth (float shown, float load);

    float getShownLoad() const noexcept { return shownLoad; }
    /** The text the meter shows ("80%"). */
    juce::String getText() const;

private:
    juce::WeakReference<InternalPlugin> plugin;
    float shownLoad = 0.0f;
    float lastLoad = 0.0f;
    bool loadIsNumber = true;
    juce::int64 shownKey = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPU_Monitor)
};

/** The busy overlay: while the plug-in's adaptor downloads or uploads, or the plug-in loads, it darkens the
    layout and shows an animated line (and a progress bar for downloads). It never takes a click, and hides
    once the plug-in has gone. Message thread only. */
class NotificationScreen : public ColorShiftingComponent,
                           public juce::Timer
{
public:
    explicit NotificationScreen (InternalPlugin& plugin);
    ~NotificationScreen() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** The filled width of the progress bar for a download percentage (18 at 0 %, 116 at 100 %). */
    static int progressBarWidth (int percent);

    /** The status line shown now ("." Downloading "." ...), empty when there is none. */
    juce::String statusLine() const;

    int dotCount = 0;

private:
    enum class Status
    {
        none,
        downloading,
        uploading,
        loading
    };

    Status currentStatus() const;

    juce::WeakReference<InternalPlugin> plugin;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotificationScreen)
};
} // namespace vexley
