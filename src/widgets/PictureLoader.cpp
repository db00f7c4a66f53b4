#include "widgets/PictureLoader.h"

#include "foundation/RegularFiles.h"

#include <filesystem>

namespace vexley::pictures
{
namespace
{
int bigEndian16 (const juce::uint8* p) { return (p[0] << 8) | p[1]; }
int littleEndian16 (const juce::uint8* p) { return p[0] | (p[1] << 8); }
juce::int64 bigEndian32 (const juce::uint8* p)
{
    return ((juce::int64) p[0] << 24) | ((juce::int64) p[1] << 16) | ((juce::int64) p[2] << 8) | (juce::int64) p[3];
}

juce::Rectangle<int> sizeOf (juce::int64 w, juce::int64 h)
{
    if (w <= 0 || h <= 0 || w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max())
        return {};
    return { (int) w, (int) h };
}

juce::Rectangle<int> jpegSize (const juce::uint8* d, size_t n)
{
    size_t i = 2;

    while (i + 4 <= n)
    {
        if (d[i] != 0xFF)
            return {};

        const auto marker = d[i + 1];
        if (marker == 0xFF) // fill byte
        {
            ++i;
            continue;
        }

        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
        {
            i += 2;
            continue;
        }

        if (marker == 0xD9 || marker == 0xDA)
            return {}; // image data or the end before any frame header

        const auto length = (size_t) bigEndian16 (d + i + 2);
        if (length < 2)
            return {};

        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader)
        {
            if (i + 9 > n)
                return {};
            return sizeOf (bigEndian16 (d + i + 7), bigEndian16 (d + i + 5));
        }

        i += 2 + length;
    }

    return {};
}
} // namespace

juce::Rectangle<int> declaredSize (const void* data, size_t numBytes)
{
    const auto* d = static_cast<const juce::uint8*> (data);
    if (d == nullptr)
        return {};

    static const juce::uint8 pngSignature[] { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    if (numBytes >= 24 && std::memcmp (d, pngSignature, 8) == 0 && std::memcmp (d + 12, "IHDR", 4) == 0)
        return sizeOf (bigEndian32 (d + 16), bigEndian32 (d + 20));

    if (numBytes >= 4 && d[0] == 0xFF && d[1] == 0xD8)
        return jpegSize (d, numBytes);

    if (numBytes >= 10 && (std::memcmp (d, "GIF87a", 6) == 0 || std::memcmp (d, "GIF89a", 6) == 0))
        return sizeOf (littleEndian16 (d + 6), littleEndian16 (d + 8));

    return {};
}

juce::Image loadPicture (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || (juce::int64) numBytes > maxFileBytes)
        return {};

    const auto size = declaredSize (data, numBytes);
    if (size.isEmpty() || size.getWidth() > maxSide || size.getHeight() > maxSide)
        return {};

    auto image = juce::ImageFileFormat::loadFrom (data, numBytes);

    // A decoder may read a size of its own from further in: the limit holds for what it made too.
    if (image.isValid() && (image.getWidth() > maxSide || image.getHeight() > maxSide))
        return {};

    return image;
}

juce::Image loadPicture (const juce::File& file)
{
    if (file == juce::File())
        return {};

    std::error_code error;
    const std::filesystem::path path (file.getFullPathName().toStdString());

    if (! std::filesystem::is_regular_file (path, error) || error)
        return {};

    const auto bytes = std::filesystem::file_size (path, error);
    if (error || bytes == 0 || bytes > (std::uintmax_t) maxFileBytes)
        return {};

    // Read no more than the limit allows, whatever the file has grown to since, and never from a pipe.
    juce::MemoryBlock data;
    if (! readRegularFile (file, maxFileBytes, data))
        return {};

    return loadPicture (data.getData(), data.getSize());
}

juce::Image rescaleForBox (const juce::Image& image, int w, int h, int limit)
{
    if (! image.isValid() || w <= 0 || h <= 0)
        return {};

    const int iw = image.getWidth(), ih = image.getHeight();
    const float ratio = (float) juce::jmin (w, h) / (float) juce::jmin (iw, ih);
    const int sw = (int) ((float) iw * ratio);
    const int sh = (int) ((float) ih * ratio);

    if (sw <= 0 || sh <= 0)
        return {};

    if (sw <= limit && sh <= limit)
        return image.rescaled (sw, sh);

    // Drawn as Image::rescaled draws, into only the corner that the box can show.
    const int cw = juce::jmin (sw, w), ch = juce::jmin (sh, h);
    juce::Image part (image.getFormat(), cw, ch, image.hasAlphaChannel(), juce::SoftwareImageType());
    juce::Graphics g (part);
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    g.drawImageTransformed (image, juce::AffineTransform::scale ((float) sw / (float) iw, (float) sh / (float) ih), false);
    return part;
}
} // namespace vexley::pictures
