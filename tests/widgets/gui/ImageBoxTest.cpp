// The image box against the stand-in service: placement, the download cache, which replies it takes, hostile
// pictures and addresses, and the rescaled copy of extreme shapes. Writes "image-box.png" beside the test program.

#include "widgets/ImageBox.h"
#include "support/Pictures.h"
#include "widgets/PictureLoader.h"

#include "foundation/Shared.h"
#include "service/DownloadNaming.h"
#include "service/ServiceAddress.h"

#include "../WidgetTestSupport.h"
#include "support/StandInService.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vexley;
using namespace vexley::test;
using Reply = StandInService::Reply;

namespace
{
// Builds a picture from a function of x and y. The image starts uncleared, which is fine because
// the loops set every pixel.
juce::Image picture (int w, int h, std::function<juce::Colour (int, int)> colourAt)
{
    juce::Image image (juce::Image::ARGB, w, h, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (x, y, colourAt (x, y));
    return image;
}

juce::Image solid (juce::Colour c, int w = 40, int h = 40)
{
    return picture (w, h, [c] (int, int) { return c; });
}

/** The colour channel that dominates a pixel: 0 red, 1 green, 2 blue. */
int dominant (juce::Colour c)
{
    // Ties go to red first, then green, so black and fully transparent pixels also give 0. A
    // result of 0 proves red only where something is known to be drawn; the tests check that the
    // image is valid or expect other channels as well.
    const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
    return r >= g && r >= b ? 0 : (g >= b ? 1 : 2);
}

juce::Array<juce::File> filesUnder (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*");
}

struct ImageBoxTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (service.isRunning());
        setServiceBaseAddress (service.getBaseAddress());
        downloadDirectory.deleteRecursively();
    }

    void TearDown() override
    {
        setServiceBaseAddress ({});
        // Runs after a failed body too, so cached files do not reach the next test.
        downloadDirectory.deleteRecursively();
    }

    juce::String address (const juce::String& path) const { return service.getBaseAddress() + path; }

    /** Puts bytes where the box looks for an address's cached file. */
    juce::File cache (const juce::String& text, const juce::MemoryBlock& bytes)
    {
        // The same mapping from address to file as the box uses, so a file placed here counts as
        // already downloaded. The parent folder is created first because SetUp deleted the whole
        // download folder.
        const auto file = getLocalFileForDownload (juce::URL (text));
        EXPECT_TRUE (file.getParentDirectory().createDirectory());
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    juce::SharedResourcePointer<MySharedData> shared;
    ScopedStyle style;
    StandInService service;
    TempFolder temp;
};
} // namespace

TEST_F (ImageBoxTest, PlacementTilesFromTheCornerOrCoversCentred)
{
    ImageBox fresh;
    fresh.setBounds (0, 0, 300, 100);
    // The placeholder's height of 80 grows to the box's 100, a factor of 1.25, which takes the
    // width from 400 to 500.
    EXPECT_EQ (fresh.scaledImage.getBounds(), juce::Rectangle<int> (500, 100)) << "the 400 x 80 placeholder";
    EXPECT_FALSE (fresh.isLoading()) << "no dots";

    // Left half red, right half blue: tiled at 100 x 100 across 300 x 100, three times.
    const auto halves = temp / "halves.png";
    halves.replaceWithData (encodePicture (picture (200, 200, [] (int x, int) { return x < 100 ? juce::Colours::red : juce::Colours::blue; })).getData(),
                            encodePicture (picture (200, 200, [] (int x, int) { return x < 100 ? juce::Colours::red : juce::Colours::blue; })).getSize());
    ImageBox tiled;
    tiled.setBounds (0, 0, 300, 100);
    tiled.setImageURL (halves.getFullPathName());
    // A local path is loaded within setImageURL itself, so the picture can be checked without
    // pumping messages.
    ASSERT_TRUE (tiled.image.isValid());
    EXPECT_EQ (tiled.scaledImage.getBounds(), juce::Rectangle<int> (100, 100));
    const auto tiles = render (tiled);
    // Each tile is 50 pixels red and 50 blue. The samples at 25, 75, 125 and so on hit the middle
    // of each half, and expect flips between 0 and 2.
    for (int x = 25, expect = 0; x < 300; x += 50, expect = 2 - expect)
        EXPECT_EQ (dominant (tiles.getPixelAt (x, 70)), expect) << x;

    // 400 x 200 in thirds red | green (middle half) | blue; covered at scale 0.5 and moved left by 50.
    const auto thirds = temp / "thirds.png";
    const auto thirdsPng = encodePicture (picture (400, 200, [] (int x, int) {
        return x < 100 ? juce::Colours::red : (x < 300 ? juce::Colours::lime : juce::Colours::blue);
    }));
    thirds.replaceWithData (thirdsPng.getData(), thirdsPng.getSize());
    ImageBox cover;
    // Placement 0 covers the box and centres the picture; the default left in place above tiles
    // from the corner.
    cover.placement = 0;
    cover.setBounds (0, 0, 100, 100);
    cover.setImageURL (thirds.getFullPathName());
    const auto covered = render (cover);
    // At scale 0.5 and 50 to the left, box x 30 shows picture x (30 + 50) / 0.5 = 160, and 95
    // shows 290, both within the green 100 to 299. Drawn from the corner instead, x 30 would show
    // picture x 60, which is red.
    for (int x : { 30, 50, 95 })
        EXPECT_EQ (dominant (covered.getPixelAt (x, 70)), 1) << x << ": only the middle half shows";
}

TEST_F (ImageBoxTest, ACachedFileShowsWithoutARequest)
{
    const auto text = address ("/media/cached.png");
    cache (text, encodePicture (solid (juce::Colours::red)));

    ImageBox box;
    box.setBounds (0, 0, 80, 80);
    box.setImageURL (text);
    EXPECT_TRUE (box.image.isValid());
    EXPECT_FALSE (box.isLoading());
    // Leaves time for an unwanted request to reach the service before the list is checked.
    pumpFor (200);
    EXPECT_TRUE (service.getRequests().isEmpty());
}

TEST_F (ImageBoxTest, RepliesOfTheCurrentAddressAreTakenGifsAreNot)
{
    // Replies are registered by path without the query, so the second also answers ?pack_id=3.
    // Each has its own colour, which tells whose picture is showing.
    service.setReply ("/media/UPPER.PNG", Reply::data (encodePicture (solid (juce::Colours::red))));
    service.setReply ("/pack/get_pack_image/", Reply::data (encodePicture (solid (juce::Colours::lime))));
    service.setReply ("/media/anim.gif", Reply::data (encodePicture (solid (juce::Colours::blue))));

    ImageBox box;
    box.setBounds (0, 0, 80, 80);

    box.setImageURL (address ("/media/UPPER.PNG"));
    EXPECT_FALSE (box.image.isValid());
    EXPECT_TRUE (box.isLoading()) << "dots while the download runs";
    ASSERT_TRUE (pumpUntil ([&] { return box.image.isValid(); })) << ".PNG in capitals is taken";
    EXPECT_EQ (dominant (box.image.getPixelAt (5, 5)), 0);

    box.setImageURL (address ("/pack/get_pack_image/?pack_id=3"));
    // This wait relies on setImageURL dropping the previous picture. If the red one stayed, the
    // wait would end at once and the colour check below would fail.
    ASSERT_TRUE (pumpUntil ([&] { return box.image.isValid(); })) << "an address without an extension shows";
    EXPECT_EQ (dominant (box.image.getPixelAt (5, 5)), 1);

    box.setImageURL (address ("/media/anim.gif"));
    // Waits until the request was made and the download has ended, then pumps on, so that the box
    // has had its chance to take the reply.
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests ("/media/anim.gif").size() == 1 && ! box.api.isDownloading ({}); }));
    pumpFor (200);
    EXPECT_FALSE (box.image.isValid()) << "a GIF reply is not taken";
    // The box leaves a reply it does not take in the list of responses, so it must still be found
    // there.
    bool gifReplyLeft = false;
    for (const auto& r : box.api.getResponses())
        gifReplyLeft = gifReplyLeft || r.text.endsWith ("anim.gif");
    EXPECT_TRUE (gifReplyLeft) << "nor removed";
}

TEST_F (ImageBoxTest, TheLastAddressWinsWhateverArrivesLast)
{
    auto slow = Reply::data (encodePicture (solid (juce::Colours::red)));
    // The delay makes A's reply arrive well after B's, although A was asked for first.
    slow.delayMs = 600;
    service.setReply ("/media/a.png", slow);
    service.setReply ("/media/b.png", Reply::data (encodePicture (solid (juce::Colours::blue))));

    ImageBox box;
    box.setBounds (0, 0, 80, 80);
    box.setImageURL (address ("/media/a.png"));
    // No messages are pumped between the two calls, so B is already the current address when
    // either reply is handled.
    box.setImageURL (address ("/media/b.png"));

    // Both files must exist before the picture is judged. Checking as soon as B shows would miss a
    // late A replacing it.
    ASSERT_TRUE (pumpUntil ([&] { return getLocalFileForDownload (juce::URL (address ("/media/a.png"))).existsAsFile()
                                         && getLocalFileForDownload (juce::URL (address ("/media/b.png"))).existsAsFile(); }));
    ASSERT_TRUE (pumpUntil ([&] { return box.image.isValid() && box.api.getResponses().isEmpty(); }));
    EXPECT_EQ (dominant (box.image.getPixelAt (5, 5)), 2) << "B stays although A arrived after it";
    EXPECT_TRUE (box.api.getResponses().isEmpty()) << "A's picture reply was dropped";
}

TEST_F (ImageBoxTest, HostilePicturesAndAddressesLeaveTheBoxEmptyAndWriteNothing)
{
    // A PNG header declaring 20000 x 20000, then nothing that decodes.
    juce::MemoryBlock huge;
    {
        // The inner scope ends the stream before the block is used: MemoryOutputStream trims the
        // block to the bytes written when it is destroyed.
        juce::MemoryOutputStream out (huge, false);
        // The PNG signature, then the length (13) and name of the IHDR chunk. The chunk's first
        // two fields are width and height, stored big-endian, hence the calls below.
        const juce::uint8 signature[] { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
        out.write (signature, sizeof (signature));
        out.writeIntBigEndian (20000);
        out.writeIntBigEndian (20000);
        out.writeRepeatedByte (0, 64);
    }
    auto big = encodePicture (solid (juce::Colours::red));
    // 9 * 1024 * 1024 is 9,437,184 bytes, over the limit of 8,388,608. The added bytes are zeroed
    // and follow the picture, so its header still declares a modest 40 x 40 and only the file size
    // gives cause to refuse it.
    big.setSize (9 * 1024 * 1024, true); // a real picture, padded past 8 MB

    const auto hugeText = address ("/media/huge.png");
    const auto bigText = address ("/media/big.png");
    // Both files go straight into the cache, so the box meets them on disk and needs no request.
    cache (hugeText, huge);
    cache (bigText, big);

    const auto fifoText = address ("/media/fifo.png");
    const auto fifo = getLocalFileForDownload (juce::URL (fifoText));
    // Opening a pipe for reading normally blocks until something writes to it, and nothing does
    // here. mkfifo creates no folders, so this comes after the cache calls, which do.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto localFifo = temp / "pipe.png";
    ASSERT_EQ (mkfifo (localFifo.getFullPathName().toRawUTF8(), 0600), 0);

    // A picture on disk under the name that an address cut at its escaped NUL would name.
    cache (address ("/media/pic.png?v=1"), encodePicture (solid (juce::Colours::red)));

    // Taken once all the test's own files are in place, so any difference later comes from the
    // boxes. The listing starts one level above appDir to notice files written outside it as well.
    const auto before = filesUnder (appDir.getParentDirectory());

    // %2E%2E is an escaped "..", which would climb out of the download folder. %00 is an escaped
    // NUL, and %C0%80 and %E0%80%80 are overlong UTF-8 forms of it; a name cut at any of them
    // would be the cached pic.png?v=1 and would show a picture.
    const juce::String texts[] = { hugeText, bigText, fifoText, localFifo.getFullPathName(), "/dev/zero",
                                   address ("/media/%2E%2E/%2E%2E/%2E%2E/%2E%2E/escaped.png"),
                                   address ("/media/pic.png?v=1%00x"), address ("/media/pic.png?v=1%C0%80x"),
                                   address ("/media/pic.png?v=1%E0%80%80x") };

    for (const auto& text : texts)
    {
        // A new box for each address, so no state carries over from the one before.
        ImageBox box;
        box.setBounds (0, 0, 80, 80);
        // A pipe or an endless file that were read would keep the box loading until the wait's time-out.
        box.setImageURL (text);
        EXPECT_TRUE (pumpUntil ([&] { return ! box.isLoading(); })) << text;
        pumpFor (20);
        EXPECT_FALSE (box.image.isValid()) << text;
        EXPECT_FALSE (box.scaledImage.isValid()) << text;
        EXPECT_FALSE (box.isLoading()) << text;
    }

    EXPECT_TRUE (service.getRequests().isEmpty()) << "nothing fetched";
    EXPECT_EQ (filesUnder (appDir.getParentDirectory()).size(), before.size()) << "nothing written";
}

TEST_F (ImageBoxTest, AThinPictureKeepsOnlyWhatCanShow)
{
    // 1 x 4096 in a 300 x 300 box would be 300 x 1,228,800 pixels.
    const auto thin = picture (1, 4096, [] (int, int y) { return y < 2048 ? juce::Colours::red : juce::Colours::blue; });
    const auto file = temp / "thin.png";
    const auto png = encodePicture (thin);
    file.replaceWithData (png.getData(), png.getSize());

    ImageBox box;
    box.setBounds (0, 0, 300, 300);
    box.setImageURL (file.getFullPathName());
    ASSERT_TRUE (box.image.isValid());
    // The scaled copy is cut to the box, since anything beyond 300 x 300 could not be seen.
    EXPECT_LE (box.scaledImage.getWidth(), 300);
    EXPECT_LE (box.scaledImage.getHeight(), 300);
    // At 300 times, the box's middle row still falls in picture row 0, which is red. Had the
    // picture been squeezed to fit instead, row 150 of 300 would be picture row 2048, which is
    // blue.
    EXPECT_EQ (dominant (render (box).getPixelAt (150, 150)), 0);

    // The cut copy holds the same pixels as the corner of the whole copy (a small case, to build the whole).
    const auto stripes = picture (3, 64, [] (int x, int y) { return juce::Colour::fromHSV ((float) ((x * 7 + y) % 16) / 16.0f, 1.0f, 1.0f, 1.0f); });
    const auto whole = pictures::rescaleForBox (stripes, 30, 40, 1 << 20);
    const auto cut = pictures::rescaleForBox (stripes, 30, 40, 100);
    // Makes sure the whole copy really exceeds the limit given for the cut one; otherwise the
    // comparison would prove nothing.
    ASSERT_GT (whole.getHeight(), 100);
    ASSERT_EQ (cut.getBounds(), juce::Rectangle<int> (30, 40));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ (cut.getPixelAt (x, y).getARGB(), whole.getPixelAt (x, y).getARGB()) << x << "," << y;

    // A new 300 x 100 box still holds the placeholder at 500 x 100.
    EXPECT_EQ (pictures::rescaleForBox (juce::Image (juce::Image::ARGB, 400, 80, true), 300, 100).getBounds(),
               juce::Rectangle<int> (500, 100));
}

TEST_F (ImageBoxTest, DeclaredSizesAreReadBeforeDecoding)
{
    // Only the first 64 bytes are passed, which is enough because the size stands in the header.
    // The unequal sides would reveal swapped width and height.
    EXPECT_EQ (pictures::declaredSize (encodePicture (solid (juce::Colours::red, 33, 17)).getData(), 64), juce::Rectangle<int> (33, 17));

    juce::MemoryBlock jpeg;
    {
        juce::MemoryOutputStream out (jpeg, false);
        juce::JPEGImageFormat().writeImageToStream (solid (juce::Colours::red, 70, 30), out);
    }
    EXPECT_EQ (pictures::declaredSize (jpeg.getData(), jpeg.getSize()), juce::Rectangle<int> (70, 30));

    // GIF stores its sizes little-endian: 0x20, 0x4E reads as 0x4E20, which is 20000. The size is
    // readable from these ten bytes although no picture can be loaded from them.
    const juce::uint8 gif[] { 'G', 'I', 'F', '8', '9', 'a', 0x20, 0x4E, 0x20, 0x4E }; // 20000 x 20000
    EXPECT_EQ (pictures::declaredSize (gif, sizeof (gif)), juce::Rectangle<int> (20000, 20000));
    EXPECT_FALSE (pictures::loadPicture (gif, sizeof (gif)).isValid());

    const char text[] = "not a picture at all";
    EXPECT_TRUE (pictures::declaredSize (text, sizeof (text)).isEmpty());
    EXPECT_TRUE (pictures::declaredSize (jpeg.getData(), 3).isEmpty()) << "cut short";
}

TEST_F (ImageBoxTest, Snapshot)
{
    // The reply never completes, so this box goes on loading and its dots are there to draw.
    service.setReply ("/media/never.png", Reply::stall());

    const auto sample = temp / "sample.png";
    const auto png = encodePicture (picture (120, 60, [] (int x, int y) {
        return juce::Colour::fromHSV ((float) x / 120.0f, 0.7f, 0.4f + 0.5f * (float) y / 60.0f, 1.0f);
    }));
    sample.replaceWithData (png.getData(), png.getSize());

    ImageBox tile, cover, framed, dots;
    for (auto* b : { &tile, &cover, &framed, &dots })
        b->setBounds (0, 0, 240, 120);
    cover.placement = 0;
    framed.drawFrame = true;
    tile.setImageURL (sample.getFullPathName());
    cover.setImageURL (sample.getFullPathName());
    framed.setImageURL (sample.getFullPathName());
    dots.setImageURL (address ("/media/never.png"));
    // Pumps until the request has reached the service, so the picture is taken while the download
    // is under way.
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests ("/media/never.png").size() == 1; }));
    EXPECT_TRUE (dots.isLoading());

    // Each box is 240 x 120 in a column of 250, with a margin of 5. They start at x 5, 255, 505
    // and 755, and the last ends at 995 of 1000.
    juce::Image sheet (juce::Image::ARGB, 4 * 250, 130, true);
    {
        juce::Graphics g (sheet);
        g.fillAll (juce::Colours::darkgrey);
        int x = 5;
        for (auto* b : { &tile, &cover, &framed, &dots })
        {
            g.drawImageAt (render (*b), x, 5);
            x += 250;
        }
    }

    ASSERT_TRUE (writePictureBesideProgram (sheet, "image-box.png"));
    // Stops the service while the boxes still exist, rather than leaving the stalled request open
    // until the fixture is destroyed.
    service.stop();
}
