/*
 * Turns downloaded image bytes into packed RGB pixels, scales them, and writes them out as BMP
 * file bytes; the three functions are meant to be called in that order. Each passes on a Bitmap
 * whose rgb holds width * height * 3 bytes, and each failure surfaces as std::runtime_error.
 */
#include "core/exchange/image.h"

#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

#include <memory>
#include <stdexcept>

namespace tarvolen::core::exchange {

Bitmap DecodeImage(std::string_view bytes) {
    int w = 0, h = 0, channels = 0;
    // Asking for 3 channels makes stb convert grey or RGBA sources to RGB, while channels still
    // reports the file's own count. The deleter frees the pixels on return and on the throw below.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                              &w, &h, &channels, 3),
        &stbi_image_free);
    if (!pixels) {
        const char* why = stbi_failure_reason();
        throw std::runtime_error(std::string("Parameter is not valid: ") + (why ? why : "not an image"));
    }
    Bitmap out;
    out.width = w;
    out.height = h;
    // The size is worked out in size_t so large pictures cannot overflow int: a 20 x 20 icon
    // copies 1200 bytes.
    out.rgb.assign(reinterpret_cast<const char*>(pixels.get()), static_cast<size_t>(w) * h * 3);
    return out;
}

Bitmap ResizeImage(const Bitmap& source, int width, int height) {
    if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0)
        throw std::runtime_error("Parameter is not valid: empty image size");
    Bitmap out;
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<size_t>(width) * height * 3);
    // Both strides are width * 3 because Bitmap rows are packed with no padding between them.
    int ok = stbir_resize_uint8_generic(reinterpret_cast<const unsigned char*>(source.rgb.data()),
                                        source.width, source.height, source.width * 3,
                                        reinterpret_cast<unsigned char*>(out.rgb.data()), width, height,
                                        width * 3, 3, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_REFLECT,
                                        STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_SRGB, nullptr);
    if (!ok) throw std::runtime_error("The image could not be scaled.");
    return out;
}

std::string EncodeBmp(const Bitmap& image) {
    std::string out;
    // stb may call the sink several times; each chunk is appended in order.
    auto sink = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
    };
    if (!stbi_write_bmp_to_func(sink, &out, image.width, image.height, 3, image.rgb.data()))
        throw std::runtime_error("The image could not be encoded.");
    return out;
}

}  // namespace tarvolen::core::exchange
