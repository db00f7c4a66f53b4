/*
 * Shows a picture given as a web address or a local path. Setting the address loads a file already
 * on disk at once; otherwise it starts a download and remembers the expected file, and the change
 * callback from the downloader later loads that file. Both routes end by rebuilding the scaled
 * copy and repainting. Painting tiles the scaled copy or draws the full picture to cover the box,
 * and shows moving dots while a download runs.
 */
#include "widgets/ImageBox.h"

#include "foundation/Shared.h"
#include "foundation/Style.h"
#include "service/DownloadNaming.h"
#include "widgets/OV_Combobox.h"
#include "widgets/PictureLoader.h"

namespace vexley
{
namespace
{
/** A downloaded file the box may show: one of the picture extensions, or none (addresses that carry the
    picture's identity in their fields); the decoder checks the content. */
bool isPictureFile (const juce::File& f)
{
    const auto extension = f.getFileExtension();
    return extension.isEmpty() || image_exts.contains (extension, true);
}
} // namespace

ImageBox::ImageBox()
{
    image = juce::Image (juce::Image::ARGB, 400, 80, true);
    // Clicks pass through to whatever lies behind, for the box and its children alike.
    setInterceptsMouseClicks (false, false);
    api.addChangeListener (this);
}

ImageBox::~ImageBox()
{
    api.removeChangeListener (this);
}

bool ImageBox::isLoading() const
{
    return api.isThreadRunning() || (pendingFile != juce::File() && api.isDownloading (pendingFile));
}

void ImageBox::setImageURL (const juce::String& text)
{
    if (text == imageURL)
        return;

    imageURL = text;
    // Forgetting the awaited file first means a download begun for the previous address can no
    // longer replace the new picture.
    pendingFile = juce::File();

    if (text.isEmpty())
    {
        image = {};
    }
    else if (juce::URL::isProbablyAWebsiteURL (text))
    {
        const auto url = urlOfServiceLink (text);
        const auto file = getLocalFileForDownload (url);

        if (file == juce::File())
        {
            image = {}; // an address refused, or whose file would lie outside the download folder
        }
        else if (file.exists() && ! file.isDirectory())
        {
            image = pictures::loadPicture (file);
        }
        else
        {
            api.signalThreadShouldExit();
            api.download (url);
            image = {};
            // The callback recognises the finished download by comparing its path with this one.
            pendingFile = file;
        }
    }
    else if (text.startsWithChar ('~') || text.startsWithChar ('/'))
    {
        image = pictures::loadPicture (juce::File (text));
    }

    // Called by hand because the size has not changed, yet the scaled copy must be rebuilt from
    // the new picture before painting.
    resized();
    repaint();
}

void ImageBox::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &api)
    {
        for (const auto& reply : api.getRecentResponses())
        {
            // The path is tested before a File is made from it, since juce::File expects an
            // absolute path.
            if (! reply.url.toString (false).startsWith ("file") || ! juce::File::isAbsolutePath (reply.text))
                continue;

            const juce::File file (reply.text);
            if (! isPictureFile (file))
                continue; // not ours to take or drop

            // Only the address set last is shown; an earlier one's picture arriving late is dropped.
            if (pendingFile != juce::File() && file == pendingFile)
            {
                image = pictures::loadPicture (file);
                pendingFile = juce::File();
            }

            // Picture replies are removed even when they are not the awaited one, so they are not
            // handled again at the next change.
            api.removeResponse (reply);
        }
    }

    resized();
    repaint();
}

void ImageBox::resized()
{
    scaledImage = pictures::rescaleForBox (image, getWidth(), getHeight());
}

void ImageBox::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (findColour (StyleSheet::panelColourId));

    if (scaledImage.isValid())
    {
        if (placement == 1)
        {
            g.setTiledImageFill (scaledImage, 0, 0, 1.0f);
            g.fillAll();
        }
        else if (placement == 0 && image.isValid())
        {
            const auto iw = (float) image.getWidth(), ih = (float) image.getHeight();
            // The larger ratio fills the box and the overflow is cropped equally on both sides: a
            // 400x80 picture in a 200x100 box gets s = max(0.5, 1.25) = 1.25, is drawn 500x100 and
            // starts at x = -150.
            const auto s = juce::jmax ((float) w / iw, (float) h / ih);
            g.drawImageTransformed (image, juce::AffineTransform::scale (s).translated (((float) w - s * iw) / 2.0f,
                                                                                        ((float) h - s * ih) / 2.0f));
        }
    }
    else if (isLoading())
    {
        // n steps through 0, 1 and 2 within each second, giving two to four dots and a brightness
        // factor from 0.7 to about 0.83.
        const int n = (int) (juce::Time::getCurrentTime().getMilliseconds() % 1000) / 334;
        g.setColour (findColour (StyleSheet::textColourId).withMultipliedBrightness ((float) n * 0.2f / 3.0f + 0.7f));
        g.setFont (juce::Font (20.0f));
        g.drawText (".." + juce::String::repeatedString (".", n), 0, 0, w, (2 * h) / 3, juce::Justification::centred, true);
    }

    if (drawFrame)
        paintBorder (g, this);

    paintShine (g, this);
}
} // namespace vexley
