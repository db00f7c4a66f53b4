// The update window against the stand-in service: package naming from the service's links (nothing outside
// the updates folder is ever named or deleted), the purge by age, the row buttons' states, a download through
// the client and "Install" opening the folder through the seam without running anything, the list that
// survives a finished download, and an empty list asked for at most once per five seconds. Also the updater's
// removal of per-user plug-in copies.

#include "account/AutoUpdaterUI.h"
#include "widgets/Tooltips.h"

#include "AccountTestSupport.h"

#include <sys/stat.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
// Gives each test an empty updates folder. Tests put files, replies and installed versions in
// place first and call open last, because opening the window already purges old packages and asks
// for the list.
struct UpdateWindow : AccountTest
{
    void SetUp() override
    {
        AccountTest::SetUp();
        // Files left from an earlier test would change row states, since a package found here
        // turns a button to "Install".
        updateDir.deleteRecursively();
        ASSERT_TRUE (updateDir.createDirectory());
    }

    std::unique_ptr<AutoUpdaterUI> open()
    {
        return std::make_unique<AutoUpdaterUI> (shared->updater.get(), user());
    }

    /** Runs a paint as the window's timer would, into an offscreen image. */
    static void paintOnce (AutoUpdaterUI& ui)
    {
        // An image needs a width and height of at least one pixel, even for a window that has no
        // size yet.
        juce::Image image (juce::Image::ARGB, juce::jmax (1, ui.getWidth()), juce::jmax (1, ui.getHeight()), true);
        juce::Graphics g (image);
        ui.paint (g);
    }

    juce::String link (const juce::String& path) const { return service.getBaseAddress() + path; }

    // Records a product as installed, in the form getInstalledVersion reads. The name is converted
    // because one such as "Glimmer Box" contains a space, which a tree's type name cannot hold.
    void setProduct (const juce::String& name, double version)
    {
        user().getOrCreateChildWithName (asIdentifier (name), nullptr).setProperty ("version", version, nullptr);
    }

    // Moves the modification time back by a fraction of days if need be, so tests can sit just on
    // either side of the purge limit.
    static void makeOld (const juce::File& f, double days)
    {
        ASSERT_TRUE (f.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (days)));
    }
};

/** The updater's thread and the package's download task beside the message thread (run under
    ThreadSanitizer). */
struct UpdateWindowConcurrency : UpdateWindow
{
};
} // namespace

TEST_F (UpdateWindow, PackageNamesComeOnlyFromSafeLastComponents)
{
    // Escapes count as what they stand for: "a%2F..%2F.." is "a/../..", whose last part is "..",
    // and "x%5C" ends in a separator with nothing after it. Both give no name, as do names with a
    // control character. A query is dropped, and a plus sign becomes a space.
    const struct
    {
        const char* url;
        const char* name;
    } cases[] = {
        { "https://h.example/dl/My%20Plugin.pkg", "My Plugin.pkg" },
        { "https://h.example/dl/My+Plugin.pkg", "My Plugin.pkg" },
        { "https://h.example/dl\\sub\\Thing.pkg", "Thing.pkg" },
        { "https://h.example/C:\\dl\\\\Thing.pkg", "Thing.pkg" },
        { "https://h.example/dl/Thing.pkg?token=1", "Thing.pkg" },
        { "https://h.example/dl/%2E%2E", "" },
        { "https://h.example/dl/%2e%2e", "" },
        { "https://h.example/dl/%2E", "" },
        { "https://h.example/dl/", "" },
        { "https://h.example/dl/a%2F..%2F..", "" },
        { "https://h.example/dl/x%5C", "" },
        { "https://h.example/C:%5C", "" },
        { "https://h.example/dl/a%0Ab.pkg", "" },
        { "https://h.example/dl/a%00b.pkg", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        EXPECT_EQ (AutoUpdaterUI::packageNameForURL (juce::URL (c.url)), juce::String (c.name));
        const auto file = AutoUpdaterUI::getUpdateFileForURL (juce::URL (c.url));
        // No name has to mean no file. Asking the folder for a child with an empty name would give
        // the folder itself, which a caller could then take for a package.
        if (juce::String (c.name).isEmpty())
            EXPECT_EQ (file, juce::File());
        else
            EXPECT_EQ (file, updateDir.getChildFile (c.name));
    }

    // The drive letter goes, and each run of backslashes becomes one slash, so the doubled
    // separator leaves no empty part.
    EXPECT_EQ (cleanFilePath ("C:\\dir\\\\sub\\x.pkg"), "/dir/sub/x.pkg");
}

TEST_F (UpdateWindow, NothingALinkNamesIsDeletedAndWhatStandsThereNamesNoPackage)
{
    // A file of the user's outside the updates folder, standing where names made of ".." could
    // lead.
    const auto keep = appDir.getChildFile ("Settings").getChildFile ("keep.txt");
    ASSERT_TRUE (keep.create());
    // A folder that bears a package's name. Creating a file inside it also creates the folder, and
    // that file later tells whether the folder was emptied.
    const auto blocker = updateDir.getChildFile ("Thing.pkg");
    ASSERT_TRUE (blocker.getChildFile ("inner.txt").create());

    for (const char* hostile : { "https://h.example/dl/%2E%2E", "https://h.example/%2E%2E/%2E%2E", "https://h.example/dl/%2E" })
        EXPECT_EQ (AutoUpdaterUI::getUpdateFileForURL (juce::URL (hostile)), juce::File());

    EXPECT_TRUE (keep.existsAsFile()) << "the user folder is untouched";
    EXPECT_TRUE (updateDir.isDirectory());

    // A folder or a link in the way of a package is the user's: it stays, and the link names no package.
    EXPECT_EQ (AutoUpdaterUI::getUpdateFileForURL (juce::URL ("https://h.example/dl/Thing.pkg")), juce::File());
    EXPECT_TRUE (blocker.getChildFile ("inner.txt").existsAsFile());

    TempFolder outside;
    const auto target = outside / "precious";
    ASSERT_TRUE (target.getChildFile ("file.txt").create());
    // One link to a folder and one to a file, both named like packages. Even the second, which
    // leads to an ordinary file, must name no package.
    ASSERT_TRUE (target.createSymbolicLink (updateDir.getChildFile ("Linked.pkg"), true));
    ASSERT_TRUE (target.getChildFile ("file.txt").createSymbolicLink (updateDir.getChildFile ("File.pkg"), true));
    EXPECT_EQ (AutoUpdaterUI::getUpdateFileForURL (juce::URL ("https://h.example/dl/Linked.pkg")), juce::File());
    EXPECT_EQ (AutoUpdaterUI::getUpdateFileForURL (juce::URL ("https://h.example/dl/File.pkg")), juce::File());
    EXPECT_TRUE (updateDir.getChildFile ("Linked.pkg").isSymbolicLink());
    EXPECT_TRUE (target.getChildFile ("file.txt").existsAsFile()) << "the link is not followed";
}

// The window lists what the service says; painting the list, its timer and clicks on its rows delete nothing
// that the window did not download itself: not a folder a link ends in, not a file of the user's that an
// up-to-date row names. Its own download goes once its product is up to date, on the timer.
TEST_F (UpdateWindow, OnlyItsOwnDownloadedPackageIsEverDeletedAndNeverByPainting)
{
    const auto notesInFolder = updateDir.getChildFile ("MyFolder").getChildFile ("notes.txt");
    const auto notes = updateDir.getChildFile ("notes.txt");
    ASSERT_TRUE (notesInFolder.getParentDirectory().createDirectory());
    ASSERT_TRUE (notesInFolder.replaceWithText ("the user's notes"));
    ASSERT_TRUE (notes.replaceWithText ("more of the user's notes"));

    service.setReply ("/dl/Vexley.pkg", StandInService::Reply::text ("package"));
    // Three rows in this order: a link that ends in the user's folder, one that names the user's
    // file, and a real package. The buttons below are found by the same order.
    service.setReply (endpoints::currentVersionsPath,
                      json (R"([{"product":"Folder","version":"1.0","download":")" + link ("/dl/MyFolder") + R"("},)"
                                                                                                             R"({"product":"Notes","version":"1.0","download":")"
                            + link ("/dl/notes.txt") + R"("},)"
                                                       R"({"product":"Vexley","version":"8.30","download":")"
                            + link ("/dl/Vexley.pkg") + R"("}])"));
    // The first two products have exactly the offered version, so their rows are up to date and
    // their files would be the ones a careless cleanup removes. The third is behind, 8.28 against
    // 8.30.
    setProduct ("Folder", 1.0);
    setProduct ("Notes", 1.0);
    setProduct ("Vexley", 8.28);

    auto ui = open();
    ASSERT_TRUE (pumpUntil ([&] { return ui->versions.getNumChildren() == 3; }));
    // Several rounds, because a deletion might need a second paint or tick after the row has first
    // been marked as up to date.
    for (int i = 0; i < 3; ++i)
    {
        paintOnce (*ui);
        ui->timerCallback();
    }
    EXPECT_EQ (ui->buttons[0]->getButtonText(), "Up To Date");
    EXPECT_EQ (ui->buttons[1]->getButtonText(), "Up To Date");
    EXPECT_EQ (notesInFolder.loadFileAsString(), "the user's notes");
    EXPECT_EQ (notes.loadFileAsString(), "more of the user's notes");

    // The window's own download, then the product brought up to date: that package goes, and only it.
    ASSERT_EQ (ui->buttons[2]->getButtonText(), "Get Update");
    ui->buttonClicked (ui->buttons[2]);
    const auto package = updateDir.getChildFile ("Vexley.pkg");
    // Both conditions are needed: a file that exists does not by itself say that its download is
    // over.
    ASSERT_TRUE (pumpUntil ([&] { return package.existsAsFile() && ! ui->api.isDownloading ({}); }));
    pumpFor (100); // the download's change message, sent before the download counts as done
    paintOnce (*ui);
    EXPECT_EQ (ui->buttons[2]->getButtonText(), "Install");

    // Stands for the user having installed the package: the version now equals the offered one.
    setProduct ("Vexley", 8.30);
    // Paint and timer are run separately so that the deletion can be pinned to one of them. After
    // the paint the label has changed and the package is still there; after the tick it is gone.
    paintOnce (*ui);
    EXPECT_EQ (ui->buttons[2]->getButtonText(), "Up To Date");
    EXPECT_TRUE (package.existsAsFile()) << "painting deletes nothing";
    ui->timerCallback();
    EXPECT_FALSE (package.exists()) << "the window's own package of an up-to-date product goes";
    EXPECT_EQ (notesInFolder.loadFileAsString(), "the user's notes");
    EXPECT_EQ (notes.loadFileAsString(), "more of the user's notes");
}

TEST_F (UpdateWindow, OpeningPurgesOldPackagesByModificationTimeWithoutFollowingLinks)
{
    const auto oldPkg = updateDir.getChildFile ("a.pkg");
    const auto oldExe = updateDir.getChildFile ("sub").getChildFile ("b.exe");
    const auto newPkg = updateDir.getChildFile ("c.pkg");
    const auto oldOther = updateDir.getChildFile ("d.txt");
    // Four files cover the rules one by one: an old package, an old one in a subfolder, one that
    // is still young, and an old file of another kind, which must stay.
    for (const auto& f : { oldPkg, oldExe, newPkg, oldOther })
        ASSERT_TRUE (f.create());
    // The limit lies between 2.9 and 3.1 days, as the two files nearest to it must meet different
    // fates.
    makeOld (oldPkg, 3.1);
    makeOld (oldExe, 10.0);
    makeOld (newPkg, 2.9);
    makeOld (oldOther, 10.0);

    TempFolder outside;
    const auto foreign = outside / "e.pkg";
    ASSERT_TRUE (foreign.create());
    // Old enough and rightly named to be purged, so the one thing that can save it is that links
    // are not followed. It is reached both through a linked folder and through a linked file.
    makeOld (foreign, 10.0);
    ASSERT_TRUE (outside.get().createSymbolicLink (updateDir.getChildFile ("linked"), true));
    ASSERT_TRUE (foreign.createSymbolicLink (updateDir.getChildFile ("f.pkg"), true));

    service.setReply (endpoints::currentVersionsPath, json ("[]"));
    auto ui = open();

    // Checked without pumping any messages, so the purge has to be finished by the time the window
    // is constructed.
    EXPECT_FALSE (oldPkg.exists());
    EXPECT_FALSE (oldExe.exists());
    EXPECT_TRUE (newPkg.existsAsFile());
    EXPECT_TRUE (oldOther.existsAsFile());
    EXPECT_TRUE (foreign.existsAsFile()) << "nothing behind a link is purged";
    EXPECT_EQ (ui->getWidth(), 500);
    EXPECT_EQ (ui->getHeight(), 550);
}

TEST_F (UpdateWindow, RowButtonsFollowTheInstalledVersionAndThePackage)
{
    service.setReply (endpoints::currentVersionsPath, json ("["
                                                            R"({"product":"Vexley","version":"8.30","download":")"
                                                            + link ("/dl/Vexley.pkg") + R"("},)"
                                                                                        R"({"product":"Glimmer Box","version":"2.0","download":")"
                                                            + link ("/dl/Glimmer.pkg") + R"("},)"
                                                                                         R"({"product":"Other","version":"1.5","download":")"
                                                            + link ("/dl/Other.pkg") + R"("},)"
                                                                                       R"({"product":"Fourth","version":"1.0","download":")"
                                                            + link ("/dl/Fourth.pkg") + R"("},)"
                                                                                        R"({"product":"Older","version":"2.0","download":")"
                                                            + link ("/dl/Older.pkg") + R"("})"
                                                                                       "]"));
    // With the files made below, these versions give each row its case. 8.28 against 8.30 is "Get
    // Update"; 2.0 against 2.0 is "Up To Date"; nothing installed is "Download", or "Install" when
    // the package is there. Installed 3.0 against an offered 2.0 also gives "Download".
    setProduct ("Vexley", 8.28);
    setProduct ("Glimmer Box", 2.0);
    setProduct ("Older", 3.0);
    // New files, so the purge on opening leaves them alone.
    ASSERT_TRUE (updateDir.getChildFile ("Glimmer.pkg").create());
    ASSERT_TRUE (updateDir.getChildFile ("Fourth.pkg").create());

    auto ui = open();
    ASSERT_TRUE (pumpUntil ([&] { return ui->versions.getNumChildren() == 5; }));
    paintOnce (*ui);

    ASSERT_EQ (ui->buttons.size(), 5);
    ASSERT_EQ (ui->links.size(), 5);
    const char* texts[] = { "Get Update", "Up To Date", "Download", "Install", "Download" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (ui->buttons[i]->getButtonText(), texts[i]) << i;

    EXPECT_FALSE (ui->buttons[1]->isEnabled());
    EXPECT_TRUE (updateDir.getChildFile ("Glimmer.pkg").existsAsFile()) << "a package the window did not download stays";
    EXPECT_EQ (ui->buttons[0]->findColour (juce::TextButton::buttonColourId), juce::Colours::green);
    // A product that is not in the user tree counts as version 0.
    EXPECT_FLOAT_EQ (ui->getInstalledVersion ("Other"), 0.0f);
    EXPECT_FLOAT_EQ (ui->getInstalledVersion ("Glimmer Box"), 2.0f);

    // Four columns share the width less 40: 460 / 4 = 115. The button in the last column starts at
    // 3 * 115 + 20 = 365 and is 113 wide. Rows are 22 apart from 34 down, so the third is at 34 +
    // 44 = 78.
    const float col = (500.0f - 40.0f) / 4.0f;
    EXPECT_EQ (ui->buttons[2]->getBounds(), juce::Rectangle<int> ((int) (3 * col + 20), 34 + 44, (int) (col - 2), 20));
    EXPECT_EQ (ui->links[0]->getButtonText(), "Vexley");
    EXPECT_EQ (ui->getHeight(), 550) << "five rows fit";

    // The row link goes through the program's link launcher to the products page.
    ui->links[1]->triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! launched.isEmpty(); }));
    EXPECT_EQ (launched[0], productsPageAddress + "GlimmerBox");
}

TEST_F (UpdateWindow, TheWindowGrowsWithTheListAndShowsAtMostAHundredRows)
{
    juce::StringArray rows;
    for (int i = 0; i < 150; ++i)
        rows.add (R"({"product":"P)" + juce::String (i) + R"(","version":"1.0","download":")" + link ("/dl/p.pkg") + "\"}");
    service.setReply (endpoints::currentVersionsPath, json ("[" + rows.joinIntoString (",") + "]"));

    auto ui = open();
    // The tree keeps all 150 products; the limit applies to the rows that painting creates.
    ASSERT_TRUE (pumpUntil ([&] { return ui->versions.getNumChildren() == 150; }));
    paintOnce (*ui);

    EXPECT_EQ (ui->buttons.size(), AutoUpdaterUI::maxProducts);
    // The same formula gives 34 + 22 * 5 + 45 = 189 for five rows, which is why a short list keeps
    // the height of 550 while this one exceeds it.
    EXPECT_EQ (ui->getHeight(), 34 + 22 * AutoUpdaterUI::maxProducts + 45);
}

TEST_F (UpdateWindow, GetUpdateDownloadsThenInstallOpensTheFolderAndRunsNothing)
{
    const auto marker = appDir.getChildFile ("ran");
    // The "package" is a script that would create the marker file if anything ran it, which turns
    // "nothing was run" into something that can be checked.
    const juce::String script = "#!/bin/sh\ntouch '" + marker.getFullPathName() + "'\n";
    service.setReply ("/dl/Vexley.pkg", StandInService::Reply::data (juce::MemoryBlock (script.toRawUTF8(), script.getNumBytesAsUTF8())));
    service.setReply (endpoints::currentVersionsPath,
                      json (R"([{"product":"Vexley","version":"8.30","download":")" + link ("/dl/Vexley.pkg") + R"("}])"));
    service.setReply (endpoints::errorEmailPath, json ("{}"));
    setProduct ("Vexley", 8.28);

    auto ui = open();
    // Made visible so that the later checks on whether the window stays or closes mean something.
    ui->setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return ui->versions.getNumChildren() == 1; }));
    paintOnce (*ui);
    ASSERT_EQ (ui->buttons[0]->getButtonText(), "Get Update");

    ui->buttonClicked (ui->buttons[0]);
    const auto package = updateDir.getChildFile ("Vexley.pkg");
    ASSERT_TRUE (pumpUntil ([&] { return package.existsAsFile() && ! ui->api.isDownloading ({}); }));
    pumpFor (100); // the download's change message, sent before the download counts as done

    EXPECT_EQ (ui->versions.getNumChildren(), 1) << "the list survives a finished download";
    paintOnce (*ui);
    EXPECT_EQ (ui->buttons[0]->getButtonText(), "Install");

    juce::MemoryBlock bytes;
    ASSERT_TRUE (package.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), script);
    struct stat info
    {
    };
    ASSERT_EQ (::stat (package.getFullPathName().toRawUTF8(), &info), 0);
    // Without an execute bit for owner, group or others, the script could not be started directly
    // by its path.
    EXPECT_EQ (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH), 0u) << "never made executable";

    // A folder that cannot be opened: reported, named, the package kept, the window stays.
    openerSucceeds = false;
    ui->buttonClicked (ui->buttons[0]);
    // Read straight after the click with nothing pumped, so the error report has to have reached
    // the service before buttonClicked returns.
    const auto emails = service.getRequests (endpoints::errorEmailPath);
    ASSERT_EQ (emails.size(), 1);
    EXPECT_EQ (emails[0].field ("subject"), "ERROR");
    EXPECT_EQ (emails[0].field ("message"), "Could not run installer");
    // The message names the folder, so the user can still open it by hand and find the package
    // that was kept.
    EXPECT_TRUE (messages::getRecent().joinIntoString ("\n").contains (updateDir.getFullPathName()));
    EXPECT_TRUE (package.existsAsFile());
    EXPECT_TRUE (ui->isVisible());

    openerSucceeds = true;
    messages::clearRecent();
    ui->buttonClicked (ui->buttons[0]);
    ASSERT_EQ (opened.size(), 2);
    EXPECT_EQ (opened[1], updateDir);
    EXPECT_EQ (messages::getRecent(), juce::StringArray ({ "You may need to quit the DAW to Install" }));
    EXPECT_FALSE (ui->isVisible()) << "the window closes";
    // Gives a script that had been started in the background time to leave its marker before its
    // absence is checked.
    pumpFor (200);
    EXPECT_FALSE (marker.exists()) << "nothing downloaded was run";
    EXPECT_TRUE (package.existsAsFile());
    EXPECT_TRUE (juce::File::getSpecialLocation (juce::File::currentApplicationFile).existsAsFile())
        << "the running program is never moved";
}

TEST_F (UpdateWindow, ARefusedLinkDownloadsNothingAndSaysWhy)
{
    service.setReply (endpoints::currentVersionsPath,
                      json (R"([{"product":"Other","version":"1.0","download":"http://updates.example/Other.pkg"}])"));

    auto ui = open();
    ASSERT_TRUE (pumpUntil ([&] { return ui->versions.getNumChildren() == 1; }));
    paintOnce (*ui);
    // The row looks like any other product that is not installed. The link is judged when the
    // button is clicked, not when the list arrives.
    ASSERT_EQ (ui->buttons[0]->getButtonText(), "Download");

    messages::clearRecent();
    ui->buttonClicked (ui->buttons[0]);
    // Checked right after the click: the refusal comes before a download is started, not as a
    // failed one.
    EXPECT_FALSE (ui->api.isDownloading ({}));
    EXPECT_EQ (messages::getRecent(),
               juce::StringArray ({ "The update for Other was not downloaded: its link is not a secure (https) address" }));
}

TEST_F (UpdateWindow, InstallOnAnotherProductsRowSaysNothingAboutTheDaw)
{
    service.setReply (endpoints::currentVersionsPath,
                      json (R"([{"product":"Other","version":"1.0","download":")" + link ("/dl/Other.pkg") + R"("}])"));
    ASSERT_TRUE (updateDir.getChildFile ("Other.pkg").create());

    auto ui = open();
    ASSERT_TRUE (pumpUntil ([&] { return ui->versions.getNumChildren() == 1; }));
    paintOnce (*ui);
    ASSERT_EQ (ui->buttons[0]->getButtonText(), "Install");

    // The folder is opened just as for the Vexley row, but the advice to quit the DAW is left out
    // for this product.
    ui->buttonClicked (ui->buttons[0]);
    EXPECT_EQ (opened.size(), 1);
    EXPECT_TRUE (messages::getRecent().isEmpty());
}

TEST_F (UpdateWindow, AnEmptyListIsAskedForAtMostOncePerFiveSeconds)
{
    // An empty list is a valid answer and has its own message. A blank reply and a closed
    // connection both count as the service being unreachable.
    const struct
    {
        StandInService::Reply reply;
        const char* message;
    } cases[] = {
        { json ("[]"), AutoUpdaterUI::emptyListMessage },
        { json (""), AutoUpdaterUI::unreachableMessage },
        { StandInService::Reply::close(), AutoUpdaterUI::unreachableMessage },
    };

    for (const auto& c : cases)
    {
        StandInService local;
        setServiceBaseAddress (local.getBaseAddress());
        local.setReply (endpoints::currentVersionsPath, c.reply);

        // Taken before the window opens, so the measured time covers the first request and the
        // limit computed from it cannot come out too tight.
        const auto opened = juce::Time::getMillisecondCounter();
        auto ui = open();
        // The answer is waited for however slowly it comes, then the window is watched a while longer.
        ASSERT_TRUE (pumpUntil ([&] { return ui->getStatusMessage().isNotEmpty(); })) << "the window went on checking";
        EXPECT_EQ (ui->getStatusMessage(), juce::String (c.message)) << "the window says why the list is empty";
        // Ticks of the window's timer, also run here so that a loaded machine sees as many: a window that
        // asked on every idle tick would ask again at once.
        for (int tick = 0; tick < 20; ++tick)
        {
            ui->timerCallback();
            pumpFor (75);
        }
        EXPECT_EQ (ui->versions.getNumChildren(), 0);
        // Counted before the clock is read below. A request that arrives in between is then left
        // out of the count, while the time allowed for it is included.
        const auto asked = (juce::uint32) local.getRequests (endpoints::currentVersionsPath).size();
        const auto elapsed = juce::Time::getMillisecondCounter() - opened;
        EXPECT_GE (asked, 1u);
        // Checked however long this took: one ask at the start, then at most one per five seconds.
        EXPECT_LE (asked, 1 + elapsed / (juce::uint32) AutoUpdaterUI::retryIntervalMs)
            << asked << " asks in " << elapsed << " ms";
    }
}

TEST_F (UpdateWindow, OfflineTheWindowStopsCheckingWithAClearMessage)
{
    // An address at which a service did run but no longer does. The inner block ends that service,
    // so connections there have nothing to answer them.
    juce::String closedAddress;
    {
        StandInService gone;
        closedAddress = gone.getBaseAddress();
    }
    setServiceBaseAddress (closedAddress);

    auto ui = open();
    // No message has been pumped yet, so no outcome can have been handled and the window must not
    // claim one.
    EXPECT_TRUE (ui->getStatusMessage().isEmpty()) << "checking until the service answers or fails";
    ASSERT_TRUE (pumpUntil ([&] { return ui->getStatusMessage().isNotEmpty(); }));
    EXPECT_EQ (ui->getStatusMessage(), juce::String (AutoUpdaterUI::unreachableMessage));
}

TEST_F (UpdateWindow, UpdaterRemovesOnlyTheSystemPluginsUserCopies)
{
    TempFolder temp;
    const auto system = temp / "Library";
    const auto userFolder = temp / "User";
    const auto bundle = system.getChildFile ("Audio").getChildFile ("OV Vexley.vst3");

    // One system bundle gives two candidates in the user's folder, with the same name but other
    // extensions and subfolders. The paths are computed whether or not anything exists there.
    const auto copies = platform::userCopiesOfSystemPlugin (bundle, system, userFolder);
    ASSERT_EQ (copies.size(), 2);
    const auto plugIns = userFolder.getChildFile ("Audio").getChildFile ("Plug-Ins");
    EXPECT_EQ (copies[0], plugIns.getChildFile ("VST").getChildFile ("OV Vexley.VST"));
    EXPECT_EQ (copies[1], plugIns.getChildFile ("Components").getChildFile ("OV Vexley.component"));
    // A bundle outside the given system folder has no counterpart, so the list is empty and
    // nothing would be removed for it.
    EXPECT_TRUE (platform::userCopiesOfSystemPlugin (temp / "elsewhere/OV Vexley.vst3", system, userFolder).isEmpty());
    EXPECT_TRUE (platform::staleUserPluginCopies (bundle).isEmpty()) << "Linux keeps no such copies";

    // A bundle folder goes with its contents; a link in its place is removed, its target kept.
    ASSERT_TRUE (copies[0].getChildFile ("Contents").getChildFile ("x").create());
    const auto precious = temp / "precious";
    ASSERT_TRUE (precious.getChildFile ("keep").create());
    // A link can only be created in a folder that exists, and unlike create() above,
    // createSymbolicLink makes no parent folders.
    ASSERT_TRUE (copies[1].getParentDirectory().createDirectory());
    ASSERT_TRUE (precious.createSymbolicLink (copies[1], true));

    AutoUpdater::removeUserPluginCopies (copies);
    EXPECT_FALSE (copies[0].exists());
    // The target is still there, so exists() would follow a link that had been left behind and
    // return true. False therefore means that the link itself has gone.
    EXPECT_FALSE (copies[1].exists());
    EXPECT_TRUE (precious.getChildFile ("keep").existsAsFile());
}

TEST_F (UpdateWindowConcurrency, ThePackageDownloadsWhileTheWindowPaintsAndTheUpdaterRuns)
{
    // 64 KiB of zero bytes, so the download writes a file of known length, which is checked at the
    // end.
    const juce::MemoryBlock package (64 * 1024, true);
    service.setReply ("/dl/Vexley.pkg", StandInService::Reply::data (package));
    service.setReply (endpoints::currentVersionsPath,
                      json (R"([{"product":"Vexley","version":"8.30","download":")" + link ("/dl/Vexley.pkg") + R"("}])"));
    setProduct ("Vexley", 8.28);

    ASSERT_NE (shared->updater, nullptr);
    ASSERT_TRUE (shared->updater->startThread());

    auto ui = open();
    ui->setVisible (true);
    // Painting inside the condition makes the window paint on each turn of the wait, alongside the
    // updater's thread.
    ASSERT_TRUE (pumpUntil ([&] {
        paintOnce (*ui);
        return ui->versions.getNumChildren() == 1;
    }));
    ASSERT_EQ (ui->buttons[0]->getButtonText(), "Get Update");

    // The download task writes the package while the window paints and asks how far it is.
    ui->buttonClicked (ui->buttons[0]);
    const auto file = updateDir.getChildFile ("Vexley.pkg");
    ASSERT_TRUE (pumpUntil ([&] {
        paintOnce (*ui);
        return file.existsAsFile() && ! ui->api.isDownloading ({});
    }));
    // No pause is needed for the download's late change message here, as the wait goes on painting
    // until the button has caught up.
    EXPECT_TRUE (pumpUntil ([&] {
        paintOnce (*ui);
        return ui->buttons[0]->getButtonText() == "Install";
    }));
    EXPECT_EQ (file.getSize(), (juce::int64) package.getSize());

    // The thread is stopped while the window and the fixture still exist. JUCE returns true when
    // the thread ended by itself within the time given, so a hang in the updater fails the test.
    EXPECT_TRUE (shared->updater->stopThread (deadlockTimeoutMs));
}
