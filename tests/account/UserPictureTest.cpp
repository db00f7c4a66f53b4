// The user picture against the stand-in service: the chooser seam (title, patterns, only for the signed-in
// user's own box), the centred crop stored and uploaded as an 80 x 80 JPEG, the three upload outcomes with
// their e-mails, undecodable and cancelled choices changing nothing, and the downloads it takes (image
// extensions in any case, the picture loader's limits) or ignores.

#include "account/UserImageBox.h"
#include "support/Pictures.h"
#include "service/DownloadNaming.h"
#include "widgets/PictureLoader.h"

#include "AccountTestSupport.h"
#include "widgets/WidgetTestSupport.h"

#include <unistd.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
// Replaces the file chooser with one that counts its calls, records its arguments and returns
// whatever the test put in `chosen`. A test sets `chosen` first and then clicks; left alone it is
// an empty file, which is how a cancelled dialog looks.
struct UserPicture : AccountTest
{
    void SetUp() override
    {
        AccountTest::SetUp();
        // Removes a picture left by an earlier test, so that finding the file later shows that
        // this test wrote it. It also frees the name for the test that puts a link there.
        settingsDir.getChildFile ("Profile Image.jpeg").deleteFile();
        // The chooser is set on the class and not on one box, so it stays in force after the test
        // unless it is taken away, and it captures this fixture.
        UserImageBox::setPictureChooser ([this] (const juce::String& title, const juce::String& patterns) {
            ++chooserCalls;
            chooserTitle = title;
            chooserPatterns = patterns;
            return chosen;
        });
        service.setReply (endpoints::profileImagePath, json ("{}"));
        service.setReply (endpoints::errorEmailPath, json ("{}"));
    }

    void TearDown() override
    {
        // Must happen before the fixture goes, or a later click on any box would call into a
        // destroyed object.
        UserImageBox::setPictureChooser ({});
        AccountTest::TearDown();
    }

    // Runs the whole path from the mouse press to the upload. The tests read files, messages and
    // requests straight after it, so they rely on all of that being done when mouseDown returns.
    void click (UserImageBox& box)
    {
        box.setBounds (0, 0, 95, 95);
        box.mouseDown (mouseAt (box, 10.0f, 10.0f));
    }

    juce::File writeFile (const juce::String& name, const juce::MemoryBlock& data)
    {
        const auto f = temp / name;
        // A non-fatal check, because the fatal ASSERT forms cannot be used in a function that
        // returns a value.
        EXPECT_TRUE (f.replaceWithData (data.getData(), data.getSize()));
        return f;
    }

    // Samples every seventh pixel in both directions, 12 by 12 points for an 80 x 80 picture. Each
    // sample must match, with up to 40 of difference per channel allowed for JPEG's losses. An
    // image without pixels gives true, as no sample speaks against it.
    static bool isMostly (const juce::Image& image, juce::Colour colour)
    {
        for (int y = 0; y < image.getHeight(); y += 7)
            for (int x = 0; x < image.getWidth(); x += 7)
            {
                const auto c = image.getPixelAt (x, y);
                if (std::abs (c.getRed() - colour.getRed()) > 40 || std::abs (c.getGreen() - colour.getGreen()) > 40
                    || std::abs (c.getBlue() - colour.getBlue()) > 40)
                    return false;
            }
        return true;
    }

    TempFolder temp;
    juce::File chosen;
    int chooserCalls = 0;
    juce::String chooserTitle, chooserPatterns;
};
} // namespace

TEST_F (UserPicture, ChosenPictureIsCroppedAtItsCentreStoredAndUploadedAs80By80Jpeg)
{
    signInAs (5);
    // The picture is 1000 wide and 600 high, so the centred square starts at x (1000 - 600) / 2 =
    // 200 and covers exactly the green band. A crop that is off to one side would bring in red or
    // blue.
    chosen = writeFile ("wide.png", encodePicture (bands (600, { { 200, juce::Colours::red }, { 600, juce::Colours::green }, { 200, juce::Colours::blue } })));

    UserImageBox box;
    // The box takes the signed-in user's id when it is built, so signing in has to come first.
    ASSERT_EQ (box.userId, 5);
    click (box);

    EXPECT_EQ (chooserCalls, 1);
    EXPECT_EQ (chooserTitle, "Set Profile Image");
    EXPECT_EQ (chooserPatterns, "*.jpg, *.jpeg, *.png");

    // Stored: a JPEG of the middle square only.
    ASSERT_TRUE (box.pictureFile.existsAsFile());
    EXPECT_EQ (box.pictureFile, settingsDir.getChildFile ("Profile Image.jpeg"));
    juce::MemoryBlock stored;
    ASSERT_TRUE (box.pictureFile.loadFileAsData (stored));
    // Guards the two byte reads that follow. A JPEG stream begins with ff d8, which shows the PNG
    // was converted and not just copied under a new name.
    ASSERT_GT (stored.getSize(), 2u);
    EXPECT_EQ ((juce::uint8) stored[0], 0xff);
    EXPECT_EQ ((juce::uint8) stored[1], 0xd8);
    const auto storedImage = juce::ImageFileFormat::loadFrom (stored.getData(), stored.getSize());
    ASSERT_EQ (storedImage.getBounds(), juce::Rectangle<int> (0, 0, 80, 80));
    EXPECT_TRUE (isMostly (storedImage, juce::Colours::green)) << "cropped at x 200 to 600 x 600";
    EXPECT_EQ (box.picture.getBounds(), juce::Rectangle<int> (0, 0, 80, 80));
    EXPECT_TRUE (temp.get().getParentDirectory().exists());
    // Looks in the settings folder itself, not below it, for what a write through a temporary file
    // would leave behind.
    EXPECT_EQ (settingsDir.findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0) << "no temporary left";

    // Uploaded: the same picture, with the user's e-mail.
    const auto uploads = service.getRequests (endpoints::profileImagePath);
    ASSERT_EQ (uploads.size(), 1);
    EXPECT_EQ (uploads[0].field ("user_email"), "ann@example.com");
    ASSERT_EQ (uploads[0].files.size(), 1);
    EXPECT_EQ (uploads[0].files[0].name, "profile_image");
    EXPECT_EQ (uploads[0].files[0].contentType, "image/jpeg");
    // The uploaded bytes equal the stored file's, so the picture is encoded once and not a second
    // time for the service.
    EXPECT_EQ (uploads[0].files[0].content, stored);
    // Compares the whole list, so a second message would fail the test as well as a wrong one.
    EXPECT_EQ (messages::getRecent(), juce::StringArray ({ "Profile Updated" }));
    EXPECT_TRUE (service.getRequests (endpoints::errorEmailPath).isEmpty());
}

TEST_F (UserPicture, ALinkedPictureFileIsWrittenWhereItsLinkLeadsAndTheLinkStays)
{
    signInAs (5);
    chosen = writeFile ("square.png", encodePicture (bands (100, { { 100, juce::Colours::green } })));
    const auto elsewhere = temp.get().getChildFile ("Elsewhere").getChildFile ("picture.jpeg");
    // Creates the missing parent folder along with an empty target, so the content found later can
    // only come from the box.
    ASSERT_TRUE (elsewhere.create());
    const auto link = settingsDir.getChildFile ("Profile Image.jpeg");
    // The link can only be made inside an existing folder, and nothing before this line in the
    // test has created one.
    ASSERT_TRUE (settingsDir.createDirectory());
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    UserImageBox box;
    click (box);

    // Renaming a finished temporary over this path would turn the link into an ordinary file; the
    // write has to go to the link's target instead.
    EXPECT_TRUE (link.isSymbolicLink()) << "replaced";
    juce::MemoryBlock stored;
    ASSERT_TRUE (elsewhere.loadFileAsData (stored));
    ASSERT_GT (stored.getSize(), 2u);
    EXPECT_EQ ((juce::uint8) stored[0], 0xff);
    EXPECT_EQ ((juce::uint8) stored[1], 0xd8);
}

TEST_F (UserPicture, TallPictureIsCroppedFromItsMiddleRows)
{
    signInAs (5);
    juce::Image tall (juce::Image::RGB, 50, 80, true);
    {
        // The inner block ends the graphics context before the image is encoded, so that all
        // drawing has reached the pixels.
        juce::Graphics g (tall);
        g.fillAll (juce::Colours::red);
        g.setColour (juce::Colours::blue);
        // The blue square is exactly the expected crop: (80 - 50) / 2 = 15 rows are left out above
        // it and 15 below.
        g.fillRect (0, 15, 50, 50);
    }
    chosen = writeFile ("tall.png", encodePicture (tall));
    UserImageBox box;
    click (box);
    EXPECT_TRUE (isMostly (box.picture, juce::Colours::blue)) << "cropped at (0, 15) to 50 x 50";
}

TEST_F (UserPicture, UploadOutcomesShowTheirMessageAndReportFailuresByEmail)
{
    signInAs (5);
    chosen = writeFile ("p.png", encodePicture (bands (40, { { 40, juce::Colours::green } })));

    // A refusal shows the service's own words, and the e-mail puts "connection error" before them.
    // An empty reply, a closed connection and an error status share one message and one e-mail.
    // The last case has the same body as the accepted one, so the status alone makes it a failure.
    const struct
    {
        const char* what;
        StandInService::Reply reply;
        const char* message;
        const char* email; // "" for none
    } cases[] = {
        { "accepted", json ("{}"), "Profile Updated", "" },
        { "refused", json (R"({"errorMessage":"Too large"})"), "Too large", "connection error Too large" },
        { "empty reply", json (""), "connection error", "connection error trying to upload preset" },
        { "no reply", StandInService::Reply::close(), "connection error", "connection error trying to upload preset" },
        { "server error", json ("{}", 500), "connection error", "connection error trying to upload preset" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh service for each case keeps requests from earlier cases out of the counts. The
        // address has to be switched before the box is built and clicked.
        StandInService local;
        setServiceBaseAddress (local.getBaseAddress());
        local.setReply (endpoints::profileImagePath, c.reply);
        local.setReply (endpoints::errorEmailPath, json ("{}"));
        // The messages are kept across cases, and the check below compares the full list.
        messages::clearRecent();

        UserImageBox box;
        click (box);

        EXPECT_EQ (messages::getRecent(), juce::StringArray ({ c.message }));
        const auto emails = local.getRequests (endpoints::errorEmailPath);
        if (juce::String (c.email).isEmpty())
        {
            EXPECT_TRUE (emails.isEmpty());
        }
        else
        {
            ASSERT_EQ (emails.size(), 1);
            EXPECT_EQ (emails[0].field ("subject"), "ERROR");
            EXPECT_EQ (emails[0].field ("message"), c.email);
        }
    }
}

TEST_F (UserPicture, ChoicesThatGiveNoPictureChangeNothing)
{
    signInAs (5);
    // Plain text is enough here: the test only asks whether the file's content stays the same.
    const auto before = juce::String ("earlier picture");
    ASSERT_TRUE (settingsDir.createDirectory());
    ASSERT_TRUE (settingsDir.getChildFile ("Profile Image.jpeg").replaceWithText (before));

    const juce::File choices[] = {
        {}, // cancelled
        writeFile ("broken.png", juce::MemoryBlock ("not a picture", 13)),
        writeFile ("notes.txt", encodePicture (bands (10, { { 10, juce::Colours::red } }))),
        writeFile ("huge.png", encodePicture (bands (1, { { 4097, juce::Colours::red } }))), // over the loader's limit
        temp.get(),                                                                          // a folder
    };

    for (const auto& c : choices)
    {
        SCOPED_TRACE (c.getFullPathName());
        chosen = c;
        UserImageBox box;
        click (box);
        // Checked after each choice, so that the trace names the one that touched the file.
        EXPECT_EQ (settingsDir.getChildFile ("Profile Image.jpeg").loadFileAsString(), before);
    }

    // One look after the loop covers all five choices: none of them may have led to an upload.
    EXPECT_TRUE (service.getRequests().isEmpty() || ! requestedPaths().contains (endpoints::profileImagePath));
}

TEST_F (UserPicture, TheChooserOpensOnlyOnTheSignedInUsersOwnPicture)
{
    // A valid picture is ready throughout, so that only the rule about whose box it is can keep
    // the chooser from opening.
    chosen = writeFile ("p.png", encodePicture (bands (40, { { 40, juce::Colours::green } })));

    UserImageBox signedOut;
    click (signedOut);
    EXPECT_EQ (chooserCalls, 0) << "nobody signed in";

    signInAs (5);
    UserImageBox other;
    other.setUserId (9);
    click (other);
    EXPECT_EQ (chooserCalls, 0) << "another user's picture";

    // With the missing id read as 0 and the box set to 0, the two numbers agree. Equal ids are
    // therefore not enough; the user's id must also be a real one.
    accountRecordOf (user()).removeProperty ("userId", nullptr); // "own" defaults to 0
    UserImageBox noOwn;
    noOwn.setUserId (0);
    click (noOwn);
    EXPECT_EQ (chooserCalls, 0);
}

TEST_F (UserPicture, DownloadsAreTakenByImageExtensionInAnyCaseAndCachedCopiesShownAtOnce)
{
    // The .gif address serves the same picture as the first case, so it is turned down for its
    // extension only. The last one has an accepted extension and is turned down for its width.
    const struct
    {
        const char* path;
        juce::MemoryBlock body;
        bool taken;
    } cases[] = {
        { "/media/u1.PNG", encodePicture (bands (20, { { 20, juce::Colours::red } })), true },
        { "/media/u2.jpeg", encodePicture (bands (20, { { 20, juce::Colours::red } }), true), true },
        { "/media/u3.gif", encodePicture (bands (20, { { 20, juce::Colours::red } })), false },
        { "/media/u4.png", encodePicture (bands (1, { { 4097, juce::Colours::red } })), false }, // declared too wide
    };

    int id = 10;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        service.setReply (c.path, StandInService::Reply::data (c.body));
        service.setReply (endpoints::userInfoPath, json (R"({"profile_image":")" + service.getBaseAddress() + c.path + "\"}"));

        UserImageBox box;
        // Each case uses an id of its own, 11 to 14, which lets `asked` tell this box's request
        // from those of the boxes before it.
        box.setUserId (++id);
        const auto local = getLocalFileForDownload (juce::URL (service.getBaseAddress() + c.path));
        const auto asked = [&] {
            const auto requests = service.getRequests (endpoints::userInfoPath);
            return ! requests.isEmpty() && requests.getLast().field ("user_id") == juce::String (id);
        };
        // All three conditions are needed: before the request goes out no download is running
        // either, and the file may exist while its download is still being finished. The file is
        // expected for refused pictures too, as they are downloaded but not shown.
        ASSERT_TRUE (pumpUntil ([&] { return asked() && local.existsAsFile() && ! box.api.isDownloading ({}); }));

        if (c.taken)
        {
            // Showing the picture can come after the end of the download, hence a second wait.
            EXPECT_TRUE (pumpUntil ([&] { return isMostly (box.picture, juce::Colours::red); }));
        }
        else
        {
            // The download's end was announced before the wait above ended: whatever the box takes, it has taken
            // once everything posted until now is delivered.
            ASSERT_TRUE (deliverQueuedMessages());
            // A refused download leaves the box without a picture or with a dark grey one; both
            // count as not taken.
            EXPECT_TRUE (! box.picture.isValid() || isMostly (box.picture, juce::Colours::darkgrey));
        }
    }

    // The stored copy is shown for the next reply naming it, and not fetched again.
    const int fetched = service.getRequests ("/media/u1.PNG").size();
    service.setReply (endpoints::userInfoPath, json (R"({"profile_image":")" + service.getBaseAddress() + "/media/u1.PNG\"}"));
    // A new box with an id not used above has no picture of its own to fall back on, so what it
    // shows must come from the reply and the copy on disk.
    UserImageBox again;
    again.setUserId (50);
    ASSERT_TRUE (pumpUntil ([&] { return isMostly (again.picture, juce::Colours::red); }));
    // A fetch would have been queued with the reply that showed it: once no download is left, it has gone out.
    ASSERT_TRUE (pumpUntil ([&] { return ! again.api.isDownloading ({}); }));
    // Compared with the count taken before this box was built, so the fetch made by the first case
    // does not matter.
    EXPECT_EQ (service.getRequests ("/media/u1.PNG").size(), fetched);
}
