/*
 * Keeps one user's picture in step with the service and lets its owner replace it. setUserId sends
 * the info request, and the replies arrive in changeListenerCallback in two stages: the user's
 * info names a picture address, whose download then comes back as a second reply with a file path.
 * A click takes the other way, from mouseDown through the chooser to takeChosenPicture, which
 * stores the file before upload sends it. Both ways end in the picture member that paint draws.
 */
#include "account/UserImageBox.h"

#include "foundation/Icons.h"
#include "foundation/MessageSink.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/Replaceable.h"
#include "foundation/Shared.h"
#include "foundation/ValueTreeReader.h"
#include "service/DownloadNaming.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"
#include "widgets/OV_Combobox.h"
#include "widgets/PictureLoader.h"

#include <utility>

namespace vexley
{
namespace
{
Replaceable<UserImageBox::PictureChooser>& chooserSeam()
{
    // A function-local static is built on first use, so code that runs during static
    // initialisation can call setPictureChooser too.
    static Replaceable<UserImageBox::PictureChooser> seam;
    return seam;
}

/** Only files named as pictures (".jpg", ".jpeg", ".png" in any case) are shown, cached or downloaded. */
bool isPictureName (const juce::File& file)
{
    return image_exts.contains (file.getFileExtension(), true);
}
} // namespace

UserImageBox::PictureChooser UserImageBox::setPictureChooser (PictureChooser chooser)
{
    return chooserSeam().replace (std::move (chooser));
}

UserImageBox::UserImageBox (int)
{
    pictureFile = settingsDir.getChildFile ("Profile Image.jpeg");
    picture = juce::Image (juce::Image::ARGB, 200, 200, true);
    api.addChangeListener (this);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The listener is in place before this can send a request. userId starts at -1, so with nobody
    // signed in the call returns at once.
    setUserId (sharedData->getUserId());
}

UserImageBox::~UserImageBox()
{
    api.removeChangeListener (this);
    // Drops a dialog that may still be open before the members go.
    chooser.reset();
}

void UserImageBox::setUserId (int id)
{
    // Owners call this on each refresh. The same id again must neither blank the picture on show
    // nor send another request.
    if (id == userId)
        return;

    userId = id;
    // Painted over in the background colour, so the previous user's picture is not shown under the
    // new id while the reply is on its way.
    if (picture.isValid())
        picture.clear (picture.getBounds(), juce::Colours::darkgrey);

    api.getUserInfo (id);
    repaint();
}

void UserImageBox::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &api)
    {
        repaint();
        return;
    }

    // A copy of the list, so removeResponse below can change the client's own list without
    // disturbing this loop.
    const auto replies = api.getRecentResponses();
    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);

        if (isServiceAddress (reply.url, endpoints::userInfoPath))
        {
            const auto address = reply.tree["profile_image"].toString();
            if (! juce::URL::isProbablyAWebsiteURL (address))
                continue;

            const auto url = urlOfServiceLink (address);
            // A copy already on disk is shown at once. The download is asked for either way, and
            // its result replaces that copy through the "file" branch below.
            const auto local = getLocalFileForDownload (url);
            if (local != juce::File() && local.existsAsFile() && isPictureName (local))
                picture = pictures::loadPicture (local);

            api.download (url);
        }
        else if (reply.url.toString (false).startsWith ("file"))
        {
            // The reply's text is the path of the downloaded file. A relative path becomes an
            // empty File, which the next test skips.
            const juce::File file (juce::File::isAbsolutePath (reply.text) ? reply.text : juce::String());
            if (file == juce::File() || ! isPictureName (file))
                continue;

            picture = pictures::loadPicture (file);
            // Removed once shown, so that the next notification does not load the same file again.
            api.removeResponse (reply);
        }
    }

    repaint();
}

void UserImageBox::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colours::darkgrey);

    if (userId == -1)
    {
        if (auto* icons = dynamic_cast<IconSet*> (&getLookAndFeel()))
        {
            // The icon's side is half the width, centred on the box: at 200 by 200 it is a square
            // of 100 at (50, 50).
            const juce::Rectangle<float> square ((float) (w / 2) - (float) (w / 2) / 2.0f,
                                                 (float) (h / 2) - (float) (w / 2) / 2.0f, (float) (w / 2),
                                                 (float) (w / 2));
            icons->userIcon.drawWithin (g, square, juce::RectanglePlacement::centred, 1.0f);
        }
    }
    else if (picture.isValid())
    {
        g.drawImageWithin (picture, 0, 0, w, h, juce::RectanglePlacement::centred);
    }

    paintBorder (g, this);
}

void UserImageBox::mouseDown (const juce::MouseEvent&)
{
    // Only the signed-in user's own picture can be changed.
    const int own = toIntChecked (servicepart::get (sharedData->userData, "userId")).value_or (0);
    // A missing or unreadable "userId" gives own = 0, which cannot match because userId must be at
    // least 1 here.
    if (sharedData->getUserId() == -1 || userId < 1 || own != userId)
        return;

    const auto replacement = chooserSeam().get();

    // A replaced chooser answers within this call, so its file is handled straight away and no
    // system dialog is opened.
    if (replacement)
    {
        chooser.reset();
        takeChosenPicture (replacement (chooserTitle, chooserPatterns));
        return;
    }

    // The dialog runs on after this method returns, so the chooser is a member. The box can be
    // deleted meanwhile, hence the weak reference in the callback.
    chooser = std::make_unique<juce::FileChooser> (chooserTitle, juce::File(), chooserPatterns, true);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::canSelectDirectories,
                          [weak = juce::WeakReference<UserImageBox> (this)] (const juce::FileChooser& fc) {
                              if (weak != nullptr)
                                  weak->takeChosenPicture (fc.getResult());
                          });
}

juce::Image UserImageBox::squareFor (const juce::Image& image)
{
    const int w = image.getWidth(), h = image.getHeight();
    // The shorter side sets the crop. A 300 by 200 picture gives side 200 from x = 50, y = 0,
    // scaled to 80 by 80. Both sides must be at least 1, which takeChosenPicture checks first.
    const int side = juce::jmin (w, h);
    const auto square = image.getClippedImage ({ (w - side) / 2, (h - side) / 2, side, side });
    return square.rescaled (storedSide, storedSide, juce::Graphics::mediumResamplingQuality);
}

void UserImageBox::takeChosenPicture (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return;

    // The framework's formats by their extension test (PNG, JPEG, GIF), as the dialog offered them.
    const auto extension = file.getFileExtension().toLowerCase();
    // The extension was lowered because this comparison is case-sensitive. A ".gif" passes here
    // but not in isPictureName; whatever came in, the stored file is a JPEG.
    if (! image_exts.contains (extension) && extension != ".gif")
        return;

    const auto chosen = pictures::loadPicture (file);
    if (! chosen.isValid() || chosen.getWidth() < 1 || chosen.getHeight() < 1)
        return; // nothing decodes: the stored picture stays

    const auto square = squareFor (chosen);

    // Written beside the old picture and moved over it whole, as every file the program writes (a linked one
    // where its link leads): a failed write leaves the old one.
    juce::MemoryOutputStream encoded;
    // The file is written only when encoding worked, since || stops at the first failure. upload
    // sends this file from disk, so it has to be complete first.
    if (juce::JPEGImageFormat jpeg; ! jpeg.writeImageToStream (square, encoded)
                                    || ! writeFileAtomically (pictureFile, encoded.getData(), encoded.getDataSize()))
        return;

    picture = square;
    upload();
}

void UserImageBox::upload()
{
    const auto request = endpoints::uploadProfileImage (pictureFile);
    API_Adaptor::FetchResult result;
    if (! request.isEmpty())
        result = API_Adaptor::fetch (request.url, request.timeoutMs, request.method);

    juce::ValueTree reply ("response");
    const bool parsed = JsonToJuceReader().ReadJsonSynchronous (result.text, reply);

    // An error text from the service wins over the transfer's own status. Success needs both a
    // readable reply and a successful transfer; the rest counts as a connection error.
    if (parsed && reply.hasProperty ("errorMessage"))
    {
        const auto text = reply["errorMessage"].toString();
        displayMessageWindow (text);
        API_Adaptor::sendEmail ("ERROR", "connection error " + text);
    }
    else if (parsed && result.isSuccess())
    {
        displayMessageWindow ("Profile Updated");
    }
    else
    {
        displayMessageWindow ("connection error");
        API_Adaptor::sendEmail ("ERROR", "connection error trying to upload preset");
    }
}
} // namespace vexley
