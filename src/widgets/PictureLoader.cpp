#include "widgets/PictureLoader.h"

#include "foundation/RegularFiles.h"

#include <filesystem>

#include <csetjmp>
#include <cstdio>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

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
bool isGif (const juce::uint8* d, size_t n)
{
    return n >= 6 && (std::memcmp (d, "GIF87a", 6) == 0 || std::memcmp (d, "GIF89a", 6) == 0);
}

/** The first frame of a GIF, placed on its canvas, decoded by giflib: the framework's decoder reads outside
    its tables on hostile codes. Pixels whose index lies outside the colour table stay transparent. Null
    when the data is damaged or the frame is empty or larger than maxSide. */
juce::Image decodeGif (const juce::uint8* data, size_t numBytes, juce::Rectangle<int> canvas)
{
    struct Source
    {
        const juce::uint8* data;
        size_t size, position;
    } source { data, numBytes, 0 };

    int error = 0;
    auto* gif = DGifOpen (
        &source, [] (GifFileType* file, GifByteType* into, int wanted) -> int {
            auto& s = *static_cast<Source*> (file->UserData);
            const auto count = juce::jmin ((size_t) juce::jmax (wanted, 0), s.size - s.position);
            std::memcpy (into, s.data + s.position, count);
            s.position += count;
            return (int) count;
        },
        &error);

    if (gif == nullptr)
        return {};

    const std::unique_ptr<GifFileType, void (*) (GifFileType*)> closer (gif, [] (GifFileType* g) { DGifCloseFile (g, nullptr); });

    int transparentIndex = NO_TRANSPARENT_COLOR;

    for (;;)
    {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType (gif, &record) == GIF_ERROR)
            return {};

        if (record == EXTENSION_RECORD_TYPE)
        {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension (gif, &code, &block) == GIF_ERROR)
                return {};

            GraphicsControlBlock control {};
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && DGifExtensionToGCB (block[0], block + 1, &control) == GIF_OK)
                transparentIndex = control.TransparentColor;

            while (block != nullptr)
                if (DGifGetExtensionNext (gif, &block) == GIF_ERROR)
                    return {};

            continue;
        }

        if (record != IMAGE_DESC_RECORD_TYPE)
            return {}; // the end, or anything else, before a frame

        if (DGifGetImageDesc (gif) == GIF_ERROR)
            return {};

        const auto& frame = gif->Image;
        const auto* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
        if (colours == nullptr || frame.Width <= 0 || frame.Height <= 0 || frame.Width > maxSide || frame.Height > maxSide)
            return {};

        std::vector<GifPixelType> line ((size_t) frame.Width);
        std::vector<int> rows;
        rows.reserve ((size_t) frame.Height);
        if (frame.Interlace)
        {
            // The stored order of an interlaced frame: every 8th row from 0, every 8th from 4, every 4th from 2, the rest.
            constexpr int passes[4][2] { { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } };
            for (const auto& pass : passes)
                for (int y = pass[0]; y < frame.Height; y += pass[1])
                    rows.push_back (y);
        }
        else
        {
            for (int y = 0; y < frame.Height; ++y)
                rows.push_back (y);
        }

        juce::Image image (juce::Image::ARGB, canvas.getWidth(), canvas.getHeight(), true);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        for (const auto row : rows)
        {
            if (DGifGetLine (gif, line.data(), frame.Width) == GIF_ERROR)
                return {};

            const int y = frame.Top + row;
            if (y < 0 || y >= canvas.getHeight())
                continue;

            for (int x = 0; x < frame.Width; ++x)
            {
                const int index = line[(size_t) x];
                const int px = frame.Left + x;
                if (px >= canvas.getWidth() || index == transparentIndex || index >= colours->ColorCount)
                    continue;

                const auto& c = colours->Colors[index];
                reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (px, y))->setARGB (0xff, c.Red, c.Green, c.Blue);
            }
        }

        return image;
    }
}
/** A PNG through libpng's simplified reader, which keeps its own error handling: the framework's error
    callback returns where libpng needs a jump, so any damaged PNG crashes it. */
juce::Image decodePng (const void* data, size_t numBytes)
{
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory (&png, data, numBytes) == 0)
        return {};

    if (png.width == 0 || png.height == 0 || png.width > (png_uint_32) maxSide || png.height > (png_uint_32) maxSide)
    {
        png_image_free (&png);
        return {};
    }

    png.format = PNG_FORMAT_BGRA; // the byte order of juce::PixelARGB here
    juce::Image image (juce::Image::ARGB, (int) png.width, (int) png.height, false, juce::SoftwareImageType());
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        if (pixels.pixelStride != 4
            || png_image_finish_read (&png, nullptr, pixels.getLinePointer (0), (png_int_32) pixels.lineStride, nullptr) == 0)
        {
            png_image_free (&png);
            return {};
        }

        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
                reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->premultiply();
    }
    return image;
}

/** libjpeg's errors end in a jump back to the decoder, as the library requires: the framework's handler
    returns and lets the library go on with a broken state. */
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

/** Runs libjpeg over the data: with rows null it reads the header's size into width and height; with rows it
    decodes into them (lineStride bytes apart, 4 bytes a pixel), once the header agrees with that size. Only
    plain data lives here: an error jumps back over libjpeg's frames to the setjmp. */
bool runJpeg (const void* data, size_t numBytes, int& width, int& height, juce::uint8* rows, int lineStride)
{
    jpeg_decompress_struct info {};
    JpegErrors errors {};
    info.err = jpeg_std_error (&errors.manager);
    errors.manager.error_exit = [] (j_common_ptr common) { std::longjmp (reinterpret_cast<JpegErrors*> (common->err)->jump, 1); };
    errors.manager.output_message = [] (j_common_ptr) {};
    errors.manager.emit_message = [] (j_common_ptr, int) {};

    if (setjmp (errors.jump) != 0)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }

    jpeg_create_decompress (&info);
    jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long) numBytes);

    bool ok = jpeg_read_header (&info, TRUE) == JPEG_HEADER_OK && info.image_width > 0 && info.image_height > 0
              && info.image_width <= (JDIMENSION) maxSide && info.image_height <= (JDIMENSION) maxSide;

    if (ok && rows == nullptr)
    {
        width = (int) info.image_width;
        height = (int) info.image_height;
    }
    else if (ok)
    {
        info.out_color_space = JCS_EXT_BGRA; // the byte order of juce::PixelARGB here, opaque
        jpeg_start_decompress (&info);
        ok = (int) info.output_width == width && (int) info.output_height == height;

        while (ok && info.output_scanline < info.output_height)
        {
            JSAMPROW row = rows + (size_t) info.output_scanline * (size_t) lineStride;
            ok = jpeg_read_scanlines (&info, &row, 1) == 1;
        }

        if (ok)
            jpeg_finish_decompress (&info);
    }

    jpeg_destroy_decompress (&info);
    return ok;
}

juce::Image decodeJpeg (const void* data, size_t numBytes)
{
    int width = 0, height = 0;
    if (! runJpeg (data, numBytes, width, height, nullptr, 0))
        return {};

    juce::Image image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    if (pixels.pixelStride != 4 || ! runJpeg (data, numBytes, width, height, pixels.getLinePointer (0), pixels.lineStride))
        return {};

    return image;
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

    if (numBytes >= 10 && isGif (d, numBytes))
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

    // The project's own decoders over Debian's libraries: the framework's are unsafe on damaged data.
    const auto* bytes = static_cast<const juce::uint8*> (data);
    auto image = isGif (bytes, numBytes) ? decodeGif (bytes, numBytes, size)
                 : bytes[0] == 0xFF      ? decodeJpeg (data, numBytes)
                                         : decodePng (data, numBytes);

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
