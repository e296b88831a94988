// PNG files through both texture readers (float RGB and float RGBA).

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input_file.h"
#include "imaging/io/io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumora;
    const std::string path = fuzz::write_input("image.png", data, size);
    fuzz::load_or_refuse([&] { load_image(path); });
    fuzz::load_or_refuse([&] { load_image_asImage4f(path); });
    return 0;
}
