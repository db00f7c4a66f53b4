// Pictures from outside are decoded by the project over Debian's libraries (libpng, libjpeg, giflib): PNG and
// JPEG as the framework writes them come back pixel for pixel; damaged data, hostile GIF colour indexes and
// frames give a transparent pixel or no picture, never a crash or a read outside a decoder's tables.

#include "widgets/PictureLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace vexley
{
namespace
{
using Bytes = std::vector<juce::uint8>;

struct Gif
{
    int width = 8, height = 6;
    std::vector<juce::Colour> palette { juce::Colours::red, juce::Colours::lime, juce::Colours::blue, juce::Colours::white };
    int left = 0, top = 0, frameWidth = 8, frameHeight = 6;
    bool interlaced = false;
    int transparent = -1;
    std::vector<int> pixels; // frameWidth × frameHeight indexes, in row order

    /** The file: one frame, its rows in the order interlacing stores them, coded with a clear code before
        the code width would grow (so any index up to the code size can be written). */
    Bytes encode() const
    {
        const int codeSize = 2, clear = 1 << codeSize, end = clear + 1, codeWidth = codeSize + 1;
        Bytes b { 'G', 'I', 'F', '8', '9', 'a' };
        auto put16 = [&b] (int v) { b.push_back ((juce::uint8) (v & 255)); b.push_back ((juce::uint8) (v >> 8)); };
        put16 (width);
        put16 (height);
        b.insert (b.end(), { (juce::uint8) (0x80 | (codeSize - 1)), 0, 0 }); // a global table of 4 entries
        for (int i = 0; i < 4; ++i)
        {
            const auto c = i < (int) palette.size() ? palette[(size_t) i] : juce::Colours::black;
            b.insert (b.end(), { c.getRed(), c.getGreen(), c.getBlue() });
        }
        if (transparent >= 0)
            b.insert (b.end(), { 0x21, 0xf9, 4, 1, 0, 0, (juce::uint8) transparent, 0 });

        b.push_back (0x2c);
        put16 (left);
        put16 (top);
        put16 (frameWidth);
        put16 (frameHeight);
        b.push_back (interlaced ? 0x40 : 0);

        std::vector<int> rows ((size_t) frameHeight);
        std::iota (rows.begin(), rows.end(), 0);
        if (interlaced)
        {
            const auto pass = [] (int y) { return y % 8 == 0 ? 0 : y % 8 == 4 ? 1
                                                               : y % 4 == 2   ? 2
                                                                              : 3; };
            std::stable_sort (rows.begin(), rows.end(), [&] (int a, int b) { return pass (a) < pass (b); });
        }

        std::vector<int> codes;
        for (const auto y : rows)
            for (int x = 0; x < frameWidth; ++x)
            {
                if (codes.size() % (size_t) (clear - 1) == 0)
                    codes.push_back (clear);
                codes.push_back (pixels[(size_t) (y * frameWidth + x)]);
            }
        codes.push_back (end);

        Bytes data;
        juce::uint32 bits = 0;
        int count = 0;
        for (const auto code : codes)
        {
            bits |= (juce::uint32) code << count;
            for (count += codeWidth; count >= 8; count -= 8, bits >>= 8)
                data.push_back ((juce::uint8) (bits & 255));
        }
        if (count > 0)
            data.push_back ((juce::uint8) (bits & 255));

        b.push_back (codeSize);
        for (size_t i = 0; i < data.size(); i += 255)
        {
            const auto n = std::min<size_t> (255, data.size() - i);
            b.push_back ((juce::uint8) n);
            b.insert (b.end(), data.begin() + (long) i, data.begin() + (long) (i + n));
        }
        b.insert (b.end(), { 0, 0x3b });
        return b;
    }
};

Gif diagonalStripes()
{
    Gif gif;
    for (int y = 0; y < gif.frameHeight; ++y)
        for (int x = 0; x < gif.frameWidth; ++x)
            gif.pixels.push_back ((x + y) % 4);
    return gif;
}

juce::Image load (const Gif& gif)
{
    const auto bytes = gif.encode();
    return pictures::loadPicture (bytes.data(), bytes.size());
}
} // namespace

TEST (HostilePictures, GifFramesDecodeOnTheirCanvasPixelForPixel)
{
    for (const bool interlaced : { false, true })
    {
        auto gif = diagonalStripes();
        gif.interlaced = interlaced;
        gif.transparent = 1;

        const auto image = load (gif);
        ASSERT_TRUE (image.isValid()) << interlaced;
        ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (8, 6));

        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
            {
                const int index = (x + y) % 4;
                const auto expected = index == 1 ? juce::Colours::transparentBlack : gif.palette[(size_t) index];
                EXPECT_EQ (image.getPixelAt (x, y).getARGB(), expected.getARGB()) << x << "," << y << " interlaced " << interlaced;
            }
    }

    // A frame placed inside a larger canvas: the rest of the canvas is transparent.
    auto placed = diagonalStripes();
    placed.width = 12;
    placed.height = 10;
    placed.left = 3;
    placed.top = 2;
    const auto image = load (placed);
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (12, 10));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (3, 2).getARGB(), juce::Colours::red.getARGB());
    EXPECT_EQ (image.getPixelAt (4, 2).getARGB(), juce::Colours::lime.getARGB());
}

TEST (HostilePictures, HostileGifsGiveTransparentPixelsOrNoPicture)
{
    // Indexes past a colour table of two entries stay transparent.
    auto shortTable = diagonalStripes();
    shortTable.palette.resize (2);
    shortTable.palette.push_back (juce::Colours::transparentBlack); // written as black: the table holds 4 slots
    shortTable.palette.push_back (juce::Colours::transparentBlack);
    const auto bytes = [&] {
        auto b = shortTable.encode();
        b[10] = 0x80; // the global table now holds 2 entries; its 4 written slots become the frame's first bytes
        b.erase (b.begin() + 13 + 6, b.begin() + 13 + 12);
        return b;
    }();
    const auto image = pictures::loadPicture (bytes.data(), bytes.size());
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), juce::Colours::red.getARGB());
    EXPECT_EQ (image.getPixelAt (1, 0).getARGB(), juce::Colours::lime.getARGB());
    EXPECT_EQ (image.getPixelAt (2, 0).getAlpha(), 0) << "index 2 lies past the table";
    EXPECT_EQ (image.getPixelAt (3, 0).getAlpha(), 0) << "index 3 lies past the table";

    // Frames no canvas can hold, and data that ends early, make no picture.
    auto hugeBytes = diagonalStripes().encode();
    ASSERT_EQ (hugeBytes[25], 0x2c);
    std::fill (hugeBytes.begin() + 30, hugeBytes.begin() + 34, 0xff); // the frame's width and height: 65535
    EXPECT_FALSE (pictures::loadPicture (hugeBytes.data(), hugeBytes.size()).isValid()) << "a frame past the side limit";

    const auto whole = diagonalStripes().encode();
    for (const size_t cut : { (size_t) 13, (size_t) 30, whole.size() - 4 })
        EXPECT_FALSE (pictures::loadPicture (whole.data(), cut).isValid()) << "cut at " << cut;
}

TEST (HostilePictures, PngAndJpegDecodeAsWrittenAndDamagedOnesGiveNoPicture)
{
    juce::Image written (juce::Image::ARGB, 6, 4, true);
    written.setPixelAt (0, 0, juce::Colours::red);
    written.setPixelAt (5, 3, juce::Colour (0x8000ff00)); // half-transparent green
    written.setPixelAt (2, 1, juce::Colours::blue);

    const auto encode = [] (juce::ImageFileFormat&& format, const juce::Image& image) {
        juce::MemoryOutputStream out;
        EXPECT_TRUE (format.writeImageToStream (image, out));
        return out.getMemoryBlock();
    };

    const auto png = encode (juce::PNGImageFormat(), written);
    const auto fromPng = pictures::loadPicture (png.getData(), png.getSize());
    ASSERT_EQ (fromPng.getBounds(), written.getBounds());
    for (const auto& [x, y] : { std::pair { 0, 0 }, { 5, 3 }, { 2, 1 }, { 3, 3 } })
    {
        const auto want = written.getPixelAt (x, y), got = fromPng.getPixelAt (x, y);
        EXPECT_EQ (got.getAlpha(), want.getAlpha()) << x << "," << y;
        if (want.getAlpha() > 0)
        {
            EXPECT_NEAR (got.getGreen(), want.getGreen(), 2) << x << "," << y;
        }
    }

    juce::Image opaque (juce::Image::RGB, 16, 8, true);
    opaque.clear (opaque.getBounds(), juce::Colours::orange);
    juce::JPEGImageFormat jpegFormat;
    jpegFormat.setQuality (1.0f);
    const auto jpeg = encode (std::move (jpegFormat), opaque);
    const auto fromJpeg = pictures::loadPicture (jpeg.getData(), jpeg.getSize());
    ASSERT_EQ (fromJpeg.getBounds(), opaque.getBounds());
    EXPECT_NEAR (fromJpeg.getPixelAt (7, 4).getRed(), juce::Colours::orange.getRed(), 4);
    EXPECT_NEAR (fromJpeg.getPixelAt (7, 4).getGreen(), juce::Colours::orange.getGreen(), 4);
    EXPECT_EQ (fromJpeg.getPixelAt (7, 4).getAlpha(), 255);

    // A PNG whose rows are damaged (found by the fuzzer: the framework's reader crashed on it), and data cut
    // inside the pixels or the header.
    juce::MemoryOutputStream find;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (find, "iVBORw0KGgoAAAANSUhEUgAAAAMAAAAHCAYAAADNufepAAAAZklEQVR4nAFbAKT/AAAyZJYlV4m7Snyu4AALPW+h"
                                                        "MGKUxlWHuesAFkh6SUY4OWEIAAYAkQAA/wAAAP8AAAD/////IfkEAQAAAQAsAAAAAAgABgBAAhxEqBGhxogDIw7UiFAj"
                                                        "woERB0ZEqBGhxogDAAAAAElFTkSuQmCC"));
    const std::pair<const char*, juce::MemoryBlock> broken[] {
        { "a PNG with damaged rows", find.getMemoryBlock() },
        { "a PNG cut inside its pixels", juce::MemoryBlock (png.getData(), png.getSize() - 20) },
        { "a JPEG cut inside its header", juce::MemoryBlock (jpeg.getData(), 40) },
    };
    for (const auto& [name, bytes] : broken)
    {
        ASSERT_FALSE (bytes.isEmpty()) << name;
        EXPECT_FALSE (pictures::loadPicture (bytes.getData(), bytes.getSize()).isValid()) << name;
    }
}
} // namespace vexley
