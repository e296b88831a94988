// JPEG files through the texture reader.

#include <cstddef>
#include <cstdint>
#include <exception>

#include "fuzz_input_file.h"
#include "imaging/io/io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumora;
    const std::string path = fuzz::write_input("image.jpg", data, size);
    try {
        load_image(path);
    } catch (const std::exception&) {
        // A clean refusal.
    }
    return 0;
}
