#pragma once

#include "imaging/image.h"

namespace lumora {

// Decodes a colour or greyscale JPEG to float RGB (grey gives R = G = B). A file that
// cannot be opened or decoded, or a CMYK/YCCK file, throws std::runtime_error naming the
// file and the decoder's message.
Image3f load_image_jpeg(const char* path);

}  // namespace lumora
