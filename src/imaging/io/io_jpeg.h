#pragma once

#include "imaging/image.h"

namespace lumora {

// Decodes a colour or greyscale JPEG to float RGB (grey gives R = G = B). A file that
// cannot be opened or decoded (missing or corrupt scan data included; the decoder's other
// warnings are not errors), a Huffman-coded file claiming more pixels than its scan data can
// hold, or a CMYK/YCCK file, throws std::runtime_error naming the file and the reason; one
// needing more memory than the process may use throws Exception.
Image3f load_image_jpeg(const char* path);

}  // namespace lumora
