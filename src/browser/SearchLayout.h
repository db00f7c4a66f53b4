#pragma once

// The search panel of the content browser: the search box, the kind button, the column view of packs and
// items, and one "Results" tree per search that the local search and the service's replies fill.
//
// One writer: the results tree is written only on the message thread. The local walk runs on the panel's
// "Preset Search" thread and hands its matches over (LocalSearch); replies are applied here, each
// recognised reply once per results tree, oldest first, and of the search replies only the newest, and
// only when its request's text and pack are the search record's (SearchReplies).

#include "browser/LocalSearch.h"
#include "browser/SearchBox.h"
#include "browser/SearchCols.h"
#include "browser/SearchReplies.h"
#include "browser/ValueTreeTable.h"
#include "foundation/ColorShiftingComponent.h"
#include "foundation/globals.h"
#include "service/API_Adaptor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <set>

namespace vexley
{
class InternalPlugin;

/** The search panel. Message thread only, except where a member says otherwise. */
class SearchLayout : public ColorShiftingComponent,
                     public juce::ChangeListener,
                     public juce::Label::Listener,
                     public juce::ComboBox::Listener,
                     public juce::Button::Listener,
                     public juce::ValueTree::Listener,
                     public juce::Timer
{
public:
    explicit SearchLayout (InternalPlugin* plugin);
    ~SearchLayout() override;

    /** A new "Results" tree, the local walk restarted for it and the online request queued. */
    void refreshSearch();

    /** The kind button's text and colour from the record, its visibility, and the layout. */
    void refreshUI();

    /** Restarts the local walk for the current results tree (returns at once). */
    void searchLocal();

    /** Fills a results pack from the library's pack metadata (by id, else by name). */
    void refreshPack (juce::ValueTree pack);

    /** Marks every node of tree with that id as owned and asks the service for each one's fresh record. */
    void setOwned (juce::ValueTree tree, int id);

    /** The current results tree. */
    juce::ValueTree getResults() const { return results; }

    /** The service client the panel shares with every other panel (the library's). */
    API_Adaptor* getAdaptor() const noexcept { return api; }

    /** Whether a local walk is waiting or running. Any thread. */
    bool isSearchingLocally() const noexcept { return searchThread.isBusy(); }

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override {}
    void mouseDrag (const juce::MouseEvent&) override {}
    void mouseDoubleClick (const juce::MouseEvent&) override {}
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
    void paint (juce::Graphics&) override {}
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void labelTextChanged (juce::Label* label) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void comboBoxChanged (juce::ComboBox*) override {}
    void buttonClicked (juce::Button* button) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}

    /** The overlay's text for a millisecond time: d, " Offline ", d, with d one to four full stops. */
    static juce::String offlineText (juce::int64 millisecondsSinceEpoch);

    /** The overlay's text now: the library's scan progress while it scans, else the offline text while the
        adaptor is idle and the shared data offline, else empty (no overlay). */
    juce::String overlayText() const;

    //==============================================================================
    juce::SharedResourcePointer<MySharedData> sharedData;
    API_Adaptor* api = nullptr;
    InternalPlugin* plugin = nullptr;
    juce::ValueTree focused { "focused" };
    juce::ValueTree results { "results" };
    SearchBox searchBox { "search", "search" };
    ValueTreeTable table { results }; // shows the list the item column shows; its focusedItem is focused
    juce::DrawableButton libraryButton { "Library", juce::DrawableButton::ImageFitted };
    juce::TextButton kindButton;
    SearchCols cols;
    bool showKindButton = false;

private:
    void applyLocalResult (LocalSearchResult&& result);
    void applyReply (const API_Adaptor::Response& reply, ReplyKind kind);
    void handleServiceReplies();
    void loadChosenRow();

    juce::Component::SafePointer<SearchLayout> safeThis { this }; // made here, copied by the worker
    std::unique_ptr<ResultsIndex> index;
    std::set<juce::String> appliedReplies; // url with fields and time stamp, per results tree
    LocalSearchWorker searchThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchLayout)
};
} // namespace vexley
