/*
 * Drives a search from the user's input to the filled results tree. refreshSearch swaps in a new
 * tree, index and set of applied replies, then starts the local walk and queues the online
 * request. Both answer later on the message thread, the walk through applyLocalResult and the
 * service through changeListenerCallback, handleServiceReplies and applyReply, and both add to the
 * tree through the index. The adaptor's search record is the shared state: input handlers write
 * it, the requests and refreshUI read it, so it has to be set before refreshSearch is called.
 */
#include "browser/SearchLayout.h"

#include "core/InternalPlugin.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/Shared.h"
#include "foundation/Style.h"
#include "foundation/TextForms.h"
#include "library/libraryManager.h"
#include "service/Endpoints.h"

namespace vexley
{
namespace
{
const juce::Colour orangeRed = juce::Colours::orangered;
const juce::Colour teal = juce::Colours::teal;
// Serves both as the plug-in name that switches the panel to audio and as the product key under
// which clip pack metadata is stored and looked up.
constexpr const char* clipPackProduct = "Glimmerbox";
} // namespace

SearchLayout::SearchLayout (InternalPlugin* p)
    : api (&sharedData->getLibrary()->api),
      plugin (p),
      cols (p, api),
      searchThread ([weak = safeThis] (LocalSearchResult&& result) mutable {
          // The walk reports on its own thread, so the result is moved to the message thread
          // before the tree is touched. The panel may be deleted before the message runs; the weak
          // pointer is therefore tested there and not here.
          juce::MessageManager::callAsync ([weak, r = std::move (result)]() mutable {
              if (auto* panel = weak.getComponent())
                  panel->applyLocalResult (std::move (r));
          });
      })
{
    searchBox.setColour (juce::Label::textColourId, findColour (StyleSheet::textColourId));
    setName ("search layout");

    addAndMakeVisible (cols);
    // The listener is registered once, on this handle. When refreshSearch assigns a new tree to
    // results, JUCE moves the registration to it and calls valueTreeRedirected, so cols follows
    // every later search.
    results.addListener (&cols);
    const auto pluginName = plugin != nullptr ? plugin->getName() : juce::String();
    api->searchParameters.productName = pluginName;

    addAndMakeVisible (searchBox);
    searchBox.addListener (this);

    setAlwaysOnTop (true);
    toFront (false);

    kindButton.setButtonText ("Presets");
    kindButton.setTooltip ("Search Audio or Presets");
    kindButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    kindButton.setToggleState (false, juce::dontSendNotification);
    kindButton.setColour (juce::TextButton::buttonColourId, juce::Colours::darkblue);
    kindButton.setColour (StyleSheet::panelLightColourId, juce::Colours::blue.withAlpha ((juce::uint8) 0x33));
    addAndMakeVisible (kindButton);
    kindButton.addListener (this);

    // The pictures need a look-and-feel that is also an IconSet; with another one the button gets
    // none. setImages keeps copies of its own, so these temporaries may end with the statement.
    if (auto* icons = dynamic_cast<IconSet*> (&getLookAndFeel()))
        libraryButton.setImages (icons->cloudIcon.createCopy().get(), nullptr, nullptr, icons->homeIcon.createCopy().get());
    libraryButton.setTooltip ("Search online or local presets");
    libraryButton.setClickingTogglesState (true);
    libraryButton.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    libraryButton.setColour (StyleSheet::panelLightColourId, juce::Colours::transparentBlack);
    addChildComponent (libraryButton);
    libraryButton.addListener (this);

    addAndMakeVisible (table);
    table.setColumns ({ "name", "user_name" });
    cols.presetColumn.onListShown = [this] (const juce::ValueTree& list) { table.setRowsTree (list); };
    table.addChangeListener (this);
    // A ValueTree is a handle, so after this assignment focused and table.focusedItem are the same
    // node. It comes before the listener is added below, which would otherwise watch the
    // placeholder node.
    focused = table.focusedItem;

    api->addChangeListener (this);
    sharedData->getLibrary()->progressBroadcaster.addChangeListener (this); // the scan shows in the overlay
    focused.addListener (this);

    showKindButton = false; // the plug-in asks for no kind button in this product
    refreshUI();

    api->searchParameters.kind = 2;
    if (pluginName == clipPackProduct)
    {
        showKindButton = true;
        refreshUI();
        api->searchParameters.kind = 0;
        kindButton.setButtonText ("Audio");
        kindButton.setColour (juce::TextButton::buttonOnColourId, orangeRed);
    }

    // Has to follow the choice of kind, which both the local source and the online request depend
    // on. It also creates the index, which applyReply uses without a null test.
    refreshSearch();
    refreshUI();
}

SearchLayout::~SearchLayout()
{
    // The adaptor and the library are shared with other panels and can outlive this one, so each
    // registration made in the constructor is taken back before the members go.
    api->removeChangeListener (this);
    sharedData->getLibrary()->progressBroadcaster.removeChangeListener (this);
    table.removeChangeListener (this);
    cols.presetColumn.onListShown = nullptr;
    focused.removeListener (this);
    results.removeListener (&cols);
    // The worker is stopped while the other members still exist. A result it has already posted
    // finds the weak pointer empty and is dropped.
    searchThread.stop();
}

//==============================================================================
void SearchLayout::refreshSearch()
{
    // Anything that kept a handle of the former tree still holds that tree, not this one, which is
    // why the index is rebuilt and the set of applied replies emptied in the same step.
    results = juce::ValueTree ("Results");
    table.setRowsTree ({}); // until the item column shows one of the new lists
    index = std::make_unique<ResultsIndex> (results);
    appliedReplies.clear();
    // "All" first, so that it leads the packs and early reply items reach it too.
    index->getOrCreateAll();

    searchLocal();
    api->refreshSearch (api->searchParameters);
    refreshUI();
}

void SearchLayout::searchLocal()
{
    auto* library = sharedData->getLibrary();
    LocalSearchWorker::Request request;
    request.text = api->searchParameters.search;
    // Kind 0 walks the samples, with or without a plug-in. Other kinds walk the plug-in's presets,
    // or an invalid, empty tree when there is no plug-in.
    request.source = api->searchParameters.kind == 0 || plugin == nullptr
                         ? (api->searchParameters.kind == 0 ? library->samples : juce::ValueTree())
                         : library->getPresetsListFor (plugin->getName());
    // The source belongs to the library and is read on another thread, so the list lock travels
    // with the request.
    request.sourceLock = &LibraryManager::getListLock();
    request.downloadDirectory = downloadDirectory;
    // The worker gets no handle of the results tree: the result is matched to it by its generation.
    searchThread.start (std::move (request));
}

void SearchLayout::applyLocalResult (LocalSearchResult&& result)
{
    // A superseded walk, or one for a tree that is no longer current, is dropped whole.
    if (result.generation != searchThread.getGeneration() || index == nullptr)
        return;
    applyLocalMatches (*index, result.matches, [this] (juce::ValueTree pack) { refreshPack (pack); });
    removeGoneEntries (result);
}

void SearchLayout::refreshUI()
{
    const int kind = api->searchParameters.kind;
    // Kinds 2 and 3 count as presets and every other value as audio; refreshPack divides them the
    // same way.
    const bool presets = kind == 2 || kind == 3;
    const juce::String text = presets ? "Presets" : "Audio";
    if (kindButton.getButtonText() != text)
        kindButton.setButtonText (text);
    kindButton.setColour (juce::TextButton::buttonOnColourId, presets ? orangeRed : teal);
    kindButton.setVisible (! libraryButton.getToggleState() && showKindButton);
    resized();
}

void SearchLayout::refreshPack (juce::ValueTree pack)
{
    const int id = toIntChecked (pack.getProperty ("id", -1)).value_or (-1);
    const auto name = pack.getProperty ("name", "User").toString();
    const int kind = api->searchParameters.kind;
    // Without a plug-in even the preset kinds fall back to the clip product, as there is no other
    // name to look under.
    const auto product = (kind == 2 || kind == 3) && plugin != nullptr ? plugin->getName() : juce::String (clipPackProduct);
    auto* library = sharedData->getLibrary();

    auto copyFrom = [&pack] (const juce::ValueTree& meta) {
        for (int i = 0; i < meta.getNumProperties(); ++i)
        {
            const auto key = meta.getPropertyName (i);
            pack.setProperty (key, meta[key], nullptr);
        }
    };

    juce::ValueTree meta;
    if (id != -1)
    {
        meta = library->getPackMeta (product, id);
        // An id match alone is not enough: the record must carry the same name and id as the pack,
        // or nothing is copied. A pack with id 12 named "Pads" takes no data from a record 12
        // named "Drums".
        if (meta.isValid() && meta.getNumProperties() > 0 && meta["name"].toString() == name && toIntChecked (meta["id"]) == id)
            copyFrom (meta);
    }
    // Reached with a pack that has no usable id, or when the lookup by id gave no valid node.
    if (! meta.isValid())
    {
        meta = library->getPackMeta (product, name);
        if (meta.isValid() && meta.getNumProperties() > 0)
            copyFrom (meta);
    }
}

void SearchLayout::setOwned (juce::ValueTree tree, int id)
{
    markOwned (tree, id, [this, id] (juce::ValueTree node) {
        // Clips and presets are told apart by the "title" property: a node that has it is asked
        // for as a clip, one without it as a preset.
        if (node.hasProperty ("title"))
            api->getClipInfo (id, false, false);
        else
            api->send (endpoints::presetRecordById (id));
    });
}

//==============================================================================
void SearchLayout::labelTextChanged (juce::Label* label)
{
    if (label != &searchBox)
        return;
    auto& record = api->searchParameters;
    const auto text = searchBox.getText();
    // The box's resting text is "search", so that word in any case means no search text. Other
    // text, even empty, starts again at page 1 with no pack chosen: going from "bass" page 3 to
    // "pad" asks for page 1 of "pad".
    if (! text.equalsIgnoreCase ("search"))
    {
        record.search = text;
        record.page = 1;
        record.packId = -1;
        refreshSearch();
    }
    else if (record.search.isNotEmpty())
    {
        record.search = {};
        refreshSearch();
    }
}

void SearchLayout::buttonClicked (juce::Button* button)
{
    if (button == &kindButton)
    {
        refreshSearch();
    }
    else if (button == &libraryButton)
    {
        refreshUI();
        refreshSearch();
    }
}

void SearchLayout::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    auto first = focused.getChild (0);
    if (property == juce::Identifier ("balance"))
    {
        // Changing this property calls this method again at once with "owned", so the plug-in's
        // metadata is updated by the last test below before the row is copied.
        if (first.isValid())
            first.setProperty ("owned", 1, nullptr);
        if (const auto selected = table.listBox.getSelectedRow(); selected >= 0 && first.isValid())
        {
            auto row = table.rowsTree.getChild (selected);
            // The selection may have moved to another item since the focused one was set, so the
            // row takes the properties only if the ids agree.
            if (row.isValid() && row["id"] == first["id"])
                for (int i = 0; i < first.getNumProperties(); ++i)
                    row.setProperty (first.getPropertyName (i), first.getProperty (first.getPropertyName (i)), nullptr);
        }
        table.listBox.updateContent();
        table.listBox.repaint();
        juce::MessageManager::callAsync ([weak = safeThis] {
            if (auto* panel = weak.getComponent())
                panel->refreshUI();
        });
    }
    if (plugin != nullptr && property == juce::Identifier ("owned")
        && toIntChecked (plugin->getPresetMetaData()["id"]).value_or (0) == toIntChecked (first["id"]).value_or (0))
        plugin->updateMetadata (first);
}

//==============================================================================
void SearchLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &sharedData->getLibrary()->progressBroadcaster)
    {
        repaint();
        return;
    }
    if (source == api)
        handleServiceReplies();
    else if (source == &table)
        loadChosenRow();
    if (api->searchParameters.search.isEmpty())
        refreshUI();
}

void SearchLayout::loadChosenRow()
{
    // The chosen item is normally the first child of focused; if there is none, focused itself is
    // read. Without a name nothing is loaded.
    const auto item = focused.getNumChildren() > 0 ? focused.getChild (0) : focused;
    const auto name = item.getProperty ("name").toString();
    if (plugin != nullptr && name.isNotEmpty())
        plugin->loadPresetEntry (item, name);
}

void SearchLayout::handleServiceReplies()
{
    const auto replies = api->getRecentResponses(); // oldest first

    // A change message carries no reply, so the whole recent list is read each time. The last
    // match wins: for search A, pack, search B, download, this ends at 2, so A is passed over
    // while the pack and the download are still applied.
    int newestSearch = -1;
    for (int i = 0; i < replies.size(); ++i)
        if (isMergedSearch (classifyReply (replies.getReference (i).url)))
            newestSearch = i;

    for (int i = 0; i < replies.size(); ++i)
    {
        const auto& reply = replies.getReference (i);
        const auto kind = classifyReply (reply.url);
        if (kind == ReplyKind::unknown)
            continue;
        // Each reply once per results tree, however many change messages announce it.
        if (! appliedReplies.insert (reply.url.toString (true) + "@" + juce::String (reply.timeStamp)).second)
            continue;
        // Of the searches only the newest, and only when it answers the search on show.
        if (isMergedSearch (kind) && (i != newestSearch || ! replyMatchesRecord (reply, kind, api->searchParameters)))
            continue;
        applyReply (reply, kind);
    }
}

void SearchLayout::applyReply (const API_Adaptor::Response& reply, ReplyKind kind)
{
    auto& record = api->searchParameters;
    auto* library = sharedData->getLibrary();
    auto refresh = [this] (juce::ValueTree pack) { refreshPack (pack); };
    auto copyIntoResultsPack = [this] (const juce::ValueTree& meta) {
        // A pack that is not in the current results gives null here, and its metadata then goes to
        // the library alone.
        if (auto* pack = index->findPack (meta["name"].toString()))
            for (int i = 0; i < meta.getNumProperties(); ++i)
            {
                const auto key = meta.getPropertyName (i);
                pack->node.setProperty (key, meta[key], nullptr);
            }
    };

    juce::ValueTree taken;
    switch (kind)
    {
        case ReplyKind::clipSearch:
        case ReplyKind::presetSearch:
            if (searchBox.getText() != record.search)
                searchBox.setText (record.search, juce::dontSendNotification);
            taken = reply.tree;
            break;
        case ReplyKind::packSearch:
            taken = reply.tree;
            break;
        case ReplyKind::presetPack:
            taken = reply.tree;
            if (reply.tree.hasProperty ("name"))
            {
                library->updatePackMeta (plugin != nullptr ? plugin->getName() : juce::String(), reply.tree.createCopy());
                index->getPacks();
                copyIntoResultsPack (reply.tree);
            }
            break;
        case ReplyKind::clipPack:
            taken = reply.tree.createCopy(); // the stored reply is shared with every other listener
            if (taken.hasProperty ("pack_name"))
            {
                // Clip replies name the pack in "pack_name", while the lookup in
                // copyIntoResultsPack goes by "name", so this must come first.
                taken.setProperty ("name", taken["pack_name"], nullptr);
                library->updatePackMeta (clipPackProduct, taken.createCopy());
                copyIntoResultsPack (taken);
            }
            break;
        case ReplyKind::presetPurchase:
        case ReplyKind::clipPurchase:
            // Only a purchase the service confirmed marks anything owned.
            if (isPurchaseSuccess (reply.tree))
                if (const int id = purchasedId (reply, kind); id > 0)
                    setOwned (results, id);
            break;
        case ReplyKind::download:
            if (plugin != nullptr)
                plugin->API_DownloadFinished (reply);
            break;
        case ReplyKind::presetPackSearch:
        case ReplyKind::unknown:
            break;
    }

    const auto pagination = reply.tree.getChildWithName ("pagination");
    if (pagination.isValid())
    {
        // What is not a whole number in int's range counts as missing.
        record.page = toIntChecked (pagination.getProperty ("page", 1)).value_or (1);
        record.pageCount = toIntChecked (pagination.getProperty ("pages", 1)).value_or (1);
    }
    // Lays the panel out again, which sets whether cols is visible, so the test below sees the
    // current layout.
    refreshUI();

    if (taken.isValid() && taken.getNumChildren() > 0 && cols.isVisible())
        mergeReplyItems (*index, taken, refresh);
}

//==============================================================================
void SearchLayout::resized()
{
    const int w = getWidth(), h = getHeight();
    // Wide means more than twice as wide as high; exactly twice still gets the columns. At 808 by
    // 300, q is 200: the search box spans 34 to 196 and the table 208 to 804, leaving 4 pixels at
    // the right edge.
    if (w > 2 * h)
    {
        const float q = (float) (w - 8) / 4.0f;
        libraryButton.setBounds (4, 4, 30, 20);
        kindButton.setBounds (libraryButton.getRight(), 4, 45, 20);
        const int e = libraryButton.getRight();
        searchBox.setBounds (e, 4, (int) (q - (float) e - 4.0f), 20);
        // The table takes the right three quarters here; the columns make way for it.
        table.setBounds ((int) (q + 8.0f), 4, (int) (3.0f * q - 4.0f), h - 8);
        table.setVisible (true);
        cols.setVisible (false);
    }
    else
    {
        if (libraryButton.isVisible())
            libraryButton.setBounds (0, 0, 25, 20);
        // At 400 by 500 the box spans 100 to 300, the kind button starts at 304, and the columns
        // get the 476 pixels below y = 24.
        searchBox.setBounds (w / 4, 0, w / 2, 20);
        kindButton.setBounds (searchBox.getRight() + 4, 0, 40, 20);
        const int y = searchBox.getBottom() + 4;
        cols.setVisible (true);
        cols.setBounds (0, y, w, h - y);
        table.setBounds (0, y, w, h - y);
        table.setVisible (false);
    }
}

juce::String SearchLayout::offlineText (juce::int64 millisecondsSinceEpoch)
{
    // Gives 0 to 3, stepping every 300 ms and starting over each second: 650 ms gives 2, so three
    // full stops, and the fourth shows only for the last 100 ms.
    const int n = (int) ((millisecondsSinceEpoch % 1000) / 300);
    const auto dots = juce::String::repeatedString (".", n + 1);
    return dots + " Offline " + dots;
}

juce::String SearchLayout::overlayText() const
{
    const auto progress = sharedData->getLibrary()->getScanProgress();
    if (progress.running)
        return "Scanning " + countedText (progress.filesSeen, "file");
    if (! api->isThreadRunning() && ! sharedData->online.load())
        return offlineText (juce::Time::currentTimeMillis());
    return {};
}

void SearchLayout::paintOverChildren (juce::Graphics& g)
{
    const auto text = overlayText();
    if (text.isEmpty())
        return;
    const auto box = juce::Rectangle<int> (getWidth() / 2 - 60, getHeight() / 2 - 20, 120, 40);
    g.setColour (findColour (StyleSheet::backgroundColourId).withAlpha ((juce::uint8) 0xe6));
    g.fillRoundedRectangle (box.toFloat(), 3.0f);
    g.setColour (findColour (StyleSheet::textColourId));
    g.setFont (juce::Font (14.0f));
    g.drawFittedText (text, box, juce::Justification::centred, 1, 1.0f);
    // The timer is started by painting, so it begins only once there is an overlay to animate. The
    // test keeps a repaint from restarting a running interval.
    if (! isTimerRunning())
        startTimer (100);
}

void SearchLayout::timerCallback()
{
    repaint();
    // While the offline text shows, this stops the timer on each tick, and the paint requested
    // above starts it again. Once the text is empty no paint does so, and the ticking ends.
    if (! api->isThreadRunning() && ! sharedData->getLibrary()->getScanProgress().running)
        stopTimer();
}
} // namespace vexley
